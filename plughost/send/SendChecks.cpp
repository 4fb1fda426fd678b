#include "plughost/send/SendChecks.h"

#include <win32layer.h>
#include <windows.h>

#include <algorithm>

namespace plughost::send {

namespace {

// Section names and values as the plug-in reads them, through the same INI functions.
constexpr DWORD SectionNamesSize = 10000;
constexpr DWORD ValueSize = 500;
constexpr int MaxOperators = 100;
constexpr int DefaultMaxChars = 100;

std::string readValue(const std::u16string& section, const char16_t* key,
                      const std::u16string& path) {
    std::u16string value(ValueSize, u'\0');
    DWORD length =
        GetPrivateProfileStringW(section.c_str(), key, u"", value.data(), ValueSize, path.c_str());
    value.resize(std::min<DWORD>(length, ValueSize - 1));
    return win32::narrow(value);
}

struct Digits {
    std::string digits;
    bool plus = false;
    bool readable = true;
};

Digits digitsOf(const std::string& text) {
    Digits d;
    bool first = true;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            d.digits += c;
        } else if (c == '+' && first) {
            d.plus = true;
        } else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')' && c != '\t') {
            d.readable = false;
        }
        if (c != ' ' && c != '\t') first = false;
    }
    return d;
}

}  // namespace

std::vector<OperatorLimits> readOperatorLimits(const std::string& iniPath) {
    std::u16string path = win32::widen(iniPath);
    std::u16string names(SectionNamesSize + 2, u'\0');
    GetPrivateProfileSectionNamesW(names.data(), SectionNamesSize, path.c_str());
    std::vector<OperatorLimits> list;
    for (const char16_t* section = names.c_str();
         *section && list.size() < MaxOperators && section < names.c_str() + SectionNamesSize;
         section += std::char_traits<char16_t>::length(section) + 1) {
        OperatorLimits op;
        op.name = readValue(section, u"name", path);
        op.phoneNums = readValue(section, u"phoneNums", path);
        op.maxChars = static_cast<int>(
            GetPrivateProfileIntW(section, u"maxChars", DefaultMaxChars, path.c_str()));
        list.push_back(std::move(op));
    }
    return list;
}

std::vector<OperatorLimits> readOperatorLimits() {
    // The plug-in's own rule: "plugins\parvel.ini" in the folder of the host's executable.
    WCHAR executable[300] = {};
    DWORD length = GetModuleFileNameW(nullptr, executable, 300);
    if (length == 0 || length >= 300) return {};
    std::string exe = win32::narrow(std::u16string(executable, length));
    return readOperatorLimits(exe.substr(0, exe.rfind('\\') + 1) + "plugins\\parvel.ini");
}

NumberParts splitNumber(const std::optional<std::string>& code, const std::string& phone) {
    NumberParts parts;
    Digits number = digitsOf(phone);
    Digits prefix = code ? digitsOf(*code) : Digits{};
    if (code && (!prefix.readable || prefix.plus)) {
        parts.problem = "\"" + *code + "\" is not an area code";
        return parts;
    }
    if (code && prefix.digits.size() > 3) {
        parts.problem = "an area code has 3 digits, not " + std::to_string(prefix.digits.size()) +
                        " (\"" + *code + "\")";
        return parts;
    }
    if (!number.readable) {
        parts.problem = "\"" + phone + "\" is not a phone number";
        return parts;
    }
    const std::string& d = number.digits;
    bool whole = number.plus ? d.size() == 11 && d[0] == '7'
                             : d.size() == 10 || (d.size() == 11 && (d[0] == '7' || d[0] == '8'));
    if (whole) {
        std::string rest = d.substr(d.size() - 10);
        parts.code = rest.substr(0, 3);
        parts.phone = rest.substr(3);
        parts.rewritten = true;
        if (code && !prefix.digits.empty() && prefix.digits != parts.code) {
            parts.problem = "the number \"" + phone + "\" has the code " + parts.code + ", not " +
                            prefix.digits;
        }
        return parts;
    }
    if (number.plus || d.size() > 7) {
        parts.problem = "cannot tell the code from the number in \"" + phone +
                        "\": give a 3-digit code and a 7-digit number, or the whole number "
                        "as +7 916 765-43-21";
        return parts;
    }
    parts.code = prefix.digits;
    parts.phone = d;
    parts.rewritten = d != phone || (code && prefix.digits != *code);
    return parts;
}

std::string asFieldText(const std::string& message) {
    std::string text;
    for (size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        if (c == '\r' || c == '\n') {
            text += "\r\n";
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
        } else {
            text += c;
        }
    }
    return text;
}

int fieldLength(const std::string& utf8) {
    return static_cast<int>(win32::widen(utf8).size());
}

std::optional<InputProblem> checkInput(const std::string& code, const std::string& phone,
                                       const std::string& message, const OperatorLimits* limits) {
    if (code.size() < 3) return InputProblem{InputField::Code, "Your code is too short"};
    if (phone.size() < 7) {
        return InputProblem{InputField::Phone, "Your phone number is too short"};
    }
    if (message.empty()) return InputProblem{InputField::Message, "Enter the message"};
    if (limits && !limits->phoneNums.empty() && limits->phoneNums.find(code) == std::string::npos) {
        return InputProblem{InputField::Code, "Wrong code. Only codes " + limits->phoneNums +
                                                  " are allowed by this operator's sms webform."};
    }
    int length = fieldLength(message);
    int most = limits ? std::min(limits->maxChars, messageFieldLongest) : messageFieldLongest;
    if (length > most) {
        // The window would cut the end off and send the rest; refused instead.
        return InputProblem{InputField::Message,
                            "The message has " + std::to_string(length) + " characters; " +
                                (limits ? limits->name : std::string("the window")) +
                                " takes at most " + std::to_string(std::max(most, 0))};
    }
    return std::nullopt;
}

}  // namespace plughost::send
