// SPDX-License-Identifier: GPL-2.0-or-later
// The section the operator tools' tests start from, on Linux and in the Windows cases alike.
#pragma once

#include <map>
#include <string>

namespace optest {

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
