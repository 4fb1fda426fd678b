// SPDX-License-Identifier: GPL-2.0-or-later
// What a press of Send does: check the input, build the values the operator's form wants,
// fill it, press its button and report the outcome. The pure steps stand on their own.
#pragma once

#include <windows.h>

#include "parvel/Operators.h"

class WebFormDriver;

namespace parvel {

// What the user typed, each text cut to one less than its buffer.
struct SendInput {
    WCHAR codeText[4];
    WCHAR phoneText[8];
    WCHAR messageText[500];
    WCHAR picCodeText[11];
    bool translitChecked;
};

// "1" when the box's state is the state the operator's form box must take, else "0".
const WCHAR* translitValue(bool translitChecked, BYTE boxEnablesTranslit);

constexpr int kCombinedCodeSize = 50;
// "$" stands for the code, "#" for the number, anything else for itself; cut to 49 characters.
// Appends as much of `text` as fits before `end`, never leaving half a surrogate pair.
WCHAR* append(WCHAR* out, WCHAR* end, WView text);
bool isHighSurrogate(WCHAR c);

void expandFormula(const WCHAR* combineFormula, const WCHAR* codeText, const WCHAR* phoneText,
                   WCHAR (&combinedCode)[kCombinedCodeSize]);

enum class InputProblem { None, CodeTooShort, PhoneTooShort, NoMessage, WrongCode };
// The first check that fails, in the order the user is told about them.
InputProblem checkInput(const SendInput& input, const WCHAR* phoneNums);
// The fixed message of a problem; null for None and WrongCode.
const char* problemMessage(InputProblem problem);

constexpr int kWrongCodeMessageSize = 300;
// The wrong-code message around the operator's list of codes; a list too long for the
// message is cut.
void wrongCodeMessage(const WCHAR* phoneNums, WCHAR (&message)[kWrongCodeMessageSize]);

extern const char* const kSendFailedMessage;
extern const char* const kSendSucceededMessage;

// The procedure behind the window, over an input, an operator and a driver. Returns true when
// the form was sent and the window should open it again.
bool sendForm(const SendInput& input, const SmsOperator& op, bool notSend, WebFormDriver& driver,
              HWND owner);

// The Send command: reads the window and runs the procedure for the selected operator.
void sendSms();

}  // namespace parvel
