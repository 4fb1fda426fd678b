// SPDX-License-Identifier: GPL-2.0-or-later
// The browser binding's page tracking and handles, against a scripted browser on a fake pipe.
#include "parvel/webform/BrowserDriver.h"
#include "platform/chromium/ChromiumBrowser.h"
#include "tests/chromium/FakePipe.h"

#include <gtest/gtest.h>
#include <win32layer.h>

#include <functional>

using cdp::Json;

namespace {

// Answers the attach sequence and the object calls the way Chromium does; Page.navigate is
// held (no reply), as it is until the response head arrives.
class SessionTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
    std::unique_ptr<cdp::ChromiumBrowser> browser;
    int nextObject = 1;
    std::string targetUrl = "about:blank";

    void SetUp() override {
        wire->respond = [this](const Json& sent, FakeWire& w) { answer(sent, w); };
        cdp::ChromiumSettings settings;
        settings.callTimeoutMs = 1000;
        settings.clock = [w = wire] { return w->nowMs; };
        browser = std::make_unique<cdp::ChromiumBrowser>(
            settings, [this](std::unique_ptr<cdp::Pipe>& pipe) {
                pipe = std::make_unique<FakePipe>(wire);
                return S_OK;
            });
        ASSERT_EQ(browser->start(), S_OK);
    }

    // A test's own answers, tried first: true when it answered (or chose to hold the call).
    std::function<bool(const Json& sent, FakeWire& w)> special;

    void answer(const Json& sent, FakeWire& w) {
        if (special && special(sent, w)) return;
        const std::string method = sent["method"];
        Json result = Json::object();
        if (method == "Target.setDiscoverTargets") {
            w.queue(
                R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"T","type":"page","url":"about:blank"}}})");
        } else if (method == "Target.attachToTarget") {
            result = {{"sessionId", "S"}};
        } else if (method == "Page.getFrameTree") {
            result = {{"frameTree", {{"frame", {{"id", "T"}}}}}};
        } else if (method == "Target.getTargetInfo") {
            result = {{"targetInfo", {{"targetId", "T"}, {"url", targetUrl}}}};
        } else if (method == "Runtime.evaluate" || method == "Runtime.callFunctionOn") {
            if (sent["params"].value("returnByValue", false)) {
                result = {{"result", {{"type", "boolean"}, {"value", true}}}};
            } else {
                result = {
                    {"result",
                     {{"type", "object"}, {"objectId", "obj-" + std::to_string(nextObject++)}}}};
            }
        } else if (method == "Page.navigate" || method == "Runtime.releaseObject" ||
                   method == "Page.handleJavaScriptDialog") {
            return;  // held, or nobody waits for it
        }
        w.queue(Json{{"id", sent["id"]}, {"result", result}});
    }

    void event(const std::string& method, const Json& params, const std::string& session = "S") {
        Json message = {{"method", method}, {"params", params}};
        if (!session.empty()) message["sessionId"] = session;
        wire->queue(message);
    }

    // Answers a call with a new object of the class given, as the protocol describes one.
    bool handOut(const Json& sent, FakeWire& w, const std::string& className) {
        Json remote = {{"type", "object"},
                       {"className", className},
                       {"objectId", "obj-" + std::to_string(nextObject++)}};
        w.queue(Json{{"id", sent["id"]}, {"result", {{"result", remote}}}});
        return true;
    }

    std::vector<std::string> sentSince(size_t from) {
        std::vector<std::string> methods;
        for (size_t i = from; i < wire->written.size(); ++i) {
            methods.push_back(wire->written[i]["method"]);
        }
        return methods;
    }

    LONG state() {
        LONG s = -1;
        EXPECT_EQ(browser->readyState(s), S_OK);
        return s;
    }
};

// Downloads are refused before any page loads, and only the Page domain's events are asked
// for: Runtime's would carry the page's console and exceptions.
TEST_F(SessionTest, AttachesToTheDiscoveredPageAndEnablesItsEvents) {
    std::vector<std::string> expected = {"Browser.setDownloadBehavior", "Target.setDiscoverTargets",
                                         "Target.attachToTarget", "Page.enable",
                                         "Page.getFrameTree"};
    EXPECT_EQ(sentSince(0), expected);
    EXPECT_EQ(wire->written[0]["params"]["behavior"], "deny");
    EXPECT_FALSE(wire->written[0].contains("sessionId"));
    EXPECT_EQ(wire->written[2]["params"]["targetId"], "T");
    EXPECT_EQ(wire->written[2]["params"]["flatten"], true);
    EXPECT_EQ(wire->written[3]["sessionId"], "S");
}

TEST_F(SessionTest, WhileTheNewDocumentIsOnItsWayNothingIsAskedOfThePage) {
    ASSERT_EQ(browser->load(u"http://x/never"), S_OK);  // returns although navigate is held
    EXPECT_EQ(wire->written.back()["method"], "Page.navigate");
    EXPECT_EQ(wire->written.back()["params"]["url"], "http://x/never");
    const size_t mark = wire->written.size();

    EXPECT_NE(state(), BrowserReadyComplete);
    BrowserRef document;
    EXPECT_EQ(browser->document(document), S_OK);
    EXPECT_FALSE(document);
    targetUrl = "http://x/never";
    WString location;
    EXPECT_EQ(browser->location(location), S_OK);
    EXPECT_EQ(location, u"http://x/never");
    EXPECT_EQ(sentSince(mark), std::vector<std::string>{"Target.getTargetInfo"});
}

TEST_F(SessionTest, ReadyStateFollowsTheMainFrameOnly) {
    struct Step {
        const char* method;
        Json params;
        bool complete;
    } steps[] = {
        {"Page.frameStartedLoading", {{"frameId", "T"}}, false},
        {"Page.frameStoppedLoading", {{"frameId", "child"}}, false},
        {"Page.frameNavigated", {{"frame", {{"id", "child"}, {"parentId", "T"}}}}, false},
        {"Page.frameNavigated", {{"frame", {{"id", "T"}, {"url", "http://x/"}}}}, false},
        {"Page.frameStoppedLoading", {{"frameId", "T"}}, true},
        {"Page.frameStartedLoading", {{"frameId", "child"}}, true},
    };
    for (const Step& step : steps) {
        event(step.method, step.params);
        EXPECT_EQ(state() == BrowserReadyComplete, step.complete) << step.method;
    }
}

// While a page loads the driver polls the state back to back: a poll that finds nothing new
// since the last waits up to a millisecond for the browser's next message, and answers as soon
// as one comes; the first poll, and any after news, answer at once.
TEST_F(SessionTest, ALoadingPollWithNothingNewWaitsForTheNextMessage) {
    event("Page.frameStartedLoading", {{"frameId", "T"}});
    int64_t before = wire->nowMs;
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(wire->nowMs, before);  // news: at once
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(wire->nowMs, before + 1);  // nothing new: waited its millisecond
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(wire->nowMs, before + 2);
    // The commit has come in: the next poll answers with it at once.
    wire->later.push_back({wire->nowMs, Json{{"method", "Page.frameNavigated"},
                                             {"params", {{"frame", {{"id", "T"}}}}},
                                             {"sessionId", "S"}}
                                                .dump() +
                                            '\0'});
    before = wire->nowMs;
    EXPECT_EQ(state(), 3);
    EXPECT_EQ(wire->nowMs, before);
    // A complete page never waits.
    event("Page.loadEventFired", Json::object());
    EXPECT_EQ(state(), BrowserReadyComplete);
    before = wire->nowMs;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state(), BrowserReadyComplete);
    EXPECT_EQ(wire->nowMs, before);
}

TEST_F(SessionTest, StopOfTheReplacedLoadDoesNotCompleteTheNewOne) {
    event("Page.frameStartedLoading", {{"frameId", "T"}});
    state();
    ASSERT_EQ(browser->load(u"http://x/next"), S_OK);
    event("Page.loadEventFired", Json::object());
    event("Page.frameStoppedLoading", {{"frameId", "T"}});  // the old page's
    EXPECT_NE(state(), BrowserReadyComplete);
    event("Page.frameStartedLoading", {{"frameId", "T"}});
    event("Page.frameNavigated", {{"frame", {{"id", "T"}}}});
    EXPECT_NE(state(), BrowserReadyComplete);
    event("Page.frameStoppedLoading", {{"frameId", "T"}});
    EXPECT_EQ(state(), BrowserReadyComplete);
}

// The page's own request for a new document (a form sent by a click) comes before the click's
// reply: from then on the old page must not be read as the answer, unless the request is
// called off or stays within the document.
TEST_F(SessionTest, APagesOwnNavigationRequestReadsAsLoading) {
    const Json request = {
        {"frameId", "T"}, {"reason", "formSubmissionPost"}, {"url", "http://x/s"}};
    struct Step {
        const char* method;
        Json params;
        bool complete;
    };
    struct Case {
        const char* label;
        std::vector<Step> steps;
    } cases[] = {
        {"sent and answered",
         {{"Page.frameRequestedNavigation", request, false},
          {"Page.frameStartedLoading", {{"frameId", "T"}}, false},
          {"Page.frameClearedScheduledNavigation", {{"frameId", "T"}}, false},
          {"Page.frameNavigated", {{"frame", {{"id", "T"}}}}, false},
          {"Page.frameStoppedLoading", {{"frameId", "T"}}, true}}},
        {"called off",
         {{"Page.frameRequestedNavigation", request, false},
          {"Page.frameClearedScheduledNavigation", {{"frameId", "T"}}, true}}},
        {"within the document",
         {{"Page.frameRequestedNavigation", request, false},
          {"Page.navigatedWithinDocument", {{"frameId", "T"}, {"url", "http://x/#a"}}, true}}},
        {"another tab",
         {{"Page.frameRequestedNavigation",
           {{"frameId", "T"}, {"url", "http://x/"}, {"disposition", "newTab"}},
           true}}},
        {"a child frame",
         {{"Page.frameRequestedNavigation", {{"frameId", "child"}, {"url", "http://x/"}}, true}}},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const Step& step : c.steps) {
            event(step.method, step.params);
            EXPECT_EQ(state() == BrowserReadyComplete, step.complete)
                << c.label << ": " << step.method;
        }
    }

    // The click's reply comes after the request: the wait right after it sees no document.
    SetUp();
    BrowserRef document, button;
    ASSERT_EQ(browser->document(document), S_OK);
    ASSERT_EQ(browser->body(document, button), S_OK);
    special = [&](const Json& sent, FakeWire& w) {
        if (sent["method"] != "Runtime.callFunctionOn") return false;
        event("Page.frameRequestedNavigation", request);
        w.queue(Json{{"id", sent["id"]}, {"result", {{"result", {{"type", "boolean"}}}}}});
        return true;
    };
    ASSERT_EQ(browser->click(button), S_OK);
    special = nullptr;
    EXPECT_NE(state(), BrowserReadyComplete);
    BrowserRef next;
    EXPECT_EQ(browser->document(next), S_OK);
    EXPECT_FALSE(next);
}

// The reply to a load that a later load replaced (a download's, say) says nothing of the
// later one.
TEST_F(SessionTest, ReplyToAReplacedLoadDoesNotCompleteTheLaterOne) {
    ASSERT_EQ(browser->load(u"http://x/file"), S_OK);
    const Json first = wire->written.back();
    ASSERT_EQ(browser->load(u"http://x/after"), S_OK);
    wire->queue(Json{
        {"id", first["id"]},
        {"result", {{"frameId", "T"}, {"isDownload", true}, {"errorText", "net::ERR_ABORTED"}}},
        {"sessionId", "S"}});
    EXPECT_NE(state(), BrowserReadyComplete);
    event("Page.frameStartedLoading", {{"frameId", "T"}});
    event("Page.frameNavigated", {{"frame", {{"id", "T"}}}});
    event("Page.loadEventFired", Json::object());
    EXPECT_EQ(state(), BrowserReadyComplete);
}

TEST_F(SessionTest, HandlesOfAnEarlierDocumentFailLocallyAndAreNotReleased) {
    BrowserRef document, element;
    ASSERT_EQ(browser->document(document), S_OK);
    ASSERT_EQ(browser->body(document, element), S_OK);
    ASSERT_TRUE(element);
    event("Page.frameNavigated", {{"frame", {{"id", "T"}}}});
    event("Page.frameStoppedLoading", {{"frameId", "T"}});
    EXPECT_EQ(state(), BrowserReadyComplete);
    const size_t mark = wire->written.size();

    WString markup;
    EXPECT_EQ(browser->outerHtml(element, markup), E_FAIL);
    EXPECT_EQ(browser->click(element), E_FAIL);
    document.reset();
    element.reset();
    EXPECT_TRUE(sentSince(mark).empty());
}

// The document of a new page is asked for as soon as it commits: its object is the same for
// its whole life, so the driver's first document() finds the answer there, or on its way.
// An early question that found the new page not ready is asked again.
TEST_F(SessionTest, ANewDocumentIsAskedForWhenItCommits) {
    event("Page.frameNavigated", {{"frame", {{"id", "T"}}}});
    size_t mark = wire->written.size();
    EXPECT_EQ(state(), 3);
    EXPECT_EQ(sentSince(mark), (std::vector<std::string>{"Runtime.evaluate", "Runtime.evaluate"}));
    mark = wire->written.size();
    BrowserRef document;
    ASSERT_EQ(browser->document(document), S_OK);
    EXPECT_TRUE(document);
    EXPECT_TRUE(sentSince(mark).empty());

    // The next document; the first early question finds no context yet.
    bool refused = false;
    special = [&refused](const Json& sent, FakeWire& w) {
        if (refused || sent["method"] != "Runtime.evaluate") return false;
        refused = true;
        w.queue(Json{{"id", sent["id"]},
                     {"error", {{"code", -32000}, {"message", "Cannot find context"}}}});
        return true;
    };
    event("Page.frameNavigated", {{"frame", {{"id", "T"}}}});
    EXPECT_EQ(state(), 3);
    mark = wire->written.size();
    BrowserRef next;
    ASSERT_EQ(browser->document(next), S_OK);
    EXPECT_TRUE(next);
    EXPECT_EQ(sentSince(mark), (std::vector<std::string>{"Runtime.evaluate", "Runtime.evaluate"}));
    EXPECT_EQ(state(), 3);  // still the committed page, not a load of another
    special = nullptr;
}

// A read that finds its document replaced under it (the commit's events not yet read) is a
// load in progress: the handle is dead, a document read gives none yet, and the state is
// "loading" until the new document's events say otherwise.
TEST_F(SessionTest, DocumentReplacedDuringAReadIsALoadInProgress) {
    BrowserRef document, body;
    ASSERT_EQ(browser->document(document), S_OK);
    ASSERT_EQ(browser->body(document, body), S_OK);
    ASSERT_EQ(state(), BrowserReadyComplete);
    auto answer = wire->respond;
    for (const char* error :
         {"Cannot find context with specified id", "Execution context was destroyed."}) {
        SCOPED_TRACE(error);
        // Reads of values fail: the markup, which travels with the body, among them.
        wire->respond = [&](const Json& sent, FakeWire& w) {
            if (!sent["params"].value("returnByValue", false)) return answer(sent, w);
            w.queue(Json{{"id", sent["id"]}, {"error", {{"code", -32000}, {"message", error}}}});
        };
        ASSERT_EQ(browser->body(document, body), S_OK);
        WString markup;
        EXPECT_EQ(browser->outerHtml(body, markup), E_FAIL);
        wire->respond = answer;
        EXPECT_NE(state(), BrowserReadyComplete);
        wire->respond = [&](const Json& sent, FakeWire& w) {
            w.queue(Json{{"id", sent["id"]}, {"error", {{"code", -32000}, {"message", error}}}});
        };
        BrowserRef none;
        EXPECT_EQ(browser->document(none), S_OK);
        EXPECT_FALSE(none);
        wire->respond = answer;
        event("Page.frameNavigated", {{"frame", {{"id", "T"}}}});
        event("Page.loadEventFired", Json::object());
        EXPECT_EQ(state(), BrowserReadyComplete);
        ASSERT_EQ(browser->document(document), S_OK);
        ASSERT_TRUE(document);
        ASSERT_EQ(browser->body(document, body), S_OK);
    }
    // Any other refusal is a failed call, and says nothing about loading.
    wire->respond = [](const Json& sent, FakeWire& w) {
        w.queue(Json{{"id", sent["id"]}, {"error", {{"code", -32000}, {"message", "other"}}}});
    };
    WString markup;
    EXPECT_EQ(browser->outerHtml(body, markup), E_FAIL);
    wire->respond = answer;
    EXPECT_EQ(state(), BrowserReadyComplete);
}

// Markup over the limit is refused in the page, with its own code; the limit travels as an
// argument and sits in the tens of megabytes.
TEST_F(SessionTest, MarkupOverTheLimitFailsWithItsOwnCode) {
    BrowserRef document, body;
    ASSERT_EQ(browser->document(document), S_OK);
    // The markup, read with the body, is too long.
    auto answer = wire->respond;
    wire->respond = [&](const Json& sent, FakeWire& w) {
        if (!sent["params"].value("returnByValue", false)) return answer(sent, w);
        w.queue(Json{{"id", sent["id"]},
                     {"result",
                      {{"result", {{"type", "object"}}},
                       {"exceptionDetails",
                        {{"exception", {{"type", "string"}, {"value", "too-long"}}}}}}}});
    };
    ASSERT_EQ(browser->body(document, body), S_OK);
    WString markup;
    EXPECT_EQ(browser->outerHtml(body, markup), cdp::kReplyTooLong);
    wire->respond = answer;
    const Json& sent = wire->written.back();
    const long limit = sent["params"]["arguments"][0]["value"];
    EXPECT_GE(limit, 10l << 20);
    EXPECT_LE(static_cast<size_t>(limit), cdp::kMessageLimitBytes);
}

// The body's markup goes out with the body and serves the outerHtml that follows at once; one
// asked for after anything else went to the page is read anew.
TEST_F(SessionTest, TheBodysMarkupTravelsWithTheBody) {
    BrowserRef document, body, other;
    ASSERT_EQ(browser->document(document), S_OK);
    int reads = 0;
    auto answer = wire->respond;
    wire->respond = [&](const Json& sent, FakeWire& w) {
        if (!sent["params"].value("returnByValue", false)) return answer(sent, w);
        w.queue(Json{
            {"id", sent["id"]},
            {"result",
             {{"result",
               {{"type", "string"}, {"value", "<body>" + std::to_string(++reads) + "</body>"}}}}}});
    };
    size_t mark = wire->written.size();
    ASSERT_EQ(browser->body(document, body), S_OK);
    EXPECT_EQ(sentSince(mark),
              (std::vector<std::string>{"Runtime.callFunctionOn", "Runtime.callFunctionOn"}));
    mark = wire->written.size();
    WString markup;
    ASSERT_EQ(browser->outerHtml(body, markup), S_OK);
    EXPECT_EQ(markup, u"<body>1</body>");
    EXPECT_TRUE(sentSince(mark).empty());

    // Read once only; and stale once anything else went out.
    ASSERT_EQ(browser->outerHtml(body, markup), S_OK);
    EXPECT_EQ(markup, u"<body>2</body>");
    ASSERT_EQ(browser->body(document, body), S_OK);
    ASSERT_EQ(browser->body(document, other), S_OK);
    other.reset();  // a release goes to the page
    ASSERT_EQ(browser->outerHtml(body, markup), S_OK);
    EXPECT_EQ(markup, u"<body>5</body>");
    wire->respond = answer;
}

TEST_F(SessionTest, ConvertedHandlesShareOneObjectReleasedOnceByTheLast) {
    BrowserRef document, body, input, asElement;
    ASSERT_EQ(browser->document(document), S_OK);
    ASSERT_EQ(browser->body(document, body), S_OK);
    ASSERT_EQ(browser->convert(body, BrowserKind::Element, asElement), S_OK);
    ASSERT_EQ(browser->convert(body, BrowserKind::Input, input), S_OK);
    const size_t mark = wire->written.size();
    body.reset();
    asElement.reset();
    EXPECT_TRUE(sentSince(mark).empty());
    input.reset();
    ASSERT_EQ(sentSince(mark), std::vector<std::string>{"Runtime.releaseObject"});
    // The body's: the document and its `all` collection were handed out before it.
    EXPECT_EQ(wire->written.back()["params"]["objectId"], "obj-3");
}

TEST_F(SessionTest, TheDocumentIsAskedForOncePerDocument) {
    BrowserRef first, second;
    ASSERT_EQ(browser->document(first), S_OK);
    size_t mark = wire->written.size();
    first.reset();
    ASSERT_EQ(browser->document(second), S_OK);
    EXPECT_TRUE(second);
    EXPECT_TRUE(sentSince(mark).empty());  // neither a release nor a second question

    // A new document is asked for again; the old one died with its page.
    event("Page.frameNavigated", {{"frame", {{"id", "T"}}}});
    mark = wire->written.size();
    BrowserRef third;
    ASSERT_EQ(browser->document(third), S_OK);
    // The document and its `all` collection, asked for together.
    const auto asked = sentSince(mark);
    EXPECT_EQ(asked, (std::vector<std::string>{"Runtime.evaluate", "Runtime.evaluate"}));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(wire->written[mark + 1]["params"]["expression"], "document.all");
    WString markup;
    EXPECT_EQ(browser->outerHtml(second, markup), E_FAIL);

    // The collection is live: handing it out later asks nothing and is the page's answer.
    mark = wire->written.size();
    BrowserRef all;
    ASSERT_EQ(browser->allElements(third, all), S_OK);
    EXPECT_TRUE(all);
    EXPECT_TRUE(sentSince(mark).empty());
    // Of a document of its own, asked for at the call.
    event("Page.frameNavigated", {{"frame", {{"id", "T"}}}});
    EXPECT_EQ(browser->allElements(third, all), E_FAIL);
}

// The classes the protocol names settle most conversions without asking the page; a class it
// does not know is asked about, and a handle of an older document fails as any other call.
TEST_F(SessionTest, ConversionsKnownFromTheObjectsClassAskNothing) {
    std::string className;
    special = [&](const Json& sent, FakeWire& w) {
        if (sent["method"] != "Runtime.callFunctionOn" ||
            sent["params"].value("returnByValue", false))
            return false;
        return handOut(sent, w, className);
    };
    BrowserRef document;
    ASSERT_EQ(browser->document(document), S_OK);
    struct Case {
        const char* className;
        BrowserKind kind;
        HRESULT expected;
        bool asks;
    } cases[] = {
        {"HTMLInputElement", BrowserKind::Input, S_OK, false},
        {"HTMLInputElement", BrowserKind::Element, S_OK, false},
        {"HTMLInputElement", BrowserKind::TextArea, E_NOINTERFACE, false},
        {"HTMLImageElement", BrowserKind::CopyTarget, S_OK, false},
        {"HTMLDivElement", BrowserKind::Element, S_OK, false},
        {"HTMLDivElement", BrowserKind::List, E_NOINTERFACE, false},
        {"HTMLAllCollection", BrowserKind::List, S_OK, false},
        {"HTMLCollection", BrowserKind::Element, E_NOINTERFACE, false},
        {"Array", BrowserKind::List, S_OK, false},
        {"MyWidget", BrowserKind::Input, S_OK, true},  // the fake page says yes to all
        {"", BrowserKind::Element, S_OK, true},
    };
    for (const Case& c : cases) {
        className = c.className;
        BrowserRef object, converted;
        ASSERT_EQ(browser->body(document, object), S_OK);
        const size_t mark = wire->written.size();
        EXPECT_EQ(browser->convert(object, c.kind, converted), c.expected) << c.className;
        EXPECT_EQ(static_cast<bool>(converted), c.expected == S_OK) << c.className;
        EXPECT_EQ(!sentSince(mark).empty(), c.asks) << c.className;
    }
    BrowserRef old, converted;
    className = "HTMLInputElement";
    ASSERT_EQ(browser->body(document, old), S_OK);
    event("Page.frameNavigated", {{"frame", {{"id", "T"}}}});
    EXPECT_EQ(browser->convert(old, BrowserKind::Input, converted), E_FAIL);
    special = nullptr;
}

// A write into an object whose class shows its kind goes without waiting for the page (here
// the page never answers it); one of the wrong class is refused without asking; one of an
// unknown class is a call, which the silent page lets run out.
TEST_F(SessionTest, WritesIntoObjectsOfAKnownKindDoNotWait) {
    std::string className;
    special = [&](const Json& sent, FakeWire& w) {
        if (sent["method"] != "Runtime.callFunctionOn") return false;
        const std::string function = sent["params"]["functionDeclaration"];
        if (function.find("this.value = value") != std::string::npos) return true;  // held
        return handOut(sent, w, className);
    };
    BrowserRef document;
    ASSERT_EQ(browser->document(document), S_OK);
    struct Case {
        const char* className;
        HRESULT (cdp::ChromiumBrowser::*write)(const BrowserRef&, const WCHAR*);
        HRESULT expected;
        bool sent;
    } cases[] = {
        {"HTMLInputElement", &cdp::ChromiumBrowser::setInputValue, S_OK, true},
        {"HTMLTextAreaElement", &cdp::ChromiumBrowser::setTextAreaValue, S_OK, true},
        {"HTMLSelectElement", &cdp::ChromiumBrowser::setSelectValue, S_OK, true},
        {"HTMLInputElement", &cdp::ChromiumBrowser::setTextAreaValue, E_NOINTERFACE, false},
        {"MyField", &cdp::ChromiumBrowser::setInputValue, cdp::kCallTimedOut, true},
    };
    for (const Case& c : cases) {
        className = c.className;
        BrowserRef field;
        ASSERT_EQ(browser->body(document, field), S_OK);
        const size_t mark = wire->written.size();
        EXPECT_EQ(((*browser).*c.write)(field, u"v"), c.expected) << c.className;
        EXPECT_EQ(sentSince(mark).size(), c.sent ? 1u : 0u) << c.className;
    }
    special = nullptr;
}

TEST_F(SessionTest, ValuesTravelAsArgumentsNeverAsSource) {
    BrowserRef document;
    ASSERT_EQ(browser->document(document), S_OK);
    const std::u16string nasty = u"x\"');alert(1)//\\</script>\u0416";
    ASSERT_EQ(browser->setInputValue(document, nasty.c_str()), S_OK);
    const Json& sent = wire->written.back();
    ASSERT_EQ(sent["method"], "Runtime.callFunctionOn");
    const std::string source = sent["params"]["functionDeclaration"];
    EXPECT_EQ(source.find("alert"), std::string::npos);
    EXPECT_EQ(sent["params"]["arguments"][0]["value"], "x\"');alert(1)//\\</script>\xd0\x96");
    EXPECT_EQ(sent["params"]["objectId"], "obj-1");
}

TEST_F(SessionTest, DialogsAreAcceptedAtOnce) {
    event("Page.javascriptDialogOpening", {{"type", "alert"}, {"message", "hi"}});
    state();
    ASSERT_EQ(wire->written.back()["method"], "Page.handleJavaScriptDialog");
    EXPECT_EQ(wire->written.back()["params"]["accept"], true);
    EXPECT_EQ(wire->written.back()["sessionId"], "S");
}

TEST_F(SessionTest, CrashOrDetachOfOurPageFailsEveryLaterCall) {
    struct Case {
        const char* method;
        Json params;
        std::string session;
    } cases[] = {
        {"Target.targetCrashed", {{"targetId", "T"}}, ""},
        {"Inspector.detached", {{"reason", "gone"}}, "S"},
        {"Target.detachedFromTarget", {{"sessionId", "S"}}, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        BrowserRef document;
        ASSERT_EQ(browser->document(document), S_OK);
        event(c.method, c.params, c.session);
        const size_t mark = wire->written.size();
        LONG s;
        EXPECT_EQ(browser->readyState(s), cdp::kServerUnavailable) << c.method;
        WString markup;
        EXPECT_EQ(browser->outerHtml(document, markup), cdp::kServerUnavailable) << c.method;
        EXPECT_EQ(browser->load(u"http://x/"), cdp::kServerUnavailable) << c.method;
        EXPECT_TRUE(sentSince(mark).empty()) << c.method;
    }
}

TEST_F(SessionTest, RepliesOfTheWrongTypeFailTheCallWithoutThrowing) {
    BrowserRef document, target;
    ASSERT_EQ(browser->document(document), S_OK);
    ASSERT_EQ(browser->convert(document, BrowserKind::CopyTarget, target), S_OK);
    auto reply = [](const Json& sent, FakeWire& w, Json result) {
        w.queue(Json{{"id", sent["id"]}, {"result", std::move(result)}});
        return true;
    };
    const Json facts = {
        {"src", "http://x/p.png"}, {"naturalWidth", 2}, {"width", 2}, {"height", 2}, {"ratio", 1}};
    struct Case {
        const char* label;
        std::function<bool(const Json&, FakeWire&)> answer;
        std::function<HRESULT()> call;
    } cases[] = {
        {"picture flags and data of the wrong type",
         [&](const Json& sent, FakeWire& w) {
             const std::string method = sent["method"];
             if (method == "Runtime.callFunctionOn")
                 return reply(sent, w, {{"result", {{"type", "object"}, {"value", facts}}}});
             if (method == "Page.getResourceContent")
                 return reply(sent, w, {{"content", "AAAA"}, {"base64Encoded", "yes"}});
             if (method == "Page.captureScreenshot") return reply(sent, w, {{"data", 5}});
             return false;
         },
         [&] { return browser->copyImage(target); }},
        {"list length a text",
         [&](const Json& sent, FakeWire& w) {
             return sent["method"] == "Runtime.callFunctionOn" &&
                    reply(sent, w, {{"result", {{"type", "string"}, {"value", "3"}}}});
         },
         [&] {
             LONG n = -1;
             return browser->length(document, n);
         }},
        {"document id a number",
         [&](const Json& sent, FakeWire& w) {
             return sent["method"] == "Runtime.evaluate" &&
                    reply(sent, w, {{"result", {{"type", "object"}, {"objectId", 7}}}});
         },
         [&] {
             // A new document, which is asked for again (last: older handles die with it).
             event("Page.frameNavigated", {{"frame", {{"id", "T"}}}});
             BrowserRef d;
             HRESULT hr = browser->document(d);
             return d ? S_OK : (FAILED(hr) ? hr : E_UNEXPECTED);
         }},
    };
    for (const Case& c : cases) {
        special = c.answer;
        HRESULT hr = S_OK;
        EXPECT_NO_THROW(hr = c.call()) << c.label;
        EXPECT_TRUE(FAILED(hr)) << c.label;
    }
    special = nullptr;
}

// The picture's bytes travel with its facts when the driver read its address already; an
// address that has since changed is asked for again, never taken from the old one.
TEST_F(SessionTest, ThePicturesBytesAreAskedForWithItsFacts) {
    BrowserRef document, image;
    ASSERT_EQ(browser->document(document), S_OK);
    ASSERT_EQ(browser->body(document, image), S_OK);
    std::string shown = "http://x/p.png";
    std::string current = shown;
    special = [&](const Json& sent, FakeWire& w) {
        const std::string method = sent["method"];
        Json result;
        if (method == "Page.getResourceContent") {
            result = {{"content", "not a picture"}, {"base64Encoded", false}};
        } else if (method == "Runtime.callFunctionOn") {
            const std::string function = sent["params"]["functionDeclaration"];
            Json value = shown;
            if (function.find("naturalWidth: this.naturalWidth") != std::string::npos)
                value = {{"src", current}, {"naturalWidth", 2}, {"width", 0}, {"height", 0}};
            result = {{"result", {{"type", "object"}, {"value", value}}}};
        } else {
            return false;
        }
        w.queue(Json{{"id", sent["id"]}, {"result", result}});
        return true;
    };
    struct Case {
        const char* label;
        const char* currentSource;
        std::vector<std::string> asked;  // the addresses whose bytes were asked for
    } cases[] = {
        {"same address", "http://x/p.png", {"http://x/p.png"}},
        {"moved on", "http://x/q.png", {"http://x/p.png", "http://x/q.png"}},
    };
    for (const Case& c : cases) {
        current = c.currentSource;
        WString source;
        ASSERT_EQ(browser->imageSource(image, source), S_OK);
        const size_t mark = wire->written.size();
        browser->copyImage(image);  // the bytes do not decode: that is not the point here
        std::vector<std::string> asked;
        for (size_t i = mark; i < wire->written.size(); ++i) {
            if (wire->written[i]["method"] == "Page.getResourceContent")
                asked.push_back(wire->written[i]["params"]["url"]);
        }
        EXPECT_EQ(asked, c.asked) << c.label;
        // Both went out before either reply was read.
        EXPECT_EQ(wire->written[mark]["method"], "Page.getResourceContent") << c.label;
        EXPECT_EQ(wire->written[mark + 1]["method"], "Runtime.callFunctionOn") << c.label;
    }
    special = nullptr;
}

TEST_F(SessionTest, APictureThatCannotBeCopiedLeavesTheClipboardEmpty) {
    BrowserRef document, target;
    ASSERT_EQ(browser->document(document), S_OK);
    ASSERT_EQ(browser->convert(document, BrowserKind::CopyTarget, target), S_OK);
    const uint32_t pixel = 0xFFFF0000;
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_BITMAP, win32::createBitmap(1, 1, &pixel));
    CloseClipboard();
    // The page answers "true" for the picture's facts: no pixels to copy.
    EXPECT_EQ(browser->copyImage(target), E_FAIL);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(GetClipboardData(CF_BITMAP), nullptr);
    CloseClipboard();
}

TEST_F(SessionTest, CallsWaitNoLongerThanTheDriversWaitHasLeft) {
    BrowserRef document;
    ASSERT_EQ(browser->document(document), S_OK);
    special = [](const Json& sent, FakeWire&) {
        return sent["method"] == "Runtime.callFunctionOn";
    };
    WString markup;
    browser->limitCalls(300);
    int64_t before = wire->nowMs;
    EXPECT_EQ(browser->outerHtml(document, markup), cdp::kCallTimedOut);
    EXPECT_EQ(wire->nowMs - before, 300);
    browser->limitCalls(BrowserNoCallLimit);
    before = wire->nowMs;
    EXPECT_EQ(browser->outerHtml(document, markup), cdp::kCallTimedOut);
    EXPECT_EQ(wire->nowMs - before, 1000);  // the binding's own limit again
    special = nullptr;
}

// The driver's clock and the protocol's are one: the wire's time, one millisecond a reading.
// Before each reading, `due` may queue what the browser sends at that time.
class WireClock : public win32::Clock {
public:
    WireClock(std::shared_ptr<FakeWire> wire, std::function<void()> due)
        : wire_(std::move(wire)), due_(std::move(due)), previous_(win32::setClock(this)) {}
    ~WireClock() override { win32::setClock(previous_); }
    WireClock(const WireClock&) = delete;
    WireClock& operator=(const WireClock&) = delete;
    DWORD tickCount() override {
        due_();
        return static_cast<DWORD>(wire_->nowMs++);
    }
    void sleep(DWORD ms) override { wire_->nowMs += ms; }

private:
    std::shared_ptr<FakeWire> wire_;
    std::function<void()> due_;
    win32::Clock* previous_;
};

std::function<std::unique_ptr<Browser>()> driversBrowser;

// A page that completes at the very end of the driver's 10 s wait, in a browser that takes
// 50 ms to answer each read inside the page: the look at the complete page has the normal
// time of a call, not what was left of the wait, and finds the page.
TEST_F(SessionTest, APageCompletingAtTheEndOfTheWaitIsStillRead) {
    browser.reset();
    driversBrowser = [this] {
        cdp::ChromiumSettings settings;
        settings.callTimeoutMs = 1000;
        settings.clock = [w = wire] { return w->nowMs; };
        return std::make_unique<cdp::ChromiumBrowser>(settings,
                                                      [this](std::unique_ptr<cdp::Pipe>& pipe) {
                                                          pipe = std::make_unique<FakePipe>(wire);
                                                          return S_OK;
                                                      });
    };
    const BrowserFactory before = setBrowserFactory([] { return driversBrowser(); });
    special = [this](const Json& sent, FakeWire& w) {
        const std::string method = sent["method"];
        if (method != "Runtime.evaluate" && method != "Runtime.callFunctionOn") return false;
        Json remote = {
            {"type", "object"},
            {"className", method == "Runtime.evaluate" ? "HTMLDocument" : "HTMLBodyElement"},
            {"objectId", "obj-" + std::to_string(nextObject++)}};
        if (sent["params"].value("returnByValue", false))
            remote = {{"type", "string"}, {"value", "<body>ok</body>"}};
        w.queueLater(Json{{"id", sent["id"]}, {"result", {{"result", remote}}}}, 50);
        return true;
    };
    int64_t start = -1;
    bool completed = false;
    WireClock clock(wire, [&] {
        if (start >= 0 && !completed && wire->nowMs - start >= 9990) {
            completed = true;
            event("Page.frameNavigated", {{"frame", {{"id", "T"}}}});
            event("Page.loadEventFired", Json::object());
        }
    });
    {
        BrowserDriver driver;
        ASSERT_EQ(driver.lastResult, S_OK);
        event("Page.frameStartedLoading", {{"frameId", "T"}});
        start = wire->nowMs;
        EXPECT_EQ(driver.waitForText(u"</body>", u"", 10), S_OK);
        EXPECT_TRUE(completed);
        EXPECT_GE(wire->nowMs - start, 10000);  // the look ran past the wait's end
    }
    special = nullptr;
    setBrowserFactory(before);
}

TEST_F(SessionTest, AnotherTargetCrashingIsNotOurs) {
    event("Target.targetCrashed", {{"targetId", "OTHER"}}, "");
    EXPECT_EQ(state(), BrowserReadyComplete);
}

}  // namespace
