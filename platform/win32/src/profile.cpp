// SPDX-License-Identifier: GPL-2.0-or-later
// Private-profile (INI) reading with the Win32 rules: sections and keys ignore case, values
// lose surrounding blanks and one pair of matching quotes, results are cut to the caller's
// buffer and never overrun it. The parsed files are cached (profilecache.cpp).
#include "layer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace win32::detail {
namespace {

bool sameFolded(WView a, WView b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

// FNV-1a over the folded characters, so that names in either case meet in one slot.
uint64_t foldedHash(WView s, uint64_t seed) {
    uint64_t h = 14695981039346656037ull ^ seed;
    for (char16_t c : s) h = (h ^ foldCase(c)) * 1099511628211ull;
    return h;
}

// The parsed file keeps its decoded text; names, keys and values are spans of it, so that a
// parse makes a few allocations instead of some per line.
struct Span {
    uint32_t at = 0, length = 0;
};

struct Entry {
    Span key, value;
};

struct Section {
    Span name;
    uint32_t first = 0, count = 0;  // its key lines in ProfileFile::entries, in file order
};

// Open addressing over item numbers, at most half full: a slot holds an item's number + 1,
// or 0 when free. Of two items with one name, the first inserted stays.
class FoldedTable {
public:
    void init(size_t items) {
        size_t size = 8;
        while (size < 2 * items) size *= 2;
        slots_.assign(size, 0);
    }
    // `same(item)` tells whether an item has the name hashed to `hash`.
    template <class Same>
    void insertFirst(uint32_t item, uint64_t hash, Same same) {
        for (size_t i = hash & mask();; i = (i + 1) & mask()) {
            if (slots_[i] == 0) {
                slots_[i] = item + 1;
                return;
            }
            if (same(slots_[i] - 1)) return;
        }
    }
    // The first item of the name, or -1.
    template <class Same>
    int64_t find(uint64_t hash, Same same) const {
        if (slots_.empty()) return -1;
        for (size_t i = hash & mask();; i = (i + 1) & mask()) {
            if (slots_[i] == 0) return -1;
            if (same(slots_[i] - 1)) return slots_[i] - 1;
        }
    }

private:
    size_t mask() const { return slots_.size() - 1; }
    std::vector<uint32_t> slots_;
};

}  // namespace

struct ProfileFile {
    WString text;
    std::vector<Entry> entries;  // every key line of the file, section after section
    std::vector<Section> sections;
    FoldedTable sectionIndex;  // name -> first section of that name
    FoldedTable keyIndex;      // key of a long section -> its first entry, seeded by the section
    // The section the last lookup found, the first of its name like every answer: a Load asks
    // for one section 17 times in a row. Any thread may set it; every value is a right answer.
    mutable std::atomic<uint32_t> lastSection{0};

    WView of(Span s) const { return WView(text.data() + s.at, s.length); }
};

namespace {

// A short section is searched from its start: its first line of a key wins, as in the index.
constexpr uint32_t kIndexedSection = 24;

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

// A NUL ends a line too, so binary junk cannot hide text behind a terminator.
bool endsLine(char16_t c) {
    return c <= u'\r' && (c == u'\n' || c == u'\r' || c == 0);
}

// Where the line from `at` ends: at its line end or NUL, or at `size`. Four units at a time
// while none is below 14 (the line ends, the NUL, the tab among them): a lane below 14 gets
// its top bit in the mask, and the first lane so marked is the first such unit.
size_t lineEnd(const char16_t* text, size_t at, size_t size) {
    constexpr uint64_t kOnes = 0x0001000100010001ull;
    constexpr uint64_t kTops = 0x8000800080008000ull;
    while (at + 4 <= size) {
        uint64_t four;
        std::memcpy(&four, text + at, sizeof four);
        if (((four - 14 * kOnes) & ~four & kTops) != 0) break;
        at += 4;
    }
    while (at < size && !endsLine(text[at])) ++at;
    return at;
}

// The line's span without the blanks around it.
Span trimmed(const char16_t* text, size_t begin, size_t end) {
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return {static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin)};
}

void index(ProfileFile& file) {
    file.sectionIndex.init(file.sections.size());
    for (uint32_t i = 0; i < file.sections.size(); ++i) {
        WView name = file.of(file.sections[i].name);
        file.sectionIndex.insertFirst(i, foldedHash(name, 0), [&](uint32_t other) {
            return sameFolded(file.of(file.sections[other].name), name);
        });
    }
    size_t indexed = 0;
    for (const Section& s : file.sections)
        if (s.count >= kIndexedSection) indexed += s.count;
    if (indexed == 0) return;
    file.keyIndex.init(indexed);
    for (uint32_t i = 0; i < file.sections.size(); ++i) {
        const Section& s = file.sections[i];
        if (s.count < kIndexedSection) continue;
        // The first of a repeated key wins; the key list names each line.
        for (uint32_t e = s.first; e < s.first + s.count; ++e) {
            WView key = file.of(file.entries[e].key);
            file.keyIndex.insertFirst(e, foldedHash(key, i + 1), [&](uint32_t other) {
                return sameFolded(file.of(file.entries[other].key), key);
            });
        }
    }
}

std::shared_ptr<const ProfileFile> parse(WString decoded) {
    auto file = std::make_shared<ProfileFile>();
    file->text = std::move(decoded);
    const char16_t* text = file->text.data();
    const size_t size = file->text.size();
    // Keys before the first header belong to a section without a name, as do those of "[]".
    file->sections.emplace_back();
    file->entries.reserve(64);
    for (size_t at = 0; at < size;) {
        size_t end = lineEnd(text, at, size);
        Span line = trimmed(text, at, end);
        at = end + 1;
        if (line.length == 0 || text[line.at] == u';') continue;
        WView view = file->of(line);
        if (view.front() == u'[') {
            size_t close = view.rfind(u']');
            if (close == WView::npos) continue;  // not a section header; ignored
            Section s;
            s.name = trimmed(text, line.at + 1, line.at + close);
            s.first = static_cast<uint32_t>(file->entries.size());
            file->sections.push_back(s);
            continue;
        }
        size_t eq = view.find(u'=');
        if (eq == WView::npos) continue;
        file->entries.push_back({trimmed(text, line.at, line.at + eq),
                                 trimmed(text, line.at + eq + 1, line.at + line.length)});
        ++file->sections.back().count;
    }
    index(*file);
    return file;
}

const Section* findSection(const ProfileFile& file, LPCWSTR name) {
    WView wanted = trim(name);
    uint32_t last = file.lastSection.load(std::memory_order_relaxed);
    if (sameFolded(file.of(file.sections[last].name), wanted)) return &file.sections[last];
    int64_t i = file.sectionIndex.find(foldedHash(wanted, 0), [&](uint32_t s) {
        return sameFolded(file.of(file.sections[s].name), wanted);
    });
    if (i < 0) return nullptr;
    file.lastSection.store(static_cast<uint32_t>(i), std::memory_order_relaxed);
    return &file.sections[static_cast<size_t>(i)];
}

const Span* findValue(const ProfileFile& file, const Section& section, LPCWSTR key) {
    WView wanted = trim(key);
    if (section.count >= kIndexedSection) {
        auto seed = static_cast<uint64_t>(&section - file.sections.data()) + 1;
        int64_t e = file.keyIndex.find(foldedHash(wanted, seed), [&](uint32_t other) {
            return other >= section.first && other < section.first + section.count &&
                   sameFolded(file.of(file.entries[other].key), wanted);
        });
        return e < 0 ? nullptr : &file.entries[static_cast<size_t>(e)].value;
    }
    for (uint32_t e = section.first; e < section.first + section.count; ++e) {
        const Entry& entry = file.entries[e];
        if (entry.key.length == wanted.size() && sameFolded(file.of(entry.key), wanted))
            return &entry.value;
    }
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

std::shared_ptr<const ProfileFile> parseProfile(std::string_view bytes) {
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
        result.sections.emplace_back(file->of(file->sections[i].name));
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
    std::shared_ptr<const ProfileFile> held;
    const ProfileFile* file = loadProfile(lpFileName, held);
    std::vector<WView> names;
    // A section without a name cannot be listed: its empty name would end the list.
    if (file)
        for (const auto& s : file->sections)
            if (s.name.length != 0) names.push_back(file->of(s.name));
    return copyList(names, lpszReturnBuffer, nSize);
}

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                      LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    std::shared_ptr<const ProfileFile> held;
    const ProfileFile* file = loadProfile(lpFileName, held);
    if (!lpAppName) return GetPrivateProfileSectionNamesW(lpReturnedString, nSize, lpFileName);
    const Section* section = file ? findSection(*file, lpAppName) : nullptr;
    if (!lpKeyName) {
        // The names of the section's keys.
        std::vector<WView> keys;
        if (section)
            for (uint32_t e = section->first; e < section->first + section->count; ++e)
                keys.push_back(file->of(file->entries[e].key));
        return copyList(keys, lpReturnedString, nSize);
    }
    const Span* value = section ? findValue(*file, *section, lpKeyName) : nullptr;
    if (value) return copyValue(stripQuotes(file->of(*value)), lpReturnedString, nSize);
    // Win32 drops trailing blanks of the default.
    WView fallback = lpDefault ? WView(lpDefault) : WView();
    while (!fallback.empty() && fallback.back() == u' ') fallback.remove_suffix(1);
    return copyValue(fallback, lpReturnedString, nSize);
}

UINT WINAPI GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault,
                                  LPCWSTR lpFileName) {
    if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
    std::shared_ptr<const ProfileFile> held;
    const ProfileFile* file = loadProfile(lpFileName, held);
    const Section* section = file ? findSection(*file, lpAppName) : nullptr;
    const Span* value = section ? findValue(*file, *section, lpKeyName) : nullptr;
    WView v = value ? stripQuotes(file->of(*value)) : WView();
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
