// SPDX-License-Identifier: GPL-2.0-or-later
#include "parvel/SendProcedure.h"

#include <string_view>

#include "parvel/Plugin.h"
#include "parvel/SendWindow.h"
#include "parvel/resource.h"
#include "parvel/webform/WebFormDriver.h"

namespace parvel {

namespace {

constexpr WCHAR kOne[] = WIDE("1");
constexpr WCHAR kZero[] = WIDE("0");

// A null text becomes an empty view, so the length checks and the searches below need no null test
// of their own.
WView view(const WCHAR* text) {
    return text ? WView(text) : WView();
}

// Runs one field of the form when the operator names it; the driver's result is not needed.
void fill(WebFormDriver& driver, const WCHAR* fieldName, const WCHAR* value) {
    // An empty field name means there is nothing to fill for this operator, so the value is
    // dropped without an error.
    if (fieldName[0] != 0) driver.setField(fieldName, value);
}

}  // namespace

const char* const kSendFailedMessage =
    "Error sending sms. Check that:\n"
    "1. Your code is 3-digit (916, 926, 495, etc)\t\t\t\t\t\t\n"
    "2. Your phone number is 7-digit\n"
    "3. Yor message is not empty\n"
    "4. Your picture code is correct\t\t\t\t\t\t\n"
    "5. You chose the right SMS-operator\n"
    "6. You are not trying to send messages too frequently\t\t\t\t\t\t\n"
    "\n"
    "And of course it can be my plug-in's or SMS-server's bug :)";
const char* const kSendSucceededMessage = "SMS was successfully sent.";

// Compares the user's wish with what ticking the form's box does. With boxEnablesTranslit 0 and
// translit unchecked the two sides are equal and the result is "1": the form's box must be ticked
// to keep translit off. With translit checked the same box gets "0".
const WCHAR* translitValue(bool translitChecked, BYTE boxEnablesTranslit) {
    return translitChecked == (boxEnablesTranslit != 0) ? kOne : kZero;
}

// Stops at the first failure, so a short code is reported even when the phone and message are
// wrong too. The lengths are lower bounds only; the upper bounds come from the buffers that
// sendSms fills.
InputProblem checkInput(const SendInput& input, const WCHAR* phoneNums) {
    WView code = view(input.codeText);
    if (code.size() < 3) return InputProblem::CodeTooShort;
    if (view(input.phoneText).size() < 7) return InputProblem::PhoneTooShort;
    if (view(input.messageText).empty()) return InputProblem::NoMessage;
    WView codes = view(phoneNums);
    // An empty or null list places no restriction, and any code of sufficient length passes.
    if (!codes.empty() && codes.find(code) == WView::npos) return InputProblem::WrongCode;
    return InputProblem::None;
}

const char* problemMessage(InputProblem problem) {
    switch (problem) {
        case InputProblem::CodeTooShort:
            return "Your code is too short";
        case InputProblem::PhoneTooShort:
            return "Your phone number is too short";
        case InputProblem::NoMessage:
            return "Enter the message";
        case InputProblem::None:
        case InputProblem::WrongCode:
            // Null because the wrong-code text depends on the operator's list. sendForm handles
            // that case through wrongCodeMessage before it asks for a fixed message.
            return nullptr;
    }
    return nullptr;
}

void wrongCodeMessage(const WCHAR* phoneNums, WCHAR (&message)[kWrongCodeMessageSize]) {
    constexpr WView before = WIDE("Wrong code. Only codes ");
    constexpr WView after = WIDE(" are allowed by this operator's sms webform.");
    // The last element is kept out of the range for append, so the closing zero has room even when
    // the text fills the buffer.
    WCHAR* end = message + kWrongCodeMessageSize - 1;
    WCHAR* out = append(message, end, before);
    // Both fixed parts always stay whole: the list gets what room is left between them.
    out = append(out, end - after.size(), view(phoneNums));
    out = append(out, end, after);
    *out = 0;
}

// Nothing reaches the driver until the input has passed every check. False covers both rejected
// input and a form that was filled but not sent, so in either case the caller leaves the page as
// it is.
bool sendForm(const SendInput& input, const SmsOperator& op, bool notSend, WebFormDriver& driver,
              HWND owner) {
    const WCHAR* translit = translitValue(input.translitChecked, op.boxEnablesTranslit);

    InputProblem problem = checkInput(input, op.phoneNums);
    if (problem == InputProblem::WrongCode) {
        WCHAR message[kWrongCodeMessageSize];
        wrongCodeMessage(op.phoneNums, message);
        MessageBoxW(owner, message, WIDE("Parvel"), MB_OK | MB_ICONERROR);
        return false;
    }
    if (problem != InputProblem::None) {
        MessageBoxA(owner, problemMessage(problem), "Parvel", MB_OK | MB_ICONERROR);
        return false;
    }

    WCHAR combinedCode[kCombinedCodeSize];
    expandFormula(op.combineFormula, input.codeText, input.phoneText, combinedCode);

    fill(driver, op.codeFieldName, combinedCode);
    fill(driver, op.phoneFieldName, input.phoneText);
    fill(driver, op.textFieldName, input.messageText);
    fill(driver, op.translitFieldName, translit);
    fill(driver, op.picCodeFieldName, input.picCodeText);

    // The user asked to see the filled form only.
    if (notSend) return false;

    driver.clickButton();
    // Gives the click time to take the browser off the form page before the wait starts reading
    // page text.
    Sleep(3000);
    if (driver.waitForSuccess(op.successStr) >= 0) {
        MessageBoxA(owner, kSendSucceededMessage, "Parvel", MB_OK | MB_ICONINFORMATION);
    } else {
        MessageBoxA(owner, kSendFailedMessage, "Parvel", MB_OK | MB_ICONERROR);
    }
    // True even when the success text was not seen: the button was pressed, so the form has to be
    // opened afresh either way.
    return true;
}

void sendSms() {
    HWND window = state.sendWindow;
    SendInput input{};
    // The size passed counts the closing zero: 4 admits three characters. These numbers must match
    // the array sizes in SendInput.
    GetDlgItemTextW(window, IDC_CODE, input.codeText, 4);
    GetDlgItemTextW(window, IDC_PHONE, input.phoneText, 8);
    GetDlgItemTextW(window, IDC_MESSAGE, input.messageText, 500);
    GetDlgItemTextW(window, IDC_PICTURE_CODE, input.picCodeText, 11);
    input.translitChecked = SendMessageA(state.translitBox, BM_GETCHECK, 0, 0) == BST_CHECKED;

    const SmsOperator* op = operators.at(selectedIndex(state.operatorList));
    // Without a driver the window is closed and nothing can be sent.
    if (!op || !state.driver) return;

    if (sendForm(input, *op, state.notSend != 0, *state.driver, window)) {
        // A fresh form and picture code for the next message.
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_OPERATOR, CBN_SELENDOK),
                     reinterpret_cast<LPARAM>(state.operatorList));
    }
}

}  // namespace parvel
