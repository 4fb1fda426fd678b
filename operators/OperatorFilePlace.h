// SPDX-License-Identifier: GPL-2.0-or-later
// Which operator file the SMS plug-in reads. The plug-in always reads plugins\parvel.ini
// beside the host's executable. Installed, that is a link to the system's file
// (/etc/plughost/parvel.ini), which only root may change; so each user may have a file of
// their own, $XDG_CONFIG_HOME/plughost/plugins/parvel.ini, and when it exists the installed
// host reports its executable as $XDG_CONFIG_HOME/plughost/plughost to the plug-in (the
// layer's answer to GetModuleFileNameW), which then finds that file by its own rule. The
// plug-ins themselves still load from the installed folder; nothing else is linked or copied.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace operators {

struct OperatorFilePlace {
    std::filesystem::path beside;  // plugins/parvel.ini beside the host's executable
    std::filesystem::path own;     // the user's own file; empty when there is no home
    bool installed = false;        // `beside` is the install's link to the system's file
    bool usesOwn = false;          // the plug-in reads `own`

    // The path the plug-in reads.
    std::filesystem::path inUse() const { return usesOwn ? own : beside; }
    // The file a user edits: the one in use with its links followed.
    std::filesystem::path edited() const;
    // Where the host tells the plug-in its executable is, for `own` to be read.
    std::filesystem::path ownExecutable() const;
};

// `executable`: the host's executable as the plug-in is told it (POSIX form). `configHome`:
// $XDG_CONFIG_HOME, else ~/.config; nullopt when neither is known.
OperatorFilePlace operatorFilePlace(const std::filesystem::path& executable,
                                    const std::optional<std::filesystem::path>& configHome);
// The same from the layer's executable path and this process's environment.
OperatorFilePlace currentOperatorFilePlace();
std::optional<std::filesystem::path> configHome();

// Points the layer's executable path at the user's own folder when the installed host should
// read the user's own file. Call before the plug-ins load; calling it again changes nothing.
OperatorFilePlace arrangeOperatorFile();

// One line for the user: which file is in use and why.
std::string operatorFileNote(const OperatorFilePlace& place);

// Starts the user's own file as a copy of the system's file, for a user who cannot write the
// system's one. False with the reason in *problem when it cannot be made; true also when the
// file already exists.
bool startOwnOperatorFile(const OperatorFilePlace& place, std::string* problem);

// The file in use cannot be changed by this user, but an own file could be started.
bool wantsOwnOperatorFile(const OperatorFilePlace& place);

}  // namespace operators
