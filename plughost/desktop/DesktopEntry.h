// How the command line reaches the desktop front-end. The front-end needs Qt, which the
// terminal commands and their tests do without, so the program that has it links it in and
// registers its entry here before main runs.
#pragma once

#include <windows.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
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

namespace detail {

// Whether something listens on a local socket: a display whose server is gone (a stale
// DISPLAY after a logout, say) would otherwise abort the program inside Qt.
inline bool socketListens(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    return ok;
}

inline bool x11Reachable(const std::string& display) {
    // ":N", ":N.S" and "unix:N" are local sockets; a display on another host is taken on trust.
    std::string rest;
    if (display.rfind("unix:", 0) == 0)
        rest = display.substr(5);
    else if (!display.empty() && display[0] == ':')
        rest = display.substr(1);
    else
        return true;
    std::string number = rest.substr(0, rest.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
    std::string path = "/tmp/.X11-unix/X" + number;
    return socketListens(path, false) || socketListens(path, true);
}

inline bool waylandReachable(const std::string& display) {
    if (!display.empty() && display[0] == '/') return socketListens(display, false);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && socketListens(std::string(runtime) + "/" + display, false);
}

}  // namespace detail

// A display the desktop can open: one named in the environment whose server answers.
inline bool displayPresent() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland && detail::waylandReachable(wayland)) return true;
    const char* x11 = std::getenv("DISPLAY");
    return x11 && *x11 && detail::x11Reachable(x11);
}

// The desktop is what plughost runs without a command when it is linked in and there is a
// display to show it on.
inline bool desktopByDefault() {
    return desktopEntry() != nullptr && displayPresent();
}

}  // namespace plughost
