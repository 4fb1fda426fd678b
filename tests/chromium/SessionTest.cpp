// The browser binding's page tracking and handles, against a scripted browser on a fake pipe.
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
        wire->respond = [&](const Json& sent, FakeWire& w) {
            w.queue(Json{{"id", sent["id"]}, {"error", {{"code", -32000}, {"message", error}}}});
        };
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
    ASSERT_EQ(browser->body(document, body), S_OK);
    wire->respond = [](const Json& sent, FakeWire& w) {
        w.queue(Json{{"id", sent["id"]},
                     {"result",
                      {{"result", {{"type", "object"}}},
                       {"exceptionDetails",
                        {{"exception", {{"type", "string"}, {"value", "too-long"}}}}}}}});
    };
    WString markup;
    EXPECT_EQ(browser->outerHtml(body, markup), cdp::ReplyTooLong);
    const Json& sent = wire->written.back();
    const long limit = sent["params"]["arguments"][0]["value"];
    EXPECT_GE(limit, 10l << 20);
    EXPECT_LE(static_cast<size_t>(limit), cdp::MessageLimitBytes);
}

TEST_F(SessionTest, ConvertedHandlesShareOneObjectReleasedOnceByTheLast) {
    BrowserRef document, input, asElement;
    ASSERT_EQ(browser->document(document), S_OK);
    ASSERT_EQ(browser->convert(document, BrowserKind::Element, asElement), S_OK);
    ASSERT_EQ(browser->convert(document, BrowserKind::Document, input), S_OK);
    const size_t mark = wire->written.size();
    document.reset();
    asElement.reset();
    EXPECT_TRUE(sentSince(mark).empty());
    input.reset();
    ASSERT_EQ(sentSince(mark), std::vector<std::string>{"Runtime.releaseObject"});
    EXPECT_EQ(wire->written.back()["params"]["objectId"], "obj-1");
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
        EXPECT_EQ(browser->readyState(s), cdp::ServerUnavailable) << c.method;
        WString markup;
        EXPECT_EQ(browser->outerHtml(document, markup), cdp::ServerUnavailable) << c.method;
        EXPECT_EQ(browser->load(u"http://x/"), cdp::ServerUnavailable) << c.method;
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
        {"document id a number",
         [&](const Json& sent, FakeWire& w) {
             return sent["method"] == "Runtime.evaluate" &&
                    reply(sent, w, {{"result", {{"type", "object"}, {"objectId", 7}}}});
         },
         [&] {
             BrowserRef d;
             HRESULT hr = browser->document(d);
             return d ? S_OK : (FAILED(hr) ? hr : E_UNEXPECTED);
         }},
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
    };
    for (const Case& c : cases) {
        special = c.answer;
        HRESULT hr = S_OK;
        EXPECT_NO_THROW(hr = c.call()) << c.label;
        EXPECT_TRUE(FAILED(hr)) << c.label;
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
    EXPECT_EQ(browser->outerHtml(document, markup), cdp::CallTimedOut);
    EXPECT_EQ(wire->nowMs - before, 300);
    browser->limitCalls(BrowserNoCallLimit);
    before = wire->nowMs;
    EXPECT_EQ(browser->outerHtml(document, markup), cdp::CallTimedOut);
    EXPECT_EQ(wire->nowMs - before, 1000);  // the binding's own limit again
    special = nullptr;
}

TEST_F(SessionTest, AnotherTargetCrashingIsNotOurs) {
    event("Target.targetCrashed", {{"targetId", "OTHER"}}, "");
    EXPECT_EQ(state(), BrowserReadyComplete);
}

}  // namespace
