// SPDX-License-Identifier: GPL-2.0-or-later
#include "parvel/webform/Browser.h"

namespace {
BrowserFactory currentFactory = nullptr;
}

// Handing back the old factory lets a caller install its own for a while and restore it
// afterwards.
BrowserFactory setBrowserFactory(BrowserFactory factory) {
    BrowserFactory previous = currentFactory;
    currentFactory = factory;
    return previous;
}

std::unique_ptr<Browser> makeBrowser() {
    if (!currentFactory) return nullptr;
    return currentFactory();
}
