// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-16 (the driver's texts) <-> UTF-8 (the protocol's JSON). Malformed input never fails:
// a lone surrogate or a broken byte sequence becomes U+FFFD, so any text can be sent.
//
// A page's strings are UTF-16 and may be broken (a script that cuts an emoji in two leaves a
// lone surrogate) or hold U+0000. The browser sends them as JSON escapes ("\ud800",
// "\u0000") that a strict parser refuses, and a NUL would end the text where the driver
// reads it as a C string. One rule for every message from the browser: a lone surrogate
// becomes U+FFFD, as in the other direction, and a NUL is dropped.
#pragma once

#include <win32layer.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <string_view>

namespace cdp {

// The Win32 layer's conversions, which every text of this process goes through.
inline std::string toUtf8(WView text) {
    return win32::narrow(std::u16string(text));
}
inline std::string toUtf8(const WCHAR* text) {  // null reads as empty
    return text ? toUtf8(WView(text)) : std::string();
}
inline std::basic_string<WCHAR> toUtf16(std::string_view utf8) {
    return win32::widen(std::string(utf8));
}

namespace detail {

// The code unit of a "\uXXXX" escape at text[at] (the backslash), or -1.
inline int escapedUnit(std::string_view text, size_t at) {
    if (at + 6 > text.size() || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

}  // namespace detail

// The browser's JSON text with the rule above applied to its escapes: a view of `text` itself
// when nothing needed changing (the usual case, no copy), else of `scratch`. A backslash
// only ever stands inside a JSON string, so no tracking of strings is needed.
inline std::string_view wellFormedJson(std::string_view text, std::string& scratch) {
    size_t copied = 0;  // text before this is in scratch already (once a change was made)
    bool changed = false;
    size_t at = 0;
    while (at < text.size()) {
        const void* found = std::memchr(text.data() + at, '\\', text.size() - at);
        if (!found) break;
        at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
        const int unit = detail::escapedUnit(text, at);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high) {
            const int next = detail::escapedUnit(text, at + 6);
            if (text.size() >= at + 12 && text[at + 6] == '\\' && next >= 0xDC00 &&
                next <= 0xDFFF) {
                at += 12;  // a whole pair
                continue;
            }
        }
        if (unit != 0 && !high && !low) {
            at += unit < 0 ? 2 : 6;  // any other escape, "\\" included, is left as it is
            continue;
        }
        if (!changed) {
            scratch.clear();
            scratch.reserve(text.size());
            changed = true;
        }
        scratch.append(text, copied, at - copied);
        if (unit != 0) scratch += "\\ufffd";
        at += 6;
        copied = at;
    }
    if (!changed) return text;
    scratch.append(text, copied, std::string_view::npos);
    return scratch;
}

}  // namespace cdp
