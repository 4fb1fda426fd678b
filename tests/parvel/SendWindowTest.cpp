// SPDX-License-Identifier: GPL-2.0-or-later
// The send window driven as the user drives it: opening and closing, choosing an operator,
// the character counter, the saved recipients' commands, and Send.
#include <gtest/gtest.h>

#include <string>

#include "parvel/SendWindow.h"
#include "parvel/webform/WebFormDriver.h"
#include "tests/parvel/PluginFixture.h"
#include "tests/parvel/TestOperator.h"

namespace {

using parvel::recipients;

// The sections fill the operator list in this order. The first has every part; the second has no
// picture and a limit of 0. The third names no button, which makes opening its form fail. The
// fourth names a picture that the page does not have, and sets no limit, for which 100 is taken.
const char* const kOperatorsIni =
    "[test]\nname=Test Operator\nurl=http://operator.test/form\nbuttonName=go\nbuttonType=1\n"
    "picName=code.php\ncodeFieldName=prefix\ncombineFormula=8$\nphoneFieldName=phone\n"
    "textFieldName=msg\nmaxChars=10\ntranslitFieldName=translit\nboxEnablesTranslit=1\n"
    "picCodeFieldName=pic\nsuccessStr=Accepted\n"
    "[nopic]\nname=No Picture\nurl=http://operator.test/form\nbuttonName=go\nbuttonType=1\n"
    "maxChars=0\n"
    "[broken]\nname=Broken\nurl=http://operator.test/form\nmaxChars=5\n"
    "[badpic]\nname=Bad Picture\nurl=http://operator.test/form\nbuttonName=go\nbuttonType=1\n"
    "picName=nothere.gif\n";

constexpr uint32_t kRed = 0xFFFF0000;
// Positions in the operator list. They must follow the order of the sections above.
constexpr int kTestOperatorIndex = 0, kNoPictureIndex = 1, kBrokenIndex = 2, kBadPictureIndex = 3;

// Drives the loaded plugin through the window's own controls. The host, the scripted browser and
// the captured message boxes are the three places where a test sees the effects.
class SendWindowTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        scriptTestForm(*script);
        // The form's picture becomes four red pixels, so one pixel read from the window tells
        // whether the picture arrived.
        Node* picture = script->page(kTestFormUrl).find(u"picture");
        ASSERT_NE(picture, nullptr);
        *picture = picture->withPicture(2, 2, {kRed, kRed, kRed, kRed});
    }

    // The operator file is written before the plugin loads, so that the plugin finds it. Host
    // settings that a test needs are set before this call for the same reason.
    void loadWith(const char* ini = kOperatorsIni) {
        writeIni(ini);
        load();
    }
    // Opens the window through the plugin's service, as the host does. The result is 0 when the
    // window is open and 1 when the browser could not start.
    int open() { return static_cast<int>(host.callOwnService("Parvel/SendSMS")); }
    // Picks as a user does, so the window is told and loads the form. CB_SETCURSEL, used in some
    // tests below, moves the selection without any notice and loads nothing.
    void pickOperator(int index) { win32::userPickItem(control(IDC_OPERATOR), index); }
    void pickName(int index) { win32::userPickItem(control(IDC_NAME), index); }
    void type(int id, const std::u16string& text) { win32::userSetText(control(id), text); }
    void click(int id) { win32::userClick(control(id)); }
    int loads() const { return script->count(BrowserOp::Load); }
    uint32_t shownPixel() const {
        // Without a usable surface the result is 0, which equals neither test colour. The test
        // pictures have a single colour, so the first pixel speaks for the whole.
        int w = 0, h = 0;
        const uint32_t* pixels = nullptr;
        if (!win32::surfacePixels(control(IDC_PICTURE), &w, &h, &pixels) || !pixels || w < 1 ||
            h < 1)
            return 0;
        return pixels[0];
    }
    std::string lastBox() const {
        return frontEnd.boxes.empty() ? std::string() : frontEnd.boxes.back().text;
    }
    // Reads the list in its own sorted order, which need not be the order of the book.
    std::vector<std::u16string> names() const {
        std::vector<std::u16string> out;
        for (int i = 0; i < win32::itemCount(control(IDC_NAME)); ++i)
            out.push_back(win32::itemText(control(IDC_NAME), i));
        return out;
    }
};

// ---- Opening and closing ----

TEST_F(SendWindowTest, OpeningShowsAClearedWindowWithAHiddenBrowser) {
    loadWith();
    EXPECT_EQ(open(), 0);
    EXPECT_TRUE(visible(window()));
    // Send stays hidden until an operator's form, and its picture if it has one, have been loaded.
    EXPECT_FALSE(visible(control(IDC_SEND)));
    EXPECT_EQ(win32::selection(control(IDC_OPERATOR)), -1);
    EXPECT_EQ(win32::selection(control(IDC_NAME)), -1);
    EXPECT_FALSE(script->visible);
    EXPECT_TRUE(frontEnd.boxes.empty());
}

TEST_F(SendWindowTest, ShowIEOnShowsTheBrowser) {
    // Any value but zero should count as on, so the test uses 2 and not 1.
    host.setByte("showIE", 2);
    loadWith();
    ASSERT_EQ(open(), 0);
    EXPECT_TRUE(script->visible);
}

TEST_F(SendWindowTest, BrowserThatCannotStartIsReportedAndTriedAgainNextTime) {
    loadWith();
    // Fails the start once only, so the second opening can succeed.
    script->fail(BrowserOp::Start, E_FAIL, 1);
    EXPECT_EQ(open(), 1);
    EXPECT_FALSE(visible(window()));
    // No half-made driver may stay behind: an existing driver counts as an open window, and the
    // next call would then only show it without a working browser.
    EXPECT_EQ(parvel::state.driver, nullptr);
    ASSERT_EQ(frontEnd.boxes.size(), 1u);
    EXPECT_EQ(frontEnd.boxes[0].text, "Error creating IE instance.");
    EXPECT_EQ(frontEnd.boxes[0].caption, "Parvel");
    EXPECT_EQ(frontEnd.boxes[0].owner, window());
    EXPECT_EQ(frontEnd.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));

    EXPECT_EQ(open(), 0);
    EXPECT_TRUE(visible(window()));
    EXPECT_EQ(script->count(BrowserOp::Start), 2);
}

// While the driver exists, opening again clears nothing and starts nothing. The typed code, the
// operator and the loaded picture must all survive, and the form must not load again, since that
// could bring a new picture code.
TEST_F(SendWindowTest, OpeningAnOpenWindowOnlyShowsIt) {
    loadWith();
    ASSERT_EQ(open(), 0);
    pickOperator(kTestOperatorIndex);
    type(IDC_CODE, u"916");
    const int loadsBefore = loads();
    // Hides the window without closing it, so the browser and the driver stay alive.
    ShowWindow(window(), SW_HIDE);
    EXPECT_EQ(open(), 0);
    EXPECT_TRUE(visible(window()));
    EXPECT_EQ(textOf(IDC_CODE), u"916");
    EXPECT_EQ(win32::selection(control(IDC_OPERATOR)), kTestOperatorIndex);
    EXPECT_EQ(script->count(BrowserOp::Start), 1);
    EXPECT_EQ(loads(), loadsBefore);
    EXPECT_EQ(shownPixel(), kRed);
}

TEST_F(SendWindowTest, ClosingEndsTheBrowserAndReopeningStartsAFreshClearedWindow) {
    loadWith();
    ASSERT_EQ(open(), 0);
    pickOperator(kTestOperatorIndex);
    type(IDC_CODE, u"916");
    type(IDC_PHONE, u"1234567");
    type(IDC_MESSAGE, u"Hi");
    type(IDC_PICTURE_CODE, u"AB");
    // Ticks the box, which is unticked at first; whether the tick outlives the closing is checked
    // at the end.
    click(IDC_TRANSLIT);
    ASSERT_EQ(shownPixel(), kRed);

    win32::userClose(window());
    EXPECT_FALSE(visible(window()));
    EXPECT_EQ(script->quits, 1);
    EXPECT_EQ(parvel::state.driver, nullptr);
    // Closing only hides the window and ends the browser. The window itself is kept and used for
    // the next opening.
    EXPECT_TRUE(IsWindow(window()));

    ASSERT_EQ(open(), 0);
    EXPECT_EQ(script->count(BrowserOp::Start), 2);
    for (int id : {IDC_CODE, IDC_PHONE, IDC_MESSAGE, IDC_PICTURE_CODE}) {
        EXPECT_EQ(textOf(id), u"") << id;
    }
    EXPECT_EQ(win32::selection(control(IDC_OPERATOR)), -1);
    // The fresh opening empties the texts and the selections but leaves this box as the user set
    // it.
    EXPECT_EQ(SendMessageA(control(IDC_TRANSLIT), BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(SendWindowTest, ClosingActivatesTheHostWindowAndOnlyAFreshOpeningRestores) {
    // The host's main window, found by its class and title.
    WNDCLASSA hostClass{};
    hostClass.lpfnWndProc = DefWindowProcA;
    hostClass.lpszClassName = "Miranda";
    RegisterClassA(&hostClass);
    HWND hostWindow = CreateWindowExA(0, "Miranda", "Miranda IM", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                                      200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hostWindow, nullptr);
    ShowWindow(hostWindow, SW_SHOW);
    loadWith();

    ASSERT_EQ(open(), 0);
    // A fresh opening takes the foreground from the host's window, which was shown just before.
    EXPECT_EQ(GetForegroundWindow(), window());
    // Opened again while open: shown, but a minimised window stays minimised.
    ShowWindow(window(), SW_MINIMIZE);
    ASSERT_EQ(open(), 0);
    EXPECT_TRUE(IsIconic(window()));

    win32::userClose(window());
    EXPECT_EQ(GetActiveWindow(), hostWindow);

    // A fresh opening restores it and brings it to the front.
    ASSERT_EQ(open(), 0);
    EXPECT_FALSE(IsIconic(window()));
    EXPECT_TRUE(visible(window()));
    EXPECT_EQ(GetForegroundWindow(), window());
    // Removed so that later tests do not find a host window by this class and title.
    DestroyWindow(hostWindow);
}

// The setting is looked at when a browser is made. A change on the options page therefore waits
// until the window has been closed and opened again.
TEST_F(SendWindowTest, AChangedShowIETakesEffectWithTheNextBrowser) {
    loadWith();
    ASSERT_EQ(open(), 0);
    EXPECT_FALSE(script->visible);
    parvel::state.showIE = 1;  // as an apply on the options page leaves it
    ASSERT_EQ(open(), 0);
    EXPECT_FALSE(script->visible) << "a browser that exists keeps its visibility";
    win32::userClose(window());
    ASSERT_EQ(open(), 0);
    EXPECT_TRUE(script->visible);
}

// ---- Choosing an operator ----

TEST_F(SendWindowTest, ChoosingAnOperatorLoadsItsFormShowsThePictureAndSend) {
    loadWith();
    ASSERT_EQ(open(), 0);
    pickOperator(kTestOperatorIndex);
    EXPECT_TRUE(frontEnd.boxes.empty()) << lastBox();
    EXPECT_TRUE(visible(control(IDC_SEND)));
    EXPECT_EQ(shownPixel(), kRed);
    // The counter shows what is left, the limit less the length of the message. With an empty
    // message that is the whole limit of 10.
    EXPECT_EQ(textOf(IDC_COUNTER), u"Chars limit: 10");
    EXPECT_EQ(SendMessageA(control(IDC_MESSAGE), EM_GETLIMITTEXT, 0, 0), 10);
    EXPECT_EQ(script->args(BrowserOp::Load).back(), kTestFormUrl);

    // An operator without a picture needs none to be sent.
    pickOperator(kNoPictureIndex);
    EXPECT_TRUE(visible(control(IDC_SEND)));
}

TEST_F(SendWindowTest, FormAndPictureFailuresKeepSendHiddenAndTheOldPicture) {
    // The counter expects the two characters of "Hi" to be taken off: 5 - 2 = 3 for the operator
    // whose form fails, 100 - 2 = 98 for the one whose picture fails.
    struct Case {
        int index;
        const char* message;
        const char16_t* counter;
        DWORD limit;
    } cases[] = {
        {kBrokenIndex, "Error opening SMS form (possible reason: server is busy).",
         u"Chars limit: 3", 5},
        {kBadPictureIndex, "Error loading code picture (possible reason: server is busy).",
         u"Chars limit: 98", 100},
    };
    loadWith();
    ASSERT_EQ(open(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A good operator comes first in each round, so that Send is visible and the red picture
        // is shown. Otherwise the checks for hiding the one and keeping the other would prove
        // nothing.
        pickOperator(kTestOperatorIndex);
        type(IDC_MESSAGE, u"Hi");
        ASSERT_EQ(shownPixel(), kRed);
        // Dropped so that the one box counted below belongs to the failing operator.
        frontEnd.boxes.clear();
        pickOperator(c.index);
        ASSERT_EQ(frontEnd.boxes.size(), 1u);
        EXPECT_EQ(frontEnd.boxes[0].text, c.message);
        EXPECT_EQ(frontEnd.boxes[0].owner, window());
        EXPECT_EQ(frontEnd.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
        EXPECT_FALSE(visible(control(IDC_SEND)));
        EXPECT_EQ(shownPixel(), kRed);
        // The counter and the limit follow the new operator all the same.
        EXPECT_EQ(textOf(IDC_COUNTER), c.counter);
        EXPECT_EQ(static_cast<DWORD>(SendMessageA(control(IDC_MESSAGE), EM_GETLIMITTEXT, 0, 0)),
                  c.limit);
    }
}

TEST_F(SendWindowTest, APictureCopyThatLeavesNoBitmapShowsNoPicture) {
    loadWith();
    ASSERT_EQ(open(), 0);
    // An operator without a picture shows what the empty picture control looks like, for
    // comparison in the second case.
    pickOperator(kNoPictureIndex);
    const uint32_t blank = shownPixel();
    ASSERT_NE(blank, kRed);
    struct Case {
        const char* label;
        bool clipboardHeld;  // someone else has the clipboard open
        uint32_t shown;
    } cases[] = {
        // The window cannot look: what it showed stays.
        {"clipboard held elsewhere", true, kRed},
        // The copy reported success but left the clipboard empty: the old code is not shown.
        {"clipboard emptied", false, blank},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Takes back the scripted result of the round before; without this the red picture could
        // not load again.
        script->clearFailures();
        pickOperator(kTestOperatorIndex);
        ASSERT_EQ(shownPixel(), kRed);
        // The copy now reports success but puts nothing on the clipboard, so only the clipboard
        // tells the window what happened.
        script->fail(BrowserOp::CopyImage, S_OK);
        // Opened and emptied so that no picture from the earlier choice is left. In the first case
        // it stays open during the choice, and the window's own attempt to open it fails.
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        if (!c.clipboardHeld) CloseClipboard();
        pickOperator(kTestOperatorIndex);
        // Closed only after the choice is done, and before the checks, so that the next round
        // finds the clipboard free.
        if (c.clipboardHeld) CloseClipboard();
        EXPECT_TRUE(frontEnd.boxes.empty()) << lastBox();
        // A picture that cannot be shown is no error here: there is no box, and Send becomes
        // visible all the same.
        EXPECT_TRUE(visible(control(IDC_SEND)));
        EXPECT_EQ(shownPixel(), c.shown);
    }
}

TEST_F(SendWindowTest, TheMessageIsCutAtTheOperatorsLimit) {
    loadWith();
    ASSERT_EQ(open(), 0);
    type(IDC_MESSAGE, u"Hello there, world");  // no operator yet: nothing counts
    EXPECT_EQ(textOf(IDC_COUNTER), u"Chars limit:       ");
    pickOperator(kTestOperatorIndex);
    // The text was there before the operator, so choosing one has to cut it: of "Hello there,
    // world" the first ten characters stay.
    EXPECT_EQ(textOf(IDC_MESSAGE), u"Hello ther");
    EXPECT_EQ(textOf(IDC_COUNTER), u"Chars limit: 0");

    // A text put in the middle of a full message: the end goes, not what was put in.
    SetDlgItemTextW(window(), IDC_MESSAGE, u"01234AB56789");
    // A text set by program is not held back by the edit's own limit. The window cuts it when it
    // hears of the change, keeping the first 10 of 12 characters.
    EXPECT_EQ(textOf(IDC_MESSAGE), u"01234AB567");
    EXPECT_EQ(textOf(IDC_COUNTER), u"Chars limit: 0");

    // A line break counts as two characters.
    SetDlgItemTextW(window(), IDC_MESSAGE, u"a\r\nb");
    // Four characters are counted, "a", CR, LF and "b", which leaves 10 - 4 = 6.
    EXPECT_EQ(textOf(IDC_COUNTER), u"Chars limit: 6");
}

// An edit control takes a limit of zero as its largest possible one, so it would not stop any
// typing. The emptying has to come from the window's answer to each change.
TEST_F(SendWindowTest, WithALimitOfZeroEveryChangeEmptiesTheMessage) {
    loadWith();
    ASSERT_EQ(open(), 0);
    pickOperator(kNoPictureIndex);
    type(IDC_MESSAGE, u"x");
    EXPECT_EQ(textOf(IDC_MESSAGE), u"");
    SetDlgItemTextW(window(), IDC_MESSAGE, u"longer text");
    EXPECT_EQ(textOf(IDC_MESSAGE), u"");
    EXPECT_EQ(textOf(IDC_COUNTER), u"Chars limit: 0");
}

TEST_F(SendWindowTest, ANegativeLimitFromTheFileCountsBelowZeroAndCutsNothing) {
    loadWith(
        "[neg]\nname=Negative\nurl=http://operator.test/form\nbuttonName=go\n"
        "buttonType=1\nmaxChars=-5\n");
    ASSERT_EQ(open(), 0);
    type(IDC_MESSAGE, u"abc");
    pickOperator(0);
    EXPECT_EQ(textOf(IDC_MESSAGE), u"abc");
    // The count is -5 - 3 = -8. Cutting has to leave a negative limit out, for there is no such
    // length to cut to.
    EXPECT_EQ(textOf(IDC_COUNTER), u"Chars limit: -8");
    // The edit takes the limit as a large unsigned one: typing goes on.
    EXPECT_EQ(static_cast<DWORD>(SendMessageA(control(IDC_MESSAGE), EM_GETLIMITTEXT, 0, 0)),
              static_cast<DWORD>(-5));
    win32::userTypeText(control(IDC_MESSAGE), u"de");
    EXPECT_EQ(textOf(IDC_MESSAGE), u"abcde");
    // Two more characters were accepted, so the count goes on down: -5 - 5 = -10.
    EXPECT_EQ(textOf(IDC_COUNTER), u"Chars limit: -10");
}

// ---- Saved recipients ----

TEST_F(SendWindowTest, ChoosingARecipientFillsTheNumbersAndSelectsItsOperatorByPrefix) {
    // The numbers lack the zeros they were typed with, 095 and 0123456, and the operator name is
    // only the beginning of a listed one, in another case.
    host.setString("contact1", "95|123456|Ann|tel");
    host.setString("contact2", "916|1234567|Bob|");
    host.setString("contact3", "916|1234567|Cy|Unknown");
    loadWith(
        "[a]\nname=Telecom North\nurl=http://operator.test/form\nbuttonName=go\n"
        "buttonType=1\n[b]\nname=Tel\nurl=http://operator.test/form\nbuttonName=go\n"
        "buttonType=1\n");
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(names(), (std::vector<std::u16string>{u"Ann", u"Bob", u"Cy"}));

    pickName(0);
    // The stored numbers are filled up with zeros to the width of their fields, three digits and
    // seven: 95 gives "095" and 123456 gives "0123456".
    EXPECT_EQ(textOf(IDC_CODE), u"095");
    EXPECT_EQ(textOf(IDC_PHONE), u"0123456");
    // The stored "tel" is matched as a beginning, without regard to case, and the first match in
    // the list wins. "Telecom North" is therefore taken although "Tel" further down fits in full.
    EXPECT_EQ(win32::selection(control(IDC_OPERATOR)), 0);
    EXPECT_TRUE(visible(control(IDC_SEND)));

    // The same operator again: its form and picture load afresh.
    const int loadsBefore = script->count(BrowserOp::Load);
    // Exactly one more load: choosing the recipient counts as choosing the operator, even if the
    // selection does not change.
    pickName(0);
    EXPECT_EQ(script->count(BrowserOp::Load), loadsBefore + 1);

    // No operator stored, or one not listed: the selection stays.
    pickName(1);
    EXPECT_EQ(textOf(IDC_CODE), u"916");
    EXPECT_EQ(win32::selection(control(IDC_OPERATOR)), 0);
    pickName(2);
    EXPECT_EQ(win32::selection(control(IDC_OPERATOR)), 0);
    EXPECT_EQ(script->count(BrowserOp::Load), loadsBefore + 1);

    // A listed name that the book does not hold: nothing changes.
    SendMessageA(control(IDC_NAME), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Zed"));
    // The sorted list puts "Zed" last, at 3. The code and number still shown are those of "Cy".
    pickName(3);
    EXPECT_EQ(textOf(IDC_CODE), u"916");
    EXPECT_EQ(textOf(IDC_PHONE), u"1234567");
    EXPECT_EQ(script->count(BrowserOp::Load), loadsBefore + 1);
}

TEST_F(SendWindowTest, AnOperatorWhoseNameHoldsTheSeparatorIsFoundAgain) {
    // Add stores "Op|Two" as "Op/Two", which must find it again; "Op" listed first does not
    // begin so, and "Op/Tree" bears a real "/".
    loadWith(
        "[a]\nname=Op\nurl=http://operator.test/form\nbuttonName=go\nbuttonType=1\n"
        "[b]\nname=Op|Two\nurl=http://operator.test/form\nbuttonName=go\nbuttonType=1\n"
        "[c]\nname=Op/Tree\nurl=http://operator.test/form\nbuttonName=go\nbuttonType=1\n");
    ASSERT_EQ(open(), 0);
    // Selected without notice to the window; Add needs only the selection, not a loaded form.
    SendMessageA(control(IDC_OPERATOR), CB_SETCURSEL, 1, 0);
    type(IDC_NAME, u"Ann");
    type(IDC_CODE, u"916");
    click(IDC_ADD);
    ASSERT_STREQ(recipients.operatorNames[0], "Op/Two");
    // The selection is cleared first, so that finding the operator again can only come from the
    // stored name.
    SendMessageA(control(IDC_OPERATOR), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    pickName(0);
    EXPECT_EQ(win32::selection(control(IDC_OPERATOR)), 1);
    EXPECT_TRUE(visible(control(IDC_SEND)));

    // A stored "/" also stands for itself, in any case.
    recipients.add("Bob", 916, 1234567, "op/tr");
    SendMessageA(control(IDC_NAME), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Bob"));
    pickName(1);
    // "op/tr" is the beginning of "Op/Tree" but not of "Op|Two", even with the separator read as
    // "/".
    EXPECT_EQ(win32::selection(control(IDC_OPERATOR)), 2);
}

// A "|" within a name would shift the later fields when the entry is read back, so it is stored as
// "/" in both names.
TEST_F(SendWindowTest, AddStoresTheFieldsAsTheyAreAndKeepsSeparatorsOut) {
    loadWith("[a]\nname=Op|One\n");
    ASSERT_EQ(open(), 0);
    SendMessageA(control(IDC_OPERATOR), CB_SETCURSEL, 0, 0);
    type(IDC_NAME, u"Ann|B");
    type(IDC_CODE, u"095");
    type(IDC_PHONE, u"0123456");
    click(IDC_ADD);
    ASSERT_EQ(recipients.count, 1);
    EXPECT_STREQ(recipients.names[0], "Ann/B");
    EXPECT_STREQ(recipients.operatorNames[0], "Op/One");
    // The fields are kept as numbers, so "095" becomes 95 and its zero returns only when the
    // recipient is chosen.
    EXPECT_EQ(recipients.areaCodes[0], 95);
    EXPECT_EQ(recipients.phoneNumbers[0], 123456);
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"Ann/B"}));
    // The edit text and the selection stay as they were.
    EXPECT_EQ(textOf(IDC_NAME), u"Ann|B");

    // No operator selected, empty name and fields: stored all the same, and again.
    SendMessageA(control(IDC_OPERATOR), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    type(IDC_NAME, u"");
    type(IDC_CODE, u"");
    type(IDC_PHONE, u"");
    click(IDC_ADD);
    click(IDC_ADD);
    // Two clicks made two more entries. Equal names are not merged, and an empty field counts as
    // 0.
    ASSERT_EQ(recipients.count, 3);
    EXPECT_STREQ(recipients.names[1], "");
    EXPECT_STREQ(recipients.operatorNames[1], "");
    EXPECT_EQ(recipients.areaCodes[1], 0);

    // Unloading writes the book to the host's settings, which is why they are read only after it.
    unload();
    EXPECT_EQ(host.text("contact1"), "95|123456|Ann/B|Op/One");
    EXPECT_EQ(host.text("contact2"), "0|0||");
}

TEST_F(SendWindowTest, NamesAndOperatorsAreKeptWholeInCharactersAcrossARestart) {
    auto zhe = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += "\xD0\x96";  // two bytes in UTF-8
        return out;
    };
    // The second operator's name has 120 characters, more than an entry holds, so it is cut once
    // in the book and again in the stored form.
    loadWith(("[a]\nname=Op\nurl=http://operator.test/form\nbuttonName=go\nbuttonType=1\n"
              "[b]\nname=" +
              zhe(120) + "\n")
                 .c_str());
    ASSERT_EQ(open(), 0);
    type(IDC_NAME, win32::widen(zhe(60)));  // the field takes 50
    type(IDC_CODE, u"916");
    type(IDC_PHONE, u"1234567");
    SendMessageA(control(IDC_OPERATOR), CB_SETCURSEL, 0, 0);
    click(IDC_ADD);
    type(IDC_NAME, u"N");
    SendMessageA(control(IDC_OPERATOR), CB_SETCURSEL, 1, 0);
    click(IDC_ADD);
    ASSERT_EQ(recipients.count, 2);
    EXPECT_EQ(recipients.names[0], zhe(50));
    EXPECT_EQ(recipients.operatorNames[1], zhe(100));  // an entry holds 100 characters

    unload();
    // The operator name gets what 99 characters leave after "916|1234567|N|", which is 99 - 14 =
    // 85.
    EXPECT_EQ(host.text("contact1"), "916|1234567|" + zhe(50) + "|Op");
    // 99 characters in all: the operator name loses its end.
    EXPECT_EQ(host.text("contact2"), "916|1234567|N|" + zhe(85));

    // Forgetting the module's state and loading again plays a restart: the recipients can now come
    // only from the host's settings.
    parvel::resetModuleState();
    load();
    // The plugin is loaded once more, so the fixture's mark for an unloaded one has to be taken
    // back.
    unloaded = false;
    ASSERT_EQ(open(), 0);
    pickName(1);  // the sorted list puts "N" first
    EXPECT_EQ(win32::selection(control(IDC_OPERATOR)), 0);
    pickName(0);
    // The 85 characters that were kept are still a beginning of the listed name, so the shortened
    // entry finds its operator.
    EXPECT_EQ(win32::selection(control(IDC_OPERATOR)), 1);
}

// With the book full, the list must not take the name either, or it would show an entry that
// cannot be filled in or saved.
TEST_F(SendWindowTest, AddDoesNothingWithAHundredNames) {
    for (int i = 1; i <= 100; ++i) {
        host.setString("contact" + std::to_string(i), "1|1|n" + std::to_string(i) + "|");
    }
    loadWith();
    // The list is filled when the plugin loads; no opening is needed before it.
    ASSERT_EQ(win32::itemCount(control(IDC_NAME)), 100);
    type(IDC_NAME, u"extra");
    click(IDC_ADD);
    EXPECT_EQ(win32::itemCount(control(IDC_NAME)), 100);
    EXPECT_EQ(recipients.count, 100);
    EXPECT_EQ(recipients.find("extra"), -1);
}

TEST_F(SendWindowTest, DeleteSelectsTheNameBeforeWithoutChoosingIt) {
    host.setString("contact1", "111|1111111|A|");
    host.setString("contact2", "222|2222222|B|");
    host.setString("contact3", "333|3333333|C|");
    loadWith();
    ASSERT_EQ(open(), 0);

    pickName(1);  // B
    ASSERT_EQ(textOf(IDC_CODE), u"222");
    click(IDC_DELETE);
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"A", u"C"}));
    // "A" stood before the deleted "B" and is selected now, though the fields still show the
    // numbers of "B".
    EXPECT_EQ(win32::selection(control(IDC_NAME)), 0);
    EXPECT_EQ(recipients.find("B"), -1);
    EXPECT_EQ(textOf(IDC_CODE), u"222");  // not chosen: the fields stay

    pickName(0);  // A, the first
    click(IDC_DELETE);
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"C"}));
    // The first name has none before it, so the new first one, "C", takes the selection.
    EXPECT_EQ(win32::selection(control(IDC_NAME)), 0);
    EXPECT_EQ(textOf(IDC_PHONE), u"1111111");

    // Deletes "C", which only the program has selected: Delete goes by the list's selection, not
    // by the last recipient chosen. With the list empty, the selection ends at -1.
    click(IDC_DELETE);
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(win32::selection(control(IDC_NAME)), -1);
    EXPECT_EQ(recipients.count, 0);

    click(IDC_DELETE);  // nothing selected: nothing happens
    EXPECT_EQ(recipients.count, 0);
}

// ---- Send ----

TEST_F(SendWindowTest, SendFillsTheFormReportsAndOpensTheFormAgain) {
    loadWith();
    ASSERT_EQ(open(), 0);
    pickOperator(kTestOperatorIndex);
    type(IDC_CODE, u"916");
    type(IDC_PHONE, u"1234567");
    type(IDC_MESSAGE, u"Hello");
    type(IDC_PICTURE_CODE, u"AB12");

    // A new picture code comes with the fresh form.
    Node* picture = script->page(kTestFormUrl).find(u"picture");
    const uint32_t blue = 0xFF0000FF;
    // The result box appears after the press and before the form is opened again. Changing the
    // picture at that moment means that blue can reach the window only through the new load.
    frontEnd.onBox = [&](const CapturingFrontEnd::Box&) {
        *picture = picture->withPicture(2, 2, {blue, blue, blue, blue});
    };
    const int loadsBefore = loads();
    click(IDC_SEND);

    Page& form = script->page(kTestFormUrl);
    EXPECT_EQ(form.find(u"prefix")->value, u"8916");
    EXPECT_EQ(form.find(u"msg")->value, u"Hello");
    // The user's box was never ticked, and for this operator a tick turns transliteration on, so
    // the form's box must be off.
    EXPECT_EQ(form.find(u"translit")->value, u"0");
    ASSERT_EQ(frontEnd.boxes.size(), 1u);
    EXPECT_EQ(frontEnd.boxes[0].text, "SMS was successfully sent.");
    EXPECT_EQ(frontEnd.boxes[0].owner, window());
    // One load and no more: a second would replace the picture just shown with yet another.
    EXPECT_EQ(loads(), loadsBefore + 1) << "the form was not opened again after the result";
    EXPECT_EQ(shownPixel(), blue);
    // The typed picture code is not cleared, although it belongs to the picture before.
    EXPECT_EQ(textOf(IDC_PICTURE_CODE), u"AB12");
    EXPECT_TRUE(visible(control(IDC_SEND)));
}

TEST_F(SendWindowTest, SendWithNotSendOnLeavesTheFilledFormAsItIs) {
    // Set before loading, like the other settings, so that the plugin starts with sending switched
    // off.
    host.setByte("notSend", 1);
    loadWith();
    ASSERT_EQ(open(), 0);
    pickOperator(kTestOperatorIndex);
    type(IDC_CODE, u"916");
    type(IDC_PHONE, u"1234567");
    type(IDC_MESSAGE, u"Hello");
    const int loadsBefore = loads();
    click(IDC_SEND);
    EXPECT_TRUE(frontEnd.boxes.empty());
    EXPECT_EQ(script->count(BrowserOp::Click), 0);
    // The form must not be opened again in this mode, since a new load would wipe out the filled
    // fields that the user wants to see.
    EXPECT_EQ(loads(), loadsBefore);
    EXPECT_EQ(script->page(kTestFormUrl).find(u"phone")->value, u"1234567");
    EXPECT_TRUE(visible(control(IDC_SEND)));
}

TEST_F(SendWindowTest, SendWithoutAnOperatorDoesNothing) {
    loadWith();
    ASSERT_EQ(open(), 0);
    const size_t calls = script->calls.size();
    // Send is hidden while no operator is chosen, so the command is posed as a message straight to
    // the window. It must end without a box and without any call to the browser.
    SendMessageA(window(), WM_COMMAND, MAKEWPARAM(IDC_SEND, BN_CLICKED), 0);
    EXPECT_TRUE(frontEnd.boxes.empty());
    EXPECT_EQ(script->calls.size(), calls);
}

}  // namespace
