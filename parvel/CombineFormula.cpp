// SPDX-License-Identifier: GPL-2.0-or-later
// The code field's text from the operator's combineFormula. Apart from the send procedure,
// so that the operator tools can build it without the send window.
#include "parvel/SendProcedure.h"

#include <string_view>

namespace parvel {

namespace {

WView view(const WCHAR* text) {
    return text ? WView(text) : WView();
}

}  // namespace

bool isHighSurrogate(WCHAR c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

WCHAR* append(WCHAR* out, WCHAR* end, WView text) {
    for (size_t i = 0; i < text.size(); ++i) {
        size_t need = isHighSurrogate(text[i]) && i + 1 < text.size() ? 2 : 1;
        if (out + need > end) return out;
        *out++ = text[i];
        if (need == 2) *out++ = text[++i];
    }
    return out;
}

void expandFormula(const WCHAR* combineFormula, const WCHAR* codeText, const WCHAR* phoneText,
                   WCHAR (&combinedCode)[kCombinedCodeSize]) {
    WCHAR* out = combinedCode;
    WCHAR* end = combinedCode + kCombinedCodeSize - 1;
    WView formula = view(combineFormula);
    for (size_t i = 0; i < formula.size() && out < end; ++i) {
        if (formula[i] == '$') {
            out = append(out, end, view(codeText));
        } else if (formula[i] == '#') {
            out = append(out, end, view(phoneText));
        } else {
            out = append(out, end, formula.substr(i, isHighSurrogate(formula[i]) ? 2 : 1));
            if (isHighSurrogate(formula[i])) ++i;
        }
    }
    *out = 0;
}

}  // namespace parvel
