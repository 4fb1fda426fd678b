// SPDX-License-Identifier: GPL-2.0-or-later
// Private-profile (INI) reading with the Win32 rules: sections and keys ignore case, values
// lose surrounding blanks and one pair of matching quotes, results are cut to the caller's
// buffer and never overrun it. The parsed files are cached (profilecache.cpp).
#include "layer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <type_traits>
#include <variant>

namespace win32::detail {
namespace {

// A unit of either form of a file's text as the character it stands for: a file kept as its
// bytes is all ASCII, so each byte is its own code.
char16_t unit(char c) {
    return static_cast<unsigned char>(c);
}
char16_t unit(char16_t c) {
    return c;
}

template <class A, class B>
bool sameFolded(A a, B b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = unit(a[i]), y = unit(b[i]);
        if (x != y && foldCase(x) != foldCase(y)) return false;
    }
    return true;
}

// FNV-1a over the folded characters, so that names in either case meet in one slot.
template <class View>
uint64_t foldedHash(View s, uint64_t seed) {
    uint64_t h = 14695981039346656037ull ^ seed;
    for (auto c : s) h = (h ^ foldCase(unit(c))) * 1099511628211ull;
    return h;
}

// The parsed file keeps its text; names, keys and values are spans of it, so that a parse
// makes a few allocations instead of some per line.
struct Span {
    uint32_t at = 0, length = 0;
};

struct Entry {
    Span key, value;
};

struct Section {
    Span name;
    uint32_t first = 0, count = 0;  // its key lines in Parsed::entries, in file order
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

// A file parsed from its text in units of C.
template <class C>
struct Parsed {
    using View = std::basic_string_view<C>;
    std::basic_string<C> text;
    std::vector<Entry> entries;  // every key line of the file, section after section
    std::vector<Section> sections;
    FoldedTable sectionIndex;  // name -> first section of that name
    FoldedTable keyIndex;      // key of a long section -> its first entry, seeded by the section
    // The section the last lookup found, the first of its name like every answer: a Load asks
    // for one section 17 times in a row. Any thread may set it; every value is a right answer.
    mutable std::atomic<uint32_t> lastSection{0};

    View of(Span s) const { return View(text.data() + s.at, s.length); }
};

}  // namespace

struct ProfileFile {
    // The file's own bytes when every one is ASCII (half the memory of the decoded text, and
    // nothing to decode), else its decoded text.
    std::variant<Parsed<char>, Parsed<char16_t>> parsed;

    template <class F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), parsed);
    }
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

// A NUL ends a line too, so binary junk cannot hide text behind a terminator.
bool endsLine(char16_t c) {
    return c <= u'\r' && (c == u'\n' || c == u'\r' || c == 0);
}

// Where the line from `at` ends: at its line end or NUL, or at `size`. Eight bytes at a time
// while no unit among them is below 14 (the line ends, the NUL, the tab among them): a unit
// below 14 gets its top bit in the mask, and the first one so marked is the first such unit.
template <class C>
size_t lineEnd(const C* text, size_t at, size_t size) {
    constexpr size_t kUnits = 8 / sizeof(C);
    constexpr uint64_t kOnes = sizeof(C) == 1 ? 0x0101010101010101ull : 0x0001000100010001ull;
    constexpr uint64_t kTops = kOnes << (8 * sizeof(C) - 1);
    while (at + kUnits <= size) {
        uint64_t eight;
        std::memcpy(&eight, text + at, sizeof eight);
        if (((eight - 14 * kOnes) & ~eight & kTops) != 0) break;
        at += kUnits;
    }
    while (at < size && !endsLine(unit(text[at]))) ++at;
    return at;
}

// The line's span without the blanks around it.
template <class C>
Span trimmed(const C* text, size_t begin, size_t end) {
    while (begin < end && isBlank(unit(text[begin]))) ++begin;
    while (end > begin && isBlank(unit(text[end - 1]))) --end;
    return {static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin)};
}

bool isAscii(std::string_view bytes) {
    uint64_t any = 0;
    size_t i = 0;
    for (uint64_t eight = 0; i + 8 <= bytes.size(); i += 8) {
        std::memcpy(&eight, bytes.data() + i, sizeof eight);
        any |= eight;
    }
    for (; i < bytes.size(); ++i) any |= static_cast<unsigned char>(bytes[i]);
    return (any & 0x8080808080808080ull) == 0;
}

template <class C>
void index(Parsed<C>& file) {
    file.sectionIndex.init(file.sections.size());
    for (uint32_t i = 0; i < file.sections.size(); ++i) {
        auto name = file.of(file.sections[i].name);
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
            auto key = file.of(file.entries[e].key);
            file.keyIndex.insertFirst(e, foldedHash(key, i + 1), [&](uint32_t other) {
                return sameFolded(file.of(file.entries[other].key), key);
            });
        }
    }
}

// Parses `file.text`.
template <class C>
void parse(Parsed<C>& file) {
    const C* text = file.text.data();
    const size_t size = file.text.size();
    // Keys before the first header belong to a section without a name, as do those of "[]".
    file.sections.emplace_back();
    file.entries.reserve(64);
    for (size_t at = 0; at < size;) {
        size_t end = lineEnd(text, at, size);
        Span line = trimmed(text, at, end);
        at = end + 1;
        if (line.length == 0 || unit(text[line.at]) == u';') continue;
        auto view = file.of(line);
        if (unit(view.front()) == u'[') {
            size_t close = view.rfind(C(']'));
            if (close == decltype(view)::npos) continue;  // not a section header; ignored
            Section s;
            s.name = trimmed(text, line.at + 1, line.at + close);
            s.first = static_cast<uint32_t>(file.entries.size());
            file.sections.push_back(s);
            continue;
        }
        size_t eq = view.find(C('='));
        if (eq == decltype(view)::npos) continue;
        file.entries.push_back({trimmed(text, line.at, line.at + eq),
                                trimmed(text, line.at + eq + 1, line.at + line.length)});
        ++file.sections.back().count;
    }
    index(file);
}

template <class C>
const Section* findSection(const Parsed<C>& file, LPCWSTR name) {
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

template <class C>
const Span* findValue(const Parsed<C>& file, const Section& section, LPCWSTR key) {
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

template <class View>
View stripQuotes(View v) {
    if (v.size() >= 2 && (unit(v.front()) == u'"' || unit(v.front()) == u'\'') &&
        v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// The first n units of `text` into `buffer`, as wide characters.
template <class C>
void copyUnits(LPWSTR buffer, const C* text, size_t n) {
    if constexpr (sizeof(C) == sizeof(WCHAR)) {
        std::char_traits<WCHAR>::copy(buffer, text, n);
    } else {
        for (size_t i = 0; i < n; ++i) buffer[i] = unit(text[i]);
    }
}

// Copies a value and its terminator, cut to size-1; returns the characters copied.
template <class View>
DWORD copyValue(View value, LPWSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    size_t n = std::min<size_t>(value.size(), size - 1);
    copyUnits(buffer, value.data(), n);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

// A list of names, each ended by a NUL, the list ended by an empty name. Names that do not
// fit are left out whole, and the result is then size-2, as Win32 reports a list that was
// cut. Win32 itself keeps the part of the last name that fits; the operator reader would take
// such a part for a section of its own, so the layer keeps every name it lists whole.
template <class View>
DWORD copyList(const std::vector<View>& names, LPWSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    if (size == 1) {
        buffer[0] = 0;
        return 0;
    }
    size_t used = 0;
    bool cut = false;
    for (View name : names) {
        // The name, its NUL, and room for the final NUL.
        if (used + name.size() + 2 > size) {
            cut = true;
            break;
        }
        copyUnits(buffer + used, name.data(), name.size());
        used += name.size();
        buffer[used++] = 0;
    }
    buffer[used] = 0;
    if (used == 0) buffer[1] = 0;
    return cut ? size - 2 : static_cast<DWORD>(used);
}

// Leading blanks, a sign, then decimal digits (hexadecimal after "0x") up to the first other
// character; no digits read as 0. Large numbers wrap in 32 bits. An empty value is missing.
template <class View>
UINT readNumber(View v, INT fallback) {
    if (v.empty()) return static_cast<UINT>(fallback);
    size_t i = 0;
    while (i < v.size() && isBlank(unit(v[i]))) ++i;
    bool negative = false;
    if (i < v.size() && (unit(v[i]) == u'-' || unit(v[i]) == u'+')) negative = unit(v[i++]) == u'-';
    uint32_t base = 10;
    if (i + 1 < v.size() && unit(v[i]) == u'0' &&
        (unit(v[i + 1]) == u'x' || unit(v[i + 1]) == u'X')) {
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
    for (; i < v.size() && digit(unit(v[i])) >= 0; ++i)
        n = n * base + static_cast<uint32_t>(digit(unit(v[i])));
    return negative ? 0u - n : n;
}

}  // namespace

std::shared_ptr<const ProfileFile> parseProfile(std::string bytes) {
    auto file = std::make_shared<ProfileFile>();
    if (isAscii(bytes)) {
        auto& parsed = std::get<Parsed<char>>(file->parsed);
        parsed.text = std::move(bytes);
        parse(parsed);
    } else {
        auto& parsed = file->parsed.emplace<Parsed<char16_t>>();
        parsed.text = decodeProfileBytes(bytes).text;
        parse(parsed);
    }
    return file;
}

std::vector<WString> profileSections(WString text) {
    Parsed<char16_t> file;
    file.text = std::move(text);
    parse(file);
    // The first section is the one without a header, for the keys above the first header.
    std::vector<WString> names;
    for (size_t i = 1; i < file.sections.size(); ++i)
        names.emplace_back(file.of(file.sections[i].name));
    return names;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {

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
    if (!file) return copyList(std::vector<WView>(), lpszReturnBuffer, nSize);
    return file->visit([&](const auto& parsed) {
        std::vector<typename std::decay_t<decltype(parsed)>::View> names;
        // A section without a name cannot be listed: its empty name would end the list.
        for (const auto& s : parsed.sections)
            if (s.name.length != 0) names.push_back(parsed.of(s.name));
        return copyList(names, lpszReturnBuffer, nSize);
    });
}

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                      LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    std::shared_ptr<const ProfileFile> held;
    const ProfileFile* file = loadProfile(lpFileName, held);
    if (!lpAppName) return GetPrivateProfileSectionNamesW(lpReturnedString, nSize, lpFileName);
    // The answer from the file, or none for the default.
    auto answer = [&](const auto& parsed) -> std::optional<DWORD> {
        const Section* section = findSection(parsed, lpAppName);
        if (!lpKeyName) {
            // The names of the section's keys.
            std::vector<typename std::decay_t<decltype(parsed)>::View> keys;
            if (section)
                for (uint32_t e = section->first; e < section->first + section->count; ++e)
                    keys.push_back(parsed.of(parsed.entries[e].key));
            return copyList(keys, lpReturnedString, nSize);
        }
        const Span* value = section ? findValue(parsed, *section, lpKeyName) : nullptr;
        if (!value) return std::nullopt;
        return copyValue(stripQuotes(parsed.of(*value)), lpReturnedString, nSize);
    };
    if (file)
        if (std::optional<DWORD> n = file->visit(answer)) return *n;
    if (!lpKeyName) return copyList(std::vector<WView>(), lpReturnedString, nSize);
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
    if (!file) return static_cast<UINT>(nDefault);
    return file->visit([&](const auto& parsed) {
        const Section* section = findSection(parsed, lpAppName);
        const Span* value = section ? findValue(parsed, *section, lpKeyName) : nullptr;
        using View = typename std::decay_t<decltype(parsed)>::View;
        return readNumber(value ? stripQuotes(parsed.of(*value)) : View(), nDefault);
    });
}

}  // extern "C"
