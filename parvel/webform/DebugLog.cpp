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

namespace {

void appendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

DebugText::DebugText(const WCHAR* text) {
    std::string& out = utf8_;
    // Only worth converting when someone reads the log.
    if (text && debugEnabled()) {
        for (size_t i = 0; text[i]; ++i) {
            unsigned long unit = static_cast<unsigned long>(text[i]) & 0xFFFF;
            if (unit >= 0xD800 && unit < 0xDC00 && text[i + 1]) {
                unsigned long low = static_cast<unsigned long>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low < 0xE000) {
                    appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // A lone surrogate becomes the replacement character.
            appendUtf8(out, (unit >= 0xD800 && unit < 0xE000) ? 0xFFFD : unit);
        }
    }
}

}  // namespace webform
