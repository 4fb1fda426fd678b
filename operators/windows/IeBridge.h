// SPDX-License-Identifier: GPL-2.0-or-later
// Where the operator tools meet the plug-in's IE binding in parvel-operators.exe. The tools'
// sources are compiled against the Win32 subset (WCHAR is char16_t there, LONG int32_t), the
// binding against Windows' own headers (wchar_t, long): their two Browser classes are not the
// same type, so the tools' one is renamed for this build (CMakeLists.txt) and this header
// joins them with the types both sides share. Handles pass through as they are: BrowserObject
// and BrowserKind hold no text and are the same on both sides.
#pragma once

#include "parvel/webform/Browser.h"

#include <cstdint>
#include <memory>
#include <string>

namespace iebridge {

using Result = int32_t;  // a COM result code
using Text = std::u16string;

// The binding's operations, one for each of Browser's (see parvel/webform/Browser.h).
class Ie {
public:
    virtual ~Ie() = default;
    virtual Result start() = 0;
    virtual Result quit() = 0;
    virtual Result setVisible(bool visible) = 0;
    virtual Result load(const char16_t* url) = 0;
    virtual Result location(Text& url) = 0;
    virtual Result readyState(int32_t& state) = 0;
    virtual Result document(BrowserRef& document) = 0;
    virtual Result convert(const BrowserRef& object, BrowserKind kind, BrowserRef& out) = 0;
    virtual Result body(const BrowserRef& document, BrowserRef& body) = 0;
    virtual Result outerHtml(const BrowserRef& element, Text& markup) = 0;
    virtual Result allElements(const BrowserRef& document, BrowserRef& list) = 0;
    virtual Result images(const BrowserRef& document, BrowserRef& list) = 0;
    virtual Result itemByName(const BrowserRef& list, const char16_t* name, BrowserRef& out) = 0;
    virtual Result tags(const BrowserRef& list, const char16_t* tag, BrowserRef& out) = 0;
    virtual Result length(const BrowserRef& list, int32_t& count) = 0;
    virtual Result itemAt(const BrowserRef& list, int32_t index, BrowserRef& out) = 0;
    virtual Result inputValue(const BrowserRef& input, Text& value, bool& present) = 0;
    virtual Result setInputValue(const BrowserRef& input, const char16_t* value) = 0;
    virtual Result setInputChecked(const BrowserRef& input, bool checked) = 0;
    virtual Result setTextAreaValue(const BrowserRef& textArea, const char16_t* value) = 0;
    virtual Result setSelectValue(const BrowserRef& select, const char16_t* value) = 0;
    virtual Result imageSource(const BrowserRef& image, Text& url) = 0;
    virtual Result imageComplete(const BrowserRef& image, bool& complete) = 0;
    virtual Result copyImage(const BrowserRef& copyTarget) = 0;
    virtual Result click(const BrowserRef& element) = 0;
};

// The plug-in's IE binding, on a thread that joins the process's multithreaded COM apartment
// for as long as the object lives (the tools check operators on threads of their own and copy
// no picture, which would need the single-threaded one). Null when COM cannot be had.
std::unique_ptr<Ie> createIe();

}  // namespace iebridge
