// The few fixed wide texts of the driver. Spelled as arrays of WCHAR from ASCII so the same
// source builds where WCHAR is char16_t and where it is wchar_t.
#pragma once

#include <windows.h>

namespace webform {

// The body's end tag in the two spellings the browser may serialise it in.
inline constexpr WCHAR bodyEndUpper[] = {'<', '/', 'B', 'O', 'D', 'Y', '>', 0};
inline constexpr WCHAR bodyEndLower[] = {'<', '/', 'b', 'o', 'd', 'y', '>', 0};
// The alternative text of waits that look for one text only.
inline constexpr WCHAR emptyText[] = {0};
inline constexpr WCHAR inputTag[] = {'i', 'n', 'p', 'u', 't', 0};

// Borrowed texts may arrive as null pointers; the driver reads those as the empty text.
inline const WCHAR* orEmpty(const WCHAR* text) {
    return text ? text : emptyText;
}
inline bool isEmpty(const WCHAR* text) {
    return !text || text[0] == 0;
}

}  // namespace webform
