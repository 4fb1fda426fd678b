// Private-profile reading: the Win32 quirks the operator file relies on, odd encodings, and
// files that are huge or not text at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "testing.h"

namespace {

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/win32-profile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes the bytes and returns the path in the Windows form the plug-ins pass.
    std::u16string write(const std::string& bytes, const char* name = "test.ini") {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        std::string windows = path;
        for (char& c : windows)
            if (c == '/') c = '\\';
        return win32::widen(windows);
    }

    static std::u16string get(const std::u16string& file, const char16_t* section,
                              const char16_t* key, DWORD size = 500,
                              const char16_t* fallback = u"") {
        std::vector<WCHAR> buffer(size + 8, u'#');
        DWORD n =
            GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, file.c_str());
        EXPECT_EQ(buffer[size], u'#') << "wrote past the buffer";
        if (size == 0) return u"";
        EXPECT_EQ(buffer[n], 0);
        return std::u16string(buffer.data(), n);
    }

    static std::vector<std::u16string> sectionNames(const std::u16string& file, DWORD size,
                                                    DWORD* result = nullptr) {
        std::vector<WCHAR> buffer(size + 8, u'#');
        DWORD n = GetPrivateProfileSectionNamesW(buffer.data(), size, file.c_str());
        if (result) *result = n;
        EXPECT_EQ(buffer[size], u'#') << "wrote past the buffer";
        std::vector<std::u16string> names;
        for (size_t at = 0; at < size && buffer[at];) {
            std::u16string name(buffer.data() + at);
            at += name.size() + 1;
            names.push_back(name);
        }
        return names;
    }

    std::string dir_;
};

struct ValueCase {
    const char* name;
    std::string file;
    const char16_t* section;
    const char16_t* key;
    std::u16string expected;
};

TEST_F(Profile, ValuesFollowWin32Rules) {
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
    const ValueCase cases[] = {
        {"section and key ignore case", basic, u"mts", u"URL", u"http://example.org/form"},
        {"double quotes go, blanks inside stay", basic, u"MTS", u"dq", u"  quoted  "},
        {"single quotes go", basic, u"MTS", u"sq", u"single"},
        {"mismatched quotes stay", basic, u"MTS", u"mixed", u"\"mixed'"},
        {"an unterminated quote stays", basic, u"MTS", u"open", u"\"unterminated"},
        {"a lone quote stays", basic, u"MTS", u"lone", u"\""},
        {"quotes inside stay", basic, u"MTS", u"inner", u"a \"b\" c"},
        {"empty value", basic, u"MTS", u"empty", u""},
        {"missing key gives the default", basic, u"MTS", u"nothing", u"(default)"},
        {"first of a repeated key wins", basic, u"MTS", u"dup", u"first"},
        {"comment lines define nothing", basic, u"MTS", u"name", u"(default)"},
        {"only the first = splits", basic, u"MTS", u"eq", u"a=b"},
        {"keys before a section belong to none", basic, u"", u"orphan", u"(default)"},
        {"blanks around names are ignored", basic, u"Spaced", u"name", u"spaced"},
        {"requested names are trimmed too", basic, u" MTS ", u" url ", u"http://example.org/form"},
        {"missing section", basic, u"Beeline", u"url", u"(default)"},
        {"LF and CR line ends", "[a]\nx=1\ry=2\r\n", u"a", u"y", u"2"},
        {"a NUL ends a line", std::string("[a]\nx=ab\0cd\ny=2\n", 16), u"a", u"x", u"ab"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto file = write(k.file);
        EXPECT_EQ(get(file, k.section, k.key, 500, u"(default)"), k.expected);
    }
}

TEST_F(Profile, ValuesAreCutToTheBuffer) {
    auto file = write("[op]\nlong=" + std::string(600, 'x') + "\nshort=abc\n");
    EXPECT_EQ(get(file, u"op", u"long"), std::u16string(499, u'x'));
    EXPECT_EQ(get(file, u"op", u"short", 3), u"ab");
    EXPECT_EQ(get(file, u"op", u"short", 1), u"");
    EXPECT_EQ(get(file, u"op", u"short", 0), u"");
    EXPECT_EQ(get(file, u"op", u"missing", 4, u"default"), u"def");
    EXPECT_EQ(get(file, u"op", u"missing", 50, u"trail  "), u"trail");
}

TEST_F(Profile, MissingFileGivesDefaultsAndAnEmptyList) {
    std::u16string missing = win32::widen(dir_) + u"\\nothing\\here.ini";
    EXPECT_EQ(get(missing, u"a", u"b", 500, u"dflt"), u"dflt");
    DWORD n = 99;
    EXPECT_TRUE(sectionNames(missing, 100, &n).empty());
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetPrivateProfileIntW(u"a", u"b", 7, missing.c_str()), 7u);
    EXPECT_EQ(get(win32::widen(dir_), u"a", u"b", 10, u"dir"), u"dir");  // a folder is no file
}

TEST_F(Profile, IntegersReadDigitsUpToTheFirstOther) {
    auto file = write(
        "[n]\nplain=42\nsigned= -5\nplus=+7\ntrailing=12abc\nletters=abc\nempty=\n"
        "quoted=\"8\"\nhex=0x10\nwide=99999999999\n");
    const struct {
        const char16_t* key;
        INT expected;
    } cases[] = {
        {u"plain", 42}, {u"signed", -5}, {u"plus", 7}, {u"trailing", 12}, {u"letters", 0},
        {u"empty", 0},  {u"quoted", 8},  {u"hex", 0},  {u"missing", 100},
    };
    for (const auto& k : cases)
        EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(u"n", k.key, 100, file.c_str())),
                  k.expected)
            << win32::narrow(k.key);
    // Too large to fit: wraps in 32 bits, as an unsigned reading does.
    EXPECT_EQ(GetPrivateProfileIntW(u"n", u"wide", 0, file.c_str()),
              static_cast<UINT>(99999999999ull & 0xFFFFFFFFu));
}

TEST_F(Profile, EncodingsAreDetected) {
    auto utf16 = [](const std::u16string& s, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : s) {
            char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    const std::u16string text = u"[Мегафон]\r\nname=Мегафон Москва\r\n";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-16 LE with BOM", utf16(text, false)},
        {"UTF-16 BE with BOM", utf16(text, true)},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + win32::narrow(text)},
        {"UTF-8 without BOM", win32::narrow(text)},
        {"windows-1251",
         "[\xCC\xE5\xE3\xE0\xF4\xEE\xED]\r\n"
         "name=\xCC\xE5\xE3\xE0\xF4\xEE\xED \xCC\xEE\xF1\xEA\xE2\xE0\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto file = write(k.bytes, (std::string(k.name) + ".ini").c_str());
        EXPECT_EQ(sectionNames(file, 100), std::vector<std::u16string>{u"Мегафон"});
        EXPECT_EQ(get(file, u"мегафон", u"name"), u"Мегафон Москва");
    }
}

TEST_F(Profile, SectionNamesThatDoNotFitAreLeftOutWhole) {
    std::string content;
    std::vector<std::u16string> all;
    for (int i = 0; i < 150; ++i) {
        std::string name = "Operator" + std::to_string(i);
        content += "[" + name + "]\nname=" + name + "\n";
        all.push_back(win32::widen(name));
    }
    auto file = write(content);
    DWORD n = 0;
    EXPECT_EQ(sectionNames(file, 10000, &n), all);
    EXPECT_LT(n, 10000u - 2);
    // "Operator0" to "Operator9" take 10 units each; the 11th name does not fit in 105.
    auto cut = sectionNames(file, 105, &n);
    EXPECT_EQ(cut, std::vector<std::u16string>(all.begin(), all.begin() + 10));
    EXPECT_EQ(n, 103u);  // size - 2 tells that the list was cut
    EXPECT_TRUE(sectionNames(file, 5).empty());
    EXPECT_TRUE(sectionNames(file, 1).empty());
    WCHAR none[1] = {u'#'};
    EXPECT_EQ(GetPrivateProfileSectionNamesW(none, 0, file.c_str()), 0u);
    EXPECT_EQ(none[0], u'#');
}

TEST_F(Profile, NullNamesListSectionsAndKeys) {
    auto file = write("[a]\nx=1\ny=2\nx=3\n[b]\n");
    WCHAR buffer[32];
    DWORD n = GetPrivateProfileStringW(u"a", nullptr, u"", buffer, 32, file.c_str());
    EXPECT_EQ(std::u16string(buffer, n), std::u16string(u"x\0y\0", 4));
    n = GetPrivateProfileStringW(nullptr, nullptr, u"", buffer, 32, file.c_str());
    EXPECT_EQ(std::u16string(buffer, n), std::u16string(u"a\0b\0", 4));
}

TEST_F(Profile, ChangedFileIsReadAgain) {
    auto file = write("[a]\nk=one\n");
    EXPECT_EQ(get(file, u"a", u"k"), u"one");
    write("[a]\nk=two\n");  // same size; the modification time tells them apart
    std::string path = dir_ + "/test.ini";
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    EXPECT_EQ(get(file, u"a", u"k"), u"two");
}

TEST_F(Profile, RewriteOfTheSameSizeRightAfterAReadIsSeen) {
    // Both writes may fall within one tick of the file system's clock.
    for (int round = 0; round < 20; ++round) {
        auto file = write("[a]\nk=" + std::to_string(round % 10) + "\n");
        ASSERT_EQ(get(file, u"a", u"k"), win32::widen(std::to_string(round % 10)));
    }
}

// Every way an editor or a package replaces the file is seen by the very next read, however
// soon after the read before it, and whatever the file's times say.
TEST_F(Profile, EveryKindOfChangeIsSeenByTheNextRead) {
    struct Case {
        const char* name;
        void (*change)(const std::string& dir);
    };
    const Case cases[] = {
        {"rewritten in place, times kept",
         [](const std::string& dir) {
             std::string path = dir + "/test.ini";
             struct stat before {};
             stat(path.c_str(), &before);
             std::ofstream(path, std::ios::binary) << "[a]\nk=two\n";
             struct timespec times[2] = {before.st_atim, before.st_mtim};
             utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
        {"replaced by a rename",
         [](const std::string& dir) {
             std::ofstream(dir + "/new.ini", std::ios::binary) << "[a]\nk=two\n";
             std::filesystem::rename(dir + "/new.ini", dir + "/test.ini");
         }},
        {"deleted and written again",
         [](const std::string& dir) {
             std::filesystem::remove(dir + "/test.ini");
             std::ofstream(dir + "/test.ini", std::ios::binary) << "[a]\nk=two\n";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = write("[a]\nk=one\n");
        ASSERT_EQ(get(file, u"a", u"k"), u"one");
        ASSERT_EQ(get(file, u"a", u"k"), u"one");  // now from the cache
        c.change(dir_);
        EXPECT_EQ(get(file, u"a", u"k"), u"two");
    }
}

TEST_F(Profile, ALinkPointedElsewhereIsSeenByTheNextRead) {
    // The installed operator file is reached through a link from the plug-in folder.
    write("[a]\nk=one\n", "one.ini");
    write("[a]\nk=two\n", "two.ini");
    std::filesystem::create_symlink(dir_ + "/one.ini", dir_ + "/link.ini");
    auto link = win32::widen(dir_ + "/link.ini");
    ASSERT_EQ(get(link, u"a", u"k"), u"one");
    ASSERT_EQ(get(link, u"a", u"k"), u"one");
    std::filesystem::remove(dir_ + "/link.ini");
    std::filesystem::create_symlink(dir_ + "/two.ini", dir_ + "/link.ini");
    EXPECT_EQ(get(link, u"a", u"k"), u"two");
    write("[a]\nk=three\n", "two.ini");  // and the file it now points to
    EXPECT_EQ(get(link, u"a", u"k"), u"three");
}

TEST_F(Profile, HugeFileIsReadWhole) {
    std::string content;
    content.reserve(11u << 20);
    int sections = 0;
    while (content.size() < (10u << 20)) {
        content += "[s" + std::to_string(sections) + "]\r\n";
        for (int k = 0; k < 17; ++k)
            content += "key" + std::to_string(k) + "=" + std::string(30, 'v') + "\r\n";
        ++sections;
    }
    content += "[last]\r\nname=found\r\n";
    auto file = write(content);
    EXPECT_EQ(get(file, u"last", u"name"), u"found");
    EXPECT_EQ(get(file, u"s100", u"key16"), std::u16string(30, u'v'));
    // 17 reads for each of 100 sections, as the plug-in reads its operators, come from one parse.
    for (int s = 0; s < 100; ++s)
        for (int k = 0; k < 17; ++k)
            ASSERT_EQ(GetPrivateProfileIntW(win32::widen("s" + std::to_string(s)).c_str(),
                                            win32::widen("key" + std::to_string(k)).c_str(), 5,
                                            file.c_str()),
                      0u);
    DWORD n = 0;
    auto names = sectionNames(file, 10000, &n);
    EXPECT_EQ(n, 10000u - 2);
    EXPECT_FALSE(names.empty());
}

TEST_F(Profile, BinaryGarbageIsHarmless) {
    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round) {
        std::string bytes(4096 + round * 977, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        if (round % 3 == 0) bytes.replace(0, 2, "\xFF\xFE");  // claims to be UTF-16
        auto file = write(bytes, ("garbage" + std::to_string(round)).c_str());
        std::vector<WCHAR> names(300);
        DWORD n = GetPrivateProfileSectionNamesW(names.data(), 300, file.c_str());
        ASSERT_LE(n, 298u);
        for (size_t at = 0; at < 300 && names[at];) {
            std::u16string name(names.data() + at);
            get(file, name.c_str(), u"name", 8);
            GetPrivateProfileIntW(name.c_str(), u"buttonType", 0, file.c_str());
            at += name.size() + 1;
        }
    }
}

}  // namespace
