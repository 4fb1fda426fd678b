// SPDX-License-Identifier: GPL-2.0-or-later
// The spine of the SMS plug-in: its information record, the module-wide state that the send
// window, the send procedure and the options page share, and Load and Unload.
#pragma once

#include <windows.h>

#include <memory>

#include "host/HostLink.h"
#include "parvel/Operators.h"
#include "parvel/Recipients.h"

class WebFormDriver;

namespace parvel {

extern const PluginInfo kPluginInfo;

// Service name and menu text, fixed for the host.
inline constexpr const char* kSendService = "Parvel/SendSMS";
inline constexpr const char* kMenuText = "Send &Parvel";

// One instance per loaded module; everything starts zeroed.
struct ModuleState {
    HINSTANCE moduleInstance = nullptr;
    const HostLink* link = nullptr;

    HWND sendWindow = nullptr;
    HWND pictureControl = nullptr;
    HWND operatorList = nullptr;
    HWND translitBox = nullptr;
    HWND nameList = nullptr;
    HWND sendButton = nullptr;
    HWND messageEdit = nullptr;

    HDC pictureDc = nullptr;
    HDC memoryDc = nullptr;
    HBITMAP blankBitmap = nullptr;
    int pictureWidth = 0;
    int pictureHeight = 0;

    // Option flags: 0 off, anything else on.
    DWORD showIE = 0;
    DWORD notSend = 0;
    HANDLE optionsHook = nullptr;

    // The window counts as open exactly while a driver exists.
    std::unique_ptr<WebFormDriver> driver;
    HWND hostWindow = nullptr;
    // The list position the running command works on (see SendWindow.cpp).
    int selectedIndex = -1;

    // Constant-initialised: the loader may call DllMain before any dynamic initialiser runs.
    constexpr ModuleState() = default;
    ~ModuleState();
    ModuleState& operator=(ModuleState&&) noexcept;
};

extern constinit ModuleState state;
extern OperatorList operators;
extern RecipientBook recipients;

// Back to the state of a freshly loaded module, keeping the instance handle. The host loads a
// module once; tests load this one many times in one process.
void resetModuleState();

int load(const HostLink* link);
int unload();

}  // namespace parvel
