/*
 * Converts text between UTF-16 and UTF-8 in both directions, decoding each character to a code
 * point and encoding it again through a small append helper. Malformed input never fails a
 * conversion: U+FFFD goes in its place, so callers get no error to check. No state is kept between
 * calls, so a character split over two calls is not joined.
 */
#include "platform/chromium/Utf.h"

namespace cdp {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t code) {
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

// Expects a code point up to U+10FFFF that is no surrogate; toUtf16 checks this before calling.
// Above U+FFFF it writes a pair: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
void appendUtf16(std::basic_string<WCHAR>& out, char32_t code) {
    if (code < 0x10000) {
        out += static_cast<WCHAR>(code);
    } else {
        code -= 0x10000;
        out += static_cast<WCHAR>(0xD800 + (code >> 10));
        out += static_cast<WCHAR>(0xDC00 + (code & 0x3FF));
    }
}

}  // namespace

std::string toUtf8(std::basic_string_view<WCHAR> text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The mask keeps the low 16 bits, so a wider or signed WCHAR cannot upset the range tests
        // below.
        char32_t unit = static_cast<char32_t>(text[i]) & 0xFFFF;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size()) {
            char32_t low = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate that reaches this point has no partner.
        appendUtf8(out, (unit >= 0xD800 && unit < 0xE000) ? kReplacement : unit);
    }
    return out;
}

std::string toUtf8(const WCHAR* text) {
    // Null gives an empty string; other text is read up to its terminating zero.
    if (!text) return {};
    return toUtf8(std::basic_string_view<WCHAR>(text));
}

std::basic_string<WCHAR> toUtf16(std::string_view utf8) {
    std::basic_string<WCHAR> out;
    // Enough for any input, as no byte yields more than one unit.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        int extra;
        char32_t code;
        if (lead < 0x80) {
            extra = 0;
            code = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            extra = 3;
            code = lead & 0x07;
        } else {
            appendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        if (i + extra >= utf8.size()) {
            // Cut off at the end of the text.
            appendUtf16(out, kReplacement);
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // E2 82 AC grows from 2 to 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong three- and four-byte forms, surrogates and values past U+10FFFF.
        if (ok && ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
                   (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF)) {
            ok = false;
        }
        if (!ok) {
            appendUtf16(out, kReplacement);
            // Skips the lead alone, so the bytes after it are decoded afresh: ED A0 80 becomes
            // three U+FFFD.
            ++i;
            continue;
        }
        appendUtf16(out, code);
        i += extra + 1;
    }
    return out;
}

}  // namespace cdp
