// SPDX-License-Identifier: GPL-2.0-or-later
// The two conversions the demo operator makes (UTF-8 to and from windows-1251), for the
// Windows build, which has no iconv: the same calls over the system's code page functions.
// Like iconv, a character the target cannot hold stops the call with EILSEQ, the input left
// at that character.
#pragma once

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

using iconv_t = struct DemoIconv*;

struct DemoIconv {
    UINT from;
    UINT to;
};

inline UINT demoCodePage(const char* name) {
    if (_stricmp(name, "UTF-8") == 0) return CP_UTF8;
    if (_stricmp(name, "WINDOWS-1251") == 0) return 1251;
    return 0;
}

inline iconv_t iconv_open(const char* to, const char* from) {
    UINT t = demoCodePage(to), f = demoCodePage(from);
    if (t == 0 || f == 0) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return new DemoIconv{f, t};
}

inline int iconv_close(iconv_t cd) {
    delete cd;
    return 0;
}

// Bytes of the character that starts at in: one for windows-1251, its sequence's for UTF-8
// (zero for a broken one).
inline std::size_t demoCharLength(UINT page, const char* in, std::size_t left) {
    if (page != CP_UTF8) return 1;
    auto c = static_cast<unsigned char>(in[0]);
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    return n <= left ? n : 0;
}

inline std::size_t iconv(iconv_t cd, char** in, std::size_t* inLeft, char** out,
                         std::size_t* outLeft) {
    while (*inLeft > 0) {
        std::size_t n = demoCharLength(cd->from, *in, *inLeft);
        WCHAR wide[2];
        int units = n == 0 ? 0
                           : MultiByteToWideChar(cd->from, MB_ERR_INVALID_CHARS, *in,
                                                 static_cast<int>(n), wide, 2);
        BOOL lost = FALSE;
        char bytes[8];
        int written = units <= 0
                          ? 0
                          : WideCharToMultiByte(cd->to, 0, wide, units, bytes, sizeof bytes,
                                                nullptr, cd->to == CP_UTF8 ? nullptr : &lost);
        if (written <= 0 || lost) {
            errno = EILSEQ;
            return static_cast<std::size_t>(-1);
        }
        if (static_cast<std::size_t>(written) > *outLeft) {
            errno = E2BIG;
            return static_cast<std::size_t>(-1);
        }
        std::memcpy(*out, bytes, static_cast<std::size_t>(written));
        *out += written;
        *outLeft -= static_cast<std::size_t>(written);
        *in += n;
        *inLeft -= n;
    }
    return 0;
}
