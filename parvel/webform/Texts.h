// SPDX-License-Identifier: GPL-2.0-or-later
// The few fixed wide texts of the driver.
#pragma once

#include <windows.h>

namespace webform {

// The body's end tag in the two spellings the browser may serialise it in.
inline constexpr WCHAR kBodyEndUpper[] = WIDE("</BODY>");
inline constexpr WCHAR kBodyEndLower[] = WIDE("</body>");
// The alternative text of waits that look for one text only.
inline constexpr WCHAR kEmptyText[] = WIDE("");
inline constexpr WCHAR kInputTag[] = WIDE("input");

// Borrowed texts may arrive as null pointers; the driver reads those as the empty text.
inline const WCHAR* orEmpty(const WCHAR* text) {
    return text ? text : kEmptyText;
}
inline bool isEmpty(const WCHAR* text) {
    return !text || text[0] == 0;
}

}  // namespace webform
