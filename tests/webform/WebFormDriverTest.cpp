// SPDX-License-Identifier: GPL-2.0-or-later
// The form element operations: locating the send button, filling fields, finding and
// copying the code picture, pressing the button.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/webform/DriverFixture.h"

namespace {

const WCHAR kFormUrl[] = u"http://operator.test/sms";
const WCHAR kResultUrl[] = u"http://operator.test/sent";

class FormTest : public DriverTest {
protected:
    Page& form() { return script->page(kFormUrl); }

    // Which element openForm took as its button: its id, read back through a click.
    std::optional<WString> buttonId(WebFormDriver& d) {
        // An empty result means that no button is held or that the click failed, so comparing with
        // an expected id fails in both cases.
        if (!d.button) return std::nullopt;
        // The log covers the whole test. Starting at its present end keeps an earlier click from
        // being taken for this one.
        const size_t mark = script->calls.size();
        // The click is a real one to the script: it adds to the Click count, and a submit with a
        // target address changes the current page. Use this helper only where that doesn't disturb
        // later checks.
        if (FAILED(d.clickButton())) return std::nullopt;
        for (size_t i = mark; i < script->calls.size(); ++i)
            if (script->calls[i].op == BrowserOp::Click) return script->calls[i].arg;
        return std::nullopt;
    }
};

struct ButtonCase {
    const char* label;
    std::vector<Node> page;
    const WCHAR* buttonName;
    const WCHAR* buttonText;
    // The id is compared with the one the click reports. It tells apart elements that share a
    // name, which the name alone could not.
    const WCHAR* expectedId;  // null: openForm fails with E_FAIL
};

TEST_F(FormTest, ButtonByNameFollowsTheRulesForOneSeveralAndNoName) {
    const ButtonCase cases[] = {
        {"one element bears the name, whatever its kind",
         {element(u"div").withId(u"send"), input(u"x", u"Send").withId(u"other")},
         u"send",
         u"no such text",
         u"send"},
        {"several: first input whose value contains the text; others skipped",
         {textArea(u"go").withId(u"ta"), element(u"div").withId(u"go"),
          input(u"go", u"Cancel").withId(u"c"), submit(u"go", u"Send now").withId(u"s1"),
          submit(u"go", u"Send").withId(u"s2")},
         u"go",
         u"Send",
         u"s1"},
        {"several: a valueless input matches only an empty text",
         {input(u"go").withoutValue().withId(u"bare"), submit(u"go", u"Send").withId(u"s")},
         u"go",
         u"Send",
         u"s"},
        {"several, empty text: the first input, valueless or not",
         {element(u"div").withId(u"go"), input(u"go").withoutValue().withId(u"bare"),
          submit(u"go", u"Send").withId(u"s")},
         u"go",
         u"",
         u"bare"},
        {"several, text in other case: none",
         {submit(u"go", u"SEND").withId(u"a"), submit(u"go", u"Send!").withId(u"b")},
         u"go",
         u"send",
         nullptr},
        {"no name: first input of the page containing the text",
         {input(u"phone", u"").withId(u"p"), checkBox(u"t").withId(u"cb"),
          submit(u"", u"Send SMS").withId(u"s")},
         u"",
         u"Send",
         u"s"},
        {"no name, no text: the first input of any type",
         {element(u"p").withText(u"Welcome"), checkBox(u"t").withId(u"cb"),
          submit(u"", u"Send").withId(u"s")},
         u"",
         u"",
         u"cb"},
        {"no name, no input has the text",
         {input(u"phone", u"").withId(u"p")},
         u"",
         u"Send",
         nullptr},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.label);
        form().body.children = c.page;
        WebFormDriver& d = startDriver();
        const HRESULT hr = d.openForm(kFormUrl, c.buttonName, c.buttonText, 1, false);
        EXPECT_EQ(d.lastResult, hr);
        if (c.expectedId) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(buttonId(d), WString(c.expectedId));
            EXPECT_EQ(script->liveHandles(), 3);
        } else {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_FALSE(d.button);
            EXPECT_EQ(script->liveHandles(), 2) << "lookup results released";
        }
        driver.reset();
        EXPECT_EQ(script->liveHandles(), 0);
    }
}

TEST_F(FormTest, NameInTheMarkupButOnNoElementIsRetriedForTenSeconds) {
    form().body.children = {element(u"p").withText(u"Press send"), submit(u"go", u"Go")};
    WebFormDriver& d = startDriver();
    EXPECT_EQ(d.navigate(kFormUrl, false), S_OK);
    clock.sleeps.clear();
    const size_t mark = script->calls.size();
    DWORD took = timed([&] { EXPECT_EQ(d.openForm(kFormUrl, u"send", u"", 1, false), E_FAIL); });
    EXPECT_EQ(d.lastResult, E_FAIL);
    EXPECT_GE(took, 10000u);
    EXPECT_LT(took, 10030u);
    EXPECT_GT(countSince(mark, BrowserOp::ItemByName), 1000);
    EXPECT_TRUE(clock.sleeps.empty()) << "no load, no pause, lookups back to back";
    EXPECT_FALSE(d.button);
}

TEST_F(FormTest, ButtonAddedByAScriptIsFoundByTheRetry) {
    form().body.children = {element(u"p").withText(u"send")};
    WebFormDriver& d = startDriver();
    ASSERT_EQ(d.navigate(kFormUrl, false), S_OK);
    // The lookup fails for a while, as the collection would before a script adds the button.
    const HRESULT pending = static_cast<HRESULT>(0x8000000A);
    script->fail(BrowserOp::ItemByName, pending, 50);
    form().body.children.push_back(submit(u"send", u"Send").withId(u"late"));
    EXPECT_EQ(d.openForm(kFormUrl, u"send", u"", 1, false), S_OK);
    EXPECT_EQ(script->count(BrowserOp::ItemByName), 51);
    EXPECT_EQ(buttonId(d), WString(u"late"));
}

TEST_F(FormTest, ButtonNameAbsentFromACompletePageFailsAtOnce) {
    form().body.children = {submit(u"go", u"Go")};
    WebFormDriver& d = startDriver();
    DWORD took = timed([&] { EXPECT_EQ(d.openForm(kFormUrl, u"send", u"", 1, false), E_FAIL); });
    EXPECT_LT(took, 1100u);
    EXPECT_EQ(script->count(BrowserOp::ItemByName), 0);
    // Without a name the wait is for the button's text.
    EXPECT_EQ(d.openForm(kFormUrl, u"", u"Send", 1, false), E_FAIL);
    EXPECT_EQ(script->count(BrowserOp::Tags), 0);
}

TEST_F(FormTest, TheListWalkFailsOnAnEntryItCannotTakeAndSkipsOneThatIsNoElement) {
    form().body.children = {submit(u"go", u"Send").withId(u"s1"),
                            submit(u"go", u"Send").withId(u"s2")};
    WebFormDriver& d = startDriver();
    size_t mark = script->calls.size();
    ASSERT_EQ(d.openForm(kFormUrl, u"go", u"Send", 1, true), S_OK);
    ASSERT_EQ(buttonId(d), WString(u"s1"));
    // The last conversion made the first entry the button: the same run with that one
    // refused takes the next entry.
    const int before = countSince(mark, BrowserOp::Convert) - 1;
    script->fail(BrowserOp::Convert, E_NOINTERFACE, 1, before);
    EXPECT_EQ(d.openForm(kFormUrl, u"go", u"Send", 1, true), S_OK);
    EXPECT_EQ(buttonId(d), WString(u"s2"));

    script->fail(BrowserOp::ItemAt, E_ACCESSDENIED, 1);
    EXPECT_EQ(d.openForm(kFormUrl, u"go", u"Send", 1, true), E_FAIL);
    EXPECT_EQ(d.lastResult, E_FAIL);
    EXPECT_FALSE(d.button);
}

TEST_F(FormTest, ImageButtonIsTheFirstImageWhoseAddressContainsTheName) {
    form().body.children = {image(u"http://operator.test/logo.gif").withId(u"logo"),
                            image(u"http://operator.test/code.php").withId(u"code"),
                            image(u"http://operator.test/img/send.gif").withId(u"send1"),
                            image(u"http://operator.test/img/send2.gif").withId(u"send2")};
    WebFormDriver& d = startDriver();
    EXPECT_EQ(d.openForm(kFormUrl, u"send", u"", 2, false), S_OK);
    EXPECT_EQ(buttonId(d), WString(u"send1"));
    EXPECT_EQ(script->liveHandles(), 3) << "the image reference from the search is released";

    // The name is in the markup but no image address has it: the search is retried for
    // 10000 ms, then its own code.
    form().body.children.resize(2);
    form().body.children.push_back(element(u"p").withText(u"send"));
    DWORD took = timed([&] { EXPECT_EQ(d.openForm(kFormUrl, u"send", u"", 2, true), E_FAIL); });
    EXPECT_EQ(d.lastResult, E_FAIL);
    EXPECT_FALSE(d.button);
    EXPECT_GE(took, 10000u + 1000u);  // the load's pause, then the search

    // A search that keeps failing gives its own code.
    script->fail(BrowserOp::Images, E_ACCESSDENIED);
    EXPECT_EQ(d.openForm(kFormUrl, u"send", u"", 2, false), E_ACCESSDENIED);
    EXPECT_EQ(d.lastResult, E_ACCESSDENIED);
}

TEST_F(FormTest, OtherButtonTypesLoadThePageAndFail) {
    form().body.children = {submit(u"send", u"Send")};
    WebFormDriver& d = startDriver();
    for (int type : {0, 3, 7, -1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(d.openForm(kFormUrl, u"send", u"Send", type, true), E_FAIL);
        EXPECT_EQ(d.lastResult, E_FAIL);
        EXPECT_FALSE(d.button);
        EXPECT_TRUE(d.document);
        EXPECT_TRUE(d.allElements);
    }
    EXPECT_EQ(script->count(BrowserOp::Load), 4);
    EXPECT_EQ(script->count(BrowserOp::ItemByName), 0);
    EXPECT_EQ(script->count(BrowserOp::Images), 0);
}

TEST_F(FormTest, OpenFormDropsTheOldButtonAndPassesFailuresThrough) {
    form().body.children = {submit(u"send", u"Send")};
    WebFormDriver& d = startDriver();
    ASSERT_EQ(d.openForm(kFormUrl, u"send", u"", 1, false), S_OK);
    ASSERT_TRUE(d.button);

    const HRESULT lost = static_cast<HRESULT>(0x800C0005);
    script->fail(BrowserOp::Load, lost, 1);
    EXPECT_EQ(d.openForm(kFormUrl, u"send", u"", 1, true), lost);
    EXPECT_EQ(d.lastResult, lost);
    EXPECT_FALSE(d.button);
    EXPECT_EQ(script->liveHandles(), 0);
}

TEST_F(FormTest, ClickButtonNeedsALocatedButtonAndLeavesLastResult) {
    form().body.children = {submit(u"send", u"Send", kResultUrl).withId(u"b")};
    WebFormDriver& d = startDriver();
    EXPECT_EQ(d.clickButton(), E_FAIL);
    EXPECT_EQ(d.openForm(kFormUrl, u"send", u"", 0, false), E_FAIL);
    EXPECT_EQ(d.clickButton(), E_FAIL);
    EXPECT_EQ(script->count(BrowserOp::Click), 0);

    ASSERT_EQ(d.openForm(kFormUrl, u"send", u"", 1, false), S_OK);
    d.lastResult = S_FALSE;
    EXPECT_EQ(d.clickButton(), S_OK);
    EXPECT_EQ(script->currentUrl, kResultUrl);
    script->fail(BrowserOp::Click, E_ACCESSDENIED, 1);
    EXPECT_EQ(d.clickButton(), E_ACCESSDENIED);
    EXPECT_EQ(d.lastResult, S_FALSE);
}

// ---- setField ----

struct FieldCase {
    const char* label;
    const WCHAR* name;
    const WCHAR* value;
    // setField returns this and also stores it in lastResult.
    HRESULT expected;
    const WCHAR* fieldValue;      // what the named element holds afterwards (null: skip)
    std::optional<bool> checked;  // the check box's mark afterwards
    int writes;                   // value and check-mark writes made
};

TEST_F(FormTest, SetFieldWritesInputsTextAreasAndListsOnly) {
    const FieldCase cases[] = {
        {"check box, 1: value and mark set", u"translit", u"1", S_OK, u"1", true, 2},
        {"check box, 0: value and mark cleared", u"translit", u"0", S_OK, u"0", false, 2},
        {"check box, other text: only the value", u"translit", u"yes", S_OK, u"yes", false, 1},
        {"text field", u"phone", u"5551234", S_OK, u"5551234", std::nullopt, 1},
        {"text area, 1: only the value", u"msg", u"1", S_OK, u"1", std::nullopt, 1},
        {"selection list", u"code", u"902", S_OK, u"902", std::nullopt, 1},
        {"radio group: a list, nothing written", u"kind", u"a", E_NOINTERFACE, nullptr,
         std::nullopt, 0},
        {"not a form field", u"note", u"x", E_NOINTERFACE, u"", std::nullopt, 0},
        {"no such name", u"missing", u"x", E_FAIL, nullptr, std::nullopt, 0},
        {"field name in other case", u"Phone", u"x", E_FAIL, nullptr, std::nullopt, 0},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.label);
        form().body.children = {checkBox(u"translit"),
                                input(u"phone"),
                                textArea(u"msg"),
                                selectList(u"code", {u"901", u"902"}),
                                input(u"kind", u"a", u"radio").withId(u"k1"),
                                input(u"kind", u"b", u"radio").withId(u"k2"),
                                element(u"div").withId(u"note")};
        WebFormDriver& d = startDriver();
        ASSERT_EQ(d.navigate(kFormUrl, true), S_OK);
        const size_t mark = script->calls.size();
        EXPECT_EQ(d.setField(c.name, c.value), c.expected);
        EXPECT_EQ(d.lastResult, c.expected);
        const int writes = countSince(mark, BrowserOp::SetInputValue) +
                           countSince(mark, BrowserOp::SetInputChecked) +
                           countSince(mark, BrowserOp::SetTextAreaValue) +
                           countSince(mark, BrowserOp::SetSelectValue);
        EXPECT_EQ(writes, c.writes);
        if (c.fieldValue) {
            EXPECT_EQ(form().find(c.name)->value, WString(c.fieldValue));
        }
        if (c.checked) {
            EXPECT_EQ(form().find(u"translit")->checked, *c.checked);
        }
        EXPECT_EQ(form().find(u"k1")->value, u"a");
        EXPECT_EQ(form().find(u"k2")->value, u"b");
        EXPECT_EQ(script->liveHandles(), 2) << "lookup and conversions released";
        driver.reset();
    }
}

TEST_F(FormTest, CheckMarkIsLeftAloneByOtherTexts) {
    form().body.children = {checkBox(u"translit", true)};
    WebFormDriver& d = startDriver();
    ASSERT_EQ(d.navigate(kFormUrl, false), S_OK);
    EXPECT_EQ(d.setField(u"translit", u"10"), S_OK);
    EXPECT_TRUE(form().find(u"translit")->checked);
    EXPECT_EQ(d.setField(u"translit", u"0"), S_OK);
    EXPECT_FALSE(form().find(u"translit")->checked);
}

TEST_F(FormTest, SetFieldWithoutElementsFailsAndTouchesNothing) {
    WebFormDriver& d = startDriver();
    // The position is taken after construction, so that only setField's own calls could lengthen
    // the log. It must fail before it asks the browser for anything.
    const size_t mark = script->calls.size();
    EXPECT_EQ(d.setField(u"phone", u"1"), E_FAIL);
    EXPECT_EQ(d.lastResult, E_FAIL);
    EXPECT_EQ(script->calls.size(), mark);
}

// ---- findImage and copyPicture ----

TEST_F(FormTest, FindImageTakesTheFirstMatchCaseSensitively) {
    form().body.children = {image(u"http://operator.test/logo.gif").withId(u"logo"),
                            image(u"http://operator.test/Code.php?1").withId(u"c1"),
                            image(u"http://operator.test/code.php?2").withId(u"c2"),
                            image(u"http://operator.test/code.php?3").withId(u"c3")};
    WebFormDriver& d = startDriver();
    ASSERT_EQ(d.navigate(kFormUrl, false), S_OK);
    struct {
        const WCHAR* part;
        HRESULT expected;
        const WCHAR* src;
    } cases[] = {{u"code.php", S_OK, u"http://operator.test/code.php?2"},
                 {u"Code", S_OK, u"http://operator.test/Code.php?1"},
                 {u"", S_OK, u"http://operator.test/logo.gif"},
                 {u"CODE", E_FAIL, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(narrowText(c.part));
        BrowserRef img = std::make_shared<BrowserObject>();  // replaced either way
        EXPECT_EQ(d.findImage(c.part, img), c.expected);
        EXPECT_EQ(d.lastResult, c.expected);
        if (c.src) {
            ASSERT_TRUE(img);
            WString src;
            ASSERT_EQ(d.browser->imageSource(img, src), S_OK);
            EXPECT_EQ(src, c.src);
            EXPECT_EQ(script->liveHandles(), 3) << "only the image outlives the search";
        } else {
            EXPECT_FALSE(img);
            EXPECT_EQ(script->liveHandles(), 2);
        }
    }
}

TEST_F(FormTest, FindImageFailures) {
    form().body.children = {image(u"http://operator.test/code.php")};
    WebFormDriver& d = startDriver();
    BrowserRef img;
    EXPECT_EQ(d.findImage(u"code", img), E_FAIL) << "no document yet";
    ASSERT_EQ(d.navigate(kFormUrl, false), S_OK);

    script->fail(BrowserOp::Images, E_ACCESSDENIED, 1);
    EXPECT_EQ(d.findImage(u"code", img), E_ACCESSDENIED);
    script->fail(BrowserOp::ItemAt, E_ACCESSDENIED, 1);
    EXPECT_EQ(d.findImage(u"code", img), E_FAIL);
    script->fail(BrowserOp::Length, E_ACCESSDENIED, 1);
    EXPECT_EQ(d.findImage(u"code", img), E_FAIL) << "an unreadable length counts as none";
    script->fail(BrowserOp::Convert, E_NOINTERFACE, 1);
    EXPECT_EQ(d.findImage(u"code", img), E_NOINTERFACE);
    EXPECT_EQ(d.lastResult, E_NOINTERFACE);
    EXPECT_FALSE(img);
    EXPECT_EQ(script->liveHandles(), 2);
}

TEST_F(FormTest, CopyPictureWaitsForCompletionThenCopiesToTheClipboard) {
    const std::vector<uint32_t> pixels = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000,
                                          0xFF00FF00, 0xFF0000FF, 0xFF123456};
    form().body.children = {image(u"http://operator.test/logo.gif"),
                            image(u"http://operator.test/code.php")
                                .withPicture(3, 2, pixels)
                                .withComplete(Readiness::afterCount(4))};
    WebFormDriver& d = startDriver();
    ASSERT_EQ(d.navigate(kFormUrl, false), S_OK);
    EXPECT_EQ(d.copyPicture(u"code.php"), S_OK);
    EXPECT_EQ(script->count(BrowserOp::ImageComplete), 5);
    EXPECT_EQ(script->count(BrowserOp::CopyImage), 1);
    EXPECT_EQ(script->liveHandles(), 2);

    ASSERT_TRUE(OpenClipboard(nullptr));
    HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    CloseClipboard();
    int width = 0, height = 0;
    const uint32_t* got = nullptr;
    ASSERT_TRUE(win32::bitmapPixels(bitmap, &width, &height, &got));
    ASSERT_EQ(width, 3);
    ASSERT_EQ(height, 2);
    EXPECT_EQ(std::vector<uint32_t>(got, got + 6), pixels);
}

TEST_F(FormTest, PictureThatNeverCompletesIsCopiedAfterTenSeconds) {
    form().body.children = {
        image(u"http://operator.test/code.php").withComplete(Readiness::neverReady())};
    WebFormDriver& d = startDriver();
    ASSERT_EQ(d.navigate(kFormUrl, false), S_OK);
    const size_t mark = script->calls.size();
    DWORD took = timed([&] { EXPECT_EQ(d.copyPicture(u"code"), S_OK); });
    EXPECT_EQ(d.lastResult, S_OK);
    EXPECT_GE(took, 10000u);
    EXPECT_LT(took, 10020u);
    EXPECT_EQ(countSince(mark, BrowserOp::CopyImage), 1);
    EXPECT_TRUE(clock.sleeps.size() == 1) << "only navigate's pause";
    EXPECT_EQ(script->liveHandles(), 2);
}

TEST_F(FormTest, CopyPictureFailuresCopyNothing) {
    form().body.children = {image(u"http://operator.test/code.php")};
    WebFormDriver& d = startDriver();
    ASSERT_EQ(d.navigate(kFormUrl, false), S_OK);

    EXPECT_EQ(d.copyPicture(u"captcha"), E_FAIL);
    // The picture found, but it takes no copy command: that conversion's code.
    script->fail(BrowserOp::Convert, E_NOINTERFACE, 1, 1);
    EXPECT_EQ(d.copyPicture(u"code"), E_NOINTERFACE);
    EXPECT_EQ(d.lastResult, E_NOINTERFACE);
    EXPECT_EQ(script->count(BrowserOp::CopyImage), 0);
    EXPECT_EQ(script->liveHandles(), 2);

    // The copy's own outcome is not looked at.
    script->fail(BrowserOp::CopyImage, E_ACCESSDENIED, 1);
    EXPECT_EQ(d.copyPicture(u"code"), S_OK);

    // An unreadable complete flag counts as not complete: the poll goes on.
    const size_t mark = script->calls.size();
    script->fail(BrowserOp::ImageComplete, E_ACCESSDENIED, 3);
    EXPECT_EQ(d.copyPicture(u"code"), S_OK);
    EXPECT_EQ(countSince(mark, BrowserOp::ImageComplete), 4);
}

// ---- One message, as the send window and the send procedure drive it ----

TEST_F(FormTest, FormIsOpenedFilledSentAndTheResultPageRead) {
    form().ready = Readiness::afterTime(800);
    form().body.children = {input(u"phone"), textArea(u"msg"), checkBox(u"translit"),
                            image(u"http://operator.test/code.php"),
                            submit(u"send", u"Send", kResultUrl).withId(u"b")};
    Page& result = script->page(kResultUrl);
    result.ready = Readiness::afterTime(2500);
    result.body.children = {element(u"p").withText(u"Message sent")};

    WebFormDriver& d = startDriver();
    ASSERT_EQ(d.openForm(kFormUrl, u"send", u"Send", 1, false), S_OK);
    ASSERT_EQ(d.copyPicture(u"code.php"), S_OK);
    d.setField(u"phone", u"5551234");
    d.setField(u"msg", u"Hello");
    d.setField(u"translit", u"1");
    ASSERT_EQ(d.clickButton(), S_OK);
    Sleep(3000);
    const BrowserRef formElements = d.allElements;
    EXPECT_EQ(d.waitForSuccess(u"Message sent"), S_OK);

    EXPECT_EQ(form().find(u"phone")->value, u"5551234");
    EXPECT_EQ(form().find(u"msg")->value, u"Hello");
    EXPECT_TRUE(form().find(u"translit")->checked);
    // The document is the result page; the collection still the form's.
    EXPECT_EQ(d.allElements, formElements);
    BrowserRef body;
    WString markup;
    ASSERT_EQ(d.browser->body(d.document, body), S_OK);
    ASSERT_EQ(d.browser->outerHtml(body, markup), S_OK);
    EXPECT_NE(markup.find(u"Message sent"), WString::npos);
}

}  // namespace
