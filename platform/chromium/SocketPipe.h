// SPDX-License-Identifier: GPL-2.0-or-later
// The transport to one browser: the host's end of the socket pair that the browser reads and
// writes as its fds 3 and 4, one NUL-ended message at a time. The process handling that starts
// the browser and ends it is in ChromiumProcess.
#pragma once

#include "platform/chromium/CdpClient.h"

#include <memory>

namespace cdp {

// Takes over both descriptors; `pidfd` (or -1) tells when the browser has ended.
std::unique_ptr<Pipe> makeSocketPipe(int socket, int pidfd);

}  // namespace cdp
