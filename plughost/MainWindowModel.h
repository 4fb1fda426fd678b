// SPDX-License-Identifier: GPL-2.0-or-later
// The model of the host's main window, a Win32 window without a screen. Plug-ins find it by
// class and title (FindWindowA) to give it the focus back; on the desktop,
// desktop/DesktopWindow (Qt) stands for it, the terminal keeps it hidden.
#pragma once

#include <windows.h>

namespace plughost {

class MainWindowModel {
public:
    MainWindowModel();
    ~MainWindowModel();
    MainWindowModel(const MainWindowModel&) = delete;
    MainWindowModel& operator=(const MainWindowModel&) = delete;

    HWND handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

}  // namespace plughost
