// SPDX-License-Identifier: GPL-2.0-or-later
// For builds that have no browser binding: the driver's start then fails, and the send window
// says so when it is opened.
#include "parvel/webform/Browser.h"

std::unique_ptr<Browser> createPlatformBrowser() {
    return nullptr;
}
