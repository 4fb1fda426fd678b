// `plughost operators ...`: the words after "operators" are handed here whole.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace operators {

extern const char* const commandSynopsis;
extern const char* const commandSummary;
extern const char* const commandDetails;

// Runs one sub-command; throws UsageError for a command line that is wrong. Exit status 0 when
// everything passed, 1 on failure.
int runOperatorsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace operators
