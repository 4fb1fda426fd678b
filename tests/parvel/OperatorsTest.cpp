// SPDX-License-Identifier: GPL-2.0-or-later
// The operator definitions file, read through the platform's profile functions into the list
// and the operator list control.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "parvel/Operators.h"
#include "tests/parvel/PluginFixture.h"

namespace {

using parvel::operators;

// Writes an operator definitions file into the test's own host folder, loads the plug-in and
// checks what arrives both in the parsed operators and in the send window's operator list. The
// file has to be written before load(), since that is when the list is filled. The cases run from
// no file at all through defaults, quoting and cut values to more sections than are kept and a
// file of binary bytes.
class OperatorFileTest : public PluginTest {
protected:
    int listed() const { return win32::itemCount(control(IDC_OPERATOR)); }
    std::u16string listItem(int i) const { return win32::itemText(control(IDC_OPERATOR), i); }
};

TEST_F(OperatorFileTest, PathIsBesideTheHostExecutable) {
    WCHAR path[parvel::kOperatorPathSize];
    parvel::operatorFilePath(path);
    const std::u16string text(path);
    // The expected tail is 19 characters long, 8 for the folder with its backslash and 11 for the
    // file name with its own.
    EXPECT_EQ(text.substr(text.size() - 19), u"\\plugins\\parvel.ini");
    EXPECT_EQ(text.find(u"miranda32.exe"), std::u16string::npos);
}

TEST_F(OperatorFileTest, NoFileLoadsWithAnEmptyList) {
    load();
    EXPECT_EQ(operators.count, 0);
    EXPECT_EQ(listed(), 0);
    EXPECT_NE(window(), nullptr);
}

TEST_F(OperatorFileTest, SectionsInFileOrderAndTheirNamesInTheList) {
    // The sections are out of alphabetical order, so a sorted list would show, and the last has an
    // empty name that still takes a row.
    writeIni("[second]\nname=Z\nurl=http://z.test/\n\n[first]\nname=A\n\n[x]\nname=\n");
    load();
    ASSERT_EQ(operators.count, 3);
    ASSERT_EQ(listed(), 3);
    EXPECT_EQ(listItem(0), u"Z");
    EXPECT_EQ(listItem(1), u"A");
    EXPECT_EQ(listItem(2), u"");  // the section name is shown nowhere
    EXPECT_EQ(std::u16string(operators.at(1)->name), u"A");
    EXPECT_EQ(std::u16string(operators.at(0)->url), u"http://z.test/");
    // An index outside 0 to count - 1 gives null: with three operators both 3 and -1 are out of
    // range.
    EXPECT_EQ(operators.at(3), nullptr);
    EXPECT_EQ(operators.at(-1), nullptr);
}

TEST_F(OperatorFileTest, ANamelessSectionLosesNoOperatorAfterIt) {
    // Win32 does not list a section without a name; the operators around it stay.
    writeIni("[a]\nname=A\n[]\nname=Hidden\n[b]\nname=B\n");
    load();
    ASSERT_EQ(operators.count, 2);
    EXPECT_EQ(listItem(0), u"A");
    EXPECT_EQ(listItem(1), u"B");
}

TEST_F(OperatorFileTest, ASectionWithOnlyANameTakesTheDefaults) {
    // The second section has no keys at all and still counts as an operator, with the same
    // defaults as the first.
    writeIni("[only]\nname=Only\n[none]\n");
    load();
    ASSERT_EQ(operators.count, 2);
    for (int i = 0; i < 2; ++i) {
        const parvel::SmsOperator& op = *operators.at(i);
        EXPECT_EQ(std::u16string(op.url), u"");
        EXPECT_EQ(std::u16string(op.codeFieldName), u"");
        EXPECT_EQ(std::u16string(op.successStr), u"");
        EXPECT_EQ(op.refreshAfterSend, 1);
        EXPECT_EQ(op.buttonType, 0);
        EXPECT_EQ(op.maxChars, 100);
        EXPECT_EQ(op.boxEnablesTranslit, 0);
    }
}

TEST_F(OperatorFileTest, ValuesAsTheProfileFunctionsGiveThem) {
    // Longer than the field holds: of the 600 characters 499 are kept.
    const std::string long600(600, 'v');
    // Flags become 0 or 1 whatever number is written, so 5 and 2 both read as 1. Key names match
    // in any case, as URL and MaxChars show. A pair of quotes around a value is dropped, a lone
    // opening quote stays, and blanks around a value go.
    writeIni(
        "[a]\nrefreshAfterSend=0\nboxEnablesTranslit=5\n"
        "[b]\nrefreshAfterSend=2\nURL=http://caps.test/\nMaxChars=160\n"
        "[c]\nname=\"Quoted\"\nphoneNums=" +
        long600 +
        "\nsuccessStr=\"open\n"
        "buttonName=  spaced  \n");
    load();
    ASSERT_EQ(operators.count, 3);
    const parvel::SmsOperator& a = *operators.at(0);
    const parvel::SmsOperator& b = *operators.at(1);
    const parvel::SmsOperator& c = *operators.at(2);
    EXPECT_EQ(a.refreshAfterSend, 0);
    EXPECT_EQ(a.boxEnablesTranslit, 1);
    EXPECT_EQ(b.refreshAfterSend, 1);
    EXPECT_EQ(std::u16string(b.url), u"http://caps.test/");
    EXPECT_EQ(b.maxChars, 160);
    EXPECT_EQ(std::u16string(c.name), u"Quoted");
    EXPECT_EQ(std::u16string(c.phoneNums), std::u16string(499, u'v'));
    EXPECT_EQ(std::u16string(c.successStr), u"\"open");
    EXPECT_EQ(std::u16string(c.buttonName), u"spaced");
}

TEST_F(OperatorFileTest, SectionsAfterTheHundredthAreLeftOut) {
    std::string text;
    // Sections s0 to s149 are written; the first hundred stay, so index 99 holds N99 and the
    // remaining fifty are dropped.
    for (int i = 0; i < 150; ++i) {
        text += "[s" + std::to_string(i) + "]\nname=N" + std::to_string(i) + "\n";
    }
    writeIni(text);
    load();
    EXPECT_EQ(operators.count, 100);
    EXPECT_EQ(listed(), 100);
    EXPECT_EQ(std::u16string(operators.at(99)->name), u"N99");
}

TEST_F(OperatorFileTest, LargeAndBrokenFilesLoadWithoutHarm) {
    {
        // Ten megabytes: one real section, then one enormous value and binary rubbish.
        std::ofstream out(folder / "plugins" / "parvel.ini", std::ios::binary);
        out << "[big]\nname=Big\nurl=";
        out << std::string(5 * 1024 * 1024, 'u') << "\n";
        std::string rubbish(5 * 1024 * 1024, '\0');
        // The factor 131 is odd, so the low byte runs through all 256 values, starting 7, 138, 13.
        // Zero bytes, line ends and brackets are thus among them.
        for (size_t i = 0; i < rubbish.size(); ++i) rubbish[i] = static_cast<char>(i * 131 + 7);
        out << rubbish;
    }
    load();
    // The rubbish may itself read as sections, so only the bounds of the count are fixed; the real
    // section stays first.
    ASSERT_GE(operators.count, 1);
    EXPECT_LE(operators.count, 100);
    EXPECT_EQ(std::u16string(operators.at(0)->name), u"Big");
    EXPECT_EQ(std::u16string(operators.at(0)->url).size(), 499u);
}

}  // namespace
