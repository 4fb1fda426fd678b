// SPDX-License-Identifier: GPL-2.0-or-later
// The browser layer: start and teardown, loading, and the waits for the page body and for
// an operator's success text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "tests/webform/DriverFixture.h"

namespace {

const WCHAR kFormUrl[] = u"http://operator.test/sms";

// One row feeds both text helpers: `part` is looked for in `text` by textContains and compared
// with the whole of it by textEquals.
struct TextCase {
    const char* label;
    const WCHAR* text;
    const WCHAR* part;
    HRESULT contains;
    HRESULT equals;
};

// The helpers answer with S_OK or E_FAIL, not a bool. An empty part is contained in "abc" but does
// not equal it, so that row expects S_OK and then E_FAIL. Because case counts, the waits below
// pass both spellings of the body's end tag.
TEST(TextTests, ContainsAndEqualsAreExactAndCaseSensitive) {
    const TextCase cases[] = {
        {"empty in empty", u"", u"", S_OK, S_OK},
        {"empty in any", u"abc", u"", S_OK, E_FAIL},
        {"inner run", u"<BODY>x</BODY>", u"</BODY>", S_OK, E_FAIL},
        {"other case", u"<BODY>x</BODY>", u"</body>", E_FAIL, E_FAIL},
        {"whole", u"Send", u"Send", S_OK, S_OK},
        {"longer part", u"Se", u"Send", E_FAIL, E_FAIL},
        {"prefix only", u"Send", u"Sen", S_OK, E_FAIL},
        {"null reads empty", nullptr, u"", S_OK, S_OK},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(BrowserDriver::textContains(c.text, c.part), c.contains);
        EXPECT_EQ(BrowserDriver::textEquals(c.text, c.part), c.equals);
    }
}

// ---- Start and teardown ----

TEST_F(DriverTest, StartHidesTheBrowserAndTeardownReleasesInOrderThenQuits) {
    Page& form = script->page(kFormUrl);
    form.body.children = {submit(u"send", u"Send").withId(u"b")};
    WebFormDriver& d = startDriver();
    EXPECT_EQ(d.lastResult, S_OK);
    ASSERT_TRUE(d.browser);
    EXPECT_FALSE(script->visible);
    EXPECT_EQ(script->args(BrowserOp::SetVisible), std::vector<WString>{u"false"});

    ASSERT_EQ(d.openForm(kFormUrl, u"send", u"", 1, false), S_OK);
    EXPECT_EQ(script->liveHandles(), 3);  // document, all elements, button

    const size_t mark = script->calls.size();
    driver.reset();
    std::vector<std::string> teardown;
    for (size_t i = mark; i < script->calls.size(); ++i) {
        const BrowserCall& c = script->calls[i];
        teardown.push_back(std::string(browserOpName(c.op)) +
                           (c.arg.empty() ? "" : " " + narrowText(c.arg)));
    }
    EXPECT_EQ(teardown, (std::vector<std::string>{"release element", "release list",
                                                  "release document", "quit", "destroyed"}));
    EXPECT_EQ(script->quits, 1);
}

// A browser that never started must not be told to quit. The driver drops the object as soon as
// the start fails, so `destroyed` is already true before the driver is reset, and lastResult keeps
// the start's own code.
TEST_F(DriverTest, FailedStartKeepsItsCodeAndTeardownQuitsNothing) {
    const HRESULT refused = static_cast<HRESULT>(0x80080005);  // server execution failed
    script->fail(BrowserOp::Start, refused);
    WebFormDriver& d = startDriver();
    EXPECT_EQ(d.lastResult, refused);
    EXPECT_FALSE(d.browser);
    EXPECT_TRUE(script->destroyed);
    EXPECT_EQ(script->count(BrowserOp::SetVisible), 0);
    driver.reset();
    EXPECT_EQ(script->quits, 0);
    EXPECT_EQ(script->count(BrowserOp::Quit), 0);
}

// Without a browser every operation fails the same way and touches nothing.
TEST_F(DriverTest, WithoutABrowserEveryOperationFailsWithEFail) {
    script->factoryGivesNothing = true;
    WebFormDriver& d = startDriver();
    EXPECT_EQ(d.lastResult, E_FAIL);
    d.setVisible(true);

    d.lastResult = S_FALSE;
    EXPECT_EQ(d.navigate(kFormUrl, false), E_FAIL);
    EXPECT_EQ(d.lastResult, E_FAIL);
    d.lastResult = S_FALSE;
    EXPECT_EQ(d.waitForText(u"x", u"", 10), E_FAIL);
    EXPECT_EQ(d.lastResult, E_FAIL);
    EXPECT_EQ(d.waitForSuccess(u"OK"), E_FAIL);
    EXPECT_EQ(d.openForm(kFormUrl, u"send", u"", 1, false), E_FAIL);
    EXPECT_EQ(d.setField(u"phone", u"1"), E_FAIL);
    BrowserRef img;
    EXPECT_EQ(d.findImage(u"", img), E_FAIL);
    EXPECT_EQ(d.copyPicture(u"code"), E_FAIL);
    EXPECT_EQ(d.clickButton(), E_FAIL);
    EXPECT_TRUE(script->calls.empty());
}

TEST_F(DriverTest, SetVisibleShowsAndHidesButLeavesLastResult) {
    WebFormDriver& d = startDriver();
    d.lastResult = S_FALSE;
    // Injected after the start, so the hide done there is not affected. It covers one call: the
    // first show is refused, the second goes through and turns `visible` true.
    script->fail(BrowserOp::SetVisible, E_ACCESSDENIED, 1);
    d.setVisible(true);  // refused: not looked at
    d.setVisible(true);
    EXPECT_TRUE(script->visible);
    d.setVisible(false);
    EXPECT_FALSE(script->visible);
    EXPECT_EQ(d.lastResult, S_FALSE);
}

// ---- waitForText ----

TEST_F(DriverTest, WaitForTwoEmptyTextsTouchesNothing) {
    // The mark is taken after the start because starting logs calls too. With nothing to look for,
    // the wait returns before its first browser call and before it writes lastResult; null
    // pointers count as empty texts.
    WebFormDriver& d = startDriver();
    const size_t mark = script->calls.size();
    d.lastResult = S_FALSE;
    EXPECT_EQ(d.waitForText(u"", u"", 10), S_OK);
    EXPECT_EQ(d.waitForText(nullptr, nullptr, 10), S_OK);
    EXPECT_EQ(script->calls.size(), mark);
    EXPECT_EQ(d.lastResult, S_FALSE);
}

// A page matches when either text is found in its markup; `bodyEnd` selects how the end tag is
// spelled in that markup.
struct MatchCase {
    const char* label;
    BodyEnd bodyEnd;
    const WCHAR* text;
    const WCHAR* altText;
    HRESULT expected;
};

// A complete page gets exactly one look, whatever the answer.
TEST_F(DriverTest, CompletePageGetsOneLookByTheMatchRule) {
    const MatchCase cases[] = {
        {"upper end tag, upper text", BodyEnd::Upper, u"</BODY>", u"</body>", S_OK},
        {"lower end tag, lower alternative", BodyEnd::Lower, u"</BODY>", u"</body>", S_OK},
        {"empty text next to lower tag, lower page", BodyEnd::Lower, u"", u"</body>", S_OK},
        {"empty text next to lower tag, upper page", BodyEnd::Upper, u"", u"</body>", E_FAIL},
        {"end tag missing", BodyEnd::Missing, u"</BODY>", u"</body>", E_FAIL},
        {"text in other case", BodyEnd::Upper, u"send now", u"", E_FAIL},
        {"text as served", BodyEnd::Upper, u"Send now", u"", S_OK},
        {"alternative only", BodyEnd::Upper, u"absent", u"Send", S_OK},
    };
    Page& page = script->page(kFormUrl);
    page.body.children = {element(u"p").withText(u"Send now")};
    script->showInitially(kFormUrl);
    WebFormDriver& d = startDriver();
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.label);
        page.bodyEnd = c.bodyEnd;
        const size_t mark = script->calls.size();
        DWORD took = timed([&] { EXPECT_EQ(d.waitForText(c.text, c.altText, 10), c.expected); });
        EXPECT_EQ(countSince(mark, BrowserOp::ReadyState), 1);
        EXPECT_EQ(countSince(mark, BrowserOp::OuterHtml), 1);
        EXPECT_LT(took, 20u);
        EXPECT_TRUE(d.document);
    }
}

TEST_F(DriverTest, PageThatNeverCompletesFailsAfterExactlyTheLimit) {
    Page& page = script->page(kFormUrl);
    page.ready = Readiness::neverReady();
    page.bodyArrives = Readiness::neverReady();
    WebFormDriver& d = startDriver();
    d.browser->load(kFormUrl);
    for (int limit : {10, 3}) {
        SCOPED_TRACE(limit);
        DWORD took =
            timed([&] { EXPECT_EQ(d.waitForText(u"</BODY>", u"</body>", limit), E_FAIL); });
        EXPECT_GE(took, static_cast<DWORD>(limit) * 1000u);
        EXPECT_LT(took, static_cast<DWORD>(limit) * 1000u + 10u);
    }
    EXPECT_TRUE(clock.sleeps.empty()) << "polls back to back";
}

TEST_F(DriverTest, LoadingPageIsAcceptedAsSoonAsTheTextShows) {
    Page& page = script->page(kFormUrl);
    page.ready = Readiness::neverReady();
    page.bodyArrives = Readiness::afterTime(3000);
    page.bodyEnd = BodyEnd::Lower;
    WebFormDriver& d = startDriver();
    d.browser->load(kFormUrl);
    DWORD took = timed([&] { EXPECT_EQ(d.waitForText(u"</BODY>", u"</body>", 10), S_OK); });
    EXPECT_GE(took, 3000u);
    EXPECT_LT(took, 3010u);
    EXPECT_TRUE(d.document);
    EXPECT_FALSE(d.allElements) << "only navigate takes the collection";
}

// The limit is an elapsed time, so a tick counter that wraps mid-wait changes nothing.
class WrappingClockTest : public DriverTest {
protected:
    // The counter wraps 4001 ms after this start. A 10000 ms wait begun here ends at tick 5999,
    // and the unsigned difference 5999 - start is still 10000. Comparing against a computed end
    // tick of 5999 would end the wait at once.
    WrappingClockTest() : DriverTest(0xFFFFFFFFu - 4000u) {}
};

TEST_F(WrappingClockTest, WaitsKeepTheirLengthAcrossTheWrap) {
    Page& page = script->page(kFormUrl);
    page.ready = Readiness::neverReady();
    page.bodyArrives = Readiness::neverReady();
    WebFormDriver& d = startDriver();
    d.browser->load(kFormUrl);
    DWORD took = timed([&] { EXPECT_EQ(d.waitForText(u"</BODY>", u"", 10), E_FAIL); });
    EXPECT_GE(took, 10000u);
    EXPECT_LT(took, 10010u);

    // The location poll of a redirected page, across the wrap as well.
    Page& moved = script->page(u"http://operator.test/old");
    moved.address = u"http://operator.test/new";
    clock.now = 0xFFFFFFFFu - 2000u;
    const size_t mark = script->calls.size();
    took = timed([&] { EXPECT_EQ(d.navigate(u"http://operator.test/old", false), S_OK); });
    const int polls = countSince(mark, BrowserOp::Location) - 1;
    EXPECT_GE(polls, 9000);  // about 10000 ms at 1 ms a read
    EXPECT_LT(polls, 10100);

    // The button lookup, the picture poll and the success wait, each started just before
    // the wrap.
    const WCHAR wrapUrl[] = u"http://operator.test/wrap";
    script->page(wrapUrl).body.children = {
        element(u"p").withText(u"send"),
        image(u"http://operator.test/code.php").withComplete(Readiness::neverReady())};
    ASSERT_EQ(d.navigate(wrapUrl, true), S_OK);
    struct Case {
        const char* label;
        std::function<void()> step;
        DWORD length;
    } cases[] = {
        {"lookup", [&] { EXPECT_EQ(d.openForm(wrapUrl, u"send", u"", 1, false), E_FAIL); }, 10000},
        {"picture", [&] { EXPECT_EQ(d.copyPicture(u"code"), S_OK); }, 10000},
        {"success", [&] { EXPECT_EQ(d.waitForSuccess(u"SEND"), E_FAIL); }, 5000},
    };
    for (const Case& c : cases) {
        clock.now = 0xFFFFFFFFu - 100u;
        took = timed(c.step);
        EXPECT_GE(took, c.length) << c.label;
        EXPECT_LT(took, c.length + 30) << c.label;
    }
}

TEST_F(DriverTest, EveryWaitBoundsTheBrowsersCallsByWhatItHasLeft) {
    script->page(kFormUrl);
    WebFormDriver& d = startDriver();
    ASSERT_EQ(d.navigate(kFormUrl, true), S_OK);
    // The location poll, then the body wait; each limit lifted when its wait ends.
    EXPECT_EQ(script->callLimits,
              (std::vector<DWORD>{10000, BrowserNoCallLimit, 10000, BrowserNoCallLimit}));
}

TEST_F(DriverTest, CompletePageWithoutBodyOrDocumentFails) {
    Page& page = script->page(kFormUrl);
    script->showInitially(kFormUrl);
    WebFormDriver& d = startDriver();

    page.hasBody = false;
    d.lastResult = S_OK;
    EXPECT_EQ(d.waitForText(u"</BODY>", u"</body>", 10), E_FAIL);
    EXPECT_EQ(d.lastResult, E_FAIL);
    EXPECT_TRUE(d.document);

    page.hasDocument = false;
    d.lastResult = S_OK;
    EXPECT_EQ(d.waitForText(u"</BODY>", u"</body>", 10), E_FAIL);
    EXPECT_EQ(d.lastResult, E_FAIL);
    EXPECT_FALSE(d.document) << "taking a document releases the one held before";
}

// `injected` is what the browser call returns and `expected` what the wait makes of it; they
// differ where the driver puts E_FAIL in place of the browser's code.
struct PassCase {
    const char* label;
    BrowserOp op;
    HRESULT injected;
    HRESULT expected;
};

// The final look on a complete page passes the browser's own codes through, except for a
// document or ready state it cannot read, which the driver reports as E_FAIL.
TEST_F(DriverTest, FinalLookPassesBrowserCodesThrough) {
    const HRESULT denied = E_ACCESSDENIED;
    const PassCase cases[] = {
        {"ready state", BrowserOp::ReadyState, denied, E_FAIL},
        {"document read", BrowserOp::Document, denied, E_FAIL},
        {"document conversion", BrowserOp::Convert, E_NOINTERFACE, E_NOINTERFACE},
        {"body", BrowserOp::Body, denied, denied},
        {"markup", BrowserOp::OuterHtml, denied, denied},
    };
    script->showInitially(kFormUrl);
    WebFormDriver& d = startDriver();
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.label);
        script->clearFailures();
        script->fail(c.op, c.injected);
        EXPECT_EQ(d.waitForText(u"</BODY>", u"", 10), c.expected);
    }
}

// ---- navigate ----

TEST_F(DriverTest, NavigateLoadsPollsLocationPausesThenTakesDocumentAndElements) {
    Page& page = script->page(kFormUrl);
    page.locationSwitch = Readiness::afterCount(3);
    page.ready = Readiness::afterCount(5);
    page.body.children = {input(u"phone")};
    WebFormDriver& d = startDriver();
    EXPECT_EQ(d.navigate(kFormUrl, false), S_OK);
    EXPECT_EQ(d.lastResult, S_OK);
    EXPECT_EQ(script->args(BrowserOp::Load), std::vector<WString>{kFormUrl});
    EXPECT_EQ(script->count(BrowserOp::Location), 1 + 4);  // the check, then the poll
    EXPECT_EQ(clock.sleeps, std::vector<DWORD>{1000});
    EXPECT_TRUE(d.document);
    EXPECT_TRUE(d.allElements);
    EXPECT_EQ(script->liveHandles(), 2);
}

// `shown` is the address the browser is on before navigate is called; `loads` says whether a load
// is expected.
struct RefreshCase {
    const char* label;
    const WCHAR* shown;
    const WCHAR* url;
    bool refreshAfterSend;
    bool loads;
};

TEST_F(DriverTest, NavigateLoadsUnlessExactlyThatPageIsShown) {
    const RefreshCase cases[] = {
        {"same page, no refresh", u"http://operator.test/sms", u"http://operator.test/sms", false,
         false},
        {"same page, refresh", u"http://operator.test/sms", u"http://operator.test/sms", true,
         true},
        {"letter case differs", u"http://operator.test/SMS", u"http://operator.test/sms", false,
         true},
        {"other page", u"about:blank", u"http://operator.test/sms", false, true},
    };
    for (const RefreshCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row gets its own script so that its call counts start at zero. The driver is
        // declared after the factory guard, so it is built from this script and destroyed before
        // the previous factory returns.
        script = std::make_shared<BrowserScript>();
        script->clock = &clock;
        ScriptedBrowserFactory scoped(script);
        script->showInitially(c.shown);
        WebFormDriver d;
        // The clock is shared by all rows, and its record of sleeps would otherwise carry over.
        clock.sleeps.clear();
        EXPECT_EQ(d.navigate(c.url, c.refreshAfterSend), S_OK);
        EXPECT_EQ(script->count(BrowserOp::Load), c.loads ? 1 : 0);
        // The check before loading is always one read. A load adds one poll read, as these pages
        // switch at once, and only a load is followed by the pause.
        EXPECT_EQ(script->count(BrowserOp::Location), c.loads ? 2 : 1);
        EXPECT_EQ(clock.sleeps.size(), c.loads ? 1u : 0u);
        // The body wait and the taking of document and collection happen either way.
        EXPECT_EQ(script->count(BrowserOp::OuterHtml), 1);
        EXPECT_TRUE(d.document);
        EXPECT_TRUE(d.allElements);
    }
}

TEST_F(DriverTest, RedirectedPageEndsTheLocationPollAtItsLimitAndGoesOn) {
    Page& page = script->page(kFormUrl);
    page.address = u"http://operator.test/sms?session=1";
    WebFormDriver& d = startDriver();
    const size_t mark = script->calls.size();
    DWORD took = timed([&] { EXPECT_EQ(d.navigate(kFormUrl, false), S_OK); });
    EXPECT_GE(took, 10000u + 1000u);
    EXPECT_LT(took, 10000u + 1000u + 20u);
    EXPECT_EQ(clock.sleeps, std::vector<DWORD>{1000});
    EXPECT_GT(countSince(mark, BrowserOp::Location), 9000);
    EXPECT_TRUE(d.allElements);
}

TEST_F(DriverTest, UnreadableLocationFailsBeforeAnyLoad) {
    struct {
        const char* label;
        bool refresh;
        bool emptyText;
    } cases[] = {{"read fails", false, false},
                 {"read fails, refresh", true, false},
                 {"no text", false, true},
                 {"no text, refresh", true, true}};
    WebFormDriver& d = startDriver();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        script->clearFailures();
        script->page(u"about:blank").address = c.emptyText ? u"" : u"about:blank";
        if (!c.emptyText) script->fail(BrowserOp::Location, E_ACCESSDENIED);
        d.lastResult = S_OK;
        EXPECT_EQ(d.navigate(kFormUrl, c.refresh), E_FAIL);
        EXPECT_EQ(d.lastResult, E_FAIL);
        EXPECT_EQ(script->count(BrowserOp::Load), 0);
        EXPECT_FALSE(d.document);
        EXPECT_FALSE(d.allElements);
    }
}

TEST_F(DriverTest, LocationReadFailingDuringThePollOnlyDelaysIt) {
    script->page(kFormUrl);
    script->fail(BrowserOp::Location, E_ACCESSDENIED, 3, 1);  // the first read still works
    WebFormDriver& d = startDriver();
    DWORD took = timed([&] { EXPECT_EQ(d.navigate(kFormUrl, false), S_OK); });
    EXPECT_LT(took, 1100u);
    EXPECT_EQ(script->count(BrowserOp::Location), 1 + 4);
}

TEST_F(DriverTest, NavigateFailuresLeaveTheirCodeAndEmptyFields) {
    const HRESULT lost = static_cast<HRESULT>(0x800C0005);  // resource not found
    WebFormDriver& d = startDriver();
    script->page(kFormUrl);

    script->fail(BrowserOp::Load, lost, 1);
    EXPECT_EQ(d.navigate(kFormUrl, false), lost);
    EXPECT_EQ(d.lastResult, lost);
    EXPECT_TRUE(clock.sleeps.empty()) << "no pause after a failed load";
    EXPECT_EQ(script->count(BrowserOp::Location), 1);

    // The body never shows: the wait's own E_FAIL.
    script->page(kFormUrl).hasBody = false;
    EXPECT_EQ(d.navigate(kFormUrl, false), E_FAIL);
    EXPECT_FALSE(d.allElements);
    script->page(kFormUrl).hasBody = true;

    // The page's document refused as a document (the body wait's own look converted it
    // still): that conversion's code, and no document is held.
    script->fail(BrowserOp::Convert, E_NOINTERFACE, 1, 1);
    EXPECT_EQ(d.navigate(kFormUrl, true), E_NOINTERFACE);
    EXPECT_EQ(d.lastResult, E_NOINTERFACE);
    EXPECT_FALSE(d.document);
    EXPECT_FALSE(d.allElements);

    // The collection refused: the document stays held.
    script->fail(BrowserOp::AllElements, lost, 1);
    EXPECT_EQ(d.navigate(kFormUrl, true), lost);
    EXPECT_EQ(d.lastResult, lost);
    EXPECT_TRUE(d.document);
    EXPECT_FALSE(d.allElements);

    // Held objects are released at the start of the next navigate, even if it fails.
    EXPECT_EQ(d.navigate(kFormUrl, true), S_OK);
    EXPECT_EQ(script->liveHandles(), 2);
    script->fail(BrowserOp::Location, E_FAIL, 1);
    EXPECT_EQ(d.navigate(kFormUrl, true), E_FAIL);
    EXPECT_EQ(script->liveHandles(), 0);
}

// ---- waitForSuccess ----

TEST_F(DriverTest, SuccessTextInOtherCaseFailsAfterAboutFiveSeconds) {
    Page& page = script->page(kFormUrl);
    page.body.children = {element(u"p").withText(u"MESSAGE SENT")};
    script->showInitially(kFormUrl);
    WebFormDriver& d = startDriver();
    DWORD took = timed([&] { EXPECT_EQ(d.waitForSuccess(u"Message sent"), E_FAIL); });
    EXPECT_GE(took, 5000u);
    EXPECT_LT(took, 5020u);
    EXPECT_GT(script->count(BrowserOp::OuterHtml), 100) << "repeated single looks";
}

TEST_F(DriverTest, SuccessWhenTheTextShowsOrIsEmpty) {
    Page& page = script->page(kFormUrl);
    page.body.children = {element(u"p").withText(u"Message sent")};
    script->showInitially(kFormUrl);
    WebFormDriver& d = startDriver();
    EXPECT_EQ(d.waitForSuccess(u"Message sent"), S_OK);
    const size_t mark = script->calls.size();
    EXPECT_EQ(d.waitForSuccess(u""), S_OK);
    EXPECT_EQ(countSince(mark, BrowserOp::OuterHtml), 1) << "only the body wait looks";

    page.hasBody = false;
    d.lastResult = S_OK;
    EXPECT_EQ(d.waitForSuccess(u""), E_FAIL);
    EXPECT_EQ(d.lastResult, E_FAIL);
}

// The 5000 ms are compared between calls only: a loading result page may keep one call
// waiting its full 10 s.
TEST_F(DriverTest, SuccessWaitCanRunPastFiveSecondsWhileThePageLoads) {
    Page& result = script->page(u"http://operator.test/result");
    // The body wait passes at once on the lower-case end tag. The look for the text then runs its
    // own 10000 ms, because the page never completes. Only afterwards are the 5000 ms compared, so
    // no second look starts and the total stays below 10020 ms.
    result.ready = Readiness::neverReady();
    result.bodyEnd = BodyEnd::Lower;
    result.body.children = {element(u"p").withText(u"Try again")};
    WebFormDriver& d = startDriver();
    d.browser->load(u"http://operator.test/result");
    DWORD took = timed([&] { EXPECT_EQ(d.waitForSuccess(u"Message sent"), E_FAIL); });
    EXPECT_GE(took, 10000u);
    EXPECT_LT(took, 10020u);
}

}  // namespace
