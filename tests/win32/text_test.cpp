// Code-page conversions with the Win32 rules for lengths and buffers.
#include <cstring>
#include <string>

#include "testing.h"

namespace {

// Runs tables of inputs through MultiByteToWideChar and WideCharToMultiByte and checks the
// returned length, the text written and the first unit past the given size. Each row makes its own
// call on a fresh buffer filled with '#', so rows do not depend on each other. A row with buffer
// size 0 passes a null buffer, and only the returned size is checked. The last test takes text
// through win32::narrow and back through win32::widen, and checks the string length functions.
struct ToWideCase {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::string input;
    int inputLength;  // -1: up to and including the NUL
    int bufferSize;   // 0: ask for the size
    int result;
    std::u16string expected;  // what the buffer holds when it succeeds
};

TEST(MultiByteToWideChar, FollowsWin32LengthRules) {
    // Input lengths count bytes and results count UTF-16 units. "Привет" is 12 bytes, and its size
    // query gives 6 letters plus the NUL, 7; the four bytes of U+1F600 give a surrogate pair, 2.
    const ToWideCase cases[] = {
        {"terminated counts the NUL", CP_ACP, 0, "abc", -1, 10, 4, std::u16string(u"abc\0", 4)},
        {"counted has no NUL", CP_UTF8, 0, "abc", 3, 10, 3, u"abc"},
        {"size query", CP_UTF8, 0, "Привет", -1, 0, 7, u""},
        {"exact fit", CP_UTF8, 0, "ab", 2, 2, 2, u"ab"},
        {"too small fails", CP_UTF8, 0, "abc", -1, 3, 0, u""},
        {"Cyrillic", CP_ACP, 0, "Мир", 6, 10, 3, u"Мир"},
        {"outside the BMP", CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, 10, 2, u"\U0001F600"},
        {"invalid byte replaced", CP_UTF8, 0,
         "a\xFF"
         "b",
         3, 10, 3, u"a\uFFFDb"},
        {"invalid byte refused", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, 10, 0, u""},
        {"overlong refused", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", 2, 10, 0, u""},
        {"windows-1251", 1251, 0, "\xCC\xE8\xF0", 3, 10, 3, u"Мир"},
        {"zero length fails", CP_UTF8, 0, "abc", 0, 10, 0, u""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        WCHAR buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        int r = MultiByteToWideChar(k.codePage, k.flags, k.input.c_str(), k.inputLength,
                                    k.bufferSize ? buffer : nullptr, k.bufferSize);
        EXPECT_EQ(r, k.result);
        if (r > 0 && k.bufferSize > 0) {
            EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(r)), k.expected);
            // The '#' just past the stated size shows that the call stayed inside it. Sizes in the
            // table must stay below 16, or this index leaves the buffer.
            EXPECT_EQ(buffer[k.bufferSize], u'#');
        }
    }
}

TEST(WideCharToMultiByte, FollowsWin32LengthRules) {
    struct {
        const char* name;
        UINT codePage;
        std::u16string input;
        int inputLength;
        int bufferSize;
        int result;
        std::string expected;
    } cases[] = {
        {"terminated counts the NUL", CP_ACP, u"abc", -1, 10, 4, std::string("abc\0", 4)},
        {"size query", CP_UTF8, u"Мир", 3, 0, 6, ""},
        {"too small fails", CP_UTF8, u"Мир", 3, 5, 0, ""},
        {"pair becomes one character", CP_UTF8, u"\U0001F600", 2, 10, 4, "\xF0\x9F\x98\x80"},
        {"lone surrogate becomes U+FFFD", CP_UTF8, std::u16string(1, u'\xD800'), 1, 10, 3,
         "\xEF\xBF\xBD"},
        {"windows-1251", 1251, u"Мир", 3, 10, 3, "\xCC\xE8\xF0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        int r =
            WideCharToMultiByte(k.codePage, 0, k.input.c_str(), k.inputLength,
                                k.bufferSize ? buffer : nullptr, k.bufferSize, nullptr, nullptr);
        EXPECT_EQ(r, k.result);
        if (r > 0 && k.bufferSize > 0) {
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(r)), k.expected);
            EXPECT_EQ(buffer[k.bufferSize], '#');
        }
    }
    // One byte fits easily in out, so a result of 0 comes from the default-character arguments,
    // not from the size.
    BOOL used = TRUE;
    char out[8];
    // UTF-8 has nothing to replace, and Win32 refuses a default character for it.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, "?", nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, nullptr, &used), 0);
}

TEST(TextHelpers, WidenAndNarrowRoundTrip) {
    const std::u16string names[] = {u"", u"Мегафон", u"x\U0001F600y"};
    for (const auto& n : names) EXPECT_EQ(win32::widen(win32::narrow(n)), n);
    EXPECT_EQ(lstrlenW(u"Мир"), 3);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    // The narrow length counts bytes, 6 for three letters, where lstrlenW counts 3 units.
    EXPECT_EQ(lstrlenA("Мир"), 6);
}

}  // namespace
