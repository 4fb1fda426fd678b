// SPDX-License-Identifier: GPL-2.0-or-later
// What runs around a command: the profile's settings, its lock, the host and, when the command
// needs them, the plug-ins, opened once the command's arguments are known good; and the table
// row that describes a command.
#pragma once

#include "plughost/Host.h"
#include "plughost/MainWindowModel.h"
#include "plughost/PluginSet.h"
#include "plughost/ProfileLock.h"
#include "plughost/SettingsStore.h"
#include "plughost/TerminalNames.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>

namespace plughost {

// What a command needs set up before it runs. Only reading the settings goes without the
// profile's lock: a second writer would lose its writes to the running host's Unload.
enum class Needs { SettingsRead, SettingsWrite, Plugins };

class Session {
public:
    Session(Needs needs, Arguments args, std::filesystem::path profile,
            std::filesystem::path pluginFolder, std::ostream& out, std::ostream& err)
        : needs_(needs),
          args(std::move(args)),
          profile(std::move(profile)),
          pluginFolder(std::move(pluginFolder)),
          out(out),
          err(err) {}

    ~Session() {
        // Unload first: plug-ins write their settings back and close their windows there.
        plugins.reset();
        mainWindow.reset();
        host.reset();
        store.reset();
    }

    // Unloads the plug-ins and tells of every write the store did not keep; such a write
    // turns a success into a failure.
    int finish(int status);

    // Opens the settings and, when the command needs them, loads the plug-ins. Commands call
    // it once their arguments are known good, so a usage error loads nothing.
    bool ready();

    // The settings alone, for a command that must read them to understand its arguments.
    bool openSettings();

    int fail(const std::string& message);

private:
    Needs needs_;

public:
    Arguments args;
    bool readOnly = false;  // the command only shows: it creates no profile
    std::filesystem::path profile;
    std::filesystem::path pluginFolder;
    std::ostream& out;
    std::ostream& err;
    ProfileLock lock;  // released last, after the store is closed
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<Host> host;
    std::unique_ptr<MainWindowModel> mainWindow;
    std::unique_ptr<PluginSet> plugins;
    // Run by finish() once the plug-ins have unloaded, for what a command can only tell when
    // their settings are stored (or not).
    std::vector<std::function<void()>> afterUnload;
};

struct Command {
    const char* name;  // one or two words: "show", "settings get"
    const char* synopsis;
    const char* summary;
    const char* details;
    Needs needs;
    int (*run)(Session&);                    // parses its arguments, then calls Session::ready()
    bool showsOnly = false;                  // it creates no profile where there is none
    std::span<const SubCommand> verbs = {};  // its verbs' own help, when it has verbs
};

// The commands that have files of their own.
int runSettingsList(Session& s);
int runSettingsGet(Session& s);
int runSettingsSet(Session& s);
int runSettingsDelete(Session& s);
int runSound(Session& s);
int runOptions(Session& s);

}  // namespace plughost
