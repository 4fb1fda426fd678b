// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/OperatorFilePlace.h"

#include <windows.h>

#include <win32layer.h>

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace operators {

namespace fs = std::filesystem;

namespace {

// The folder of the user's own file stands for the host's folder: the plug-in's rule adds
// plugins/parvel.ini to it.
constexpr const char* kOwnFolder = "plughost";
constexpr const char* kFileName = "parvel.ini";

bool canWrite(const fs::path& file) {
    std::error_code ec;
    fs::path target = fs::weakly_canonical(file, ec);
    if (ec) target = file;
    // The file is replaced through a new one beside it: its folder must take that too.
    fs::path folder = target.parent_path();
    bool exists = fs::exists(target, ec);
    return (!exists || access(target.c_str(), W_OK) == 0) && access(folder.c_str(), W_OK) == 0;
}

}  // namespace

fs::path OperatorFilePlace::edited() const {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(inUse(), ec);
    return ec ? inUse() : resolved;
}

fs::path OperatorFilePlace::ownExecutable() const {
    return own.parent_path().parent_path() / "plughost";
}

std::optional<fs::path> configHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return fs::path(config);
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return fs::path(home) / ".config";
    return std::nullopt;
}

OperatorFilePlace operatorFilePlace(const fs::path& executable,
                                    const std::optional<fs::path>& config) {
    OperatorFilePlace place;
    place.beside = executable.parent_path() / "plugins" / kFileName;
    if (config) place.own = *config / kOwnFolder / "plugins" / kFileName;
    std::error_code ec;
    if (!place.own.empty() && place.beside == place.own) {
        // Arranged already: the host reports its executable in the user's folder.
        place.installed = true;
        place.usesOwn = true;
        return place;
    }
    place.installed = fs::is_symlink(place.beside, ec);
    place.usesOwn = place.installed && !place.own.empty() && fs::is_regular_file(place.own, ec);
    return place;
}

OperatorFilePlace currentOperatorFilePlace() {
    char path[MAX_PATH * 4] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string executable(path, length < sizeof path ? length : 0);
    for (char& c : executable)
        if (c == '\\') c = '/';
    return operatorFilePlace(executable, configHome());
}

OperatorFilePlace arrangeOperatorFile() {
    OperatorFilePlace place = currentOperatorFilePlace();
    if (place.usesOwn && place.beside != place.own)
        win32::setExecutablePath(place.ownExecutable().string());
    return place;
}

std::string operatorFileNote(const OperatorFilePlace& place) {
    if (place.usesOwn) return "your own operator file (the system's is not read)";
    if (wantsOwnOperatorFile(place))
        return "the system's operator file, read-only for you (" + place.own.string() +
               " would be your own: learn starts it)";
    if (place.installed) return "the system's operator file";
    return {};
}

bool wantsOwnOperatorFile(const OperatorFilePlace& place) {
    return place.installed && !place.usesOwn && !place.own.empty() && !canWrite(place.beside);
}

bool startOwnOperatorFile(const OperatorFilePlace& place, std::string* problem) {
    std::error_code ec;
    if (place.own.empty()) {
        *problem = "there is no home folder for an operator file of your own";
        return false;
    }
    if (fs::exists(place.own, ec)) return true;
    fs::create_directories(place.own.parent_path(), ec);
    if (ec) {
        *problem = "cannot create " + place.own.parent_path().string() + ": " + ec.message();
        return false;
    }
    // A copy of what the system's file holds, so the operators the user had stay listed.
    fs::path system = place.edited();
    if (fs::exists(system, ec)) {
        fs::copy_file(system, place.own, ec);
        if (ec) {
            *problem = "cannot copy " + system.string() + " to " + place.own.string() + ": " +
                       ec.message();
            return false;
        }
        // Its own permissions: the system's file may be readable by all, this one is the user's.
        fs::permissions(place.own, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add, ec);
    }
    return true;
}

}  // namespace operators
