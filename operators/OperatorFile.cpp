// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/OperatorFile.h"

#include "terminal/Arguments.h"

#include <win32layer.h>

#include <cstdio>

namespace operators {

namespace {

using parvel::SmsOperator;

// Reads an operator file in two ways and joins the results by position: the plug-in's own reader
// fills the records, while direct profile calls collect section names and raw key texts to explain
// them. readOperators checks the encoding first, then fills the records, lists the sections and
// gathers their keys. A repeated section name keeps no keys and points to the first of that name,
// a link that rawKey follows. kOperatorKeys is the shared table of names and kinds behind findKey
// and keyValue.
constexpr int kPluginNamesSize = 10000;  // the plug-in's buffer for the section names

char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool sameFolded(std::u16string_view a, std::u16string_view b) {
    // Folding never changes a length, so different sizes settle it and the loop can index both
    // texts.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// A list of NUL-ended names from a profile call, read with a buffer that grows until the
// whole list fits.
template <typename Read>
std::vector<std::u16string> readList(Read read) {
    // The size runs from 4096 by fours, so the eighth buffer reaches the 1 << 26 limit; there the
    // list is taken as it stands, which guarantees an end.
    for (DWORD size = 4096;; size *= 4) {
        std::u16string buffer(size, u'\0');
        DWORD used = read(buffer.data(), size);
        // A profile call that runs out of room for a list returns size - 2, so only a smaller
        // count proves that the list is whole.
        if (used + 2 < size || size >= (1u << 26)) {
            std::vector<std::u16string> names;
            // Each name is followed by a NUL: for "A" and "BC" the count is 5 and the position
            // goes 0, 2, 5 and stops.
            for (size_t at = 0; at < used && buffer[at] != 0;) {
                std::u16string name(buffer.c_str() + at);
                at += name.size() + 1;
                names.push_back(std::move(name));
            }
            return names;
        }
    }
}

// Expects the exact spelling of kOperatorKeys and gives null for any other key. keyValue builds a
// view straight from the result, so a new text key needs a line here as well as in the table.
const WCHAR* textField(const SmsOperator& op, std::string_view key) {
    if (key == "name") return op.name;
    if (key == "phoneNums") return op.phoneNums;
    if (key == "url") return op.url;
    if (key == "buttonName") return op.buttonName;
    if (key == "buttonText") return op.buttonText;
    if (key == "picName") return op.picName;
    if (key == "codeFieldName") return op.codeFieldName;
    if (key == "combineFormula") return op.combineFormula;
    if (key == "phoneFieldName") return op.phoneFieldName;
    if (key == "textFieldName") return op.textFieldName;
    if (key == "translitFieldName") return op.translitFieldName;
    if (key == "picCodeFieldName") return op.picCodeFieldName;
    if (key == "successStr") return op.successStr;
    return nullptr;
}

// An unlisted key gives 0, which looks like a real value; a new number or flag must be added here
// too.
int numberField(const SmsOperator& op, std::string_view key) {
    if (key == "refreshAfterSend") return op.refreshAfterSend;
    if (key == "buttonType") return op.buttonType;
    if (key == "maxChars") return op.maxChars;
    if (key == "boxEnablesTranslit") return op.boxEnablesTranslit;
    return 0;
}

}  // namespace

const KeyInfo kOperatorKeys[17] = {
    {"name", KeyKind::Text, 0},
    {"phoneNums", KeyKind::Text, 0},
    {"url", KeyKind::Text, 0},
    {"refreshAfterSend", KeyKind::Flag, 1},
    {"buttonName", KeyKind::Text, 0},
    {"buttonText", KeyKind::Text, 0},
    {"buttonType", KeyKind::Integer, 0},
    {"picName", KeyKind::Text, 0},
    {"codeFieldName", KeyKind::Text, 0},
    {"combineFormula", KeyKind::Text, 0},
    {"phoneFieldName", KeyKind::Text, 0},
    {"textFieldName", KeyKind::Text, 0},
    {"maxChars", KeyKind::Integer, 100},
    {"translitFieldName", KeyKind::Text, 0},
    {"boxEnablesTranslit", KeyKind::Flag, 0},
    {"picCodeFieldName", KeyKind::Text, 0},
    {"successStr", KeyKind::Text, 0},
};

// The pointer leads into the static table and stays valid. Key names are ASCII, so widening them
// character by character is enough.
const KeyInfo* findKey(std::u16string_view name) {
    for (const KeyInfo& key : kOperatorKeys) {
        std::u16string wide(key.name, key.name + std::char_traits<char>::length(key.name));
        if (sameFolded(wide, name)) return &key;
    }
    return nullptr;
}

// Expects an index of zero or more: sections the plug-in does not read all carry -1, and asking
// for that would return the first of them.
const FileSection* OperatorFile::sectionOf(int record) const {
    for (const FileSection& section : sections)
        if (section.record == record) return &section;
    return nullptr;
}

const RawKey* OperatorFile::rawKey(int record, const char* key) const {
    const FileSection* section = sectionOf(record);
    // Null covers both an unknown record and a key that is not set.
    if (!section) return nullptr;
    // A repeated section name reads the keys of the first section of that name.
    if (section->sameNameAs >= 0) section = &sections[static_cast<size_t>(section->sameNameAs)];
    std::u16string wide(key, key + std::char_traits<char>::length(key));
    for (const RawKey& raw : section->keys)
        if (sameFolded(raw.name, wide)) return &raw;
    return nullptr;
}

std::unique_ptr<OperatorFile> readOperators(const std::filesystem::path& path) {
    auto file = std::make_unique<OperatorFile>();
    file->path = path;
    const std::u16string widePath = win32::widen(path.string());
    file->encoding = win32::profileEncoding(widePath.c_str());
    // The caller still gets an object, never null, but with no sections or records; readable()
    // tells the two cases apart.
    if (!file->readable()) return file;

    // The records exactly as the plug-in fills them at Load.
    parvel::readOperatorFile(widePath.c_str(), file->list, nullptr);

    auto names = readList([&](WCHAR* buffer, DWORD size) {
        return GetPrivateProfileSectionNamesW(buffer, size, widePath.c_str());
    });
    // Asks again with the plug-in's buffer size to learn how many names it gets to see. The two
    // extra zero units make sure the walk below meets an end.
    std::vector<WCHAR> small(kPluginNamesSize + 2, 0);
    GetPrivateProfileSectionNamesW(small.data(), kPluginNamesSize, widePath.c_str());
    size_t fitting = 0;
    for (const WCHAR* at = small.data(); *at != 0 && at < small.data() + kPluginNamesSize;
         at += std::char_traits<WCHAR>::length(at) + 1) {
        ++fitting;
    }
    // The min keeps the unsigned subtraction from wrapping. With 300 names, of which 280 fit, 20
    // are left out.
    file->namesLeftOut = static_cast<int>(names.size() - std::min(names.size(), fitting));

    for (size_t i = 0; i < names.size(); ++i) {
        FileSection section;
        section.name = names[i];
        // Position in the name list equals record number, but only as far as the names fit and the
        // list was filled; later sections keep -1.
        if (i < fitting && static_cast<int>(i) < file->list.count)
            section.record = static_cast<int>(i);
        // Searching from the front always leads to the first of the name: for A, B, a, A the
        // sections 2 and 3 both point to 0, so rawKey needs a single step.
        for (size_t j = 0; j < i; ++j) {
            if (sameFolded(names[j], names[i]) && file->sections[j].sameNameAs < 0) {
                section.sameNameAs = static_cast<int>(j);
                break;
            }
        }
        // Profile calls find a section by name, so asking for a repeat would only return the first
        // one's keys again.
        if (section.sameNameAs < 0) {
            // A null key name asks for the names of all keys in the section.
            auto keys = readList([&](WCHAR* buffer, DWORD size) {
                return GetPrivateProfileStringW(section.name.c_str(), nullptr, u"", buffer, size,
                                                widePath.c_str());
            });
            for (auto& key : keys) {
                std::u16string value(65536, u'\0');
                DWORD length = GetPrivateProfileStringW(section.name.c_str(), key.c_str(), u"",
                                                        value.data(), 65536, widePath.c_str());
                // The returned length leaves out the closing NUL, so this trims the buffer to the
                // text alone.
                value.resize(length);
                // The key is moved only now, after its last use in the lookup above.
                section.keys.push_back({std::move(key), std::move(value)});
            }
        }
        file->sections.push_back(std::move(section));
    }
    return file;
}

std::string keyValue(const SmsOperator& op, const KeyInfo& key) {
    // The kind has to be tested first, as textField has no text for a number or flag.
    if (key.kind == KeyKind::Text) return quoted(std::u16string_view(textField(op, key.name)));
    return std::to_string(numberField(op, key.name));
}

std::string utf8(std::u16string_view text) {
    return win32::narrow(std::u16string(text));
}

std::string quoted(std::string_view text) {
    return terminal::quote(text);
}

std::string quoted(std::u16string_view text) {
    return quoted(std::string_view(utf8(text)));
}

}  // namespace operators
