// SPDX-License-Identifier: GPL-2.0-or-later
// Private-profile (INI) reading with the Win32 rules: sections and keys ignore case, values
// lose surrounding blanks and one pair of matching quotes, results are cut to the caller's
// buffer and never overrun it. The parsed files are cached (profilecache.cpp).
#include "layer.h"

#include <algorithm>
#include <span>

namespace win32::detail {
namespace {

// Names compared and hashed as if folded, without a folded copy of each.
bool sameFolded(WView a, WView b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

struct FoldedHash {
    size_t operator()(WView s) const {
        uint64_t h = 14695981039346656037ull;  // FNV-1a over the folded characters
        for (char16_t c : s) h = (h ^ foldCase(c)) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

struct FoldedEqual {
    bool operator()(WView a, WView b) const { return sameFolded(a, b); }
};

using FoldedIndex = std::unordered_map<WView, size_t, FoldedHash, FoldedEqual>;

// The parsed file keeps its decoded text; sections and entries are views into it, so that a
// parse makes a few allocations instead of some per line.
struct Entry {
    WView key;
    WView value;
};

struct Section {
    WView name;
    size_t first = 0, count = 0;  // its key lines in ProfileFile::entries, in file order
    FoldedIndex index;            // key -> its first entry, only for long sections
};

}  // namespace

struct ProfileFile {
    WString text;
    std::vector<Entry> entries;  // every key line of the file, section after section
    std::vector<Section> sections;
    FoldedIndex index;  // name -> first section of that name

    std::span<const Entry> entriesOf(const Section& s) const {
        return std::span<const Entry>(entries).subspan(s.first, s.count);
    }
};

namespace {

// A short section is searched from its start: its first line of a key wins, as in the index.
constexpr size_t kIndexedSection = 24;

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

WView trim(WView s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

using win32::ProfileEncoding;

struct Decoded {
    ProfileEncoding encoding;
    WString text;
};

WString fromUtf16(std::string_view bytes, bool little) {
    WString out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) {
        auto first = static_cast<unsigned char>(bytes[2 * i]);
        auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second);
    }
    return out;
}

// UTF-16 with a byte-order mark, UTF-8 with or without one, and anything else as the
// operators' 8-bit code page, windows-1251.
Decoded decode(std::string_view bytes) {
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

std::shared_ptr<ProfileFile> parse(WString decoded) {
    auto file = std::make_shared<ProfileFile>();
    file->text = std::move(decoded);
    const WString& text = file->text;
    // One allocation for all the key lines: there are no more of them than line ends.
    file->entries.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), u'\n')) + 1);
    // Keys before the first header belong to a section without a name, as do those of "[]".
    file->sections.emplace_back();
    file->index.emplace(WView(), 0);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        // A NUL ends a line too, so binary junk cannot hide text behind a terminator.
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r' && text[end] != 0)
            ++end;
        WView line = trim(WView(text).substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == u';') continue;
        if (line.front() == u'[') {
            size_t close = line.rfind(u']');
            if (close == WView::npos) continue;  // not a section header; ignored
            Section s;
            s.name = trim(line.substr(1, close - 1));
            s.first = file->entries.size();
            file->index.emplace(s.name, file->sections.size());
            file->sections.push_back(std::move(s));
            continue;
        }
        size_t eq = line.find(u'=');
        if (eq == WView::npos) continue;
        WView key = trim(line.substr(0, eq));
        file->entries.push_back({key, trim(line.substr(eq + 1))});
        ++file->sections.back().count;
    }
    for (Section& section : file->sections) {
        if (section.count < kIndexedSection) continue;
        // The first of a repeated key wins; the key list names each line.
        std::span<const Entry> entries = file->entriesOf(section);
        for (size_t i = 0; i < entries.size(); ++i) section.index.emplace(entries[i].key, i);
    }
    return file;
}

const Section* findSection(const ProfileFile& file, LPCWSTR name) {
    auto it = file.index.find(trim(name));
    return it == file.index.end() ? nullptr : &file.sections[it->second];
}

const WView* findValue(const ProfileFile& file, const Section& section, LPCWSTR key) {
    WView wanted = trim(key);
    std::span<const Entry> entries = file.entriesOf(section);
    if (!section.index.empty()) {
        auto it = section.index.find(wanted);
        return it == section.index.end() ? nullptr : &entries[it->second].value;
    }
    for (const Entry& e : entries)
        if (sameFolded(e.key, wanted)) return &e.value;
    return nullptr;
}

WView stripQuotes(WView v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Copies a value and its terminator, cut to size-1; returns the characters copied.
DWORD copyValue(WView value, LPWSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    size_t n = std::min<size_t>(value.size(), size - 1);
    std::char_traits<WCHAR>::copy(buffer, value.data(), n);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

// A list of names, each ended by a NUL, the list ended by an empty name. Names that do not
// fit are left out whole, and the result is then size-2, as Win32 reports a list that was
// cut. Win32 itself keeps the part of the last name that fits; the operator reader would take
// such a part for a section of its own, so the layer keeps every name it lists whole.
DWORD copyList(const std::vector<WView>& names, LPWSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    if (size == 1) {
        buffer[0] = 0;
        return 0;
    }
    size_t used = 0;
    bool cut = false;
    for (WView name : names) {
        // The name, its NUL, and room for the final NUL.
        if (used + name.size() + 2 > size) {
            cut = true;
            break;
        }
        std::char_traits<WCHAR>::copy(buffer + used, name.data(), name.size());
        used += name.size();
        buffer[used++] = 0;
    }
    buffer[used] = 0;
    if (used == 0) buffer[1] = 0;
    return cut ? size - 2 : static_cast<DWORD>(used);
}

}  // namespace

std::shared_ptr<ProfileFile> parseProfile(std::string_view bytes) {
    return parse(decode(bytes).text);
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {

std::string profileEncoding(LPCWSTR fileName) {
    if (!fileName || !*fileName) return {};
    std::string bytes;
    if (!readProfileBytes(fileName, bytes)) return {};
    switch (decode(bytes).encoding) {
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
    Decoded decoded = decode(bytes);
    ProfileText result{decoded.encoding, decoded.text, {}};
    auto file = parse(std::move(decoded.text));
    // The first section is the one without a header, for the keys above the first header.
    for (size_t i = 1; i < file->sections.size(); ++i)
        result.sections.emplace_back(file->sections[i].name);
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
    Decoded back = decode(bytes);
    return back.encoding == encoding && back.text == text;
}

std::u16string_view profileTrim(std::u16string_view text) {
    return trim(text);
}

bool sameProfileName(std::u16string_view a, std::u16string_view b) {
    return sameFolded(trim(a), trim(b));
}

}  // namespace win32

extern "C" {

DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize,
                                            LPCWSTR lpFileName) {
    auto file = loadProfile(lpFileName);
    std::vector<WView> names;
    // A section without a name cannot be listed: its empty name would end the list.
    if (file)
        for (const auto& s : file->sections)
            if (!s.name.empty()) names.push_back(s.name);
    return copyList(names, lpszReturnBuffer, nSize);
}

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                      LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    auto file = loadProfile(lpFileName);
    if (!lpAppName) return GetPrivateProfileSectionNamesW(lpReturnedString, nSize, lpFileName);
    const Section* section = file ? findSection(*file, lpAppName) : nullptr;
    if (!lpKeyName) {
        // The names of the section's keys.
        std::vector<WView> keys;
        if (section)
            for (const auto& e : file->entriesOf(*section)) keys.push_back(e.key);
        return copyList(keys, lpReturnedString, nSize);
    }
    const WView* value = section ? findValue(*file, *section, lpKeyName) : nullptr;
    if (value) return copyValue(stripQuotes(*value), lpReturnedString, nSize);
    // Win32 drops trailing blanks of the default.
    WView fallback = lpDefault ? WView(lpDefault) : WView();
    while (!fallback.empty() && fallback.back() == u' ') fallback.remove_suffix(1);
    return copyValue(fallback, lpReturnedString, nSize);
}

UINT WINAPI GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault,
                                  LPCWSTR lpFileName) {
    if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
    auto file = loadProfile(lpFileName);
    const Section* section = file ? findSection(*file, lpAppName) : nullptr;
    const WView* value = section ? findValue(*file, *section, lpKeyName) : nullptr;
    WView v = value ? stripQuotes(*value) : WView();
    if (v.empty()) return static_cast<UINT>(nDefault);  // an empty value counts as missing
    // Leading blanks, a sign, then decimal digits (hexadecimal after "0x") up to the first
    // other character; no digits read as 0. Large numbers wrap in 32 bits.
    size_t i = 0;
    while (i < v.size() && isBlank(v[i])) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) negative = v[i++] == u'-';
    uint32_t base = 10;
    if (i + 1 < v.size() && v[i] == u'0' && (v[i + 1] == u'x' || v[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    auto digit = [base](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (base == 16 && c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (base == 16 && c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    uint32_t n = 0;
    for (; i < v.size() && digit(v[i]) >= 0; ++i) n = n * base + static_cast<uint32_t>(digit(v[i]));
    return negative ? 0u - n : n;
}

}  // extern "C"
