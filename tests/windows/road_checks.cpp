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
#include "tests/windows/check.h"
#include "tests/windows/fake_host.h"
#include "tests/windows/ie_checks.h"
#include "tests/windows/ie_double.h"
#include "tests/windows/tools.h"

using iechecks::narrow;
using iedouble::Double;
using iedouble::Page;

namespace {

// Positions in the operator list (parvel_checks.cpp writes the file).
enum Operator { ByName = 2, ByCaption = 3, ByImage = 4, NeverLoads = 5 };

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
        iedouble::image(L"http://operator.test/code.png?s=1", pictureWidth, pictureHeight, 5),
        iedouble::image(L"http://operator.test/sendbutton.gif"),
    };
    page.elements.back().submits = true;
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
    CHECK(d.visible);  // "Show IE window" is on in the settings of these checks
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
        CHECK_EQ(narrow(sent.via), "http://operator.test/sendbutton.gif");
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

}  // namespace

void checkSendRoad(fakehost::Host& host, HWND window, const std::set<std::string>& halves) {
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

    d.onSubmit = nullptr;
    d.pages.clear();
    d.uninstall();
}
