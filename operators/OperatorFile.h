// SPDX-License-Identifier: GPL-2.0-or-later
// The operator file as the plug-in reads it, with what the tools need to explain it: the
// encoding the reader found, every section of the file (also those the plug-in leaves out), the
// raw text of each key, and the records exactly as readOperatorFile fills them.
#pragma once

#include "parvel/Operators.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace operators {

enum class KeyKind { Text, Integer, Flag };

struct KeyInfo {
    const char* name;
    KeyKind kind;
    int fallback;  // the default of an integer or flag; texts default to ""
};

// The seventeen keys, in the order the plug-in reads them.
extern const KeyInfo kOperatorKeys[17];
const KeyInfo* findKey(std::u16string_view name);  // case-insensitive, as the reader matches

struct RawKey {
    std::u16string name;   // as written in the file
    std::u16string value;  // after the reader's rules (blanks and one pair of quotes gone), uncut
};

struct FileSection {
    std::u16string name;       // the section's name, as written
    int record = -1;           // its index in `list`, -1 when the plug-in does not read it
    std::vector<RawKey> keys;  // every key of the section, in file order (first of a repeat)
    int sameNameAs = -1;       // an earlier section of the same name (its keys are read instead)
};

struct OperatorFile {
    OperatorFile() = default;
    OperatorFile(const OperatorFile&) = delete;
    OperatorFile& operator=(const OperatorFile&) = delete;
    ~OperatorFile() { list.clear(); }

    std::filesystem::path path;
    std::string encoding;  // empty: the file could not be read
    std::vector<FileSection> sections;
    int namesLeftOut = 0;  // sections whose names did not fit the plug-in's list of names
    parvel::OperatorList list{};

    bool readable() const { return !encoding.empty(); }
    // The raw value of a key of the record's section, if the section has it.
    const RawKey* rawKey(int record, const char* key) const;
    const FileSection* sectionOf(int record) const;
};

std::unique_ptr<OperatorFile> readOperators(const std::filesystem::path& path);

// The value of one key of a record as the plug-in holds it, for the terminal.
std::string keyValue(const parvel::SmsOperator& op, const KeyInfo& key);

// A wide text as UTF-8, and a text for one terminal line: quoted, control characters escaped.
std::string utf8(std::u16string_view text);
std::string quoted(std::u16string_view text);
std::string quoted(std::string_view text);

}  // namespace operators
