// SPDX-License-Identifier: GPL-2.0-or-later
// Where Wine's Win32 departs from what Windows documents. Our layer follows the documentation;
// under Wine a listed case expects Wine's answer instead, so it complains as soon as Wine's
// answer changes (and the entry can go). Every case of a Win32 behaviour runs on both.
#pragma once

#include <cstring>

#include "Testing.h"

namespace win32test {

struct WineDifference {
    const char* name;
    const char* documented;  // the statement of Windows' documentation that decides it
};

inline constexpr WineDifference kWineDifferences[] = {
    {"Utf8RefusesADefaultCharacter",
     "WideCharToMultiByte, lpDefaultChar and lpUsedDefaultChar: For the CP_UTF7 and CP_UTF8 "
     "settings for CodePage, this parameter must be set to NULL. Otherwise, the function fails "
     "with ERROR_INVALID_PARAMETER."},
    {"SelectedBitmapIsNotDeleted",
     "DeleteObject: If the specified handle is not valid or is currently selected into a DC, "
     "the return value is zero."},
    {"SetCurSelOutOfRangeClearsTheSelection",
     "CB_SETCURSEL: If wParam is greater than the number of items in the list or if wParam is "
     "-1, the return value is CB_ERR and the selection is cleared."},
    {"ResetContentReturnsOkay", "CB_RESETCONTENT: The return value is always CB_OKAY."},
    {"MissingFileGivesAnEmptyList",
     "GetPrivateProfileSectionNames, lpszReturnBuffer: The buffer is filled with one or more "
     "null-terminated strings; the last string is followed by a second null character."},
    {"DialogWithoutDefaultButtonHasNoDefId",
     "DM_GETDEFID: If a default push button exists, the high-order word of the return value "
     "contains the value DC_HASDEFID and the low-order word contains the control identifier. "
     "Otherwise, the return value is zero."},
    {"DisabledCancelTakesNoEscape",
     "IsDialogMessage, the ESC key (the dialog manager's own account of it): If there is a "
     "control whose ID is IDCANCEL, and that control is disabled, then the IsDialogMessage "
     "function merely beeps and otherwise ignores the ESC key."},
    {"SectionNamesIgnoreCaseBeyondAscii",
     "GetPrivateProfileInt: The GetPrivateProfileInt function is not case-sensitive; the "
     "strings in lpAppName and lpKeyName can be a combination of uppercase and lowercase "
     "letters."},
};

// Whether the cases run on Wine (seam).
bool onWine();

inline const WineDifference* wineDifference(const char* name) {
    for (const auto& d : kWineDifferences)
        if (std::strcmp(d.name, name) == 0) return &d;
    return nullptr;
}

// The documented answer, or under Wine the answer Wine is known to give instead.
#define EXPECT_DOCUMENTED(caseName, actualValue, documentedValue, wineValue)              \
    do {                                                                                  \
        const ::win32test::WineDifference* known = ::win32test::wineDifference(caseName); \
        ASSERT_NE(known, nullptr) << "not in the table: " << (caseName);                  \
        if (::win32test::onWine())                                                        \
            EXPECT_EQ(actualValue, wineValue)                                             \
                << "Wine's answer changed; documented: " << known->documented;            \
        else                                                                              \
            EXPECT_EQ(actualValue, documentedValue) << known->documented;                 \
    } while (0)

}  // namespace win32test
