// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in's page in the host's options dialog: the two option flags, their byte settings
// "showIE" and "notSend", and the page's dialog procedure.
#pragma once

#include <windows.h>

namespace parvel {

// Load's step: the stored flags, where the host has them.
void loadOptions();
// The "Opt/Initialise" hook: registers the page with the host.
int onOptionsInitialise(WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK optionsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace parvel
