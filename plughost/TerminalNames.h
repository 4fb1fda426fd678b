// SPDX-License-Identifier: GPL-2.0-or-later
// The host's commands read their words with the terminal tools' parser, and print with them:
// those names, in the host's own namespace, declared once for every command.
#pragma once

#include "terminal/Arguments.h"

namespace plughost {

using terminal::Arguments;
using terminal::noMoreArguments;
using terminal::parseNumber;
using terminal::printable;
using terminal::quote;
using terminal::SubCommand;
using terminal::UsageError;

}  // namespace plughost
