// SPDX-License-Identifier: GPL-2.0-or-later
#include "wrenfall/Media.h"

namespace {
MediaFactory currentFactory = nullptr;
}

MediaFactory setMediaFactory(MediaFactory factory) {
    MediaFactory previous = currentFactory;
    // Media already made stays in use; a null factory makes later makeMedia() calls return null.
    currentFactory = factory;
    return previous;
}

std::unique_ptr<Media> makeMedia() {
    // buildGraph() then fails, so Load hooks no events.
    if (!currentFactory) return nullptr;
    return currentFactory();
}
