#include "platform/chromium/CdpLog.h"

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

}  // namespace cdp
