// SPDX-License-Identifier: GPL-2.0-or-later
// What parvel-operators.exe leaves to the Linux tools: learn, which shows the user a browser
// window and watches it, says so instead.
#include "operators/Learn.h"

#include <ostream>

namespace operators {

int runLearn(const std::vector<std::string>&, const std::filesystem::path&, std::ostream&,
             std::ostream& err) {
    err << "parvel-operators: learn needs the Linux tools; on Windows use list, show and "
           "check\n";
    return ToolFailure;
}

}  // namespace operators
