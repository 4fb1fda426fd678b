// SPDX-License-Identifier: GPL-2.0-or-later
// The host's main window. Plug-ins find it by class and title (FindWindowA) to give it the
// focus back; a desktop front-end shows it, the terminal keeps it hidden.
#pragma once

#include <windows.h>

namespace plughost {

class MainWindow {
public:
    MainWindow();
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

}  // namespace plughost
