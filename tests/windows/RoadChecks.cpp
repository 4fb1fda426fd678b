// SPDX-License-Identifier: GPL-2.0-or-later
// The send road through the real parvel.dll with the page double as its Internet Explorer:
// the window opened through the host's service, an operator chosen (button by name, by
// caption among inputs sharing the name, by image), the code picture taken through the
// clipboard into the window's picture control, every kind of field filled, Send pressed and
// the operator's answer told to the user. Each case ends with the window closed, the browser
// told to quit once, no reference of the double left and nothing misused.
//
// The send procedure pauses 3 s after the click and the driver 1 s after each load, in real
// time (the Windows build has no clock to replace): the cases are few and each sends once.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host/HostLink.h"
#include "tests/windows/FakeHost.h"
#include "tests/windows/IeChecks.h"
#include "tests/windows/IeDouble.h"
#include "tests/windows/ParvelModule.h"
#include "tests/windows/Tools.h"

using iechecks::narrow;
using iedouble::Double;
using iedouble::Page;
using parvelmodule::ShowIe;

namespace {

// "Show IE window" as the plug-in read it at Load.
bool ieShown() {
    return parvelmodule::loaded().showIe == ShowIe::On;
}

// Positions in the operator list (ParvelChecks.cpp writes the file).
enum Operator { ByName = 2, ByCaption = 3, ByImage = 4, ByImage2 = 5, NeverLoads = 6 };

constexpr int kCodeEdit = 1003, kPhoneEdit = 1004, kMessageEdit = 1005, kPictureCodeEdit = 1006,
              kTranslitBox = 1017, kPictureControl = 1010, kSendButton = 1002, kOperatorList = 1016;
constexpr int kPictureWidth = 60, kPictureHeight = 20;
const wchar_t* const kFormUrl = L"http://operator.test/form";
const wchar_t* const kPictureCode = L"4711";

// One form serves the three operators: each names its button and fields by its own rule.
Page formPage() {
    Page page;
    page.url = kFormUrl;
    page.text = L"Send a free SMS";
    page.elements = {
        iedouble::select(L"prefix", {L"916", L"926"}),
        iedouble::input(L"phone", L"text", L""),
        iedouble::textArea(L"message"),
        iedouble::input(L"translit", L"checkbox", L"0"),
        iedouble::input(L"kind", L"radio", L"a"),
        iedouble::input(L"kind", L"radio", L"b"),
        iedouble::input(L"piccode", L"text", L""),
        iedouble::input(L"action", L"submit", L"Preview"),
        iedouble::input(L"action", L"submit", L"Send SMS now"),
        iedouble::input(L"send", L"submit", L"Send"),
        iedouble::image(L"http://operator.test/code.png?s=1&t=2", kPictureWidth, kPictureHeight, 5),
        iedouble::image(L"http://operator.test/img/sendbutton.gif"),
    };
    // As the page's source writes them: relative (IE9+ markup shows these).
    page.elements[10].writtenSrc = L"code.png?s=1&t=2";
    page.elements[11].writtenSrc = L"/img/sendbutton.gif";
    page.elements.back().submits = true;
    // The picture loads for a while: it must not be copied before.
    page.elements[10].complete = iedouble::Steps::after(2);
    return page;
}
constexpr size_t kPictureIndex = 10;

Page answerPage(const iedouble::Submission& sent) {
    Page page;
    page.url = L"http://operator.test/answer";
    auto code = sent.values.find(L"piccode");
    bool right = code != sent.values.end() && code->second == kPictureCode;
    page.text = right ? L"Accepted: your message is on its way" : L"Wrong picture code";
    return page;
}

void command(HWND window, int control, int notification) {
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(control, notification),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, control)));
}

// The window as the user opens it: through the menu item's service. False when it did not
// open on the double.
bool openWindow(HWND window) {
    tools::messageBoxes().clear();
    HostCallback open = fakehost::host().service("Parvel/SendSMS");
    if (!open) return false;
    EXPECT_EQ(open(0, 0), 0);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(tools::messageBoxes().empty());
    Double& d = iedouble::theDouble();
    EXPECT_EQ(d.instances, 1);
    // Shown when "Show IE window" is on; otherwise never shown, not even for a moment.
    EXPECT_EQ(d.visible, ieShown());
    EXPECT_EQ(d.everShown, ieShown());
    return d.instances == 1;
}

DWORD chooseOperator(HWND window, int index) {
    tools::messageBoxes().clear();
    SendDlgItemMessageA(window, kOperatorList, CB_SETCURSEL, index, 0);
    DWORD started = GetTickCount();
    command(window, kOperatorList, CBN_SELENDOK);
    return GetTickCount() - started;
}

// The picture control shows the double's code picture, pixel for pixel.
void checkPictureShown(HWND window) {
    HWND control = GetDlgItem(window, kPictureControl);
    const std::vector<uint32_t>& expected =
        iedouble::theDouble().pages[kFormUrl].elements[kPictureIndex].pixels;
    HDC dc = GetDC(control);
    int wrong = 0;
    for (int y = 0; y < kPictureHeight; ++y)
        for (int x = 0; x < kPictureWidth; ++x) {
            COLORREF shown = GetPixel(dc, x, y);
            uint32_t rgb = (GetRValue(shown) << 16) | (GetGValue(shown) << 8) | GetBValue(shown);
            if (shown == CLR_INVALID || rgb != expected[static_cast<size_t>(y) * kPictureWidth + x])
                ++wrong;
        }
    ReleaseDC(control, dc);
    EXPECT_EQ(wrong, 0) << "the picture control shows the code picture: " << wrong << " of "
                        << kPictureWidth * kPictureHeight << " pixels differ";
}

struct Input {
    const char* code;
    const char* phone;
    const char* message;
    const char* pictureCode;
    bool translit;
};

DWORD pressSend(HWND window, const Input& input) {
    SetDlgItemTextA(window, kCodeEdit, input.code);
    SetDlgItemTextA(window, kPhoneEdit, input.phone);
    SetDlgItemTextA(window, kMessageEdit, input.message);
    SetDlgItemTextA(window, kPictureCodeEdit, input.pictureCode);
    SendDlgItemMessageA(window, kTranslitBox, BM_SETCHECK,
                        input.translit ? BST_CHECKED : BST_UNCHECKED, 0);
    tools::messageBoxes().clear();
    DWORD started = GetTickCount();
    command(window, kSendButton, BN_CLICKED);
    return GetTickCount() - started;
}

std::string boxText() {
    auto& boxes = tools::messageBoxes();
    return boxes.empty() ? std::string("(no box)") : boxes.front().text;
}

std::string sentValue(const iedouble::Submission& sent, const wchar_t* name) {
    auto it = sent.values.find(name);
    return it == sent.values.end() ? std::string("(not sent)") : narrow(it->second);
}

void closeWindow(HWND window) {
    EXPECT_EQ(iedouble::theDouble().everShown, ieShown());
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(!IsWindowVisible(window));
    iechecks::endCase(1);
}

// The form opened and its picture shown: Send may be pressed.
void checkFormReady(HWND window) {
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(window, kSendButton)));
    checkPictureShown(window);
}

// The window opened and the operator chosen: no complaint, and the form is ready.
bool openForm(HWND window, Operator chosen) {
    if (!openWindow(window)) return false;
    chooseOperator(window, chosen);
    EXPECT_EQ(boxText(), "(no box)");
    checkFormReady(window);
    return true;
}

// A road whose send goes through: the form ready, the message sent with its fields and the
// answer told, the form opened again.
void sendsThrough(HWND window, Operator chosen) {
    Double& d = iedouble::theDouble();
    if (!openForm(window, chosen)) return;
    pressSend(window, {"916", "1234567", "Hello there", "4711", false});
    EXPECT_EQ(boxText(), "SMS was successfully sent.");
    EXPECT_EQ(d.submissions.size(), 1u);
    if (!d.submissions.empty()) {
        EXPECT_EQ(sentValue(d.submissions[0], L"phone"), "1234567");
        EXPECT_EQ(sentValue(d.submissions[0], L"message"), "Hello there");
        EXPECT_EQ(sentValue(d.submissions[0], L"piccode"), "4711");
    }
    EXPECT_EQ(d.navigations.size(), 3u);
    checkFormReady(window);
    closeWindow(window);
}

// The answer comes back at the form's own address (operators that post to themselves).
Page answerAtFormAddress(const iedouble::Submission& sent) {
    Page page = answerPage(sent);
    page.url = kFormUrl;
    return page;
}

struct IeWay {
    const char* what;
    iedouble::Behaviour behaviour;
};

// Each switch of the double on its own, then all of them together.
const IeWay kIeWays[] = {
    {"Navigate commits after 300 ms (within the driver's pause)", {300, false, false, 0}},
    // Only the location poll keeps the driver off the page before (the answer, once sent).
    {"Navigate commits after 1500 ms (longer than the driver's pause)", {1500, false, false, 0}},
    {"markup as IE9+ writes it: lower-case tags, &amp;, relative image addresses",
     {0, true, false, 0}},
    {"names looked up without regard to case", {0, false, true, 0}},
    {"a click submits 200 ms after the call", {0, false, false, 200}},
    {"all of IE's ways at once", {300, true, true, 200}},
};

// The road over every way, through one operator.
void roadsAsIe(HWND window, Operator chosen) {
    Double& d = iedouble::theDouble();
    for (const IeWay& way : kIeWays) {
        SCOPED_TRACE(way.what);
        tools::note(std::string("as IE answers: ") + way.what);
        d.behaviour = way.behaviour;
        // The location lags behind the commit, as it does after a redirect in IE.
        Page form = formPage();
        form.location = iedouble::Steps::after(2);
        d.pages[kFormUrl] = form;
        sendsThrough(window, chosen);
    }
}

}  // namespace

// The road's suites: parvel.dll loaded (ParvelModule.h) and the page double answering for
// InternetExplorer; each case starts from the plain site: the form, a page that never
// completes, and the operator's answer to a sent form.
template <ShowIe shown>
class RoadSuite : public parvelmodule::Suite<shown> {
protected:
    using Base = parvelmodule::Suite<shown>;
    static void SetUpTestSuite() {
        Base::SetUpTestSuite();
        Double& d = iedouble::theDouble();
        EXPECT_TRUE(d.install());
        d.reset();
    }
    static void TearDownTestSuite() {
        Double& d = iedouble::theDouble();
        d.onSubmit = nullptr;
        d.pages.clear();
        d.uninstall();
        Base::TearDownTestSuite();
    }
    void SetUp() override {
        Base::SetUp();
        if (testing::Test::IsSkipped()) return;
        if (!Base::sendWindow()) GTEST_SKIP() << "Load made no send window";
        Double& d = iedouble::theDouble();
        d.behaviour = {};
        d.pages[kFormUrl] = formPage();
        Page never;
        never.url = L"http://operator.test/never";
        never.ready = iedouble::Steps::neverDone();
        never.text = L"Loading";
        d.pages[never.url] = never;
        d.onSubmit = answerPage;
    }
};

// The window's own cases with "Show IE window" on, over the plain double.
class ParvelRoad : public RoadSuite<ShowIe::On> {};
// The road over each of the double's ways of answering as IE does, with "Show IE window" off
// to see it stay hidden.
class ParvelRoadAsIe : public RoadSuite<ShowIe::Off> {};

// Button by name, every kind of field filled, the answer told.
TEST_F(ParvelRoad, SendByName) {
    Double& d = iedouble::theDouble();
    HWND window = sendWindow();
    if (!openForm(window, ByName)) return;
    DWORD took = pressSend(window, {"916", "1234567", "Hello there", "4711", true});
    tools::note("sending took " + std::to_string(took) + " ms");
    EXPECT_EQ(boxText(), "SMS was successfully sent.");
    EXPECT_EQ(d.submissions.size(), 1u);
    if (!d.submissions.empty()) {
        const iedouble::Submission& sent = d.submissions[0];
        EXPECT_EQ(narrow(sent.via), "Send");
        EXPECT_EQ(sentValue(sent, L"prefix"), "916");  // the selection list
        EXPECT_EQ(sentValue(sent, L"phone"), "1234567");
        EXPECT_EQ(sentValue(sent, L"message"), "Hello there");  // the text area
        EXPECT_EQ(sentValue(sent, L"piccode"), "4711");
        EXPECT_EQ(sentValue(sent, L"translit"), "1");
        EXPECT_TRUE(sent.checked.at(L"translit"));
    }
    // A fresh form and picture for the next message: loaded again after the answer.
    EXPECT_EQ(d.navigations.size(), 3u);
    checkFormReady(window);
    closeWindow(window);
}

// Button by caption among inputs sharing its name.
TEST_F(ParvelRoad, SendByCaption) {
    Double& d = iedouble::theDouble();
    HWND window = sendWindow();
    if (!openForm(window, ByCaption)) return;
    pressSend(window, {"926", "7654321", "Caption", "4711", false});
    EXPECT_EQ(boxText(), "SMS was successfully sent.");
    EXPECT_EQ(d.submissions.size(), 1u);
    if (!d.submissions.empty()) {
        EXPECT_EQ(narrow(d.submissions[0].via), "Send SMS now");
        EXPECT_EQ(sentValue(d.submissions[0], L"prefix"), "926");
    }
    closeWindow(window);
}

// Button by image, a radio group refused as the code field, a wrong picture code.
TEST_F(ParvelRoad, ByImageWithWrongCode) {
    Double& d = iedouble::theDouble();
    HWND window = sendWindow();
    // The check box starts set here, so that clearing it shows.
    Page form = formPage();
    form.elements[3].checked = true;
    d.pages[kFormUrl] = form;
    if (!openForm(window, ByImage)) return;
    DWORD took = pressSend(window, {"916", "1234567", "Image", "0000", false});
    tools::note("sending with a wrong code took " + std::to_string(took) + " ms");
    EXPECT_TRUE(boxText().rfind("Error sending sms. Check that:\n1. Your code is 3-digit", 0) == 0);
    EXPECT_TRUE(boxText().find("And of course it can be my plug-in's or SMS-server's bug :)") !=
                std::string::npos);
    EXPECT_EQ(d.submissions.size(), 1u);
    if (!d.submissions.empty()) {
        const iedouble::Submission& sent = d.submissions[0];
        EXPECT_EQ(narrow(sent.via), "http://operator.test/img/sendbutton.gif");
        EXPECT_EQ(sentValue(sent, L"translit"), "0");
        EXPECT_TRUE(!sent.checked.at(L"translit"));
        // The code field names the radio group: nothing was written into it.
        EXPECT_EQ(sentValue(sent, L"kind"), "b");
        EXPECT_TRUE(!sent.checked.at(L"kind"));
    }
    // The form is opened again, with its picture.
    EXPECT_EQ(d.navigations.size(), 3u);
    checkFormReady(window);
    closeWindow(window);
}

// A form that never completes fails within its limit.
TEST_F(ParvelRoad, FormNeverCompletes) {
    Double& d = iedouble::theDouble();
    HWND window = sendWindow();
    if (!openWindow(window)) return;
    DWORD started = GetTickCount();
    chooseOperator(window, NeverLoads);
    EXPECT_EQ(boxText(), "Error opening SMS form (possible reason: server is busy).");
    if (!tools::messageBoxes().empty()) {
        DWORD took = tools::messageBoxes().front().shownAt - started;
        tools::note("the form failed after " + std::to_string(took) + " ms");
        // The pause after the load, then the 10 s wait for the body's end (the tick counter
        // steps by up to 16 ms on Windows).
        EXPECT_TRUE(took >= 10950 && took < 12500);
    }
    EXPECT_TRUE(!IsWindowVisible(GetDlgItem(window, kSendButton)));
    EXPECT_TRUE(d.submissions.empty());
    closeWindow(window);
}

// Every way of answering, through the operator whose button is named.
TEST_F(ParvelRoadAsIe, EveryWayByName) {
    roadsAsIe(sendWindow(), ByName);
}

// The commit later than the driver's pause, after an answer at the form's own address: the
// location already matches, so only the pause stands between the driver and the answer page.
TEST_F(ParvelRoadAsIe, CommitLaterThanThePause) {
    Double& d = iedouble::theDouble();
    HWND window = sendWindow();
    d.behaviour.commitAfterMs = 1500;
    d.onSubmit = answerAtFormAddress;
    if (openForm(window, ByName)) {
        pressSend(window, {"916", "1234567", "Late", "4711", false});
        // The answer has committed within the 3 s after the click: the send is told right.
        EXPECT_EQ(boxText(), "SMS was successfully sent.");
        EXPECT_EQ(d.submissions.size(), 1u);
        // The form is opened again at the address the browser shows already: the location
        // poll ends at once, the pause is over before the commit, and the driver takes the
        // answer page as the form. It finds no send button there and says so, although the
        // new form commits a moment later.
        EXPECT_EQ(d.navigations.size(), 3u);
        const auto& boxes = tools::messageBoxes();
        EXPECT_EQ(boxes.size(), 2u);
        if (boxes.size() == 2) {
            EXPECT_EQ(boxes[1].text, "Error opening SMS form (possible reason: server is busy).");
        }
        EXPECT_TRUE(!IsWindowVisible(GetDlgItem(window, kSendButton)));
        closeWindow(window);
    }
}

// A name borne by a form and a field: item(name) gives both as a collection.
TEST_F(ParvelRoadAsIe, FormNamedLikeAField) {
    Double& d = iedouble::theDouble();
    HWND window = sendWindow();
    d.behaviour.namesIgnoreCase = true;
    Page form = formPage();
    form.elements.push_back(iedouble::other("form", L"MESSAGE"));
    d.pages[kFormUrl] = form;
    if (openForm(window, ByName)) {
        pressSend(window, {"916", "1234567", "Lost", "4711", false});
        // The plug-in writes nothing into a collection: the message goes out empty, and the
        // operator's answer (which looks at the code only) says it was accepted.
        EXPECT_EQ(boxText(), "SMS was successfully sent.");
        EXPECT_EQ(d.submissions.size(), 1u);
        if (!d.submissions.empty()) {
            EXPECT_EQ(sentValue(d.submissions[0], L"message"), "");
            EXPECT_EQ(sentValue(d.submissions[0], L"phone"), "1234567");
        }
        closeWindow(window);
    }
}

// The form in a frame: not in the top document's all. The plug-in's own message, and nothing
// else: no second box, no send.
TEST_F(ParvelRoadAsIe, FormInAFrame) {
    Double& d = iedouble::theDouble();
    HWND window = sendWindow();
    Page form = formPage();
    form.inFrame = true;
    d.pages[kFormUrl] = form;
    if (openWindow(window)) {
        chooseOperator(window, ByName);
        EXPECT_EQ(boxText(), "Error opening SMS form (possible reason: server is busy).");
        EXPECT_EQ(tools::messageBoxes().size(), 1u);
        EXPECT_TRUE(!IsWindowVisible(GetDlgItem(window, kSendButton)));
        EXPECT_TRUE(d.submissions.empty());
        closeWindow(window);
    }
}

// Every way of answering, through the operator whose button is an image named by a part of
// its address that the markup and get_src share.
TEST_F(ParvelRoadAsIe, EveryWayByImageAddress) {
    roadsAsIe(sendWindow(), ByImage2);
}
