// SPDX-License-Identifier: GPL-2.0-or-later
// `plughost operators ...`: the words after "operators", read with plughost's own parser.
#pragma once

#include "terminal/Arguments.h"

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace operators {

extern const char* const kCommandSynopsis;
extern const char* const kCommandSummary;
extern const char* const kCommandDetails;
// Each verb's own usage and help.
extern const std::span<const terminal::SubCommand> kCommandVerbs;

// Runs one sub-command; throws UsageError for a command line that is wrong. Exit status 0 when
// everything passed, 1 on failure.
int runOperatorsCommand(terminal::Arguments& args, std::ostream& out, std::ostream& err);
int runOperatorsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace operators
