// SPDX-License-Identifier: GPL-2.0-or-later
// How the command line reaches the desktop front-end. The front-end needs Qt, which the
// terminal commands and their tests do without, so the program that has it links it in and
// registers its entry here before main runs.
#pragma once

#include <windows.h>

#include <win32layer.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace plughost {

class Host;
class PluginSet;

struct DesktopSession {
    std::filesystem::path profile;
    std::optional<std::filesystem::path> soundsFolder;      // --sounds DIR
    std::optional<std::filesystem::path> screenshotFolder;  // --screenshot DIR
    // Opens the settings, creates the host's main window and loads the plug-ins. The desktop
    // calls it once its front-end is installed, since plug-ins create their windows in Load.
    std::function<bool()> load;
    // Unloads the plug-ins while the desktop can still take their windows down.
    std::function<void()> unload;
    // What load set up.
    Host* host = nullptr;
    PluginSet* plugins = nullptr;
    HWND mainWindow = nullptr;
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
};

using DesktopEntry = int (*)(DesktopSession&);

inline DesktopEntry& desktopEntry() {
    static DesktopEntry entry = nullptr;
    return entry;
}

// A display the desktop can open (see win32::displayAvailable).
inline bool displayPresent() {
    return win32::displayAvailable();
}

// The desktop is what plughost runs without a command when it is linked in and there is a
// display to show it on.
inline bool desktopByDefault() {
    return desktopEntry() != nullptr && displayPresent();
}

}  // namespace plughost
