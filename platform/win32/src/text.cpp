// SPDX-License-Identifier: GPL-2.0-or-later
// Text: the ANSI code page is UTF-8 here, wide text is UTF-16, and conversions follow the
// Win32 rules for lengths and buffers (-1 counts the terminator, 0 asks for the size, a buffer
// that is too small fails).
#include "layer.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace win32::detail {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// The top bit of each of eight bytes. If none is set in a block, the block is pure ASCII.
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Decodes one UTF-8 sequence at s[i]; invalid or overlong sequences give U+FFFD for one byte.
char32_t decodeUtf8(std::string_view s, size_t& i, bool* valid) {
    // The caller must pass i inside s. The position moves forward by at least one byte whatever is
    // found, so a loop around this call ends. *valid is only ever cleared, which lets one flag
    // gather the result of many calls.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte fixes how many continuation bytes follow and the smallest code point that
    // needs that length; min is what exposes overlong forms later.
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        // A continuation byte with no lead, or a byte of 0xF8 and above, cannot start a sequence.
        ++i;
        *valid = false;
        return kReplacement;
    }
    size_t j = i + 1;
    for (int k = 0; k < extra; ++k, ++j) {
        // Only the lead byte is consumed when the rest is cut short or wrong, so decoding resumes
        // at the very next byte. The bytes E2 82 at the end of the text give two replacement
        // characters, and a valid character after a stray lead is not lost.
        if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
            ++i;
            *valid = false;
            return kReplacement;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum of 0x80, and is refused as overlong. ED A0 80 would
    // give 0xD800, a surrogate, which UTF-8 may not carry.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        *valid = false;
        return kReplacement;
    }
    // The position jumps past the sequence only once it is accepted. For example D0 96 gives (0x10
    // << 6) | 0x16 = 0x416.
    i = j;
    return cp;
}

// Shared by the plain and checked conversions. It does not set *valid to true, so the caller has
// to do that first.
WString decodeUtf8String(std::string_view s, bool* valid) {
    // Never more units than bytes; ASCII, the common case, is copied straight.
    WString out(s.size(), u'\0');
    size_t j = 0;
    size_t i = 0;
    while (i < s.size()) {
        // Eight bytes at a time while none has its high bit set.
        uint64_t eight = 0;
        // memcpy is used because the text may start at an address not aligned for a 64-bit read.
        // When a block holds a high bit, the code below handles one character and the outer loop
        // then tries blocks again.
        while (i + 8 <= s.size() &&
               (std::memcpy(&eight, s.data() + i, 8), eight & kHighBits) == 0) {
            for (int k = 0; k < 8; ++k) out[j + k] = static_cast<unsigned char>(s[i + k]);
            i += 8;
            j += 8;
        }
        if (i == s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out[j++] = c;
            ++i;
            continue;
        }
        char32_t cp = decodeUtf8(s, i, valid);
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper ten bits 0x3D give
            // 0xD83D and lower ten bits 0x200 give 0xDE00. Four bytes became two units, so j still
            // does not pass i.
            cp -= 0x10000;
            out[j++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[j++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out[j++] = static_cast<char16_t>(cp);
        }
    }
    // The buffer was sized for the worst case of one unit per byte; cut it to what was written.
    out.resize(j);
    return out;
}

// lossless may be null, and is cleared but never set, so a caller that passes it must start it as
// true.
std::string encodeUtf8(WView s, bool* lossless) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // The reverse of the split in decodeUtf8String: 0xD83D 0xDE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600. The extra ++i skips the low half, which would otherwise be taken
            // for a lone surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;  // a lone surrogate has no UTF-8 form
            if (lossless) *lossless = false;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // U+0416 becomes 0xC0 | 0x10 and 0x80 | 0x16, the bytes D0 96.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// These pages are handled by the converters in this file and do not go to iconv.
bool isUtf8CodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_UTF8;
}

// Other code pages go through iconv under their Windows names ("CP1251").
bool iconvConvert(const char* to, const char* from, const char* in, size_t inBytes,
                  std::string* out) {
    iconv_t cd = iconv_open(to, from);
    // iconv does not know the pair of names. *out is untouched, and the callers decide:
    // fromCodePage falls back to UTF-8, toCodePage reports failure.
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out->clear();
    std::vector<char> buffer(inBytes * 4 + 16);
    // iconv takes a non-const pointer, but it only moves the pointer and does not write to the
    // input.
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = inBytes;
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // Output made before an error is valid, so it is kept before r is examined.
        out->append(buffer.data(), buffer.size() - outLeft);
        if (r == static_cast<size_t>(-1)) {
            // The buffer is full, not the input bad. Its content has been appended, so the next
            // round reuses it from the start.
            if (errno == E2BIG) continue;
            // An unmappable byte: skip it, as a lossy conversion would.
            if (inLeft == 0) break;
            ++inPtr;
            --inLeft;
        }
    }
    iconv_close(cd);
    return true;
}

std::string codePageName(UINT codePage) {
    return "CP" + std::to_string(codePage);
}

}  // namespace

WString fromUtf8(std::string_view utf8) {
    bool valid = true;
    return decodeUtf8String(utf8, &valid);
}

std::string toUtf8(WView utf16) {
    return encodeUtf8(utf16, nullptr);
}

// Bad bytes still become U+FFFD in the result; *valid tells the caller whether that happened.
// decodeProfileBytes uses it to choose between UTF-8 and windows-1251.
WString fromUtf8Checked(std::string_view utf8, bool* valid) {
    *valid = true;
    return decodeUtf8String(utf8, valid);
}

WString fromCodePage(std::string_view bytes, UINT codePage) {
    if (isUtf8CodePage(codePage)) return fromUtf8(bytes);
    std::string utf16;
    // The byte order is named explicitly so that iconv adds no byte-order mark, which would show
    // up as a first character.
    if (!iconvConvert("UTF-16LE", codePageName(codePage).c_str(), bytes.data(), bytes.size(),
                      &utf16))
        return fromUtf8(bytes);
    WString out(utf16.size() / 2, u'\0');
    // Units are put together from bytes, low byte first, so the result does not depend on the
    // machine's own byte order.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * i]) |
                                       (static_cast<unsigned char>(utf16[2 * i + 1]) << 8));
    return out;
}

bool toCodePage(WView text, UINT codePage, std::string* out) {
    if (isUtf8CodePage(codePage)) {
        *out = encodeUtf8(text, nullptr);
        return true;
    }
    std::string bytes;
    bytes.reserve(text.size() * 2);
    // Written low byte first to match the "UTF-16LE" given to iconv below.
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    // With this suffix iconv may replace a character the page lacks by a similar one. A true
    // result therefore does not mean nothing was lost; encodeProfile finds that out by decoding
    // the bytes again.
    std::string target = codePageName(codePage) + "//TRANSLIT";
    return iconvConvert(target.c_str(), "UTF-16LE", bytes.data(), bytes.size(), out);
}

char16_t foldCaseBeyondAscii(char16_t c) {
    // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A mostly pairs upper/lower on even/odd code points.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c & 1) ? static_cast<char16_t>(c + 1) : c;
        if (c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F)
            return (c & 1) ? c : static_cast<char16_t>(c + 1);
        return c;
    }
    // 0x3A2 is an unassigned gap in the Greek capitals.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);  // Greek
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);                // Cyrillic
    // This Cyrillic block lies 80 below its small letters: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    // Here capitals are mostly even with the small letter next, as 0x4D0 and 0x4D1. The range left
    // out holds a sign and combining marks, not letters. From 0x4C1 to 0x4CE the capitals are odd
    // instead, and 0x4C0 has its small form at the far end of that run.
    if (c >= 0x460 && c <= 0x4FF && !(c >= 0x482 && c <= 0x489)) {
        if (c == 0x4C0) return 0x4CF;
        if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
        return (c & 1) ? c : static_cast<char16_t>(c + 1);
    }
    return c;
}

// Orders by folded UTF-16 unit, not by any language's alphabet. When one text is the start of the
// other the shorter comes first: "abc" against "ABCD" gives -1.
int compareNoCase(WView a, WView b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = foldCase(a[i]);
        char16_t y = foldCase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool equalNoCase(WView a, WView b) {
    // Folding works unit by unit and cannot change a length, so different sizes settle the answer
    // without comparing.
    return a.size() == b.size() && compareNoCase(a, b) == 0;
}

bool startsWithNoCase(WView text, WView prefix) {
    // The size is tested first, as substr would otherwise clip a short text. An empty prefix
    // matches.
    return text.size() >= prefix.size() &&
           compareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

size_t wideLength(const WCHAR* s) {
    return s ? std::char_traits<WCHAR>::length(s) : 0;
}

// The message parameter carries a pointer to NUL-terminated text whose type depends on form. A
// null one reads as empty text.
WString textArg(LPARAM lParam, TextForm form) {
    if (!lParam) return {};
    if (form == TextForm::Wide) return WString(reinterpret_cast<const WCHAR*>(lParam));
    return fromUtf8(reinterpret_cast<const char*>(lParam));
}

// size counts the terminator and is in WCHARs or bytes according to form. The result is the number
// of units copied without the terminator, and text that does not fit is cut, not refused.
LRESULT copyTextOut(WView text, LPARAM buffer, size_t size, TextForm form) {
    if (!buffer || size == 0) return 0;
    if (form == TextForm::Wide) {
        auto* out = reinterpret_cast<WCHAR*>(buffer);
        size_t n = std::min(text.size(), size - 1);
        std::char_traits<WCHAR>::copy(out, text.data(), n);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    auto* out = reinterpret_cast<char*>(buffer);
    std::string utf8 = toUtf8(text);
    // Size 0 has already returned, so size - 1 cannot wrap. For the bytes 61 D0 96 and size 3, n
    // starts at 2; byte 2 is a continuation, so n drops to 1 and just the first letter is copied.
    size_t n = std::min(utf8.size(), size - 1);
    // Never leave half a character at the cut.
    if (n < utf8.size())
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, utf8.data(), n);
    out[n] = 0;
    return static_cast<LRESULT>(n);
}

// Counts in the same units as copyTextOut and without the terminator, so a caller has to add one
// for its buffer. U+0416 is 1 in wide form and 2 in the other.
LRESULT textLengthIn(WView text, TextForm form) {
    return static_cast<LRESULT>(form == TextForm::Wide ? text.size() : toUtf8(text).size());
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {
// Lines count from 1, which leaves 0 free to mean that the whole text is valid.
int firstNonUtf8Line(std::string_view bytes) {
    int line = 1;
    for (size_t i = 0; i < bytes.size();) {
        // Counted before decoding, because decodeUtf8 moves i. A newline byte cannot be part of a
        // valid longer sequence, so looking at the start of each step is enough.
        line += bytes[i] == '\n';
        bool valid = true;
        decodeUtf8(bytes, i, &valid);
        if (!valid) return line;
    }
    return 0;
}

std::u16string widen(const std::string& utf8) {
    return fromUtf8(utf8);
}
std::string narrow(const std::u16string& utf16) {
    return toUtf8(utf16);
}
}  // namespace win32

extern "C" {

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr))
        return 0;
    // With -1 the terminator becomes part of the input, so it is converted and counted too: D0 96
    // and its NUL give 2 units. With an explicit length nothing is added.
    size_t length =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    std::string_view in(lpMultiByteStr, length);
    WString out;
    if (isUtf8CodePage(CodePage)) {
        bool valid = true;
        out = decodeUtf8String(in, &valid);
        // The flag takes effect for the UTF-8 pages; without it bad bytes come through as U+FFFD.
        if (!valid && (dwFlags & MB_ERR_INVALID_CHARS)) return 0;
    } else {
        out = fromCodePage(in, CodePage);
    }
    if (out.size() > 0x7FFFFFFF) return 0;
    int needed = static_cast<int>(out.size());
    // A size of 0 asks for the needed length. A buffer that is too small gets nothing written, not
    // a cut text.
    if (cchWideChar == 0) return needed;
    if (needed > cchWideChar) return 0;
    std::char_traits<WCHAR>::copy(lpWideCharStr, out.data(), out.size());
    return needed;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    (void)dwFlags;
    // A zero output size is allowed without a buffer, since that is the size query; a positive one
    // needs the pointer.
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr))
        return 0;
    // Win32 refuses a default character for UTF-8, which has no unmappable characters.
    if (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar)) return 0;
    size_t length =
        cchWideChar == -1 ? wideLength(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    WView in(lpWideCharStr, length);
    std::string out;
    if (!toCodePage(in, CodePage, &out)) return 0;
    if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
    if (out.size() > 0x7FFFFFFF) return 0;
    int needed = static_cast<int>(out.size());
    if (cbMultiByte == 0) return needed;
    if (needed > cbMultiByte) return 0;
    // As Win32 does: the terminator is copied only when the input counted its own.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(lpMultiByteStr, out.data(), out.size());
    return needed;
}

// Counts UTF-16 units, so a character beyond U+FFFF counts as 2. A null pointer gives 0.
int WINAPI lstrlenW(LPCWSTR lpString) {
    return static_cast<int>(wideLength(lpString));
}
int WINAPI lstrlenA(LPCSTR lpString) {
    return lpString ? static_cast<int>(std::strlen(lpString)) : 0;
}

}  // extern "C"
