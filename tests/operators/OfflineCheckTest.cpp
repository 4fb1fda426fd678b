// SPDX-License-Identifier: GPL-2.0-or-later
// The offline check: every fault the plug-in would commit without a word, found in the file
// alone, and the file's own faults (encoding, sections left out or repeated).
#include "operators/Check.h"
#include "operators/OperatorFile.h"
#include "tests/operators/IniFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace optest {
namespace {

using operators::CheckLine;
using operators::Verdict;
using ::testing::HasSubstr;

// Operator files are written to a temporary folder, read with readOperators and handed to the
// checks, which answer with lines of a verdict, a subject and a text. checkOffline looks at one
// operator by its zero-based index, while checkFile judges the file as a whole. The table rows
// spoil a good section and look for one expected line; the tests after them handle faults that
// take several sections or the file's encoding to show.
std::vector<CheckLine> offline(const operators::OperatorFile& file, int record) {
    std::vector<CheckLine> lines;
    operators::checkOffline(file, record, lines);
    return lines;
}

// Gives lines of the form "FAIL name: operator 1 has the same name", which the tests below match
// in part, so a change here breaks them. No lines give an empty string, so comparing with "" means
// that nothing at all was told.
std::string dump(const std::vector<CheckLine>& lines) {
    std::string text;
    for (const CheckLine& line : lines)
        text += std::string(operators::verdictWord(line.verdict)) + " " + line.subject + ": " +
                line.text + "\n";
    return text;
}

struct Broken {
    // Also becomes the test's name, where blanks and signs turn into underscores, so two rows must
    // still differ after that.
    const char* what;
    std::map<std::string, std::string> changes;
    const char* subject;
    Verdict verdict;
    const char* says;
};

const Broken kBrokenSections[] = {
    {"button type 0", {{"buttonType", "0"}}, "buttonType", Verdict::Fault, "never opens"},
    {"button type missing", {{"buttonType", "-"}}, "buttonType", Verdict::Fault, "0 (not set)"},
    {"button type 3",
     {{"buttonType", "3"}},
     "buttonType",
     Verdict::Fault,
     "Error opening SMS form"},
    {"button type not a number",
     {{"buttonType", "one"}},
     "buttonType",
     Verdict::Warning,
     "not a decimal number; the plug-in reads 0"},
    {"type 1 without name or caption",
     {{"buttonName", ""}, {"buttonText", ""}},
     "buttonType",
     Verdict::Fault,
     "neither buttonName nor buttonText"},
    {"type 2 without name",
     {{"buttonType", "2"}, {"buttonName", ""}},
     "buttonType",
     Verdict::Fault,
     "first image of the page"},
    {"empty url", {{"url", ""}}, "url", Verdict::Fault, "never loads"},
    {"url without scheme", {{"url", "127.0.0.1/form"}}, "url", Verdict::Fault, "not an http://"},
    {"url with a broken scheme", {{"url", "htp//x"}}, "url", Verdict::Fault, "never opens"},
    {"url of a session",
     {{"url", "http://127.0.0.1/sms/form.jsp;jsessionid=0A1B2C"}},
     "url",
     Verdict::Warning,
     "holds a session part (\";jsessionid=\")"},
    {"url with a PHP session",
     {{"url", "http://127.0.0.1/sms.php?lang=ru&PHPSESSID=9f8e"}},
     "url",
     Verdict::Warning,
     "(\"&PHPSESSID=\")"},
    {"url with a session id",
     {{"url", "http://127.0.0.1/f?sid=77"}},
     "url",
     Verdict::Warning,
     "once that session ends"},
    {"empty success text",
     {{"successStr", ""}},
     "successStr",
     Verdict::Fault,
     "every answer page then counts as sent, a refusal"},
    {"empty picture with a code field",
     {{"picName", ""}},
     "picName",
     Verdict::Fault,
     "never sees the picture"},
    {"empty picture, no code field",
     {{"picName", ""}, {"picCodeFieldName", ""}},
     "picName",
     Verdict::Warning,
     "shows no picture"},
    {"picture without its code field",
     {{"picCodeFieldName", ""}},
     "picCodeFieldName",
     Verdict::Warning,
     "never filled in"},
    {"empty code field",
     {{"codeFieldName", ""}},
     "codeFieldName",
     Verdict::Warning,
     "area code is not sent"},
    {"empty phone field",
     {{"phoneFieldName", ""}},
     "phoneFieldName",
     Verdict::Fault,
     "phone number is never filled in"},
    {"empty text field",
     {{"textFieldName", ""}},
     "textFieldName",
     Verdict::Fault,
     "message is never filled in"},
    {"formula without $ or #",
     {{"combineFormula", "8"}},
     "combineFormula",
     Verdict::Fault,
     "neither $"},
    {"formula with the number only",
     {{"combineFormula", "8#"}},
     "combineFormula",
     Verdict::Warning,
     "no $"},
    {"empty formula",
     {{"combineFormula", ""}},
     "combineFormula",
     Verdict::Fault,
     "filled with nothing"},
    {"formula too long",
     {{"combineFormula", "$$$$$$$$$$$$$$$$$"}},
     "combineFormula",
     Verdict::Warning,
     "cuts"},
    {"no message fits", {{"maxChars", "0"}}, "maxChars", Verdict::Fault, "empties the message"},
    {"negative limit", {{"maxChars", "-5"}}, "maxChars", Verdict::Fault, "-5"},
    {"two-digit code",
     {{"phoneNums", "916, 92"}},
     "phoneNums",
     Verdict::Fault,
     "entry \"92\" is not three digits"},
    {"four-digit code", {{"phoneNums", "9160"}}, "phoneNums", Verdict::Fault, "\"9160\""},
    {"typo beside the real key",
     {{"phoneFeildName", "phone"}},
     "phoneFeildName",
     Verdict::Warning,
     "did you mean phoneFieldName?"},
    {"typo instead of the real key",
     {{"phoneFieldName", "-"}, {"phoneFeildName", "phone"}},
     "phoneFeildName",
     Verdict::Fault,
     "phoneFieldName is not set"},
    {"unknown key", {{"colour", "red"}}, "colour", Verdict::Warning, "is ignored"},
    {"value past 499 characters",
     {{"url", "http://127.0.0.1/" + std::string(600, 'a')}},
     "url",
     Verdict::Warning,
     "keeps the first 499"},
    {"one field for two roles",
     {{"textFieldName", "phone"}},
     "textFieldName",
     Verdict::Warning,
     "same field as phoneFieldName"},
    {"empty name", {{"name", ""}}, "name", Verdict::Warning, "empty line"},
};

class OfflineCheck : public ::testing::TestWithParam<Broken> {};

TEST_P(OfflineCheck, FindsTheFault) {
    const Broken& row = GetParam();
    IniFolder folder;
    auto file = operators::readOperators(folder.write(section("Op", row.changes)));
    ASSERT_EQ(file->list.count, 1);
    auto lines = offline(*file, 0);
    // Subject, verdict and text must meet in one and the same line. Other lines about the section
    // do not fail the row.
    bool found = false;
    for (const CheckLine& line : lines) {
        found = found || (line.subject == row.subject && line.verdict == row.verdict &&
                          line.text.find(row.says) != std::string::npos);
    }
    EXPECT_TRUE(found) << row.what << ", told:\n" << dump(lines);
}

INSTANTIATE_TEST_SUITE_P(Sections, OfflineCheck, ::testing::ValuesIn(kBrokenSections),
                         [](const auto& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(OfflineCheckFile, AGoodSectionAndTheDemoFilePassWithoutAWarning) {
    IniFolder folder;
    auto good = operators::readOperators(folder.write(section("Op")));
    // Not even a warning is allowed here, whereas for the demo file below a Fault alone fails the
    // test.
    EXPECT_EQ(dump(offline(*good, 0)), "");

    auto demo = operators::readOperators(DEMO_INI);
    // Without a lower bound, a demo file that gave no operators would pass the loop below
    // unchecked.
    ASSERT_GE(demo->list.count, 3);
    for (int i = 0; i < demo->list.count; ++i) {
        for (const CheckLine& line : offline(*demo, i))
            EXPECT_NE(line.verdict, Verdict::Fault) << "operator " << i + 1 << ": " << line.text;
    }
    EXPECT_FALSE(operators::checkFile(*demo).failed());
}

TEST(OfflineCheckFile, SectionsPastTheHundredthAreNeverRead) {
    IniFolder folder;
    std::string text;
    for (int i = 1; i <= 102; ++i)
        text += section("S" + std::to_string(i), {{"name", "Op " + std::to_string(i)}});
    auto file = operators::readOperators(folder.write(text));
    // list holds what the plug-in reads and sections what stands in the file, so the difference,
    // 102 - 100 = 2, is what the check tells as never read.
    EXPECT_EQ(file->list.count, 100);
    EXPECT_EQ(file->sections.size(), 102u);
    auto check = operators::checkFile(*file);
    EXPECT_TRUE(check.failed());
    EXPECT_THAT(dump(check.lines), HasSubstr("2 sections are never read ([S101], [S102])"));
}

TEST(OfflineCheckFile, RepeatedSectionsAndNamesAreFaults) {
    IniFolder folder;
    // Indexes 0 to 4 are A, B, a, C and D, but the messages count operators from 1: index 1 is B,
    // and the "operator 1" it clashes with is A.
    auto file = operators::readOperators(
        folder.write(section("A", {{"name", "North"}}) + section("B", {{"name", "North"}}) +
                     section("a", {{"name", "South"}}) + section("C", {{"name", "Tel"}}) +
                     section("D", {{"name", "Te"}})));
    ASSERT_EQ(file->list.count, 5);
    EXPECT_THAT(dump(offline(*file, 1)), HasSubstr("FAIL name: operator 1 has the same name"));
    // [a] is [A] again: the plug-in reads A's keys (its name is North, not South).
    EXPECT_THAT(dump(offline(*file, 2)), HasSubstr("FAIL section: [a] repeats the section name"));
    EXPECT_EQ(operators::utf8(file->list.at(2)->name), "North");
    // A recipient of "Te" finds "Tel" first, since the list is searched by prefix.
    EXPECT_THAT(dump(offline(*file, 4)), HasSubstr("warn name: operator 4 (\"Tel\") begins"));
}

TEST(OfflineCheckFile, EncodingsAsTheReaderFindsThem) {
    IniFolder folder;
    // "Оператор" in windows-1251 on line 2.
    auto cp1251 = operators::readOperators(
        folder.write("[A]\nname=\xCE\xEF\xE5\xF0\xE0\xF2\xEE\xF0\nbuttonType=1\n"));
    EXPECT_EQ(cp1251->encoding, "windows-1251");
    EXPECT_EQ(operators::utf8(cp1251->list.at(0)->name), "Оператор");
    EXPECT_THAT(dump(operators::checkFile(*cp1251).lines),
                HasSubstr("warn file: not valid UTF-8 (line 2), so the whole file is read as "
                          "windows-1251"));

    std::string utf16 = "\xFF\xFE";
    // The braces list two characters, the ASCII byte and a zero, which is its UTF-16 little-endian
    // form. Round brackets would ask for c copies of the zero byte instead.
    for (char c : std::string("[A]\r\nname=Wide\r\n")) utf16 += std::string{c, '\0'};
    auto wide = operators::readOperators(folder.write(utf16));
    EXPECT_EQ(wide->encoding, "UTF-16LE");
    EXPECT_EQ(operators::utf8(wide->list.at(0)->name), "Wide");
    // checkFile does not fail over a section's keys: [A] has no buttonType here, which
    // checkOffline tells as a Fault.
    EXPECT_FALSE(operators::checkFile(*wide).failed());

    // A path that cannot be read still gives an object to ask, with readable() false, so the
    // failure comes out as a line of the check.
    auto missing = operators::readOperators(folder.folder() / "none.ini");
    EXPECT_FALSE(missing->readable());
    EXPECT_THAT(dump(operators::checkFile(*missing).lines), HasSubstr("FAIL file: cannot read"));

    // This file can be read, yet a comment alone makes no section, and that is a fault of its own.
    auto blank = operators::readOperators(folder.write("; nothing here\n"));
    EXPECT_THAT(dump(operators::checkFile(*blank).lines),
                HasSubstr("FAIL file: the file has no sections"));
}

// Bytes that look like UTF-8 by their lead and continuation bits alone but that the reader
// refuses: the check names their line, the one that made the reader fall back, and not the
// later line of plain windows-1251.
TEST(OfflineCheckFile, NamesTheLineThatMadeTheReaderFallBack) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an overlong \"/\"", "\xC0\xAF"},
        {"a surrogate in UTF-8", "\xED\xA0\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
    };
    IniFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "Оп" in windows-1251 on line 4.
        auto file = operators::readOperators(
            folder.write("[A]\n; " + c.bytes + "\nname=Plain\n; \xCE\xEF\nbuttonType=1\n"));
        EXPECT_EQ(file->encoding, "windows-1251");
        EXPECT_THAT(dump(operators::checkFile(*file).lines),
                    HasSubstr("warn file: not valid UTF-8 (line 2), so the whole file"));
    }
}

// Windows reads a file without a byte-order mark in its ANSI code page: only a UTF-8 file
// without the mark and with text outside ASCII is read differently there.
TEST(OfflineCheckFile, WarnsOfUtf8ThatWindowsReadsInItsCodePage) {
    const std::string windowsWord = "Windows reads this file in its ANSI code page";
    const std::string cyrillic = "\xD0\x9E\xD0\xBF";  // "Оп" in UTF-8
    std::string utf16 = "\xFF\xFE";
    for (char c : "[A]\r\nname=Wide\r\n" + section("B")) utf16 += std::string{c, '\0'};
    const struct {
        const char* what;
        std::string bytes;
        const char* warning;  // nullptr: no such warning
    } cases[] = {
        {"UTF-8, Cyrillic on line 3", "[A]\nname=Plain\n; " + cyrillic + "\n" + section("B"),
         "(line 3): read correctly on Linux; Windows reads this file in its ANSI code page"},
        {"ASCII only", section("A"), nullptr},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + section("A", {{"name", cyrillic}}), nullptr},
        {"UTF-16LE", utf16, nullptr},
        {"windows-1251", section("A", {{"name", "\xCE\xEF"}}), nullptr},
    };
    IniFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text =
            dump(operators::checkFile(*operators::readOperators(folder.write(c.bytes))).lines);
        if (c.warning) {
            EXPECT_THAT(text, HasSubstr(std::string("warn file: UTF-8 without a byte-order mark")));
            EXPECT_THAT(text, HasSubstr(c.warning));
        } else {
            EXPECT_THAT(text, ::testing::Not(HasSubstr(windowsWord)));
        }
    }
}

}  // namespace
}  // namespace optest
