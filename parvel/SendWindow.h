// SPDX-License-Identifier: GPL-2.0-or-later
// The send window: a modeless dialog that lives from Load to Unload, shown by the service
// "Parvel/SendSMS" and hidden by its close box.
#pragma once

#include <windows.h>

#include <string>

namespace parvel {

// The service's handler: 0 when the window is shown, 1 when the browser cannot be started.
int openSendWindow(WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK sendWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void showBlankPicture();
void showClipboardPicture();

// Every handler reads the list position it needs when it runs and keeps it here.
int selectedIndex(HWND list);

// A wide text converted to the ANSI code page and cut to `maxChars` characters; every "|"
// (the separator of the stored recipients) becomes "/".
std::string recipientText(const WCHAR* text, size_t maxChars);

// The shared message box form: owner the send window, title "Parvel", one OK button.
void showError(const char* text);

}  // namespace parvel
