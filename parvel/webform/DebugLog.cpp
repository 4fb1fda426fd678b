#include "parvel/webform/DebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace webform {

bool debugEnabled() {
    // Read once: the switch is meant for a whole run, and the polls log a lot.
    static const bool enabled = [] {
        const char* value = std::getenv("PARVEL_DEBUG");
        return value && std::strstr(value, "webform") != nullptr;
    }();
    return enabled;
}

void debugLog(const char* format, ...) {
    if (!debugEnabled()) return;
    std::fputs("webform: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

DebugText::DebugText(const WCHAR* text) {
    // Only worth converting when someone reads the log. The platform's UTF-8 conversion turns
    // a lone surrogate into the replacement character.
    if (!text || !debugEnabled()) return;
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return;
    utf8_.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8_.data(), size, nullptr, nullptr);
    utf8_.resize(static_cast<size_t>(size) - 1);
}

}  // namespace webform
