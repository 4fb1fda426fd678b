// SPDX-License-Identifier: GPL-2.0-or-later
// A folder of INI files for the profile cases, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Testing.h"

namespace win32test {

// Gives each test a temporary folder of its own, with helpers that write an INI file there and
// read it back through the profile functions. The path write returns is what get and sectionNames
// take. Both readers allocate more than the size they state and check the unit just past it, so an
// overrun fails the test that caused it.
class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        dir_ = std::filesystem::temp_directory_path() /
               ("win32-profile-" + std::to_string(seed()) + std::to_string(seed()));
        // False if the folder already exists, so a name clash fails the test instead of sharing
        // files.
        ASSERT_TRUE(std::filesystem::create_directory(dir_));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes the bytes and returns the path in the Windows form the plug-ins pass.
    WString write(const std::string& bytes, const char* name = "test.ini") {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return profilePath(dir_ / name);
    }

    static WString get(const WString& file, const WCHAR* section, const WCHAR* key,
                       DWORD size = 500, const WCHAR* fallback = WIDE("")) {
        std::vector<WCHAR> buffer(size + 8, WIDE('#'));
        DWORD n =
            GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, file.c_str());
        EXPECT_EQ(buffer[size], WIDE('#')) << "wrote past the buffer";
        // With size 0 there is no room for a terminator, so the check below would find the filler.
        if (size == 0) return WIDE("");
        EXPECT_EQ(buffer[n], 0);
        return WString(buffer.data(), n);
    }

    static std::vector<WString> sectionNames(const WString& file, DWORD size,
                                             DWORD* result = nullptr) {
        std::vector<WCHAR> buffer(size + 8, WIDE('#'));
        DWORD n = GetPrivateProfileSectionNamesW(buffer.data(), size, file.c_str());
        if (result) *result = n;
        EXPECT_EQ(buffer[size], WIDE('#')) << "wrote past the buffer";
        std::vector<WString> names;
        // Names are null-terminated and an empty one ends the list: for a, b the offsets go 0, 2,
        // 4 and stop.
        for (size_t at = 0; at < size && buffer[at];) {
            WString name(buffer.data() + at);
            at += name.size() + 1;
            names.push_back(name);
        }
        return names;
    }

    std::filesystem::path dir_;
};

}  // namespace win32test
