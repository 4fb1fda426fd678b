// SPDX-License-Identifier: GPL-2.0-or-later
// Appending a learned section to the user's operator file: every encoding the plug-in reads
// keeps its bytes, its encoding and its line ends, the plug-in reads the new section back as
// meant, and whatever cannot be written so leaves the file exactly as it was.
#include "operators/IniAppend.h"
#include "parvel/Operators.h"
#include "tests/operators/IniFiles.h"

#include <win32layer.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using operators::IniEncoding;
using operators::SectionToAdd;
using ::testing::HasSubstr;

// The tests append a section to operator files in temporary folders and judge the result from two
// sides: the raw bytes on disk and what the plug-in's own reader makes of them. The bytes show a
// changed encoding or a touched old line, the reader a value that was written but would be
// misread. Cases that differ in data alone run as table rows through one loop, with a new folder
// for each row.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mark goes first, then the two bytes of every 16-bit unit: '[' (0x005B) becomes 5B 00
// little-endian and 00 5B big-endian. The zero bytes belong to the result, so it must be handled
// by length, not as a C string.
std::string utf16(const std::string& utf8, bool little) {
    std::u16string text = win32::widen(utf8);
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : text) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        bytes += little ? lo : hi;
        bytes += little ? hi : lo;
    }
    return bytes;
}

// The operators as the plug-in reads them: names and one key.
struct Read {
    std::vector<std::string> names;
    std::vector<std::string> buttonTexts;
};

// The casts rely on WCHAR being 16 bits wide, as char16_t is. One loop fills both lists, so the
// same index means the same operator.
Read readBack(const fs::path& path) {
    parvel::OperatorList list{};
    std::u16string wide = win32::widen(path.string());
    parvel::readOperatorFile(reinterpret_cast<const WCHAR*>(wide.c_str()), list, nullptr);
    Read r;
    for (int i = 0; i < list.count; ++i) {
        r.names.push_back(win32::narrow(reinterpret_cast<const char16_t*>(list.entries[i]->name)));
        r.buttonTexts.push_back(
            win32::narrow(reinterpret_cast<const char16_t*>(list.entries[i]->buttonText)));
    }
    list.clear();
    return r;
}

// Tests reach into the keys by position, 0 for the name and 3 for the button text, so a new key
// belongs at the end.
SectionToAdd learned(std::string name = "Новый оператор", std::string buttonText = "Отправить") {
    return {"Learned-host",
            {{"name", std::move(name)},
             {"url", "http://127.0.0.1:9/form"},
             {"buttonName", "send"},
             {"buttonText", std::move(buttonText)},
             {"buttonType", "1"}}};
}

// The search covers the whole path of each direct entry, so the folder's own path must not contain
// ".learn-".
bool leftovers(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().string().find(".learn-") != std::string::npos) return true;
    }
    return false;
}

struct EncodingCase {
    const char* name;
    std::string bytes;
    IniEncoding encoding;
    std::string lineEnd;  // in the file's own bytes, as it must continue
};

TEST(IniAppend, KeepsTheFilesBytesEncodingAndLineEnds) {
    // The UTF-16 line ends are given with their length, since a zero byte would end a plain
    // literal: CRLF little-endian is the four bytes 0D 00 0A 00.
    const EncodingCase cases[] = {
        {"UTF-8, LF", "[Old]\nname=Old\n", IniEncoding::Utf8, "\n"},
        {"UTF-8 with a mark, CRLF", "\xEF\xBB\xBF[Old]\r\nname=Old\r\n", IniEncoding::Utf8Bom,
         "\r\n"},
        {"UTF-16 little-endian, CRLF", utf16("[Old]\r\nname=Old\r\n", true), IniEncoding::Utf16Le,
         std::string("\r\0\n\0", 4)},
        {"UTF-16 big-endian, LF", utf16("[Old]\nname=Old\n", false), IniEncoding::Utf16Be,
         std::string("\0\n", 2)},
        // "Старый" in windows-1251: not UTF-8, so the reader takes the file as windows-1251.
        {"windows-1251, CRLF", "[Old]\r\nname=\xD1\xF2\xE0\xF0\xFB\xE9\r\n", IniEncoding::Cp1251,
         "\r\n"},
        {"UTF-8 without a final line end", "[Old]\nname=Old", IniEncoding::Utf8, "\n"},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        optest::IniFolder folder;
        fs::path file = folder.write(c.bytes);
        std::string oldName = readBack(file).names.at(0);

        operators::AppendOutcome outcome = operators::appendSection(file, learned());
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_EQ(outcome.encoding, c.encoding);
        EXPECT_EQ(readBytes(outcome.backup), c.bytes);
        std::string bytes = readBytes(file);
        // The old text stands unchanged in front; the new one continues with its line ends.
        EXPECT_EQ(bytes.substr(0, c.bytes.size()), c.bytes);
        EXPECT_EQ(bytes.substr(bytes.size() - c.lineEnd.size()), c.lineEnd);
        // The UTF-16 rows are left out, because there a byte 0D can be half of another character,
        // such as U+040D.
        if (c.lineEnd == "\n") {
            EXPECT_EQ(bytes.find('\r'), std::string::npos);
        }
        Read r = readBack(file);
        // In the row without a final line end, the old name survives only if a line end is put
        // before the new header; otherwise the header would run on from the value.
        EXPECT_EQ(r.names, (std::vector<std::string>{oldName, "Новый оператор"}));
        EXPECT_EQ(r.buttonTexts.at(1), "Отправить");
        EXPECT_FALSE(leftovers(folder.folder()));
    }
}

TEST(IniAppend, ValuesComeBackExactlyThroughTheReadersRules) {
    optest::IniFolder folder;
    fs::path file = folder.write("[Old]\nname=Old\n");
    // The reader trims blanks and drops one pair of matching quotes: both must survive.
    for (const char* caption : {" Send ", "\"Send\"", "'x'", "a=b ; c"}) {
        SCOPED_TRACE(caption);
        SectionToAdd s = learned("N", caption);
        // The count of operators so far, 1 to 4, keeps the headers apart (Learned-host1,
        // Learned-host2), since a header already in the file is refused.
        s.name += std::to_string(readBack(file).names.size());
        s.keys[0].second += s.name;
        ASSERT_TRUE(operators::appendSection(file, s).ok);
        EXPECT_EQ(readBack(file).buttonTexts.back(), caption);
    }
}

struct RefusalCase {
    const char* name;
    std::string bytes;
    SectionToAdd section;
    const char* message;
};

TEST(IniAppend, WhatThePluginWouldMisreadIsRefusedAndTheFileStaysAsItWas) {
    std::string hundred;
    for (int i = 1; i <= 100; ++i)
        hundred += "[S" + std::to_string(i) + "]\nname=" + std::to_string(i) + "\n";
    SectionToAdd lineBreak = learned();
    lineBreak.keys[3].second = "Send\nSMS";
    SectionToAdd tooLong = learned(std::string(600, 'a'));
    SectionToAdd sameName = learned();
    sameName.name = "OLD";
    SectionToAdd sameLatin = learned();
    sameLatin.name = "\xC3\xA4rger";  // "ärger"
    const RefusalCase cases[] = {
        {"a hundred sections already", hundred, learned(), "reads only the first 100"},
        {"a value with a line break", "[Old]\n", lineBreak, "line break"},
        {"a value longer than the reader reads", "[Old]\n", tooLong, "reads only 499"},
        {"a section of that name, in other letter case", "[Old]\n", sameName, "already"},
        {"windows-1251 cannot hold the text", "[Old]\nname=\xD1\xF2\n",
         learned("smile \xF0\x9F\x98\x80"), "cannot hold"},
        // Letters outside A-Z and Cyrillic fold as the reader folds them too.
        {"a section of that name, in other Latin-1 case", "[\xC3\x84rger]\nname=Old\n", sameLatin,
         "already"},
        // Bytes the reader drops would be lost when the file is written anew.
        {"windows-1251 with a byte it has no letter for", "[Old]\nname=\xD1\xF2\x98\n", learned(),
         "would lose them"},
        {"UTF-16 with half a character at the end", utf16("[Old]\nname=Old\n", true) + "x",
         learned(), "would lose them"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        optest::IniFolder folder;
        fs::path file = folder.write(c.bytes);
        operators::AppendOutcome outcome = operators::appendSection(file, c.section);
        EXPECT_FALSE(outcome.ok);
        EXPECT_THAT(outcome.message, HasSubstr(c.message));
        EXPECT_THAT(outcome.message, HasSubstr("nothing was written"));
        EXPECT_EQ(readBytes(file), c.bytes);
        EXPECT_FALSE(fs::exists(fs::path(file.string() + ".bak")));
        EXPECT_FALSE(leftovers(folder.folder()));
    }
}

// Mode 0444 does not stop the super user from opening the file for writing, and the folder stays
// writable, so the refusal has to come from the file's mode and not from a failed write.
TEST(IniAppend, ReadOnlyFileIsRefusedEvenForTheSuperUser) {
    optest::IniFolder folder;
    fs::path file = folder.write("[Old]\nname=Old\n");
    chmod(file.c_str(), 0444);
    operators::AppendOutcome outcome = operators::appendSection(file, learned());
    EXPECT_FALSE(outcome.ok);
    EXPECT_THAT(outcome.message, HasSubstr("read-only"));
    EXPECT_EQ(readBytes(file), "[Old]\nname=Old\n");
    EXPECT_FALSE(leftovers(folder.folder()));
}

TEST(IniAppend, LinkIsFollowedAndStaysALink) {
    optest::IniFolder folder;
    fs::path target = folder.write("[Old]\nname=Old\n");
    fs::path link = folder.folder() / "link.ini";
    fs::create_symlink(target, link);
    operators::AppendOutcome outcome = operators::appendSection(link, learned());
    ASSERT_TRUE(outcome.ok) << outcome.message;
    // Renaming a new file over the link's own path would turn it into a plain file and leave the
    // target without the section.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(outcome.written, fs::canonical(target));
    EXPECT_EQ(readBack(link).names.size(), 2u);
}

TEST(IniAppend, MissingFileIsCreatedWithoutABackup) {
    optest::IniFolder folder;
    fs::path file = folder.folder() / "parvel.ini";
    operators::AppendOutcome outcome = operators::appendSection(file, learned());
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_TRUE(outcome.backup.empty());
    // rfind from position 0 can match at the very start alone, so this also rules out a byte-order
    // mark or a blank line in front.
    EXPECT_EQ(readBytes(file).rfind("[Learned-host]\nname=", 0), 0u);
    EXPECT_EQ(readBack(file).names, std::vector<std::string>{"Новый оператор"});

    operators::AppendOutcome nowhere =
        operators::appendSection(folder.folder() / "no" / "parvel.ini", learned());
    EXPECT_FALSE(nowhere.ok);
    EXPECT_THAT(nowhere.message, HasSubstr("does not exist"));
}

}  // namespace
