// UTF-16 (the driver's texts) <-> UTF-8 (the protocol's JSON). Malformed input never fails:
// a lone surrogate or a broken byte sequence becomes U+FFFD, so any text can be sent.
#pragma once

#include <win32layer.h>
#include <windows.h>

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

}  // namespace cdp
