// SPDX-License-Identifier: GPL-2.0-or-later
// The browser layer of the web form driver: owns one private browser instance, loads pages
// into it and waits for them by polling its load state and the markup of the page body.
//
// Every wait is bounded and measured as time elapsed since a noted start, in unsigned 32-bit
// arithmetic, so the tick counter's wrap-around neither shortens nor stretches it. The waits
// poll back to back and block the calling thread; the only pause is the second after a load.
#pragma once

#include <windows.h>

#include <memory>

#include "parvel/webform/Browser.h"

class BrowserDriver {
public:
    // Starts the browser hidden; lastResult tells the owner whether that worked.
    BrowserDriver();
    // Releases everything it holds and quits the browser instance.
    ~BrowserDriver();

    BrowserDriver(const BrowserDriver&) = delete;
    BrowserDriver& operator=(const BrowserDriver&) = delete;

    void setVisible(bool visible);
    HRESULT navigate(const WCHAR* url, bool refreshAfterSend);
    HRESULT waitForText(const WCHAR* text, const WCHAR* altText, int limitSeconds);
    HRESULT waitForSuccess(const WCHAR* successStr);

    // S_OK when `part` occurs in `text` as an exact, case-sensitive run (the empty text is in
    // every text), else E_FAIL.
    static HRESULT textContains(const WCHAR* text, const WCHAR* part);
    // S_OK when both texts are equal character for character, else E_FAIL.
    static HRESULT textEquals(const WCHAR* a, const WCHAR* b);

    HRESULT lastResult;
    std::unique_ptr<Browser> browser;  // empty when the start failed
    BrowserRef document;               // the document taken last
    BrowserRef allElements;            // all elements of the document navigate took

protected:
    // Milliseconds since `start` on the tick clock, in unsigned 32-bit arithmetic: every wait
    // of the driver measures its limit this way, across the counter's wrap-around.
    static DWORD elapsedSince(DWORD start);

    // While it lives, no call of the browser waits past the end of the wait that started at
    // `start` with `limitMs`: a slow reply cannot stretch the wait beyond its limit.
    class CallLimit {
    public:
        CallLimit(Browser& browser, DWORD start, DWORD limitMs);
        ~CallLimit();
        CallLimit(const CallLimit&) = delete;
        CallLimit& operator=(const CallLimit&) = delete;

    private:
        Browser& browser_;
    };

    // Replaces `document` by the current page's document. `supplied` tells whether the browser
    // gave one; the result is the read's code when it did not, else the conversion's code.
    // `document` is left empty unless the conversion succeeded.
    HRESULT takeDocument(bool& supplied);
};
