// SPDX-License-Identifier: GPL-2.0-or-later
// A front-end for the SMS plug-in's tests that captures message boxes (and window events),
// answering IDOK.
#pragma once

#include <win32layer.h>

#include <functional>
#include <string>
#include <vector>

class CapturingFrontEnd : public win32::FrontEnd {
public:
    struct Box {
        HWND owner;
        std::string text;
        std::string caption;
        UINT type;
    };
    CapturingFrontEnd();
    ~CapturingFrontEnd() override;

    int messageBox(HWND owner, const std::string& text, const std::string& caption,
                   UINT type) override;
    void windowDestroyed(HWND window) override;

    std::vector<Box> boxes;
    std::vector<std::string>* log = nullptr;  // where destroyed windows are noted, if set
    // Runs while a box is up, as the user would act before pressing OK.
    std::function<void(const Box&)> onBox;
    std::function<void(HWND)> onDestroyed;

private:
    win32::FrontEnd* previous_;
};
