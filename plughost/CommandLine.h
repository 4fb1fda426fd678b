// SPDX-License-Identifier: GPL-2.0-or-later
// plughost's terminal commands. Exit status: 0 success, 1 failure, 2 usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace plughost {

enum ExitStatus { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };

// Runs one command line (without the program name).
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace plughost
