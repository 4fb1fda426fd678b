// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/parvel/CapturingFrontEnd.h"

#include <cstdint>

// Puts itself in as the win32 layer's front end while it lives and gives the previous one back at
// its end, so nested instances must end in reverse order.
CapturingFrontEnd::CapturingFrontEnd() : previous_(win32::setFrontEnd(this)) {}

CapturingFrontEnd::~CapturingFrontEnd() {
    win32::setFrontEnd(previous_);
}

int CapturingFrontEnd::messageBox(HWND owner, const std::string& text, const std::string& caption,
                                  UINT type) {
    boxes.push_back({owner, text, caption, type});
    if (log) log->push_back("box " + text);
    // Stored before the hook runs, so the hook finds it in boxes too.
    if (onBox) onBox(boxes.back());
    return IDOK;
}

void CapturingFrontEnd::windowDestroyed(HWND window) {
    if (log) log->push_back("destroyed " + std::to_string(reinterpret_cast<uintptr_t>(window)));
    if (onDestroyed) onDestroyed(window);
}
