// SPDX-License-Identifier: GPL-2.0-or-later
#include "parvel/webform/BrowserDriver.h"

#include <optional>
#include <string_view>

#include "host/Debug.h"
#include "parvel/webform/Texts.h"

using webform::isEmpty;
using webform::orEmpty;

namespace {

constexpr DWORD kLocationLimitMs = 10000;
constexpr DWORD kPauseAfterLoadMs = 1000;
constexpr int kBodyLimitSeconds = 10;
constexpr DWORD kSuccessLimitMs = 5000;

// Converts without wrapping: 10 gives 10000, zero or less gives 0, and anything above 4294967
// seconds, whose product would not fit in a DWORD, is held at the largest value.
DWORD limitMs(int limitSeconds) {
    if (limitSeconds <= 0) return 0;
    constexpr DWORD maxSeconds = 0xFFFFFFFFu / 1000u;
    return static_cast<DWORD>(limitSeconds) > maxSeconds ? 0xFFFFFFFFu
                                                         : static_cast<DWORD>(limitSeconds) * 1000u;
}

// An empty text never matches, although it is contained in every text.
bool markupMatches(const WString& markup, const WCHAR* text, const WCHAR* altText) {
    if (!isEmpty(text) && BrowserDriver::textContains(markup.c_str(), text) == S_OK) return true;
    return !isEmpty(altText) && BrowserDriver::textContains(markup.c_str(), altText) == S_OK;
}

}  // namespace

// Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it gives
// 32. Comparing absolute end times would not.
DWORD BrowserDriver::elapsedSince(DWORD start) {
    return static_cast<DWORD>(GetTickCount() - start);
}

BrowserDriver::CallLimit::CallLimit(Browser& browser, DWORD start, DWORD limitMs)
    : browser_(browser) {
    const DWORD elapsed = elapsedSince(start);
    // With 3000 ms gone of 10000 the browser is told 7000. An overdue wait gives 0, as the plain
    // subtraction would wrap to a huge limit.
    browser_.limitCalls(elapsed >= limitMs ? 0 : limitMs - elapsed);
}

// Lifts the limit altogether instead of restoring an earlier one, so two CallLimit objects must
// not overlap on one browser.
BrowserDriver::CallLimit::~CallLimit() {
    browser_.limitCalls(BrowserNoCallLimit);
}

// The search is case-sensitive, which is why the wait for the body's end passes two spellings.
// Null counts as empty text.
HRESULT BrowserDriver::textContains(const WCHAR* text, const WCHAR* part) {
    return WView(orEmpty(text)).find(WView(orEmpty(part))) != WView::npos ? S_OK : E_FAIL;
}

HRESULT BrowserDriver::textEquals(const WCHAR* a, const WCHAR* b) {
    return WView(orEmpty(a)) == WView(orEmpty(b)) ? S_OK : E_FAIL;
}

// A constructor cannot return a result, so the outcome is left in lastResult. It stays E_FAIL when
// no browser could be made, and the owner has to look at it before using the driver.
BrowserDriver::BrowserDriver() : lastResult(E_FAIL) {
    browser = makeBrowser();
    if (!browser) {
        debug::step(debug::Topic::Webform, "no browser binding installed");
        return;
    }
    lastResult = browser->start();
    debug::step(debug::Topic::Webform, "start: 0x%08lX", static_cast<unsigned long>(lastResult));
    if (FAILED(lastResult)) {
        // A browser that did not start has nothing to quit.
        browser.reset();
        return;
    }
    browser->setVisible(false);
}

BrowserDriver::~BrowserDriver() {
    // The page handles go before the browser they came from, so none is released after the browser
    // has quit.
    allElements.reset();
    document.reset();
    if (browser) {
        browser->quit();
        browser.reset();
        debug::step(debug::Topic::Webform, "browser quit");
    }
}

void BrowserDriver::setVisible(bool visible) {
    if (browser) browser->setVisible(visible);
}

// Tells a page that has no document yet from a document that cannot be used. When supplied is
// false the result may still be S_OK, so callers have to test supplied first.
HRESULT BrowserDriver::takeDocument(bool& supplied) {
    BrowserRef raw;
    HRESULT readResult = browser->document(raw);
    // The old document goes even when the read failed, so a handle from an earlier page is never
    // kept as the current one.
    document.reset();
    supplied = SUCCEEDED(readResult) && raw;
    if (!supplied) return readResult;
    HRESULT hr = browser->convert(raw, BrowserKind::Document, document);
    if (FAILED(hr) || !document) {
        document.reset();
        return FAILED(hr) ? hr : E_FAIL;
    }
    return hr;
}

// Loads the address if needed, waits for the page body, then stores the document and its element
// list. Every way out leaves its result in lastResult, and allElements is set only on success.
HRESULT BrowserDriver::navigate(const WCHAR* url, bool refreshAfterSend) {
    url = orEmpty(url);
    debug::Text urlText(url);
    debug::step(debug::Topic::Webform, "navigate %s (refresh %d)", urlText.c_str(),
                refreshAfterSend ? 1 : 0);
    allElements.reset();
    document.reset();
    if (!browser) return lastResult = E_FAIL;

    WString location;
    HRESULT hr = browser->location(location);
    if (FAILED(hr) || location.empty()) {
        debug::step(debug::Topic::Webform, "location unreadable: 0x%08lX",
                    static_cast<unsigned long>(hr));
        return lastResult = E_FAIL;
    }

    // A page already at this address is kept unless a refresh is asked for. The comparison is
    // exact, so an address that differs only in a final slash is loaded again.
    if (refreshAfterSend || textEquals(location.c_str(), url) != S_OK) {
        lastResult = browser->load(url);
        if (FAILED(lastResult)) {
            debug::step(debug::Topic::Webform, "load failed: 0x%08lX",
                        static_cast<unsigned long>(lastResult));
            return lastResult;
        }
        // The browser may report another address once loaded (a redirect): then the poll
        // simply runs out and the page is taken as it is.
        const DWORD start = GetTickCount();
        // The limit lives in the loop's own scope: leaving the loop ends it, before waitForText
        // sets a limit of its own.
        for (CallLimit bound(*browser, start, kLocationLimitMs);;) {
            location.clear();
            hr = browser->location(location);
            if (SUCCEEDED(hr) && !location.empty() && textEquals(location.c_str(), url) == S_OK)
                break;
            if (elapsedSince(start) >= kLocationLimitMs) {
                debug::step(debug::Topic::Webform, "location never became the address; going on");
                break;
            }
        }
        Sleep(kPauseAfterLoadMs);
    } else {
        debug::step(debug::Topic::Webform, "already there, no load");
    }

    lastResult = waitForText(webform::kBodyEndUpper, webform::kBodyEndLower, kBodyLimitSeconds);
    if (FAILED(lastResult)) {
        debug::step(debug::Topic::Webform, "page body never arrived: 0x%08lX",
                    static_cast<unsigned long>(lastResult));
        return lastResult;
    }

    bool supplied = false;
    lastResult = takeDocument(supplied);
    // A missing document can come with S_OK, which would otherwise pass as success here.
    if (!supplied) lastResult = E_FAIL;
    if (FAILED(lastResult)) {
        debug::step(debug::Topic::Webform, "no document: 0x%08lX",
                    static_cast<unsigned long>(lastResult));
        return lastResult;
    }

    lastResult = browser->allElements(document, allElements);
    if (SUCCEEDED(lastResult) && !allElements) lastResult = E_FAIL;
    if (FAILED(lastResult)) allElements.reset();
    debug::step(debug::Topic::Webform, "navigate done: 0x%08lX",
                static_cast<unsigned long>(lastResult));
    return lastResult;
}

// Polls while the page loads and succeeds as soon as either text shows in the body's markup; a
// page that is complete gets one last look. Two empty texts succeed at once, even without a
// browser. A timeout returns E_FAIL without storing it in lastResult, so callers go by the return
// value.
HRESULT BrowserDriver::waitForText(const WCHAR* text, const WCHAR* altText, int limitSeconds) {
    if (isEmpty(text) && isEmpty(altText)) return S_OK;
    if (!browser) return lastResult = E_FAIL;
    {
        debug::Text first(text), second(altText);
        debug::step(debug::Topic::Webform, "wait for \"%s\" or \"%s\", %d s", first.c_str(),
                    second.c_str(), limitSeconds);
    }

    const DWORD start = GetTickCount();
    const DWORD limit = limitMs(limitSeconds);
    // The polling is bound by the wait. The one look at the complete page after it has the
    // normal time of a call: a page that completes at the very end of the wait is still read.
    std::optional<CallLimit> bound(std::in_place, *browser, start, limit);
    LONG state = 0;
    if (FAILED(browser->readyState(state))) return E_FAIL;

    WString markup;
    while (state != BrowserReadyComplete) {
        // Checked only while the page is loading: with a limit of 0 a page that is already
        // complete is still searched.
        if (elapsedSince(start) >= limit) {
            debug::step(debug::Topic::Webform, "wait timed out");
            return E_FAIL;
        }
        // A probe that ends early is no error: the page is still loading.
        bool supplied = false;
        // Each probe takes the document anew, since loading may have replaced it. This also
        // replaces the document member, so handles taken from it earlier may belong to another
        // page.
        lastResult = takeDocument(supplied);
        if (supplied && SUCCEEDED(lastResult)) {
            BrowserRef body;
            lastResult = browser->body(document, body);
            markup.clear();
            if (SUCCEEDED(lastResult) && body && SUCCEEDED(browser->outerHtml(body, markup)) &&
                markupMatches(markup, text, altText)) {
                debug::step(debug::Topic::Webform, "text seen while loading");
                return S_OK;
            }
        }
        if (FAILED(browser->readyState(state))) return E_FAIL;
    }

    // The page is complete: one look, no more waiting.
    bound.reset();
    bool supplied = false;
    HRESULT hr = takeDocument(supplied);
    if (!supplied) return lastResult = E_FAIL;
    if (FAILED(hr)) return lastResult = hr;

    BrowserRef body;
    lastResult = browser->body(document, body);
    if (FAILED(lastResult)) return lastResult;
    if (!body) return lastResult = E_FAIL;
    markup.clear();
    hr = browser->outerHtml(body, markup);
    if (FAILED(hr)) return lastResult = hr;
    const bool found = markupMatches(markup, text, altText);
    debug::step(debug::Topic::Webform, "complete page: %s",
                found ? "text found" : "text not found");
    return found ? S_OK : E_FAIL;
}

// Waits first for a page with a finished body, then looks for the success text again and again.
// The repeats matter because waitForText returns at once on a complete page without the text,
// while the answer may come on a page that follows.
HRESULT BrowserDriver::waitForSuccess(const WCHAR* successStr) {
    lastResult = waitForText(webform::kBodyEndUpper, webform::kBodyEndLower, kBodyLimitSeconds);
    if (FAILED(lastResult)) return lastResult;
    // The limit is looked at only between calls; one call may wait its own 10 s.
    const DWORD start = GetTickCount();
    // A call begun at 4999 ms still gets its full 10 s, so this loop can last about 15 s.
    while (elapsedSince(start) < kSuccessLimitMs) {
        if (SUCCEEDED(waitForText(successStr, webform::kEmptyText, kBodyLimitSeconds))) {
            debug::step(debug::Topic::Webform, "success text found");
            return S_OK;
        }
    }
    debug::step(debug::Topic::Webform, "success text not found");
    return E_FAIL;
}
