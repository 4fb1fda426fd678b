// SPDX-License-Identifier: GPL-2.0-or-later
// Private-profile reading: the Win32 quirks the operator file relies on, odd encodings, and
// files that are huge or not text at all.
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "ProfileFixture.h"
#include "WineDifferences.h"

using namespace win32test;

namespace {

// Writes small profile files into the test's folder and reads them back through the
// private-profile functions, mostly by way of the fixture's get and sectionNames. Larger groups of
// inputs sit in tables that one loop walks, with a trace naming the case that failed. Lookups pass
// a default that the file does not hold, so a missing key can be told from an empty or wrong
// value. Where Wine answers differently, the expectation goes through EXPECT_DOCUMENTED or asks
// onWine.
struct ValueCase {
    const char* name;
    std::string file;
    const WCHAR* section;
    const WCHAR* key;
    WString expected;
};

// Runs one table of lookups, most of them against the same text, so that each rule is also tested
// among lines that could disturb it.
TEST_F(Profile, ValuesFollowWin32Rules) {
    // The commented-out name and the one in the second [mts] are both traps: a lookup of name in
    // MTS must find neither, because only the first section of that name is searched.
    const std::string basic =
        "; operators\r\n"
        "orphan=before any section\r\n"
        "[MTS]\r\n"
        "url = http://example.org/form \r\n"
        "dq=\"  quoted  \"\r\n"
        "sq='single'\r\n"
        "mixed=\"mixed'\r\n"
        "open=\"unterminated\r\n"
        "lone=\"\r\n"
        "inner=a \"b\" c\r\n"
        "empty=\r\n"
        "dup=first\r\n"
        "DUP=second\r\n"
        ";name=commented\r\n"
        "eq=a=b\r\n"
        "[ Spaced ]\r\n"
        "name=spaced\n"
        "[mts]\n"
        "name=second section of the same name\n";
    // The NUL case gives its length, 16 bytes, because a string built from the bare literal would
    // end at the NUL and lose "cd" and the y line.
    const ValueCase cases[] = {
        {"section and key ignore case", basic, WIDE("mts"), WIDE("URL"),
         WIDE("http://example.org/form")},
        {"double quotes go, blanks inside stay", basic, WIDE("MTS"), WIDE("dq"),
         WIDE("  quoted  ")},
        {"single quotes go", basic, WIDE("MTS"), WIDE("sq"), WIDE("single")},
        {"mismatched quotes stay", basic, WIDE("MTS"), WIDE("mixed"), WIDE("\"mixed'")},
        {"an unterminated quote stays", basic, WIDE("MTS"), WIDE("open"), WIDE("\"unterminated")},
        {"a lone quote stays", basic, WIDE("MTS"), WIDE("lone"), WIDE("\"")},
        {"quotes inside stay", basic, WIDE("MTS"), WIDE("inner"), WIDE("a \"b\" c")},
        {"empty value", basic, WIDE("MTS"), WIDE("empty"), WIDE("")},
        {"missing key gives the default", basic, WIDE("MTS"), WIDE("nothing"), WIDE("(default)")},
        {"first of a repeated key wins", basic, WIDE("MTS"), WIDE("dup"), WIDE("first")},
        {"comment lines define nothing", basic, WIDE("MTS"), WIDE("name"), WIDE("(default)")},
        {"only the first = splits", basic, WIDE("MTS"), WIDE("eq"), WIDE("a=b")},
        {"keys before a section belong to the nameless one", basic, WIDE(""), WIDE("orphan"),
         WIDE("before any section")},
        {"blanks around names are ignored", basic, WIDE("Spaced"), WIDE("name"), WIDE("spaced")},
        {"requested names are trimmed too", basic, WIDE(" MTS "), WIDE(" url "),
         WIDE("http://example.org/form")},
        {"missing section", basic, WIDE("Beeline"), WIDE("url"), WIDE("(default)")},
        {"LF and CR line ends", "[a]\nx=1\ry=2\r\n", WIDE("a"), WIDE("y"), WIDE("2")},
        {"a NUL ends a line", std::string("[a]\nx=ab\0cd\ny=2\n", 16), WIDE("a"), WIDE("x"),
         WIDE("ab")},
    };
    for (const auto& k : cases) {
        // Each file as it is, all ASCII, and with a letter beyond ASCII in a comment after it:
        // the reader keeps the one as its bytes and the other decoded, and both answer alike.
        for (const std::string& comment : {std::string(), std::string("; caf\xC3\xA9\n")}) {
            SCOPED_TRACE(std::string(k.name) + (comment.empty() ? "" : ", not all ASCII"));
            // Each pass overwrites the same test.ini, so an answer kept from the case before would
            // show as a failure. The files in the table end with a line break, which puts the
            // added comment on a line of its own.
            auto file = write(k.file + comment);
            EXPECT_EQ(get(file, k.section, k.key, 500, WIDE("(default)")), k.expected);
        }
    }
}

// The size counts the final NUL: 3 units hold "ab" and the NUL, 1 unit holds the NUL alone. The
// default is cut in the same way, and loses its trailing blanks even when there is room for them.
TEST_F(Profile, ValuesAreCutToTheBuffer) {
    auto file = write("[op]\nlong=" + std::string(600, 'x') + "\nshort=abc\n");
    EXPECT_EQ(get(file, WIDE("op"), WIDE("long")), WString(499, WIDE('x')));
    EXPECT_EQ(get(file, WIDE("op"), WIDE("short"), 3), WIDE("ab"));
    EXPECT_EQ(get(file, WIDE("op"), WIDE("short"), 1), WIDE(""));
    EXPECT_EQ(get(file, WIDE("op"), WIDE("short"), 0), WIDE(""));
    EXPECT_EQ(get(file, WIDE("op"), WIDE("missing"), 4, WIDE("default")), WIDE("def"));
    EXPECT_EQ(get(file, WIDE("op"), WIDE("missing"), 50, WIDE("trail  ")), WIDE("trail"));
}

TEST_F(Profile, MissingFileGivesDefaultsAndAnEmptyList) {
    // The folder is missing as well as the file.
    WString missing = profilePath(dir_ / "nothing" / "here.ini");
    EXPECT_EQ(get(missing, WIDE("a"), WIDE("b"), 500, WIDE("dflt")), WIDE("dflt"));
    // Starts at a value the call must overwrite, so that the zero checked below is really its
    // answer.
    DWORD n = 99;
    EXPECT_DOCUMENTED("MissingFileGivesAnEmptyList", sectionNames(missing, 100, &n).empty(), true,
                      false);
    EXPECT_EQ(n, 0u);
    // The integer function hands its default back as a number, without any file to read.
    EXPECT_EQ(GetPrivateProfileIntW(WIDE("a"), WIDE("b"), 7, missing.c_str()), 7u);
    EXPECT_EQ(get(profilePath(dir_), WIDE("a"), WIDE("b"), 10, WIDE("dir")),
              WIDE("dir"));  // a folder is no file
}

// A key that is present but starts with no digit gives 0, while a missing key gives the default.
// The default of 100 is no other case's number, so the two cannot be confused.
TEST_F(Profile, IntegersReadDigitsUpToTheFirstOther) {
    // The wide value keeps only its low 32 bits: 99999999999 less 23 times 4294967296 leaves
    // 1215752191.
    auto file = write(
        "[n]\nplain=42\nsigned= -5\nplus=+7\ntrailing=12abc\nletters=abc\nempty=\n"
        "quoted=\"8\"\nhex=0x10\nwide=99999999999\nblank=  -7\noctal=010\nneghex=-0x1F\n"
        "big=2147483648\nall=4294967295\n");
    const struct {
        const WCHAR* key;
        INT expected;
    } cases[] = {
        {WIDE("plain"), 42},   {WIDE("signed"), -5},
        {WIDE("plus"), 7},     {WIDE("trailing"), 12},
        {WIDE("letters"), 0},  {WIDE("empty"), 100},  // an empty value counts as missing
        {WIDE("quoted"), 8},   {WIDE("hex"), 16},
        {WIDE("blank"), -7},   {WIDE("octal"), 10},       // a leading zero is still decimal
        {WIDE("neghex"), -31}, {WIDE("big"), INT32_MIN},  // wraps
        {WIDE("all"), -1},     {WIDE("missing"), 100},
    };
    // The function returns an unsigned number, so -5 arrives as 4294967291 and has to be cast back
    // before it is compared.
    for (const auto& k : cases)
        EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(WIDE("n"), k.key, 100, file.c_str())),
                  k.expected)
            << narrow(k.key);
    // Too large to fit: wraps in 32 bits, as an unsigned reading does.
    EXPECT_EQ(GetPrivateProfileIntW(WIDE("n"), WIDE("wide"), 0, file.c_str()),
              static_cast<UINT>(99999999999ull & 0xFFFFFFFFu));
}

TEST_F(Profile, EncodingsAreDetected) {
    // Spells out the bytes one by one, so the result does not depend on the byte order of the
    // machine. U+041C becomes 1C 04 in little endian and 04 1C in big endian, after the matching
    // byte order mark.
    auto utf16 = [](const WString& s, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (WCHAR c : s) {
            char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    // The windows-1251 bytes below spell the same text, so one pair of expectations serves all
    // three encodings.
    const WString text = WIDE("[Мегафон]\r\nname=Мегафон Москва\r\n");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-16 LE with BOM", utf16(text, false)},
        {"UTF-16 BE with BOM", utf16(text, true)},
        {"windows-1251",
         "[\xCC\xE5\xE3\xE0\xF4\xEE\xED]\r\n"
         "name=\xCC\xE5\xE3\xE0\xF4\xEE\xED \xCC\xEE\xF1\xEA\xE2\xE0\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto file = write(k.bytes, (std::string(k.name) + ".ini").c_str());
        EXPECT_EQ(sectionNames(file, 100), std::vector<WString>{WIDE("Мегафон")});
        EXPECT_EQ(get(file, WIDE("Мегафон"), WIDE("name")), WIDE("Мегафон Москва"));
    }
}

// The Latin spelling is a different name and gets the default 0. Changing the case of the ASCII
// key must still find 1; changing the case of the Cyrillic section is where Wine and the
// documentation part.
TEST_F(Profile, NamesIgnoreTheCaseOfEveryLetter) {
    auto file = write("[\xCC\xE5\xE3\xE0\xF4\xEE\xED]\r\nNomer=1\r\n");  // windows-1251
    EXPECT_EQ(GetPrivateProfileIntW(WIDE("MEGAFON"), WIDE("nomer"), 0, file.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileIntW(WIDE("Мегафон"), WIDE("NOMER"), 0, file.c_str()), 1u);
    EXPECT_DOCUMENTED("SectionNamesIgnoreCaseBeyondAscii",
                      GetPrivateProfileIntW(WIDE("МЕГАФОН"), WIDE("nomer"), 0, file.c_str()), 1u,
                      0u);
}

TEST_F(Profile, SectionNamesThatDoNotFitAreCutAndReportedSo) {
    std::string content;
    std::vector<WString> all;
    // The names grow from 9 to 11 letters, so with a NUL each the full list takes 100 + 990 + 600
    // = 1690 units, far below the 10000 offered first.
    for (int i = 0; i < 150; ++i) {
        std::string name = "Operator" + std::to_string(i);
        content += "[" + name + "]\nname=" + name + "\n";
        all.push_back(widen(name));
    }
    auto file = write(content);
    DWORD n = 0;
    EXPECT_EQ(sectionNames(file, 10000, &n), all);
    EXPECT_LT(n, 10000u - 2);
    // "Operator0" to "Operator9" take 10 units each; size - 2 tells that the list was cut.
    // Win32 keeps what fits of the 11th before the two final NULs; the layer leaves it out
    // whole, because the operator reader would take a part of a name for a section.
    const struct {
        DWORD size;
        // How many names from the front of the list fit complete, each with its NUL.
        size_t whole;
        // The piece of the next name that Wine adds, or null where no unit is left for one.
        const WCHAR* last;
        // The returned length, the same on both sides even where the layer drops the piece. With
        // 105 units, 103 remain beside the two final NULs: ten names use 100 and "Ope" the other
        // 3.
        DWORD result;
    } cases[] = {
        {105, 10, WIDE("Ope"), 103}, {102, 10, nullptr, 100}, {5, 0, WIDE("Ope"), 3},
        {3, 0, WIDE("O"), 1},        {2, 0, nullptr, 0},      {1, 0, nullptr, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        std::vector<WString> expected(all.begin(), all.begin() + static_cast<ptrdiff_t>(k.whole));
        if (k.last && win32test::onWine()) expected.push_back(k.last);
        EXPECT_EQ(sectionNames(file, k.size, &n), expected);
        EXPECT_EQ(n, k.result);
    }
    // With a size of 0 not even a NUL may be written, so the mark must survive.
    WCHAR none[1] = {WIDE('#')};
    EXPECT_EQ(GetPrivateProfileSectionNamesW(none, 0, file.c_str()), 0u);
    EXPECT_EQ(none[0], WIDE('#'));
}

TEST_F(Profile, SectionsWithoutANameAreNotListedAndHideNothing) {
    // "[]" and "[ ]" would end the list with their empty names; the sections after them stay.
    auto file = write(
        "orphan=1\n[A]\nname=a\n[]\nname=empty\n[B]\nname=b\n[ ]\nname=blank\n[C]\n"
        "[a]\nname=second\n");
    DWORD n = 0;
    // The list does not merge names: "a" appears beside "A", although a lookup treats them as one
    // section.
    EXPECT_EQ(sectionNames(file, 100, &n),
              (std::vector<WString>{WIDE("A"), WIDE("B"), WIDE("C"), WIDE("a")}));
    // Four names of one letter, each with its NUL; the NUL that closes the list is not counted.
    EXPECT_EQ(n, 8u);
    // The nameless section is the one before the first header; later ones add nothing to it.
    EXPECT_EQ(get(file, WIDE(""), WIDE("orphan")), WIDE("1"));
    EXPECT_EQ(get(file, WIDE(""), WIDE("name"), 500, WIDE("(default)")), WIDE("(default)"));
    // Of two sections with one name, the first answers.
    EXPECT_EQ(get(file, WIDE("a"), WIDE("name")), WIDE("a"));
    // C has no keys, so this fails if a search runs on into the [a] below it.
    EXPECT_EQ(get(file, WIDE("C"), WIDE("name"), 500, WIDE("(default)")), WIDE("(default)"));
}

TEST_F(Profile, Utf16WithoutItsByteOrderMarkIsNoText) {
    const WString text = WIDE("[Op]\r\nname=x\r\n");
    std::string bytes;
    // Low byte first. As the text is all ASCII, every second byte is NUL, and a NUL ends a line:
    // "[" is cut off from the rest of its header, so no section is ever found.
    for (WCHAR c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    auto file = write(bytes);
    EXPECT_TRUE(sectionNames(file, 100).empty());
    EXPECT_EQ(get(file, WIDE("Op"), WIDE("name"), 500, WIDE("(default)")), WIDE("(default)"));
}

// A null key lists the keys of a section, and a null section lists the sections, even one without
// keys such as b. The expected strings give their lengths because they contain NULs: 6 covers
// three keys with a NUL each, but not the closing NUL.
TEST_F(Profile, NullNamesListSectionsAndKeys) {
    auto file = write("[a]\nx=1\ny=2\nx=3\n[b]\n");
    WCHAR buffer[32];
    DWORD n = GetPrivateProfileStringW(WIDE("a"), nullptr, WIDE(""), buffer, 32, file.c_str());
    EXPECT_EQ(WString(buffer, n), WString(WIDE("x\0y\0x\0"), 6));  // every key line
    n = GetPrivateProfileStringW(nullptr, nullptr, WIDE(""), buffer, 32, file.c_str());
    EXPECT_EQ(WString(buffer, n), WString(WIDE("a\0b\0"), 4));
}

TEST_F(Profile, ChangedFileIsReadAgain) {
    auto file = write("[a]\nk=one\n");
    EXPECT_EQ(get(file, WIDE("a"), WIDE("k")), WIDE("one"));
    write("[a]\nk=two\n");  // same size; the modification time tells them apart
    auto path = dir_ / "test.ini";
    // The time moves backwards, so a reader that looked only for a newer file would keep answering
    // "one".
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
    EXPECT_EQ(get(file, WIDE("a"), WIDE("k")), WIDE("two"));
}

TEST_F(Profile, RewriteOfTheSameSizeRightAfterAReadIsSeen) {
    // Both writes may fall within one tick of the file system's clock.
    for (int round = 0; round < 20; ++round) {
        // The remainder keeps the value to one digit, and so the size constant, while it still
        // differs from the round before: 9 is followed by 0.
        auto file = write("[a]\nk=" + std::to_string(round % 10) + "\n");
        ASSERT_EQ(get(file, WIDE("a"), WIDE("k")), widen(std::to_string(round % 10)));
    }
}

TEST_F(Profile, BinaryGarbageIsHarmless) {
    // A fixed seed gives the same bytes on each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round) {
        // The step is odd, so the lengths alternate between even and odd. Round 3, marked as
        // UTF-16 below, has 7027 bytes and ends in half a unit.
        std::string bytes(4096 + round * 977, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        if (round % 3 == 0) bytes.replace(0, 2, "\xFF\xFE");  // claims to be UTF-16
        auto file = write(bytes, ("garbage" + std::to_string(round)).c_str());
        std::vector<WCHAR> names(300);
        DWORD n = GetPrivateProfileSectionNamesW(names.data(), 300, file.c_str());
        // Two units stay reserved for the final NULs, so 298 is the most that 300 can return.
        ASSERT_LE(n, 298u);
        // Steps from name to name, past each NUL, until an empty name closes the list. The answers
        // are ignored: garbage has no right ones, and the lookups need only return.
        for (size_t at = 0; at < 300 && names[at];) {
            WString name(names.data() + at);
            get(file, name.c_str(), WIDE("name"), 8);
            GetPrivateProfileIntW(name.c_str(), WIDE("buttonType"), 0, file.c_str());
            at += name.size() + 1;
        }
    }
}

}  // namespace
