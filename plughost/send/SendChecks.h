// SPDX-License-Identifier: GPL-2.0-or-later
// What `plughost send` checks before it opens an operator's form: a picture code is spent by
// every press of Send, so input the window would refuse, or cut, is refused here first, with
// the window's own texts where it has one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plughost::send {

// What the operator file says about an operator's input, in the order the window lists them.
struct OperatorLimits {
    std::string name;
    std::string phoneNums;  // empty: every code is taken
    int maxChars = 0;
};

// The operators of the file the plug-in reads: plugins/parvel.ini beside the host's
// executable. Empty when it cannot be read.
std::vector<OperatorLimits> readOperatorLimits();
std::vector<OperatorLimits> readOperatorLimits(const std::string& iniPath);

// The longest message the window reads back from its field.
constexpr int kMessageFieldLongest = 499;

// A number as the user wrote it, split into the window's two fields.
struct NumberParts {
    std::string code;        // digits only, as the code field takes them
    std::string phone;       // digits only
    bool rewritten = false;  // not as given: worth showing back
    std::string problem;     // non-empty: refused, with this text
};

// `code` may be absent when `phone` holds the whole number. Spaces, dashes, dots and
// parentheses are separators; "+7" and a leading 8 stand for the country. A number is split
// only when that is unambiguous: 10 digits, or 11 starting with 7 (8 without "+").
NumberParts splitNumber(const std::optional<std::string>& code, const std::string& phone);

// The message as the window's multi-line field holds it: every line break is CR LF.
std::string asFieldText(const std::string& message);
// Its length as the window counts it: UTF-16 code units.
int fieldLength(const std::string& utf8);

enum class InputField { Code, Phone, Message };
struct InputProblem {
    InputField field;
    std::string text;
};

// The first problem of code, phone (digits only) and message, in the order the window tells
// them; `limits` (may be null) adds the operator's codes and length limit.
std::optional<InputProblem> checkInput(const std::string& code, const std::string& phone,
                                       const std::string& message, const OperatorLimits* limits);

}  // namespace plughost::send
