// SPDX-License-Identifier: GPL-2.0-or-later
// The saved recipients: the book's operations, the stored form "%d|%d|%s|%s" with its reader,
// and the round trip through the host's settings.
#include <gtest/gtest.h>
#include <win32layer.h>

#include <string>

#include "parvel/Plugin.h"
#include "parvel/Recipients.h"
#include "tests/support/FakeHost.h"

namespace {

using parvel::RecipientBook;

// Formats one slot through a buffer of kStoredFormSize and copies it into a string, so tests can
// compare the whole text at once. The slot counts from 0, while the host's settings start at
// contact1.
std::string stored(const RecipientBook& book, int slot) {
    char out[parvel::kStoredFormSize];
    parvel::formatRecipient(book, slot, out);
    return out;
}

// Passes a text only if widening it and narrowing it again gives the same bytes, so a cut through
// the middle of a two-byte character can be noticed.
bool validUtf8(const std::string& text) {
    return win32::narrow(win32::widen(text)) == text;
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The reference binds to the module-wide recipients, so the book is shared by the whole process.
// It is reset on both sides of a test: before, to start empty whatever ran earlier, and after, to
// leave nothing for tests without this fixture.
class BookTest : public ::testing::Test {
protected:
    void SetUp() override { parvel::resetModuleState(); }
    void TearDown() override { parvel::resetModuleState(); }
    RecipientBook& book = parvel::recipients;
};

// The index is the number of separators to pass. In "916|1234567|Ann" there are only two, so index
// 3 gives an empty text, just as it does for "916|1234567|Ann|". A caller cannot tell a missing
// field from an empty one.
TEST(SplitField, TakesTheFieldAfterSoManySeparators) {
    struct Case {
        const char* text;
        int index;
        const char* expected;
    } cases[] = {
        {"916|1234567|Ann|Op", 0, "916"},
        {"916|1234567|Ann|Op", 2, "Ann"},
        {"916|1234567|Ann|Op", 3, "Op"},
        {"916|1234567|Ann|Op", 4, ""},
        {"916|1234567|Ann", 3, ""},
        {"916|1234567|Ann|", 3, ""},
        {"a||b", 1, ""},
        {"a||b", 2, "b"},
        {"", 0, ""},
        {"|", 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parvel::splitField(c.text, c.index, '|'), c.expected)
            << c.text << " index " << c.index;
    }
}

// An entry is spread over four parallel arrays that must move together. Removing A from A, B, C
// copies C into slot 0 and leaves C, B, so slot numbers and book order do not survive a removal.
TEST_F(BookTest, RemovalMovesTheLastEntryIntoTheFreedSlot) {
    book.add("A", 1, 11, "OpA");
    book.add("B", 2, 22, "OpB");
    book.add("C", 3, 33, "OpC");
    EXPECT_EQ(book.remove("A"), 1);
    ASSERT_EQ(book.count, 2);
    EXPECT_STREQ(book.names[0], "C");
    EXPECT_STREQ(book.operatorNames[0], "OpC");
    EXPECT_EQ(book.areaCodes[0], 3);
    EXPECT_EQ(book.phoneNumbers[0], 33);
    EXPECT_STREQ(book.names[1], "B");

    // The last entry only shortens the book; unknown names and an empty book change nothing.
    EXPECT_EQ(book.remove("B"), 1);
    EXPECT_EQ(book.count, 1);
    EXPECT_EQ(book.remove("B"), 0);
    // The book holds "C" at this point, so the 0 shows that removal compares case as well.
    EXPECT_EQ(book.remove("c"), 0);
    EXPECT_EQ(book.count, 1);
    EXPECT_EQ(book.remove("C"), 1);
    EXPECT_EQ(book.remove("C"), 0);
    EXPECT_EQ(book.count, 0);
}

TEST_F(BookTest, FindIsExactAndTakesTheLowerOfTwoEqualNames) {
    book.add("Ann", 1, 1, "");
    book.add("Bob", 2, 2, "");
    book.add("Ann", 3, 3, "");
    book.add("Cy", 4, 4, "");
    EXPECT_EQ(book.find("Ann"), 0);
    EXPECT_EQ(book.find("ann"), -1);
    EXPECT_EQ(book.find("Ann "), -1);
    EXPECT_EQ(book.find("An"), -1);

    // Only the first "Ann", in slot 0, goes. "Cy" moves there from slot 3, and the second "Ann"
    // keeps slot 2 with its area code 3, where find now meets it.
    EXPECT_EQ(book.remove("Ann"), 1);
    EXPECT_STREQ(book.names[0], "Cy");
    EXPECT_EQ(book.find("Ann"), 2);
    EXPECT_EQ(book.areaCodes[2], 3);
}

// An empty name gets no special treatment: find gives -1 only while the book holds no such entry.
// In the stored form it leaves two separators side by side, which keeps the operator name in field
// 3.
TEST_F(BookTest, EmptyNamesAreEntriesLikeAnyOther) {
    EXPECT_EQ(book.find(""), -1);
    book.add("", 916, 1234567, "Op");
    EXPECT_EQ(book.find(""), 0);
    EXPECT_EQ(stored(book, 0), "916|1234567||Op");
}

TEST_F(BookTest, TheHundredAndFirstAddIsRefused) {
    for (int i = 0; i < 100; ++i) {
        // Slot and number agree here, so slot 99 must still hold "n99" after the refused add.
        ASSERT_EQ(book.add(("n" + std::to_string(i)).c_str(), i, i, ""), 1);
    }
    // A full book answers 0 and stays as it was; the caller has to look at the result to know that
    // nothing was stored.
    EXPECT_EQ(book.add("extra", 1, 1, "Op"), 0);
    EXPECT_EQ(book.count, 100);
    EXPECT_EQ(book.find("extra"), -1);
    EXPECT_STREQ(book.names[99], "n99");
}

TEST_F(BookTest, TextsLongerThanASlotAreCutAtAHundredCharacters) {
    const std::string ascii(150, 'x');
    // The single "x" puts the character boundaries at odd byte counts. A hundred characters end at
    // 1 + 99 * 2 = 199 bytes, and a cut at 200 would split the next one.
    const std::string accented = "x" + repeat("\xC3\xA9", 120);  // 121 characters
    book.add(ascii.c_str(), 1, 1, accented.c_str());
    EXPECT_EQ(std::string(book.names[0]), std::string(100, 'x'));
    EXPECT_EQ(std::string(book.operatorNames[0]), "x" + repeat("\xC3\xA9", 99));
    // Not UTF-8: a single-byte code page, where a byte is a character.
    book.count = 0;
    // Bytes that do not form UTF-8 count singly. The operator name has 70 * 2 = 140 bytes, and the
    // first 100 of them are 50 pairs.
    book.add(repeat("\xC6", 120).c_str(), 1, 1, repeat("\xE2\x82", 70).c_str());
    EXPECT_EQ(std::string(book.names[0]), repeat("\xC6", 100));
    EXPECT_EQ(std::string(book.operatorNames[0]), repeat("\xE2\x82", 50));
    // Surrogates written as UTF-8 are no UTF-8 either, as the operator file's reader judges.
    book.count = 0;
    // As UTF-8 these would be 40 characters and fit whole. Judged as single bytes they are 120, so
    // the cut at 100 falls after 33 full groups and one byte more.
    book.add(repeat("\xED\xA0\x80", 40).c_str(), 1, 1, "");
    EXPECT_EQ(std::string(book.names[0]), repeat("\xED\xA0\x80", 40).substr(0, 100));
}

// The numbers are written plainly, without padding, so leading zeros are lost in the stored form.
// An empty operator name still leaves its separator at the end.
TEST_F(BookTest, StoredForm) {
    struct Case {
        const char* name;
        int areaCode;
        int phoneNumber;
        const char* operatorName;
        const char* expected;
    } cases[] = {
        {"Ann", 916, 1234567, "Op", "916|1234567|Ann|Op"},
        {"Ann", 916, 1234567, "", "916|1234567|Ann|"},
        {"Ann", 95, 123456, "Op", "95|123456|Ann|Op"},  // typed as 095 and 0123456
        {"Neg", -5, 0, "Op", "-5|0|Neg|Op"},
    };
    for (const Case& c : cases) {
        // Setting the count to 0 is enough to empty the book: the next add writes slot 0 again,
        // over whatever the arrays still hold.
        book.count = 0;
        book.add(c.name, c.areaCode, c.phoneNumber, c.operatorName);
        EXPECT_EQ(stored(book, 0), c.expected);
    }
}

TEST_F(BookTest, AStoredFormThatWouldPassNinetyNineCharactersIsCut) {
    // A 50-character name leaves 36 characters for the operator name.
    const std::string name(50, 'n');
    // The part before the operator name takes 3 + 1 + 7 + 1 + 50 + 1 = 63 characters, and 99 - 63
    // leaves 36.
    book.add(name.c_str(), 916, 1234567, std::string(100, 'o').c_str());
    EXPECT_EQ(stored(book, 0), "916|1234567|" + name + "|" + std::string(36, 'o'));

    // Two-byte characters count as one each, in the name and in the operator name.
    book.count = 0;
    const std::string wide = repeat("\xD0\x96", 50);
    // The leading "o" uses one of the 36 places, so 35 two-byte characters follow it. Its odd byte
    // offset also shows up a cut made by bytes.
    book.add(wide.c_str(), 916, 1234567, ("o" + repeat("\xD0\x96", 40)).c_str());
    std::string cut = stored(book, 0);
    EXPECT_TRUE(validUtf8(cut)) << cut;
    EXPECT_EQ(cut, "916|1234567|" + wide + "|o" + repeat("\xD0\x96", 35));
    book.count = 0;
    // The name alone is 100 bytes here. "Op" survives only because the limit of 99 is on
    // characters: 12 + 50 + 1 + 2 = 65.
    book.add(wide.c_str(), 916, 1234567, "Op");
    EXPECT_EQ(stored(book, 0), "916|1234567|" + wide + "|Op");

    // A name as long as a slot (read from another tool's setting) still keeps its separator.
    book.count = 0;
    // The smallest int is written as a subtraction because its digits alone do not fit an int.
    // Each number prints as 11 characters, so with two separators 24 are gone before the name. The
    // name is cut to 74, and its separator is the 99th character.
    book.add(std::string(100, 'n').c_str(), -2147483647 - 1, -2147483647 - 1, "Op");
    cut = stored(book, 0);
    EXPECT_EQ(cut.size(), 99u);
    EXPECT_EQ(parvel::splitField(cut, 3, '|'), "");
    EXPECT_EQ(cut.back(), '|');
}

// Numbers and texts are read by separate rules. If the first number cannot be read, the second is
// not tried, so "abc|12|N|O" gives 0 and 0 but still N and O. The texts go by separators alone: in
// "916 1234567|N|O" field 2 is "O", which becomes the name, and field 3 is missing.
TEST(StoredRecipient, ReadsWhatOtherToolsWroteWithoutOverrun) {
    struct Case {
        const char* label;
        std::string value;
        int areaCode;
        int phoneNumber;
        std::string name;
        std::string operatorName;
    } cases[] = {
        {"plain", "916|1234567|Ann|Op", 916, 1234567, "Ann", "Op"},
        {"too few separators", "916|1234567|Ann", 916, 1234567, "Ann", ""},
        {"white space and signs", " 12|+34|x|y", 12, 34, "x", "y"},
        {"negative", "-5|-7|x|y", -5, -7, "x", "y"},
        {"first number missing: none read", "abc|12|N|O", 0, 0, "N", "O"},
        {"no separator after the code", "916 1234567|N|O", 916, 0, "O", ""},
        {"number too large", "99999999999|5|x|", 0, 0, "x", ""},
        {"empty", "", 0, 0, "", ""},
        {"name over a slot", "1|2|" + std::string(130, 'n') + "|Op", 1, 2, std::string(100, 'n'),
         "Op"},
        {"operator over a slot", "1|2|N|" + std::string(130, 'o'), 1, 2, "N",
         std::string(100, 'o')},
        {"operator over a slot, two-byte characters", "1|2|N|o" + repeat("\xD0\x96", 120), 1, 2,
         "N", "o" + repeat("\xD0\x96", 99)},
        {"stored before characters counted", "916|1234567|" + repeat("\xD0\x96", 43) + "|", 916,
         1234567, repeat("\xD0\x96", 43), ""},
    };
    // The label goes with each check, since several rows differ only in one unusual part of the
    // value.
    for (const Case& c : cases) {
        parvel::StoredRecipient r = parvel::parseRecipient(c.value);
        EXPECT_EQ(r.areaCode, c.areaCode) << c.label;
        EXPECT_EQ(r.phoneNumber, c.phoneNumber) << c.label;
        EXPECT_EQ(r.name, c.name) << c.label;
        EXPECT_EQ(r.operatorName, c.operatorName) << c.label;
    }
}

// Adds a fake host to the book, so that loading and saving run against real setting names and the
// host's log can be checked.
class StoredBookTest : public BookTest {
protected:
    void SetUp() override {
        // The reset comes first and the link is set after it, so the reset cannot undo the link.
        BookTest::SetUp();
        parvel::state.link = &host.link();
    }
    // The host outlives TearDown, because a fixture's members are destroyed only after it; the
    // module state is reset while the link's target still exists.
    FakeHost host;
};

TEST_F(StoredBookTest, GapsAreSkippedAtLoadAndClosedAtSave) {
    host.setString("contact1", "916|1234567|Ann|Op");
    host.setString("contact2", "495|7654321|Bob|");
    host.setString("contact5", "812|1111111||Op");
    parvel::loadRecipients();
    ASSERT_EQ(book.count, 3);
    EXPECT_STREQ(book.names[0], "Ann");
    EXPECT_STREQ(book.names[1], "Bob");
    EXPECT_STREQ(book.operatorNames[1], "");
    EXPECT_STREQ(book.names[2], "");
    // The host counts the values it has handed out. Zero means that loading gave back each one it
    // read.
    EXPECT_EQ(host.unfreedValues, 0);

    // The log is emptied so that its first line is the first thing the save does.
    host.log.clear();
    parvel::saveRecipients();
    EXPECT_EQ(host.text("contact1"), "916|1234567|Ann|Op");
    EXPECT_EQ(host.text("contact2"), "495|7654321|Bob|");
    EXPECT_EQ(host.text("contact3"), "812|1111111||Op");
    EXPECT_FALSE(host.has("contact5"));
    EXPECT_EQ(host.unfreedValues, 0);
    // Writes come first in number order; only settings that exist are deleted.
    EXPECT_EQ(host.log[0], "write Parvel/contact1=916|1234567|Ann|Op");
    int deletes = 0;
    // A match at position 0 means that the line begins with "delete ", and the comparison adds 1
    // or 0. Only contact5 is left over: the three entries now fill contact1 to contact3, and
    // contact4 did not exist.
    for (const std::string& line : host.log) deletes += line.rfind("delete ", 0) == 0;
    EXPECT_EQ(deletes, 1);
}

// Removing A moves C into slot 0, so C is written as contact1. The old contact3 has to go as well,
// or C would be loaded twice next time.
TEST_F(StoredBookTest, SaveAfterRemovalRenumbersInBookOrder) {
    host.setString("contact1", "1|1|A|");
    host.setString("contact2", "2|2|B|");
    host.setString("contact3", "3|3|C|");
    parvel::loadRecipients();
    book.remove("A");
    parvel::saveRecipients();
    EXPECT_EQ(host.text("contact1"), "3|3|C|");
    EXPECT_EQ(host.text("contact2"), "2|2|B|");
    EXPECT_FALSE(host.has("contact3"));
}

// A setting of another type is not a gap. It takes a slot with an empty name and zero numbers, so
// the entries after it do not move up, and its value is still given back to the host.
TEST_F(StoredBookTest, ASettingThatIsNotAStringLoadsAsAnEmptyEntry) {
    host.setByte("contact1", 7);
    host.setString("contact2", "1|2|N|O");
    parvel::loadRecipients();
    ASSERT_EQ(book.count, 2);
    EXPECT_STREQ(book.names[0], "");
    EXPECT_EQ(book.areaCodes[0], 0);
    EXPECT_STREQ(book.names[1], "N");
    EXPECT_EQ(host.unfreedValues, 0);
}

}  // namespace
