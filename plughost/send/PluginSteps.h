// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in's record of its last steps: the lines its driver and the browser binding write
// to the debug channel ("webform: ...", "browser: ..."). The send command reads them to say
// what the plug-in is doing while it waits and, when a send fails, the cause behind its text.
#pragma once

#include <string>
#include <vector>

namespace plughost::send {

// What a user can act on, one line each, in the order the steps show them; empty when the
// record names no cause.
std::vector<std::string> failureCauses(const std::vector<std::string>& steps);

// A few words for the progress line from the latest step ("loading http://...", "waiting
// for the page"); empty when the step says nothing a user needs.
std::string activityOf(const std::string& step);

}  // namespace plughost::send
