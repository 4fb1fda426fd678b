// SPDX-License-Identifier: GPL-2.0-or-later
// plughost's desktop: a QApplication with the host's main window, the plug-ins' windows
// through the Qt front-end of the Win32 layer, and the options dialog.
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "plughost/desktop/DesktopEntry.h"

namespace qtfront {
class QtFrontEnd;
}

namespace plughost {

class DesktopWindow;

int runDesktop(DesktopSession& session);

// The screenshot mode: grabs the host window, the options dialog (each page) and the window
// that each main-menu command opens, into PNG files of `folder`. In a window with a
// drop-down list the first item is chosen first, so the window shows what it shows in use.
// Returns the files written.
std::vector<std::filesystem::path> takeScreenshots(qtfront::QtFrontEnd& frontEnd, Host& host,
                                                   DesktopWindow& window,
                                                   const std::filesystem::path& folder,
                                                   std::ostream& err);

// "Send &Parvel" -> "send-parvel"
std::string fileSlug(const std::string& text);

}  // namespace plughost
