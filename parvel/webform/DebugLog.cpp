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
    // Every step also goes to the debug channel, where a host can find the last steps of a
    // failed send without the switch; on Windows a debugger shows them.
    char line[600] = "webform: ";
    constexpr size_t prefix = sizeof "webform: " - 1;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix, sizeof line - prefix, format, args);
    va_end(args);
    OutputDebugStringA(line);
    if (!debugEnabled()) return;
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
}

DebugText::DebugText(const WCHAR* text) {
    // The platform's UTF-8 conversion turns a lone surrogate into the replacement character.
    if (!text) return;
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return;
    utf8_.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8_.data(), size, nullptr, nullptr);
    utf8_.resize(static_cast<size_t>(size) - 1);
}

}  // namespace webform
