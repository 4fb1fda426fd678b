// UTF-16 (the driver's texts) <-> UTF-8 (the protocol's JSON). Malformed input never fails:
// a lone surrogate or a broken byte sequence becomes U+FFFD, so any text can be sent.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace cdp {

std::string toUtf8(std::basic_string_view<WCHAR> text);
std::string toUtf8(const WCHAR* text);  // null reads as empty
std::basic_string<WCHAR> toUtf16(std::string_view utf8);

}  // namespace cdp
