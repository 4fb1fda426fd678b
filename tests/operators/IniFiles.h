// SPDX-License-Identifier: GPL-2.0-or-later
// Operator files written for a test: each in a folder of its own, so that no two tests (nor two
// rows of one) share a path the INI reader may have cached.
#pragma once

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace optest {

class IniFolder {
public:
    // A new file with exactly these bytes.
    std::filesystem::path write(const std::string& bytes) {
        std::filesystem::path path = temp_ / ("parvel-" + std::to_string(++count_) + ".ini");
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    const std::filesystem::path& folder() const { return temp_.path(); }

private:
    testing_support::TempFolder temp_{"operators-test"};
    int count_ = 0;
};

// A section that passes the offline check, with some keys changed: a value replaces the key's,
// "-" leaves the key out, a key the base does not have is added.
inline std::string section(const std::string& header,
                           const std::map<std::string, std::string>& changes = {}) {
    const std::pair<const char*, const char*> base[] = {
        {"name", "Good operator"},
        {"phoneNums", "916, 926"},
        {"url", "http://127.0.0.1:9/form"},
        {"buttonName", "send"},
        {"buttonText", "Send SMS"},
        {"buttonType", "1"},
        {"picName", "/picture"},
        {"codeFieldName", "prefix"},
        {"combineFormula", "$"},
        {"phoneFieldName", "phone"},
        {"textFieldName", "message"},
        {"maxChars", "140"},
        {"translitFieldName", "translit"},
        {"boxEnablesTranslit", "1"},
        {"picCodeFieldName", "piccode"},
        {"successStr", "Your message has been accepted"},
    };
    std::string text = "[" + header + "]\n";
    std::map<std::string, std::string> rest = changes;
    for (const auto& [key, value] : base) {
        auto change = rest.find(key);
        if (change == rest.end()) {
            text += std::string(key) + "=" + value + "\n";
            continue;
        }
        if (change->second != "-") text += std::string(key) + "=" + change->second + "\n";
        rest.erase(change);
    }
    for (const auto& [key, value] : rest) text += key + "=" + value + "\n";
    return text;
}

}  // namespace optest
