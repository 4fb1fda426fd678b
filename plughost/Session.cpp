// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/Session.h"

#include "operators/OperatorFilePlace.h"
#include "plughost/CommandLine.h"
#include "plughost/StoreFile.h"

#include <system_error>

namespace plughost {

namespace fs = std::filesystem;

int Session::finish(int status) {
    plugins.reset();
    if (!host) return status;
    for (const FailedWrite& write : host->failedWrites()) {
        err << "plughost: not stored: ";
        if (write.contact != 0) err << "[contact " << write.contact << "] ";
        err << printable(write.module) << "/" << printable(write.name) << " ("
            << printable(write.reason) << ")\n";
    }
    if (!host->failedWrites().empty() && status == ExitOk) status = ExitFailure;
    for (const auto& report : afterUnload) report();
    return status;
}

bool Session::ready() {
    if (needs_ == Needs::Plugins && !plugins) {
        std::error_code ec;
        if (!fs::is_directory(pluginFolder, ec)) {
            err << "plughost: no plug-in folder " << pluginFolder.string() << "\n";
            return false;
        }
    }
    if (!openSettings()) return false;
    if (needs_ == Needs::Plugins && !plugins) {
        // Before the plug-ins: the SMS plug-in finds its operator file at Load.
        operators::arrangeOperatorFile();
        // Before the plug-ins: their windows look for it.
        mainWindow = std::make_unique<MainWindowModel>();
        plugins = std::make_unique<PluginSet>(*host);
        std::vector<std::string> problems;
        plugins->loadFolder(pluginFolder, &problems);
        for (const auto& problem : problems) err << "plughost: " << problem << "\n";
    }
    return true;
}

bool Session::openSettings() {
    if (store) return true;
    std::error_code ec;
    if (readOnly && !fs::exists(profile / "settings.db", ec)) {
        // Nothing stored yet, and a command that only looks must not start a profile:
        // it runs on an empty store that vanishes with it.
        std::string notice, error;
        store = SettingsStore::open(":memory:", &notice, &error);
        if (!store) {
            err << "plughost: " << error << "\n";
            return false;
        }
        host = std::make_unique<Host>(store.get());
        return true;
    }
    std::string notice, error;
    // Its settings hold the recipients' names and numbers: a new profile is its owner's alone.
    if (!storefile::makeProfileFolder(profile, &error)) {
        err << "plughost: " << error << "\n";
        return false;
    }
    if (needs_ != Needs::SettingsRead && !lock.acquire(profile, &error)) {
        err << "plughost: " << error << "\n";
        return false;
    }
    store = SettingsStore::open(profile / "settings.db", &notice, &error);
    if (!notice.empty()) err << "plughost: " << notice << "\n";
    if (!store) {
        err << "plughost: " << error << "\n";
        return false;
    }
    host = std::make_unique<Host>(store.get());
    return true;
}

int Session::fail(const std::string& message) {
    err << "plughost: " << message << "\n";
    return ExitFailure;
}

}  // namespace plughost
