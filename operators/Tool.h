// What the operator tools share: how a usage error travels to plughost's command line, and
// which operator file they read when none is named.
#pragma once

#include <filesystem>
#include <string>

namespace operators {

enum ToolStatus { ToolOk = 0, ToolFailure = 1, ToolUsage = 2 };

// The command line was wrong; nothing has been read or started yet.
struct UsageError {
    std::string message;
};

// The file the plug-in reads: plugins/parvel.ini beside the host's executable.
std::filesystem::path defaultOperatorFile();

}  // namespace operators
