// SPDX-License-Identifier: GPL-2.0-or-later
// What the operator tools share: how a usage error travels to plughost's command line, and
// which operator file they read when none is named.
#pragma once

#include "terminal/Arguments.h"

#include <filesystem>
#include <string>

namespace operators {

enum ToolStatus { ToolOk = 0, ToolFailure = 1, ToolUsage = 2 };

// The command line was wrong; nothing has been read or started yet. plughost's own usage
// error, so that it is reported as plughost reports its others.
using UsageError = terminal::UsageError;

// The file the plug-in reads (plugins/parvel.ini beside the host's executable, or the
// user's own file), named as the user edits it: links followed.
std::filesystem::path defaultOperatorFile();

}  // namespace operators
