// SPDX-License-Identifier: GPL-2.0-or-later
// How the INI functions decode a file's bytes, and the way back for a tool that writes one.
#include "layer.h"

namespace win32::detail {
namespace {

WString fromUtf16(std::string_view bytes, bool little) {
    WString out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) {
        auto first = static_cast<unsigned char>(bytes[2 * i]);
        auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second);
    }
    return out;
}

}  // namespace

// UTF-16 with a byte-order mark, UTF-8 with or without one, and anything else as the
// operators' 8-bit code page, windows-1251.
DecodedProfile decodeProfileBytes(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE"))
        return {ProfileEncoding::Utf16Le, fromUtf16(bytes.substr(2), true)};
    if (bytes.starts_with("\xFE\xFF"))
        return {ProfileEncoding::Utf16Be, fromUtf16(bytes.substr(2), false)};
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return {ProfileEncoding::Utf8Bom, fromUtf8(bytes.substr(3))};
    // Decoded once, as UTF-8 when it is that and as windows-1251 when not.
    bool valid = true;
    WString text = fromUtf8Checked(bytes, &valid);
    if (valid) return {ProfileEncoding::Utf8, std::move(text)};
    return {ProfileEncoding::Cp1251, fromCodePage(bytes, 1251)};
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {

std::string profileEncoding(LPCWSTR fileName) {
    if (!fileName || !*fileName) return {};
    std::string bytes;
    if (!readProfileBytes(fileName, bytes)) return {};
    switch (decodeProfileBytes(bytes).encoding) {
        case ProfileEncoding::Utf16Le:
            return "UTF-16LE";
        case ProfileEncoding::Utf16Be:
            return "UTF-16BE";
        case ProfileEncoding::Utf8Bom:
            return "UTF-8 with BOM";
        case ProfileEncoding::Utf8:
            return "UTF-8";
        case ProfileEncoding::Cp1251:
            return "windows-1251";
    }
    return {};
}

ProfileText decodeProfile(std::string_view bytes) {
    DecodedProfile decoded = decodeProfileBytes(bytes);
    ProfileText result{decoded.encoding, decoded.text, {}};
    result.sections = profileSections(std::move(decoded.text));
    return result;
}

bool encodeProfile(std::u16string_view text, ProfileEncoding encoding, std::string& bytes) {
    bytes.clear();
    switch (encoding) {
        case ProfileEncoding::Utf16Le:
        case ProfileEncoding::Utf16Be: {
            bool little = encoding == ProfileEncoding::Utf16Le;
            bytes = little ? "\xFF\xFE" : "\xFE\xFF";
            for (char16_t c : text) {
                char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
                bytes += little ? lo : hi;
                bytes += little ? hi : lo;
            }
            break;
        }
        case ProfileEncoding::Utf8Bom:
            bytes = "\xEF\xBB\xBF" + toUtf8(text);
            break;
        case ProfileEncoding::Utf8:
            bytes = toUtf8(text);
            break;
        case ProfileEncoding::Cp1251:
            if (!toCodePage(text, 1251, &bytes)) return false;
            break;
    }
    // Whatever the encoding could not hold, or bytes that the reader would take for another
    // encoding, show in the text read back.
    DecodedProfile back = decodeProfileBytes(bytes);
    return back.encoding == encoding && back.text == text;
}

}  // namespace win32
