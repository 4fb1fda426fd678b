// SPDX-License-Identifier: GPL-2.0-or-later
// Browser over a private Chromium. Handles are Runtime objects in an object group of their
// document; once the page has moved on to a new document they fail locally with E_FAIL.
// Page and operator data never become JavaScript source: every operation calls a fixed
// function on its object and passes the values as arguments.
#pragma once

#include "parvel/webform/Browser.h"
#include "platform/chromium/CdpClient.h"
#include "platform/chromium/PageSession.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cdp {

struct BrowserCore;
struct RemoteRef;

struct ChromiumSettings {
    std::string executable;        // empty: env PARVEL_CHROMIUM, else the installed browser
    int callTimeoutMs = 10000;     // each protocol call's own limit
    int maxPictureSide = 4096;     // larger pictures are scaled down or refused
    Client::MonotonicClock clock;  // the protocol's time; empty: the steady clock
    bool headless = false;         // never a window, even with a display (the operator tools)
};

class ChromiumBrowser : public Browser {
public:
    // Tests may supply the channel themselves (a fake pipe) instead of a real process.
    using Connector = std::function<HRESULT(std::unique_ptr<Pipe>& pipe)>;

    explicit ChromiumBrowser(ChromiumSettings settings = {});
    ChromiumBrowser(ChromiumSettings settings, Connector connector);
    ~ChromiumBrowser() override;

    HRESULT start() override;
    HRESULT quit() override;
    HRESULT setVisible(bool visible) override;
    HRESULT load(const WCHAR* url) override;
    HRESULT location(WString& url) override;
    HRESULT readyState(LONG& state) override;
    HRESULT document(BrowserRef& document) override;
    HRESULT convert(const BrowserRef& object, BrowserKind kind, BrowserRef& out) override;
    HRESULT body(const BrowserRef& document, BrowserRef& body) override;
    HRESULT outerHtml(const BrowserRef& element, WString& markup) override;
    HRESULT allElements(const BrowserRef& document, BrowserRef& list) override;
    HRESULT images(const BrowserRef& document, BrowserRef& list) override;
    HRESULT itemByName(const BrowserRef& list, const WCHAR* name, BrowserRef& out) override;
    HRESULT tags(const BrowserRef& list, const WCHAR* tag, BrowserRef& out) override;
    HRESULT length(const BrowserRef& list, LONG& count) override;
    HRESULT itemAt(const BrowserRef& list, LONG index, BrowserRef& out) override;
    HRESULT inputValue(const BrowserRef& input, WString& value, bool& present) override;
    HRESULT setInputValue(const BrowserRef& input, const WCHAR* value) override;
    HRESULT setInputChecked(const BrowserRef& input, bool checked) override;
    HRESULT setTextAreaValue(const BrowserRef& textArea, const WCHAR* value) override;
    HRESULT setSelectValue(const BrowserRef& select, const WCHAR* value) override;
    HRESULT imageSource(const BrowserRef& image, WString& url) override;
    HRESULT imageComplete(const BrowserRef& image, bool& complete) override;
    HRESULT copyImage(const BrowserRef& copyTarget) override;
    HRESULT click(const BrowserRef& element) override;
    void limitCalls(DWORD remainingMs) override;

    // For tools that look at a page beside the driver (the operator check): runs a fixed,
    // read-only function on the object with `arguments` as its arguments and gives its
    // result by value. Page and operator data go in as arguments, never as source.
    HRESULT inspect(const BrowserRef& object, const char* function, const Json& arguments,
                    Json& value);
    // The error text of the last failed load ("net::ERR_CONNECTION_REFUSED"), or empty.
    std::string lastLoadError() const;
    // The JavaScript dialogs (alert, confirm...) the page opened since the last call, which the
    // binding accepted at once; their texts, first 200 characters each.
    std::vector<std::string> takeDialogs();
    // Record mode watches the user fill a form: `script`, a fixed text of the caller's, runs in
    // the current document and in every later one, and reports through the page function
    // `binding` (Runtime.addBinding). What the page reports arrives only as the binding's
    // payload, never as source; each new document of the main frame adds a report of its own,
    // {"kind": "page", "value": URL}. takeReports hands over what came since the last call (at
    // most 1000 reports of 4 KB each are kept).
    HRESULT watchPage(const std::string& binding, const char* script);
    std::vector<std::string> takeReports();

    // For tests and the benchmark: the browser's process id (-1 without a process) and its
    // profile folder.
    int processId() const;
    std::string profileDir() const;
    // For the benchmark: the value of a fixed expression in the current page (no operator or
    // page data ever goes into it).
    HRESULT pageValue(const char* expression, Json& value);
    // Bytes received from the browser so far.
    uint64_t bytesReceived() const;

private:
    HRESULT callOn(const BrowserRef& object, const char* function, const Json& arguments,
                   Json* value, BrowserRef* handle);
    HRESULT callAndReadAhead(const BrowserRef& object, const char* function, const Json& arguments,
                             BrowserRef& out, const char* next, const Json& nextArguments);
    // What a call into an object of that document answered: its value, or a handle on it.
    HRESULT takeReply(const Reply& reply, uint64_t generation, Json* value, BrowserRef* handle);
    // A write into an object that must be of `kind`: sent without waiting where the object's
    // class shows it is of that kind, refused where it shows it is not, else a call.
    HRESULT setOn(const BrowserRef& object, BrowserKind kind, const char* function,
                  const Json& arguments);
    // The object behind a handle, when it is of the current document of a live browser.
    HRESULT liveObject(const BrowserRef& object, RemoteRef*& ref);
    Json callParams(const RemoteRef& target, const char* function, const Json& arguments,
                    bool byValue) const;
    // Sends the request for a picture's bytes; its reply is for pictureBytes.
    int askPicture(const std::string& url);
    // The bytes of the picture the facts describe, from `reply` when it was asked for under
    // that address (`asked`), else asked for now.
    HRESULT pictureBytes(const Json& facts, Reply reply, const std::string& asked,
                         std::string& bytes);
    HRESULT screenshot(const Json& facts, std::string& png);

    ChromiumSettings settings_;
    Connector connector_;
    std::shared_ptr<BrowserCore> core_;
    // A value read together with the handle last handed out, for the call that follows.
    struct ReadAhead {
        std::string objectId;
        const char* function;  // the call it answers, with these arguments
        Json arguments;
        uint64_t generation;
        int sentBefore;  // the client's command count right after: nothing sent since
        Reply reply;
    };
    std::optional<ReadAhead> readAhead_;
    std::string imagesList_;  // the document's images, as last handed out
    // What the last ready-state poll saw: a poll that sees the same waits for news.
    struct PollMark {
        LoadState state = LoadState::Complete;
        uint64_t generation = 0;
        uint64_t bytesRead = 0;
        bool operator==(const PollMark&) const = default;
    };
    PollMark lastPoll_;
    static constexpr int kQuietPollWaitMs = 1;
    bool headless_ = true;
    int windowId_ = 0;
};

}  // namespace cdp
