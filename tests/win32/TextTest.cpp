// SPDX-License-Identifier: GPL-2.0-or-later
// Code-page conversions with the Win32 rules for lengths and buffers.
#include <cstring>
#include <string>

#include "Testing.h"
#include "WineDifferences.h"

using namespace win32test;

namespace {

// Checks the two conversion functions by their returned count and by the buffer, with tables that
// cover terminated and counted input, size queries, buffers that are too small and malformed text.
// Both loops fill the buffer with a mark first, convert, and compare contents only after a
// successful conversion into a real buffer. The last test covers the plain length functions.
struct ToWideCase {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::string input;
    int inputLength;  // -1: up to and including the NUL
    int bufferSize;   // 0: ask for the size
    int result;
    WString expected;  // what the buffer holds when it succeeds
};

// Whether the NUL counts depends on the input length: "abc" with -1 gives 4 and fails in a buffer
// of 3, while "ab" with 2 fits a buffer of 2 exactly and gets no NUL.
TEST(MultiByteToWideChar, FollowsWin32LengthRules) {
    const ToWideCase cases[] = {
        {"terminated counts the NUL", CP_ACP, 0, "abc", -1, 10, 4, WString(WIDE("abc\0"), 4)},
        {"counted has no NUL", CP_UTF8, 0, "abc", 3, 10, 3, WIDE("abc")},
        {"size query", CP_UTF8, 0, "Привет", -1, 0, 7, WIDE("")},
        {"exact fit", CP_UTF8, 0, "ab", 2, 2, 2, WIDE("ab")},
        {"too small fails", CP_UTF8, 0, "abc", -1, 3, 0, WIDE("")},
        {"Cyrillic", CP_UTF8, 0, "Мир", 6, 10, 3, WIDE("Мир")},
        {"outside the BMP", CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, 10, 2, WIDE("\U0001F600")},
        {"invalid byte replaced", CP_UTF8, 0,
         "a\xFF"
         "b",
         3, 10, 3, WIDE("a\uFFFDb")},
        {"invalid byte refused", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, 10, 0, WIDE("")},
        {"overlong refused", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", 2, 10, 0, WIDE("")},
        {"windows-1251", 1251, 0, "\xCC\xE8\xF0", 3, 10, 3, WIDE("Мир")},
        {"zero length fails", CP_UTF8, 0, "abc", 0, 10, 0, WIDE("")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        WCHAR buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), WIDE('#'));
        int r = MultiByteToWideChar(k.codePage, k.flags, k.input.c_str(), k.inputLength,
                                    k.bufferSize ? buffer : nullptr, k.bufferSize);
        EXPECT_EQ(r, k.result);
        // A size query has no buffer, and a failed call promises nothing about its contents.
        if (r > 0 && k.bufferSize > 0) {
            EXPECT_EQ(WString(buffer, static_cast<size_t>(r)), k.expected);
            // The unit just past the stated size must keep its mark. The largest size in the table
            // is 10, so this index stays inside the 16 units.
            EXPECT_EQ(buffer[k.bufferSize], WIDE('#'));
        }
    }
}

// Here the result counts bytes: three Cyrillic letters need 6 in UTF-8, so 5 is too small, but
// only 3 in windows-1251.
TEST(WideCharToMultiByte, FollowsWin32LengthRules) {
    struct {
        const char* name;
        UINT codePage;
        WString input;
        int inputLength;
        int bufferSize;
        int result;
        std::string expected;
    } cases[] = {
        {"terminated counts the NUL", CP_ACP, WIDE("abc"), -1, 10, 4, std::string("abc\0", 4)},
        {"size query", CP_UTF8, WIDE("Мир"), 3, 0, 6, ""},
        {"too small fails", CP_UTF8, WIDE("Мир"), 3, 5, 0, ""},
        {"pair becomes one character", CP_UTF8, WIDE("\U0001F600"), 2, 10, 4, "\xF0\x9F\x98\x80"},
        {"lone surrogate becomes U+FFFD", CP_UTF8, WString(1, WIDE('\xD800')), 1, 10, 3,
         "\xEF\xBF\xBD"},
        {"windows-1251", 1251, WIDE("Мир"), 3, 10, 3, "\xCC\xE8\xF0"},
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
    // Each call below passes just one of the two optional arguments, so that either alone must
    // cause the refusal.
    BOOL used = TRUE;
    char out[8];
    // UTF-8 has nothing to replace, and Win32 refuses a default character for it.
    EXPECT_DOCUMENTED("Utf8RefusesADefaultCharacter",
                      WideCharToMultiByte(CP_UTF8, 0, WIDE("a"), 1, out, 8, "?", nullptr), 0, 1);
    EXPECT_DOCUMENTED("Utf8RefusesADefaultCharacter",
                      WideCharToMultiByte(CP_UTF8, 0, WIDE("a"), 1, out, 8, nullptr, &used), 0, 1);
}

// Three Cyrillic letters count as 3 although they take 6 bytes in UTF-8. The final NUL is left
// out, and a null pointer counts as length 0.
TEST(TextHelpers, LengthsCountUnits) {
    EXPECT_EQ(lstrlenW(WIDE("Мир")), 3);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrlenA("abc"), 3);
}

}  // namespace
