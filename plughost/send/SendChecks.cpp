// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/send/SendChecks.h"

#include <win32layer.h>
#include <windows.h>

#include "parvel/Operators.h"

#include <algorithm>

namespace plughost::send {

namespace {

// What digitsOf() makes of typed text: the digits alone, whether a plus led them, and whether
// nothing but digits and usual separators was found.
struct Digits {
    std::string digits;
    bool plus = false;
    bool readable = true;
};

// Empty text gives no digits but is still readable; whether that is enough is for the caller to
// decide.
Digits digitsOf(const std::string& text) {
    Digits d;
    bool first = true;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            d.digits += c;
        } else if (c == '+' && first) {
            // Only blanks may come before the plus. "+7 (916)" gives "7916" with plus set, while
            // "(+7" is unreadable because the bracket came first.
            d.plus = true;
        } else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')' && c != '\t') {
            d.readable = false;
        }
        if (c != ' ' && c != '\t') first = false;
    }
    return d;
}

}  // namespace

// The plug-in's own reader, so that the limits are the ones its send window applies.
std::vector<OperatorLimits> readOperatorLimits(const std::u16string& path) {
    parvel::OperatorList operators{};
    parvel::readOperatorFile(path.c_str(), operators, nullptr);
    std::vector<OperatorLimits> list;
    for (int i = 0; i < operators.count; ++i) {
        // op points into operators, so the list is cleared only after the loop is done with its
        // entries.
        const parvel::SmsOperator* op = operators.entries[i];
        OperatorLimits limits;
        limits.name = win32::narrow(op->name);
        limits.phoneNums = win32::narrow(op->phoneNums);
        limits.maxChars = op->maxChars;
        list.push_back(std::move(limits));
    }
    operators.clear();
    return list;
}

std::vector<OperatorLimits> readOperatorLimits(const std::string& iniPath) {
    return readOperatorLimits(win32::widen(iniPath));
}

std::vector<OperatorLimits> readOperatorLimits() {
    // The plug-in's own rule for where its operator file is.
    WCHAR path[parvel::kOperatorPathSize] = {};
    parvel::operatorFilePath(path);
    return readOperatorLimits(std::u16string(path));
}

// Works in three stages: refuse what cannot be read, take apart a whole number, or else pair a
// short number with the given code. On a problem the caller must look at parts.problem first, as
// code and phone may be empty or filled.
NumberParts splitNumber(const std::optional<std::string>& code, const std::string& phone) {
    NumberParts parts;
    Digits number = digitsOf(phone);
    Digits prefix = code ? digitsOf(*code) : Digits{};
    if (code && (!prefix.readable || prefix.plus)) {
        parts.problem = "\"" + *code + "\" is not an area code";
        return parts;
    }
    // Only a code that is too long is refused here; a short or empty one passes and is caught by
    // checkInput().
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
    // With a plus, just 11 digits from 7 count as whole; without it, 10 digits, or 11 from 7 or 8.
    bool whole = number.plus ? d.size() == 11 && d[0] == '7'
                             : d.size() == 10 || (d.size() == 11 && (d[0] == '7' || d[0] == '8'));
    if (whole) {
        // The last 10 digits drop the leading 7 or 8: "8 916 765 43 21" gives "9167654321", then
        // code "916" and phone "7654321".
        std::string rest = d.substr(d.size() - 10);
        parts.code = rest.substr(0, 3);
        parts.phone = rest.substr(3);
        parts.rewritten = true;
        // A code given as well must agree with the number's own; neither silently wins over the
        // other.
        if (code && !prefix.digits.empty() && prefix.digits != parts.code) {
            parts.problem = "the number \"" + phone + "\" has the code " + parts.code + ", not " +
                            prefix.digits;
        }
        return parts;
    }
    // Eight or nine digits could be split in more than one way, so they are refused, as is any
    // number with a plus that is not whole.
    if (number.plus || d.size() > 7) {
        parts.problem = "cannot tell the code from the number in \"" + phone +
                        "\": give a 3-digit code and a 7-digit number, or the whole number "
                        "as +7 916 765-43-21";
        return parts;
    }
    parts.code = prefix.digits;
    parts.phone = d;
    // True when the parts differ from what was typed: "765-43-21" becomes "7654321". A number
    // under 7 digits passes here and is left to checkInput().
    parts.rewritten = d != phone || (code && prefix.digits != *code);
    return parts;
}

// Turns each line ending into "\r\n", the form a Windows edit field uses: "a\nb" grows from 3 to 4
// characters.
std::string asFieldText(const std::string& message) {
    std::string text;
    for (size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        if (c == '\r' || c == '\n') {
            text += "\r\n";
            // An existing "\r\n" is one line ending; without this skip its "\n" would add a
            // second.
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
        } else {
            text += c;
        }
    }
    return text;
}

// Counts UTF-16 units, not bytes or visible characters: a Cyrillic letter is 1, and a character
// beyond the basic plane is 2.
int fieldLength(const std::string& utf8) {
    return static_cast<int>(win32::widen(utf8).size());
}

// Stops at the first problem, in the order code, phone, message. It expects the bare digits that
// splitNumber() gives, since it looks at lengths only. With limits null, the operator's own rules
// are left out.
std::optional<InputProblem> checkInput(const std::string& code, const std::string& phone,
                                       const std::string& message, const OperatorLimits* limits) {
    if (code.size() < 3) return InputProblem{InputField::Code, "Your code is too short"};
    if (phone.size() < 7) {
        return InputProblem{InputField::Phone, "Your phone number is too short"};
    }
    if (message.empty()) return InputProblem{InputField::Message, "Enter the message"};
    // An empty phoneNums allows every code.
    if (limits && !limits->phoneNums.empty() && limits->phoneNums.find(code) == std::string::npos) {
        return InputProblem{InputField::Code, "Wrong code. Only codes " + limits->phoneNums +
                                                  " are allowed by this operator's sms webform."};
    }
    int length = fieldLength(message);
    // The smaller of the two limits holds, and a message of exactly that length passes. An
    // operator limit of 0 or less refuses every message, and the text then shows 0.
    int most = limits ? std::min(limits->maxChars, kMessageFieldLongest) : kMessageFieldLongest;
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
