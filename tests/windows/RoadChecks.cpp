// The send road through the real parvel.dll with the page double as its Internet Explorer:
// the window opened through the host's service, an operator chosen (button by name, by
// caption among inputs sharing the name, by image), the code picture taken through the
// clipboard into the window's picture control, every kind of field filled, Send pressed and
// the operator's answer told to the user. Each case ends with the window closed, the browser
// told to quit once, no reference of the double left and nothing misused.
//
// The send procedure pauses 3 s after the click and the driver 1 s after each load, in real
// time (the Windows build has no clock to replace): the cases are few and each sends once.
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "host/HostLink.h"
#include "tests/windows/Check.h"
#include "tests/windows/FakeHost.h"
#include "tests/windows/IeChecks.h"
#include "tests/windows/IeDouble.h"
#include "tests/windows/Tools.h"

using iechecks::narrow;
using iedouble::Double;
using iedouble::Page;

namespace {

bool ieShown = true;  // "Show IE window" as the plug-in read it at Load

// Positions in the operator list (ParvelChecks.cpp writes the file).
enum Operator { ByName = 2, ByCaption = 3, ByImage = 4, ByImage2 = 5, NeverLoads = 6 };

constexpr int codeEdit = 1003, phoneEdit = 1004, messageEdit = 1005, pictureCodeEdit = 1006,
              translitBox = 1017, pictureControl = 1010, sendButton = 1002, operatorList = 1016;
constexpr int pictureWidth = 60, pictureHeight = 20;
const wchar_t* const formUrl = L"http://operator.test/form";
const wchar_t* const pictureCode = L"4711";

// One form serves the three operators: each names its button and fields by its own rule.
Page formPage() {
    Page page;
    page.url = formUrl;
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
        iedouble::image(L"http://operator.test/code.png?s=1&t=2", pictureWidth, pictureHeight, 5),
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
constexpr size_t pictureIndex = 10;

Page answerPage(const iedouble::Submission& sent) {
    Page page;
    page.url = L"http://operator.test/answer";
    auto code = sent.values.find(L"piccode");
    bool right = code != sent.values.end() && code->second == pictureCode;
    page.text = right ? L"Accepted: your message is on its way" : L"Wrong picture code";
    return page;
}

void command(HWND window, int control, int notification) {
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(control, notification),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, control)));
}

// The window as the user opens it: through the menu item's service. False when it did not
// open on the double.
bool openWindow(fakehost::Host& host, HWND window) {
    tools::messageBoxes().clear();
    HostCallback open = host.service("Parvel/SendSMS");
    if (!open) return false;
    CHECK_EQ(open(0, 0), 0);
    CHECK(IsWindowVisible(window));
    CHECK(tools::messageBoxes().empty());
    Double& d = iedouble::theDouble();
    CHECK_EQ(d.instances, 1);
    // Shown when "Show IE window" is on; otherwise never shown, not even for a moment.
    CHECK_EQ(d.visible, ieShown);
    CHECK_EQ(d.everShown, ieShown);
    return d.instances == 1;
}

DWORD chooseOperator(HWND window, int index) {
    tools::messageBoxes().clear();
    SendDlgItemMessageA(window, operatorList, CB_SETCURSEL, index, 0);
    DWORD started = GetTickCount();
    command(window, operatorList, CBN_SELENDOK);
    return GetTickCount() - started;
}

// The picture control shows the double's code picture, pixel for pixel.
void checkPictureShown(HWND window) {
    HWND control = GetDlgItem(window, pictureControl);
    const std::vector<uint32_t>& expected =
        iedouble::theDouble().pages[formUrl].elements[pictureIndex].pixels;
    HDC dc = GetDC(control);
    int wrong = 0;
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x) {
            COLORREF shown = GetPixel(dc, x, y);
            uint32_t rgb = (GetRValue(shown) << 16) | (GetGValue(shown) << 8) | GetBValue(shown);
            if (shown == CLR_INVALID || rgb != expected[static_cast<size_t>(y) * pictureWidth + x])
                ++wrong;
        }
    ReleaseDC(control, dc);
    check::report(wrong == 0, "the picture control shows the code picture",
                  std::to_string(wrong) + " of " + std::to_string(pictureWidth * pictureHeight) +
                      " pixels differ",
                  __FILE__, __LINE__);
}

struct Input {
    const char* code;
    const char* phone;
    const char* message;
    const char* pictureCode;
    bool translit;
};

DWORD pressSend(HWND window, const Input& input) {
    SetDlgItemTextA(window, codeEdit, input.code);
    SetDlgItemTextA(window, phoneEdit, input.phone);
    SetDlgItemTextA(window, messageEdit, input.message);
    SetDlgItemTextA(window, pictureCodeEdit, input.pictureCode);
    SendDlgItemMessageA(window, translitBox, BM_SETCHECK,
                        input.translit ? BST_CHECKED : BST_UNCHECKED, 0);
    tools::messageBoxes().clear();
    DWORD started = GetTickCount();
    command(window, sendButton, BN_CLICKED);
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
    CHECK_EQ(iedouble::theDouble().everShown, ieShown);
    SendMessageA(window, WM_CLOSE, 0, 0);
    CHECK(!IsWindowVisible(window));
    iechecks::endCase(1);
}

// The form opened and its picture shown: Send may be pressed.
void checkFormReady(HWND window) {
    CHECK(IsWindowVisible(GetDlgItem(window, sendButton)));
    checkPictureShown(window);
}

// The window opened and the operator chosen: no complaint, and the form is ready.
bool openForm(fakehost::Host& host, HWND window, Operator chosen) {
    if (!openWindow(host, window)) return false;
    chooseOperator(window, chosen);
    CHECK_EQ(boxText(), "(no box)");
    checkFormReady(window);
    return true;
}

void sendByName(fakehost::Host& host, HWND window) {
    check::section("parvel road: button by name, every field kind, the answer told");
    Double& d = iedouble::theDouble();
    if (!openForm(host, window, ByName)) return;
    DWORD took = pressSend(window, {"916", "1234567", "Hello there", "4711", true});
    check::note("sending took " + std::to_string(took) + " ms");
    CHECK_EQ(boxText(), "SMS was successfully sent.");
    CHECK_EQ(d.submissions.size(), 1u);
    if (!d.submissions.empty()) {
        const iedouble::Submission& sent = d.submissions[0];
        CHECK_EQ(narrow(sent.via), "Send");
        CHECK_EQ(sentValue(sent, L"prefix"), "916");  // the selection list
        CHECK_EQ(sentValue(sent, L"phone"), "1234567");
        CHECK_EQ(sentValue(sent, L"message"), "Hello there");  // the text area
        CHECK_EQ(sentValue(sent, L"piccode"), "4711");
        CHECK_EQ(sentValue(sent, L"translit"), "1");
        CHECK(sent.checked.at(L"translit"));
    }
    // A fresh form and picture for the next message: loaded again after the answer.
    CHECK_EQ(d.navigations.size(), 3u);
    checkFormReady(window);
    closeWindow(window);
}

void sendByCaption(fakehost::Host& host, HWND window) {
    check::section("parvel road: button by caption among inputs sharing its name");
    Double& d = iedouble::theDouble();
    if (!openForm(host, window, ByCaption)) return;
    pressSend(window, {"926", "7654321", "Caption", "4711", false});
    CHECK_EQ(boxText(), "SMS was successfully sent.");
    CHECK_EQ(d.submissions.size(), 1u);
    if (!d.submissions.empty()) {
        CHECK_EQ(narrow(d.submissions[0].via), "Send SMS now");
        CHECK_EQ(sentValue(d.submissions[0], L"prefix"), "926");
    }
    closeWindow(window);
}

void sendByImageWithWrongCode(fakehost::Host& host, HWND window) {
    check::section("parvel road: button by image, a radio group refused, a wrong picture code");
    Double& d = iedouble::theDouble();
    // The check box starts set here, so that clearing it shows.
    Page form = formPage();
    form.elements[3].checked = true;
    d.pages[formUrl] = form;
    if (!openForm(host, window, ByImage)) return;
    DWORD took = pressSend(window, {"916", "1234567", "Image", "0000", false});
    check::note("sending with a wrong code took " + std::to_string(took) + " ms");
    CHECK(boxText().rfind("Error sending sms. Check that:\n1. Your code is 3-digit", 0) == 0);
    CHECK(boxText().find("And of course it can be my plug-in's or SMS-server's bug :)") !=
          std::string::npos);
    CHECK_EQ(d.submissions.size(), 1u);
    if (!d.submissions.empty()) {
        const iedouble::Submission& sent = d.submissions[0];
        CHECK_EQ(narrow(sent.via), "http://operator.test/img/sendbutton.gif");
        CHECK_EQ(sentValue(sent, L"translit"), "0");
        CHECK(!sent.checked.at(L"translit"));
        // The code field names the radio group: nothing was written into it.
        CHECK_EQ(sentValue(sent, L"kind"), "b");
        CHECK(!sent.checked.at(L"kind"));
    }
    // The form is opened again, with its picture.
    CHECK_EQ(d.navigations.size(), 3u);
    checkFormReady(window);
    closeWindow(window);
    d.pages[formUrl] = formPage();
}

void formNeverCompletes(fakehost::Host& host, HWND window) {
    check::section("parvel road: a form that never completes fails within its limit");
    Double& d = iedouble::theDouble();
    if (!openWindow(host, window)) return;
    DWORD started = GetTickCount();
    chooseOperator(window, NeverLoads);
    CHECK_EQ(boxText(), "Error opening SMS form (possible reason: server is busy).");
    if (!tools::messageBoxes().empty()) {
        DWORD took = tools::messageBoxes().front().shownAt - started;
        check::note("the form failed after " + std::to_string(took) + " ms");
        // The pause after the load, then the 10 s wait for the body's end (the tick counter
        // steps by up to 16 ms on Windows).
        CHECK(took >= 10950 && took < 12500);
    }
    CHECK(!IsWindowVisible(GetDlgItem(window, sendButton)));
    CHECK(d.submissions.empty());
    closeWindow(window);
}

// ---- the road over each of the double's ways of answering as IE does ----

// A road whose send goes through: the form ready, the message sent with its fields and the
// answer told, the form opened again.
void sendsThrough(fakehost::Host& host, HWND window, Operator chosen) {
    Double& d = iedouble::theDouble();
    if (!openForm(host, window, chosen)) return;
    pressSend(window, {"916", "1234567", "Hello there", "4711", false});
    CHECK_EQ(boxText(), "SMS was successfully sent.");
    CHECK_EQ(d.submissions.size(), 1u);
    if (!d.submissions.empty()) {
        CHECK_EQ(sentValue(d.submissions[0], L"phone"), "1234567");
        CHECK_EQ(sentValue(d.submissions[0], L"message"), "Hello there");
        CHECK_EQ(sentValue(d.submissions[0], L"piccode"), "4711");
    }
    CHECK_EQ(d.navigations.size(), 3u);
    checkFormReady(window);
    closeWindow(window);
}

// The answer comes back at the form's own address (operators that post to themselves).
Page answerAtFormAddress(const iedouble::Submission& sent) {
    Page page = answerPage(sent);
    page.url = formUrl;
    return page;
}

struct IeWay {
    const char* what;
    iedouble::Behaviour behaviour;
};

// Each switch of the double on its own, then all of them together.
const IeWay ieWays[] = {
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
void roadsAsIe(fakehost::Host& host, HWND window, Operator chosen) {
    Double& d = iedouble::theDouble();
    for (const IeWay& way : ieWays) {
        check::section((std::string("parvel road as IE answers (") +
                        (chosen == ByName ? "button by name" : "button by image address") +
                        "): " + way.what)
                           .c_str());
        d.behaviour = way.behaviour;
        // The location lags behind the commit, as it does after a redirect in IE.
        Page form = formPage();
        form.location = iedouble::Steps::after(2);
        d.pages[formUrl] = form;
        sendsThrough(host, window, chosen);
    }
    d.behaviour = {};
    d.pages[formUrl] = formPage();
}

// The commit later than the driver's pause, after an answer at the form's own address: the
// location already matches, so only the pause stands between the driver and the answer page.
void commitLaterThanThePause(fakehost::Host& host, HWND window) {
    check::section(
        "parvel road as IE answers: Navigate commits after 1500 ms, answer at the "
        "form's address");
    Double& d = iedouble::theDouble();
    d.behaviour.commitAfterMs = 1500;
    d.onSubmit = answerAtFormAddress;
    if (openForm(host, window, ByName)) {
        pressSend(window, {"916", "1234567", "Late", "4711", false});
        // The answer has committed within the 3 s after the click: the send is told right.
        CHECK_EQ(boxText(), "SMS was successfully sent.");
        CHECK_EQ(d.submissions.size(), 1u);
        // The form is opened again at the address the browser shows already: the location
        // poll ends at once, the pause is over before the commit, and the driver takes the
        // answer page as the form. It finds no send button there and says so, although the
        // new form commits a moment later.
        CHECK_EQ(d.navigations.size(), 3u);
        const auto& boxes = tools::messageBoxes();
        CHECK_EQ(boxes.size(), 2u);
        if (boxes.size() == 2)
            CHECK_EQ(boxes[1].text, "Error opening SMS form (possible reason: server is busy).");
        CHECK(!IsWindowVisible(GetDlgItem(window, sendButton)));
        closeWindow(window);
    }
    d.behaviour = {};
    d.onSubmit = answerPage;
}

// A name borne by a form and a field: item(name) gives both as a collection.
void formNamedLikeAField(fakehost::Host& host, HWND window) {
    check::section("parvel road as IE answers: a form named like the message field");
    Double& d = iedouble::theDouble();
    d.behaviour.namesIgnoreCase = true;
    Page form = formPage();
    form.elements.push_back(iedouble::other("form", L"MESSAGE"));
    d.pages[formUrl] = form;
    if (openForm(host, window, ByName)) {
        pressSend(window, {"916", "1234567", "Lost", "4711", false});
        // The plug-in writes nothing into a collection: the message goes out empty, and the
        // operator's answer (which looks at the code only) says it was accepted.
        CHECK_EQ(boxText(), "SMS was successfully sent.");
        CHECK_EQ(d.submissions.size(), 1u);
        if (!d.submissions.empty()) {
            CHECK_EQ(sentValue(d.submissions[0], L"message"), "");
            CHECK_EQ(sentValue(d.submissions[0], L"phone"), "1234567");
        }
        closeWindow(window);
    }
    d.behaviour = {};
    d.pages[formUrl] = formPage();
}

// The form in a frame: not in the top document's all. The plug-in's own message, and nothing
// else: no second box, no send.
void formInAFrame(fakehost::Host& host, HWND window) {
    check::section("parvel road as IE answers: the form inside a frame");
    Double& d = iedouble::theDouble();
    Page form = formPage();
    form.inFrame = true;
    d.pages[formUrl] = form;
    if (openWindow(host, window)) {
        chooseOperator(window, ByName);
        CHECK_EQ(boxText(), "Error opening SMS form (possible reason: server is busy).");
        CHECK_EQ(tools::messageBoxes().size(), 1u);
        CHECK(!IsWindowVisible(GetDlgItem(window, sendButton)));
        CHECK(d.submissions.empty());
        closeWindow(window);
    }
    d.pages[formUrl] = formPage();
}

}  // namespace

void checkSendRoad(fakehost::Host& host, HWND window, const std::set<std::string>& halves,
                   bool showIE) {
    ieShown = showIE;
    Double& d = iedouble::theDouble();
    check::section("parvel road: the page double answers for InternetExplorer");
    CHECK(d.install());
    if (!window) return;
    d.reset();
    d.pages[formUrl] = formPage();
    Page never;
    never.url = L"http://operator.test/never";
    never.ready = iedouble::Steps::neverDone();
    never.text = L"Loading";
    d.pages[never.url] = never;
    d.onSubmit = answerPage;

    if (halves.count("road-send")) {
        sendByName(host, window);
        sendByCaption(host, window);
    }
    if (halves.count("road-fail")) {
        sendByImageWithWrongCode(host, window);
        formNeverCompletes(host, window);
    }
    if (halves.count("road-ie")) {
        roadsAsIe(host, window, ByName);
        commitLaterThanThePause(host, window);
        formNamedLikeAField(host, window);
        formInAFrame(host, window);
    }
    if (halves.count("road-ie-image")) roadsAsIe(host, window, ByImage2);

    d.onSubmit = nullptr;
    d.pages.clear();
    d.uninstall();
}
