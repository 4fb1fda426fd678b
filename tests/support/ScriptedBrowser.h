// SPDX-License-Identifier: GPL-2.0-or-later
// An in-memory browser for the driver's tests: pages are small element trees whose load
// state, location and body arrive as a script says (after so many reads or so much clock
// time), any operation can be made to fail, and every call and every handle is recorded so a
// test can assert what was touched and that everything was released exactly once.
//
// Time comes from a FakeClock; each operation costs `costPerOp` ms of it, so back-to-back
// polls end under a clock that only moves when something happens. Keep the cost above zero
// (or set the clock's advancePerRead): with neither, a driver poll never runs out.
#pragma once

#include <win32layer.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "parvel/webform/Browser.h"

// GetTickCount and Sleep for a test: installed while it lives. Sleep advances the time; with
// advancePerRead every tick read moves it too.
class FakeClock : public win32::Clock {
public:
    explicit FakeClock(DWORD start = 0);
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    DWORD tickCount() override;
    void sleep(DWORD ms) override;
    void advance(DWORD ms) { now += ms; }

    DWORD now;
    DWORD advancePerRead = 0;
    uint64_t slept = 0;         // total of every Sleep
    std::vector<DWORD> sleeps;  // each Sleep's length, in order

private:
    win32::Clock* previous_;
};

// When something turns ready: after that many reads reported "not yet", and once that much
// time has passed since the page was loaded; or never.
struct Readiness {
    int afterReads = 0;
    DWORD afterMs = 0;
    bool never = false;

    static Readiness now() { return {}; }
    static Readiness afterCount(int reads) { return {reads, 0, false}; }
    static Readiness afterTime(DWORD ms) { return {0, ms, false}; }
    static Readiness neverReady() { return {0, 0, true}; }
};

// One element. Builders below; fields may be changed directly before the page is used.
struct Node {
    WString tag;
    WString id;
    WString name;
    WString type;
    WString value;
    bool hasValue = true;  // an input without a value attribute reads as no text
    bool checked = false;
    WString src;
    Readiness complete;    // images: when the picture has loaded
    int naturalWidth = 1;  // 0: a broken picture, which never counts as complete
    int width = 2;
    int height = 2;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB; empty: a grey picture of width x height
    WString text;                  // text content, before the children
    std::vector<Node> children;
    WString clickLoads;  // a click loads this address (a form's submit button)

    // Reads from the model (counted per element).
    int completeReads = 0;

    Node withId(WString v) const;
    Node withName(WString v) const;
    Node withValue(WString v) const;
    Node withoutValue() const;
    Node withChecked(bool v) const;
    Node withText(WString v) const;
    Node withClick(WString url) const;
    Node withComplete(Readiness r) const;
    Node withPicture(int w, int h, std::vector<uint32_t> px) const;
};

Node element(WString tag, std::vector<Node> children = {});
Node input(WString name, WString value = {}, WString type = u"text");
Node checkBox(WString name, bool checked = false);
Node submit(WString name, WString value, WString clickLoads = {});
Node textArea(WString name);
Node selectList(WString name, std::vector<WString> optionValues);
Node image(WString src);

// How the browser serialises the body's end tag; Missing leaves it off (a truncated page).
enum class BodyEnd { Upper, Lower, Missing };

struct Page {
    WString address;           // what the location reports once it has switched; empty: no text
    Readiness ready;           // ready state complete
    Readiness locationSwitch;  // until then the location still reports the previous page
    Readiness bodyArrives;     // until then the document has no body
    bool hasDocument = true;
    bool hasBody = true;
    BodyEnd bodyEnd = BodyEnd::Upper;
    Node body = element(u"body");

    // Searches the tree by id or name (the first one in document order).
    Node* find(const WString& idOrName);
};

enum class BrowserOp {
    Start,
    Quit,
    SetVisible,
    Load,
    Location,
    ReadyState,
    Document,
    Convert,
    Body,
    OuterHtml,
    AllElements,
    Images,
    ItemByName,
    Tags,
    Length,
    ItemAt,
    InputValue,
    SetInputValue,
    SetInputChecked,
    SetTextAreaValue,
    SetSelectValue,
    ImageSource,
    ImageComplete,
    CopyImage,
    Click,
    Release,    // a handle went away (arg: its kind)
    Destroyed,  // the browser object itself was released
};
const char* browserOpName(BrowserOp op);

struct BrowserCall {
    BrowserOp op;
    WString arg;  // the text or kind the call was about; a click's element id (or name)
};

// The shared state of one scripted browser: the pages, what happened, what is injected. The
// test keeps it (the driver owns the browser object and drops it at destruction).
class BrowserScript {
public:
    BrowserScript();

    // The page that loading `url` leads to (created on first use, address = url, complete).
    Page& page(const WString& url);
    // Starts the browser on this page as if it had been loaded and completed already.
    void showInitially(const WString& url);

    // Makes `op` return `hr`: after `skip` successful calls, `times` times (-1: always).
    void fail(BrowserOp op, HRESULT hr, int times = -1, int skip = 0);
    void clearFailures() { failures_.clear(); }

    int count(BrowserOp op) const;
    int countReleases(const WString& kind) const;
    // Calls of one operation with their arguments, in order.
    std::vector<WString> args(BrowserOp op) const;
    // Every handle handed out that has not been released yet.
    long liveHandles() const { return live_; }
    long handedOut() const { return handedOut_; }

    FakeClock* clock = nullptr;  // advanced by costPerOp per operation
    DWORD costPerOp = 1;
    bool factoryGivesNothing = false;  // the factory returns no browser at all
    long maxCalls = 5000000;           // a runaway loop fails every call from then on

    // Observations.
    std::vector<BrowserCall> calls;
    std::vector<std::string> misuse;  // handles of the wrong kind passed in
    std::vector<DWORD> callLimits;    // what limitCalls was told, in order
    bool visible = true;
    int quits = 0;
    bool destroyed = false;
    int copies = 0;
    HBITMAP lastCopied = nullptr;

    // The page shown now and when it was loaded.
    Page* current = nullptr;
    WString currentUrl;

private:
    friend class ScriptedBrowser;
    friend struct ScriptHandle;

    struct Failure {
        HRESULT hr;
        int times;
        int skip;
    };

    DWORD now() const;
    // Records the call, charges its time and says whether it must fail.
    bool enter(BrowserOp op, const WString& arg, HRESULT& hr);
    bool readyNow(const Readiness& r, int reads) const;
    bool isReady(const Readiness& r, int& reads) const;  // counts this read
    void switchTo(const WString& url);

    std::map<WString, Page> pages_;
    std::map<BrowserOp, Failure> failures_;
    WString previousLocation_;
    DWORD loadedAt_ = 0;
    int stateReads_ = 0;
    int locationReads_ = 0;
    int bodyReads_ = 0;
    long live_ = 0;
    long handedOut_ = 0;
};

class ScriptedBrowser : public Browser {
public:
    explicit ScriptedBrowser(std::shared_ptr<BrowserScript> script);
    ~ScriptedBrowser() override;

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

private:
    std::shared_ptr<BrowserScript> script_;
};

// Installs a factory that hands the driver a ScriptedBrowser over `script`, for as long as it
// lives; the previous factory and script come back afterwards, so guards nest.
class ScriptedBrowserFactory {
public:
    explicit ScriptedBrowserFactory(std::shared_ptr<BrowserScript> script);
    ~ScriptedBrowserFactory();
    ScriptedBrowserFactory(const ScriptedBrowserFactory&) = delete;
    ScriptedBrowserFactory& operator=(const ScriptedBrowserFactory&) = delete;

private:
    BrowserFactory previous_;
    std::shared_ptr<BrowserScript> previousScript_;
};
