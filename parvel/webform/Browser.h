// SPDX-License-Identifier: GPL-2.0-or-later
// The browser as the web form driver sees it: exactly the operations the driver needs, over
// reference-counted handles. Each platform binds it to a real browser (Chromium over the
// DevTools protocol, Internet Explorer over COM); tests bind it to a scripted page.
//
// Every operation returns a COM result code: S_OK, E_FAIL, E_NOINTERFACE for a conversion to a
// kind the object is not, or a browser's own negative code passed through.
//
// What comes back already of a kind, and what the driver converts first:
//   document(), itemByName(), tags(), itemAt()  a bare object: convert before use
//   body()                                      an Element
//   allElements(), images()                     a List
// Each operation is handed the kind it names (body() a Document, outerHtml() and click() an
// Element, length() a List, inputValue() an Input, copyImage() a CopyTarget, ...). Texts
// handed in are borrowed for the call; a binding passes them to page code as arguments,
// never spliced into script source.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

using WString = std::basic_string<WCHAR>;

// One object of the page (document, element, list...). A handle holds one reference; the
// binding releases the object when the last handle goes, exactly once.
class BrowserObject {
public:
    virtual ~BrowserObject() = default;
};
using BrowserRef = std::shared_ptr<BrowserObject>;

// What an object can be converted to (the interfaces a COM object may answer to).
enum class BrowserKind {
    Document,
    Element,
    List,
    Input,
    TextArea,
    Select,
    Image,
    CopyTarget,  // the image's copy-command interface
};

enum : LONG { BrowserReadyComplete = 4 };
enum : DWORD { BrowserNoCallLimit = 0xFFFFFFFF };

class Browser {
public:
    virtual ~Browser() = default;

    // The browser instance itself.
    virtual HRESULT start() = 0;  // a new private instance, in a process of its own
    virtual HRESULT quit() = 0;
    virtual HRESULT setVisible(bool visible) = 0;
    virtual HRESULT load(const WCHAR* url) = 0;          // returns at once
    virtual HRESULT location(WString& url) = 0;          // may give no text
    virtual HRESULT readyState(LONG& state) = 0;         // BrowserReadyComplete or other
    virtual HRESULT document(BrowserRef& document) = 0;  // may give none (S_OK, null)

    // Conversions; E_NOINTERFACE when the object is not of that kind.
    virtual HRESULT convert(const BrowserRef& object, BrowserKind kind, BrowserRef& out) = 0;

    // Document and elements.
    virtual HRESULT body(const BrowserRef& document, BrowserRef& body) = 0;  // may give none
    virtual HRESULT outerHtml(const BrowserRef& element, WString& markup) = 0;
    virtual HRESULT allElements(const BrowserRef& document, BrowserRef& list) = 0;
    virtual HRESULT images(const BrowserRef& document, BrowserRef& list) = 0;

    // Lists: lookups yield an element for one match, a list for several, none for no match.
    virtual HRESULT itemByName(const BrowserRef& list, const WCHAR* name, BrowserRef& out) = 0;
    virtual HRESULT tags(const BrowserRef& list, const WCHAR* tag, BrowserRef& out) = 0;
    virtual HRESULT length(const BrowserRef& list, LONG& count) = 0;
    virtual HRESULT itemAt(const BrowserRef& list, LONG index, BrowserRef& out) = 0;

    // Form elements (each takes the converted kind).
    virtual HRESULT inputValue(const BrowserRef& input, WString& value, bool& present) = 0;
    virtual HRESULT setInputValue(const BrowserRef& input, const WCHAR* value) = 0;
    virtual HRESULT setInputChecked(const BrowserRef& input, bool checked) = 0;
    virtual HRESULT setTextAreaValue(const BrowserRef& textArea, const WCHAR* value) = 0;
    virtual HRESULT setSelectValue(const BrowserRef& select, const WCHAR* value) = 0;
    virtual HRESULT imageSource(const BrowserRef& image, WString& url) = 0;
    virtual HRESULT imageComplete(const BrowserRef& image, bool& complete) = 0;
    virtual HRESULT copyImage(const BrowserRef& copyTarget) = 0;  // onto the clipboard
    virtual HRESULT click(const BrowserRef& element) = 0;

    // A wait of the driver's has `remainingMs` left (BrowserNoCallLimit: none is running): no
    // call may wait for the browser past that, so one slow reply cannot stretch the wait. A
    // binding whose calls cannot be bounded ignores it.
    virtual void limitCalls(DWORD remainingMs) { (void)remainingMs; }
};

// The platform's browser: Chromium on Linux, Internet Explorer on Windows. Each binding
// defines createPlatformBrowser; the plug-in's shared library installs it as the factory, and
// tests install their own. Without a factory the driver's start fails with E_FAIL.
std::unique_ptr<Browser> createPlatformBrowser();
using BrowserFactory = std::unique_ptr<Browser> (*)();
BrowserFactory setBrowserFactory(BrowserFactory factory);  // returns the previous one
std::unique_ptr<Browser> makeBrowser();                    // null when no factory is set
