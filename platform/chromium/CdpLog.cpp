#include "platform/chromium/CdpLog.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cdp {

bool logEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("PARVEL_DEBUG");
        return value && std::strstr(value, "cdp") != nullptr;
    }();
    return enabled;
}

void log(const char* format, ...) {
    if (!logEnabled()) return;
    std::fputs("cdp: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void step(const char* format, ...) {
    char line[600] = "browser: ";
    constexpr size_t prefix = sizeof "browser: " - 1;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix, sizeof line - prefix, format, args);
    va_end(args);
    OutputDebugStringA(line);
    if (logEnabled()) std::fprintf(stderr, "cdp: %s\n", line + prefix);
}

}  // namespace cdp
