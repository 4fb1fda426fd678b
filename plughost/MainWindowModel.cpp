// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/MainWindowModel.h"

#include "host/HostLink.h"

namespace plughost {

namespace {

// Registers a window class that leaves its messages to the default handling of Windows, and ties
// the lifetime of one window, created without being shown, to a MainWindowModel object.
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

MainWindowModel::MainWindowModel() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &mainWindowProc;
        windowClass.lpszClassName = HOST_WINDOW_CLASS;
        // Set only on success, so the next object tries a failed registration again.
        registered = RegisterClassA(&windowClass) != 0;
    }
    window_ = CreateWindowExA(0, HOST_WINDOW_CLASS, HOST_WINDOW_TITLE, WS_OVERLAPPEDWINDOW, 0, 0,
                              640, 480, nullptr, nullptr, nullptr, nullptr);
}

MainWindowModel::~MainWindowModel() {
    if (window_) DestroyWindow(window_);
}

}  // namespace plughost
