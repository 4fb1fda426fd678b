// SPDX-License-Identifier: GPL-2.0-or-later
// Feeds arbitrary bytes to the INI reader as a file and reads it the way the plug-in reads
// its operator file, with small buffers so that every cut is exercised.
#include <unistd.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned long counter = 0;
    // A new name each time: the reader caches files by name, size and modification time.
    std::string path =
        "/tmp/ini_fuzz_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::u16string file(path.begin(), path.end());

    std::vector<WCHAR> names(64);
    DWORD n = GetPrivateProfileSectionNamesW(names.data(), static_cast<DWORD>(names.size()),
                                             file.c_str());
    if (n > names.size() - 1 || names[n] != 0) __builtin_trap();
    static const WCHAR* const kKeys[] = {u"name", u"url", u"buttonType", u"maxChars", u""};
    for (size_t at = 0; at < names.size() && names[at];) {
        std::u16string section(names.data() + at);
        for (const WCHAR* key : kKeys) {
            WCHAR value[5];
            DWORD got = GetPrivateProfileStringW(section.c_str(), key, u"", value, 5, file.c_str());
            if (got > 4 || value[got] != 0) __builtin_trap();
            GetPrivateProfileIntW(section.c_str(), key, 7, file.c_str());
        }
        WCHAR keyList[16];
        GetPrivateProfileStringW(section.c_str(), nullptr, u"", keyList, 16, file.c_str());
        at += section.size() + 1;
    }
    unlink(path.c_str());
    return 0;
}
