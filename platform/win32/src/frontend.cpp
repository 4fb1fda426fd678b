// SPDX-License-Identifier: GPL-2.0-or-later
// The front-end: who is told about windows and who answers message boxes. Without one the
// layer runs headless: message boxes answer IDOK and nothing is printed.
#include "layer.h"

#include "host/Debug.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace win32::detail {
namespace {

// Routes what the layer has to tell or ask a user to one replaceable front-end, and probes whether
// a display server can be reached. Message boxes, debug output, window changes and busy calls go
// through frontEnd(), which picks the installed object or the silent fallback at each call, so a
// swap by setFrontEnd takes effect from the next one. Both message box forms turn their text into
// UTF-8 before asking. The display probe shares no state with this and relies on environment
// variables and trial connections.
class SilentFrontEnd : public FrontEnd {
public:
    int messageBox(HWND, const std::string&, const std::string&, UINT type) override {
        // The mask drops icon and default-button flags, so MB_YESNO | MB_ICONQUESTION (0x24) still
        // matches MB_YESNO (0x04).
        switch (type & MB_TYPEMASK) {
            case MB_YESNO:
                return IDYES;
            default:
                return IDOK;
        }
    }
};

FrontEnd* current = nullptr;

SilentFrontEnd& silent() {
    // Allocated once and never deleted, so it can still answer calls made while other statics are
    // being destroyed.
    static SilentFrontEnd* f = new SilentFrontEnd;
    return *f;
}

}  // namespace

FrontEnd& frontEnd() {
    return current ? *current : silent();
}

void notifyChanged(const Window& w) {
    if (!w.destroyed) frontEnd().windowChanged(w.handle);
}

}  // namespace win32::detail

namespace win32 {
void busy() {
    detail::frontEnd().busy();
}

namespace {

// Where a local socket's name lives: in the file system, or in Linux's abstract namespace (a
// leading zero byte), where an X server listens as well.
enum class SocketName { File, Abstract };

bool socketListens(const std::string& path, SocketName name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t offset = name == SocketName::Abstract ? 1 : 0;
    // One byte always stays free, so a file path keeps the terminating zero left by the
    // initialiser.
    if (path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Counts only the bytes in use, since trailing zeros would be part of an abstract name. On
    // Linux "/tmp/.X11-unix/X0" gives 2 + 1 + 17 = 20 there.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    // A socket file left behind by a server that has ended refuses the connection, so the file's
    // existence alone is not enough.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    return ok;
}

bool x11Reachable(const std::string& display) {
    // ":N", ":N.S" and "unix:N" are local sockets; "host:N" is taken on trust.
    std::string rest;
    if (display.rfind("unix:", 0) == 0)
        rest = display.substr(5);
    else if (!display.empty() && display[0] == ':')
        rest = display.substr(1);
    else
        return true;
    // Drops the screen: ":1.0" leaves "1", hence the socket X1.
    std::string number = rest.substr(0, rest.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
    std::string path = "/tmp/.X11-unix/X" + number;
    return socketListens(path, SocketName::File) || socketListens(path, SocketName::Abstract);
}

bool waylandReachable(const std::string& display) {
    if (!display.empty() && display[0] == '/') return socketListens(display, SocketName::File);
    // A relative name such as "wayland-0" is looked up in the runtime directory; with that unset
    // or empty the display counts as unreachable.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime &&
           socketListens(std::string(runtime) + "/" + display, SocketName::File);
}

}  // namespace

bool displayAvailable() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland && waylandReachable(wayland)) return true;
    const char* x11 = std::getenv("DISPLAY");
    return x11 && *x11 && x11Reachable(x11);
}

// Takes no ownership: `f` must outlive its use here. Null brings back the silent front-end, and a
// null result means none was installed.
FrontEnd* setFrontEnd(FrontEnd* f) {
    FrontEnd* previous = detail::current;
    detail::current = f;
    return previous;
}
}  // namespace win32

extern "C" {

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    using namespace win32::detail;
    std::string text = lpText ? toUtf8(lpText) : std::string();
    // Win32 titles a box without a caption "Error".
    std::string caption = lpCaption ? toUtf8(lpCaption) : std::string("Error");
    const int result = frontEnd().messageBox(hWnd, text, caption, uType);
    debug::log(debug::Topic::Win32, "message box \"%s\" (0x%X): \"%s\" answered %d",
               caption.c_str(), uType, text.c_str(), result);
    return result;
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    using namespace win32::detail;
    std::string text = lpText ? toUtf8(fromUtf8(lpText)) : std::string();
    std::string caption = lpCaption ? toUtf8(fromUtf8(lpCaption)) : std::string("Error");
    const int result = frontEnd().messageBox(hWnd, text, caption, uType);
    debug::log(debug::Topic::Win32, "message box \"%s\" (0x%X): \"%s\" answered %d",
               caption.c_str(), uType, text.c_str(), result);
    return result;
}

namespace {
// Trailing line breaks go, inner ones stay; text of line breaks alone still arrives, as an empty
// string.
void debugLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    win32::detail::frontEnd().debugOutput(text);
}
}  // namespace

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    if (lpOutputString) debugLine(win32::detail::toUtf8(win32::detail::fromUtf8(lpOutputString)));
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
    if (lpOutputString) debugLine(win32::detail::toUtf8(lpOutputString));
}

}  // extern "C"
