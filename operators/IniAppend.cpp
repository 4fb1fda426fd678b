// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/IniAppend.h"

#include "operators/ReplaceFile.h"
#include "parvel/Operators.h"
#include "terminal/Arguments.h"

#include <win32layer.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace operators {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxValue = parvel::kOperatorTextSize - 1;
// The reader's buffer of section names: every name and its NUL, and the list's final NUL.
constexpr size_t kSectionNamesSize = 10000;

// How a value must be written so that the reader, which trims blanks and drops one pair of
// matching quotes, hands back exactly this text.
std::u16string written(const std::u16string& value) {
    bool blankEnds = win32::profileTrim(value).size() != value.size();
    bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                  value.back() == value.front();
    return blankEnds || quoted ? u"\"" + value + u"\"" : value;
}

// The plug-in's reader on `path`: the record of the last section, and how many it read.
struct ReadBack {
    int count = 0;
    std::unique_ptr<parvel::SmsOperator> last;
};

// The appended section is the last of the file, so the last record is the one to compare, and the
// count shows whether the reader took it at all.
ReadBack readBack(const fs::path& path) {
    ReadBack result;
    parvel::OperatorList list{};
    std::u16string wide = win32::widen(path.string());
    parvel::readOperatorFile(reinterpret_cast<const WCHAR*>(wide.c_str()), list, nullptr);
    result.count = list.count;
    if (list.count > 0) {
        // The record is copied before the list is cleared, since it must outlive the list.
        result.last = std::make_unique<parvel::SmsOperator>(*list.entries[list.count - 1]);
    }
    list.clear();
    return result;
}

// The key's value in the record, as text, for comparing with what was meant.
bool recordValue(const parvel::SmsOperator& op, const std::string& key, std::u16string& value) {
    auto text = [&](const WCHAR* field) { value = reinterpret_cast<const char16_t*>(field); };
    // Numbers become plain decimal text, so a written 7 compares equal, while 07 would come back
    // as 7 and be refused by the caller.
    auto number = [&](int n) { value = win32::widen(std::to_string(n)); };
    if (key == "name")
        text(op.name);
    else if (key == "phoneNums")
        text(op.phoneNums);
    else if (key == "url")
        text(op.url);
    else if (key == "refreshAfterSend")
        number(op.refreshAfterSend);
    else if (key == "buttonName")
        text(op.buttonName);
    else if (key == "buttonText")
        text(op.buttonText);
    else if (key == "buttonType")
        number(op.buttonType);
    else if (key == "picName")
        text(op.picName);
    else if (key == "codeFieldName")
        text(op.codeFieldName);
    else if (key == "combineFormula")
        text(op.combineFormula);
    else if (key == "phoneFieldName")
        text(op.phoneFieldName);
    else if (key == "textFieldName")
        text(op.textFieldName);
    else if (key == "maxChars")
        number(op.maxChars);
    else if (key == "translitFieldName")
        text(op.translitFieldName);
    else if (key == "boxEnablesTranslit")
        number(op.boxEnablesTranslit);
    else if (key == "picCodeFieldName")
        text(op.picCodeFieldName);
    else if (key == "successStr")
        text(op.successStr);
    else
        return false;
    return true;
}

}  // namespace

const char* encodingName(IniEncoding encoding) {
    switch (encoding) {
        case IniEncoding::Utf8:
            return "UTF-8";
        case IniEncoding::Utf8Bom:
            return "UTF-8 with a byte-order mark";
        case IniEncoding::Utf16Le:
            return "UTF-16 (little-endian)";
        case IniEncoding::Utf16Be:
            return "UTF-16 (big-endian)";
        case IniEncoding::Cp1251:
            return "windows-1251";
    }
    return "?";
}

IniText decodeIni(const std::string& bytes) {
    IniText t;
    static_cast<win32::ProfileText&>(t) = win32::decodeProfile(bytes);
    size_t lf = t.text.find(u'\n');
    size_t cr = t.text.find(u'\r');
    if (cr != std::u16string::npos && (lf == std::u16string::npos || cr < lf)) {
        t.lineEnd = cr + 1 < t.text.size() && t.text[cr + 1] == u'\n' ? u"\r\n" : u"\r";
    }
    return t;
}

bool appendedText(const IniText& file, const SectionToAdd& section, std::u16string& result,
                  std::string& why) {
    const std::vector<std::u16string>& names = file.sections;
    if (names.size() >= static_cast<size_t>(parvel::kMaxOperators)) {
        why = "the file holds " + std::to_string(names.size()) +
              " sections already and the plug-in reads only the first " +
              std::to_string(parvel::kMaxOperators) +
              ": a new section would never show. Remove one it no longer needs first.";
        return false;
    }
    const std::u16string name = win32::widen(section.name);
    size_t listSize = 1 + name.size() + 1;
    for (const auto& n : names) {
        listSize += n.size() + 1;
        if (win32::sameProfileName(n, name)) {
            why = "the file has a section [" + section.name + "] already";
            return false;
        }
    }
    if (listSize > kSectionNamesSize) {
        why =
            "the file's section names are too long all together for the plug-in to list one "
            "more";
        return false;
    }
    if (name.empty() || name.find_first_of(u"[]\r\n;=") != std::u16string::npos ||
        name != win32::profileTrim(name)) {
        why = "the section name \"" + section.name + "\" cannot be written";
        return false;
    }
    std::u16string add;
    const std::u16string& end = file.lineEnd;
    add += u"[" + name + u"]" + end;
    for (const auto& [key, value] : section.keys) {
        std::u16string v = win32::widen(value);
        if (v.find_first_of(u"\r\n", 0) != std::u16string::npos ||
            v.find(u'\0') != std::u16string::npos) {
            why = key + " holds a line break, which a value cannot";
            return false;
        }
        if (v.size() > kMaxValue) {
            why = key + " is " + std::to_string(v.size()) +
                  " characters long; the plug-in reads only " + std::to_string(kMaxValue);
            return false;
        }
        add += win32::widen(key) + u"=" + written(v) + end;
    }
    result = file.text;
    if (!result.empty() && result.back() != u'\n' && result.back() != u'\r') result += end;
    if (!result.empty()) result += end;
    result += add;
    return true;
}

namespace {

// The file that a section is added to, as it is before.
struct Target {
    fs::path path;  // the end of the links
    bool exists = false;
    std::string bytes;
    struct stat status {};
    IniText text;
    int operators = 0;  // as many as the plug-in reads
};

// Nothing but blank lines and comments: a file that is new in all but name.
bool onlyComments(const std::u16string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(u"\r\n", at);
        if (end == std::u16string::npos) end = text.size();
        std::u16string_view line =
            win32::profileTrim(std::u16string_view(text).substr(at, end - at));
        if (!line.empty() && line.front() != u';') return false;
        at = end + 1;
    }
    return true;
}

// Reads the target and tells whether a section may be added to it: a regular file (or none
// yet) that the owner lets be written and that the plug-in reads as operators. A link may
// lead anywhere, and whatever it leads to would otherwise get an operator appended.
// `target.path` is where the links end.
bool readTarget(Target& target, std::string& problem) {
    const fs::path& path = target.path;
    FileRead read = readRegularFile(path);
    if (read.kind == FileKind::Missing) return true;
    if (read.kind != FileKind::Regular) {
        problem = read.problem;
        return false;
    }
    // No write permission at all is the owner's wish even where the system would let the
    // super-user through.
    if ((read.status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        access(path.c_str(), W_OK) != 0) {
        problem = path.string() + " is read-only";
        return false;
    }
    target.exists = true;
    target.bytes = std::move(read.bytes);
    target.status = read.status;
    target.text = decodeIni(target.bytes);
    const std::u16string& text = target.text.text;
    const std::string notOperators = path.string() + " is not an operator file";
    if (text.find(u'\0') != std::u16string::npos) {
        problem = notOperators + " (it holds NUL characters: it is not text)";
        return false;
    }
    const size_t sections = target.text.sections.size();
    if (sections == 0 && !onlyComments(text)) {
        problem = notOperators + " (it is not empty and holds no section)";
        return false;
    }
    target.operators = readBack(path).count;
    if (sections > 0 && target.operators == 0) {
        problem = notOperators + " (the plug-in reads no operator from it)";
        return false;
    }
    return true;
}

// What is written is what the tools print: control characters become "?". A line break stays,
// to be refused: a value cannot hold one at all.
std::string printableValue(const std::string& value) {
    return value.find_first_of("\r\n") == std::string::npos ? terminal::printable(value) : value;
}

SectionToAdd printableSection(const SectionToAdd& asked, std::vector<std::string>& notes) {
    SectionToAdd section{printableValue(asked.name), {}};
    for (const auto& [key, value] : asked.keys) {
        section.keys.emplace_back(key, printableValue(value));
        if (section.keys.back().second != value) {
            notes.push_back(key + " held control characters, which are written as \"?\"");
        }
    }
    return section;
}

// The plug-in's reader on the new text: one operator more, and it reads each value as meant.
bool readsAsMeant(const fs::path& written, const Target& before, const SectionToAdd& section,
                  std::string& problem) {
    ReadBack after = readBack(written);
    if (after.count != before.operators + 1 || !after.last) {
        problem = "the plug-in would not read the new section (it read " +
                  std::to_string(after.count) + " sections, not " +
                  std::to_string(before.operators + 1) + ")";
        return false;
    }
    for (const auto& [key, value] : section.keys) {
        std::u16string got;
        if (!recordValue(*after.last, key, got)) continue;
        std::u16string meant = win32::widen(value);
        if (key == "refreshAfterSend" || key == "boxEnablesTranslit") {
            meant = value == "0" ? u"0" : u"1";
        }
        if (got != meant) {
            problem = "the plug-in would read " + key + " as \"" + win32::narrow(got) +
                      "\", not \"" + value + "\"";
            return false;
        }
    }
    return true;
}

// The backup replaces the one before only once it is whole: a kill while it is written leaves
// the earlier backup.
bool writeBackup(const Target& target, fs::path& backup, std::string& problem) {
    backup = target.path;
    backup += ".bak";
    const fs::path temporary = temporaryFor(backup);
    return writeTemporary(temporary, target.bytes, &target.status, problem) &&
           replaceWith(temporary, backup, problem);
}

// Writes the new text beside the target, checks it, backs the old one up and puts the new one
// in its place; last, the file in place must be the one written.
bool replaceTarget(const Target& target, const SectionToAdd& section, const std::string& bytes,
                   const FolderLock& lock, AppendOutcome& outcome) {
    const fs::path temporary = temporaryFor(target.path);
    std::string problem;
    if (!writeTemporary(temporary, bytes, target.exists ? &target.status : nullptr, problem)) {
        outcome.message = "cannot write beside " + target.path.string() + ": " + problem +
                          "; nothing was written";
        return false;
    }
    bool ok = readsAsMeant(temporary, target, section, problem);
    if (ok && target.exists && !writeBackup(target, outcome.backup, problem)) {
        problem = "cannot make the backup " + outcome.backup.string() + ": " + problem;
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        outcome.message = problem + "; nothing was written";
        return false;
    }
    if (!replaceWith(temporary, target.path, outcome.message)) return false;
    lock.syncFolder();
    FileRead now = readRegularFile(target.path);
    if (now.kind != FileKind::Regular || now.bytes != bytes) {
        outcome.message = "another program replaced " + target.path.string() +
                          " at the same time: the section is not in it";
        return false;
    }
    return true;
}

}  // namespace

std::string checkTarget(const fs::path& file) {
    Target target;
    std::string problem;
    bool ok = followLinks(file, target.path, problem) && readTarget(target, problem);
    return ok ? std::string() : problem;
}

AppendOutcome appendSection(const fs::path& file, const SectionToAdd& asked) {
    AppendOutcome outcome;
    const SectionToAdd section = printableSection(asked, outcome.notes);
    Target target;
    FolderLock lock;
    std::string problem;
    // The lock comes first: another writer must not replace the file between the read and
    // the rename, or the section it added would be lost.
    if (!followLinks(file, target.path, problem) ||
        !lock.take(target.path.parent_path(), problem)) {
        outcome.message = problem + "; nothing was written";
        return outcome;
    }
    outcome.written = target.path;
    for (const fs::path& left : removeLeftovers(target.path)) {
        outcome.notes.push_back("Removed " + left.string() +
                                ", left by a learn that was stopped before it finished");
    }
    if (!readTarget(target, problem)) {
        outcome.message = problem + "; nothing was written";
        return outcome;
    }
    outcome.encoding = target.text.encoding;

    std::u16string result;
    std::string why;
    if (!appendedText(target.text, section, result, why)) {
        outcome.message = "cannot add the section: " + why + "; nothing was written";
        return outcome;
    }
    std::string bytes;
    if (!win32::encodeProfile(result, target.text.encoding, bytes)) {
        outcome.message = std::string("the file is ") + encodingName(target.text.encoding) +
                          " and cannot hold every character of the section; nothing was written";
        return outcome;
    }
    // The text is written anew, so a byte the reader drops (half a UTF-16 character at the end,
    // a byte windows-1251 has no letter for) would be lost with it.
    if (bytes.compare(0, target.bytes.size(), target.bytes) != 0) {
        outcome.message = "the file holds bytes that the plug-in reads as no text in " +
                          std::string(encodingName(target.text.encoding)) +
                          ", and writing it anew would lose them; nothing was written";
        return outcome;
    }
    outcome.ok = replaceTarget(target, section, bytes, lock, outcome);
    return outcome;
}

}  // namespace operators
