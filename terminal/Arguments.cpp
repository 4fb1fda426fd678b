// SPDX-License-Identifier: GPL-2.0-or-later
#include "terminal/Arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace terminal {

void noMoreArguments(const std::vector<std::string>& rest, size_t allowed) {
    if (rest.size() > allowed) throw UsageError{"unexpected argument " + quote(rest[allowed])};
}

std::optional<int64_t> parseNumber(const std::string& text, int64_t min, int64_t max) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.c_str();
    bool negative = *begin == '-';
    const char* digits = negative ? begin + 1 : begin;
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long magnitude = std::strtoull(digits, &end, 0);
    if (errno != 0 || *end != '\0' || magnitude > (1ull << 63)) return std::nullopt;
    if (!negative && magnitude > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
    int64_t value =
        negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::string quote(std::string_view text) {
    std::string shown = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown + "\"";
}

std::string printable(std::string_view text) {
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        bool c1 = c == 0xC2 && i + 1 < text.size() &&
                  (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if (c1) ++i;
        shown += (c < 0x20 || c == 0x7F || c1) ? '?' : static_cast<char>(c);
    }
    return shown;
}

}  // namespace terminal
