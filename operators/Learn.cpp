#include "operators/Learn.h"

#include <ostream>

namespace operators {

int runLearn(const std::vector<std::string>& args, const std::filesystem::path&, std::ostream&,
             std::ostream& err) {
    if (args.empty()) throw UsageError{"operators learn needs a URL"};
    err << "plughost: operators learn is not available yet\n";
    return ToolFailure;
}

int runLearnFromDesktop(const std::string&, const std::filesystem::path&,
                        const LearnDialog& dialog) {
    if (dialog.tell) dialog.tell("Learning from a web page is not available yet.");
    return ToolFailure;
}

}  // namespace operators
