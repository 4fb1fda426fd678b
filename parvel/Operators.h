// SPDX-License-Identifier: GPL-2.0-or-later
// The operators whose web forms the plug-in can use, one section each of the operator
// definitions file beside the host's executable. Read once at Load, unchanged afterwards.
#pragma once

#include <windows.h>

namespace parvel {

constexpr int kOperatorTextSize = 500;  // 499 characters and the NUL
constexpr int kMaxOperators = 100;

// One operator's web form, its fields named after the file's keys.
struct SmsOperator {
    WCHAR name[kOperatorTextSize];
    WCHAR phoneNums[kOperatorTextSize];
    WCHAR url[kOperatorTextSize];
    BYTE refreshAfterSend;
    WCHAR buttonName[kOperatorTextSize];
    WCHAR buttonText[kOperatorTextSize];
    int buttonType;
    WCHAR picName[kOperatorTextSize];
    WCHAR codeFieldName[kOperatorTextSize];
    WCHAR combineFormula[kOperatorTextSize];
    WCHAR phoneFieldName[kOperatorTextSize];
    WCHAR textFieldName[kOperatorTextSize];
    int maxChars;
    WCHAR translitFieldName[kOperatorTextSize];
    BYTE boxEnablesTranslit;
    WCHAR picCodeFieldName[kOperatorTextSize];
    WCHAR successStr[kOperatorTextSize];
};

// The operators in file order; entry i is item i of the (unsorted) operator list control.
struct OperatorList {
    SmsOperator* entries[kMaxOperators];
    int count;

    // The operator at a list position, or null for -1 and positions outside the list.
    SmsOperator* at(int index) const {
        return index >= 0 && index < count ? entries[index] : nullptr;
    }
    void clear();  // frees every record
};

constexpr int kOperatorPathSize = 320;  // a 299-character folder, "plugins\parvel.ini" and NUL

// The file's full path: the host executable's folder and "plugins\parvel.ini". Empty when the
// executable's path cannot be read.
void operatorFilePath(WCHAR (&path)[kOperatorPathSize]);

// Reads every section of the file at `path` (up to the hundredth) into `list`, appending each
// operator's name to `listControl`. A missing file gives an empty list.
void readOperatorFile(const WCHAR* path, OperatorList& list, HWND listControl);

// Load's step: the file beside the host into the module's list and operator list control.
void readOperatorFile();

}  // namespace parvel
