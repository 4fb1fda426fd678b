// parvel.dll in a host of ours: its exports and records byte by byte, Load against in-memory
// settings, the send window as Windows builds it from template 103, the service that opens
// it (Wine's own browser cannot load a form, so it must fail with the plug-in's own message),
// the send road against the page double (RoadChecks.cpp), the options page, and Unload with
// the recipients written back.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "host/HostLink.h"
#include "tests/windows/Check.h"
#include "tests/windows/FakeHost.h"
#include "tests/windows/IeChecks.h"
#include "tests/windows/Tools.h"

namespace {

using tools::textAt;
using tools::word;

// What the road's operators share: the form the page double serves and most of its fields.
#define ROAD_FORM                       \
    "url=http://operator.test/form\r\n" \
    "picName=code.png\r\n"              \
    "combineFormula=$\r\n"              \
    "phoneFieldName=phone\r\n"          \
    "textFieldName=message\r\n"         \
    "picCodeFieldName=piccode\r\n"      \
    "successStr=Accepted\r\n"
#define ROAD_TRANSLIT                \
    "translitFieldName=translit\r\n" \
    "boxEnablesTranslit=1\r\n"

constexpr const char* kOperatorFile =
    "; written by the test host\r\n"
    "[test]\r\n"
    "name=Test operator\r\n"
    // Port 9 (discard): nothing answers there, so a real browser would not load the form either.
    "url=http://127.0.0.1:9/form\r\n"
    "buttonType=1\r\n"
    "buttonName=send\r\n"
    "successStr=Accepted\r\n"
    "maxChars=120\r\n"
    "[negative]\r\n"
    "name=Negative limit\r\n"
    "maxChars=-5\r\n"
    // The operators of the send road (RoadChecks.cpp).
    "[byname]\r\n"
    "name=Button by name\r\n"
    "phoneNums=916, 926\r\n"
    "buttonType=1\r\n"
    "buttonName=send\r\n"
    "codeFieldName=prefix\r\n" ROAD_FORM ROAD_TRANSLIT
    "[bycaption]\r\n"
    "name=Button by caption\r\n"
    "buttonType=1\r\n"
    "buttonName=action\r\n"
    "buttonText=Send SMS\r\n"
    "codeFieldName=prefix\r\n" ROAD_FORM
    "[byimage]\r\n"
    "name=Button by image\r\n"
    "buttonType=2\r\n"
    "buttonName=sendbutton.gif\r\n"
    // A radio group: the code is refused.
    "codeFieldName=kind\r\n" ROAD_FORM ROAD_TRANSLIT
    // By image, named by a part of the address that the markup and get_src share.
    "[byimage2]\r\n"
    "name=Button by image address\r\n"
    "buttonType=2\r\n"
    "buttonName=img/sendbutton\r\n"
    "codeFieldName=prefix\r\n" ROAD_FORM
    "[never]\r\n"
    "name=Never loads\r\n"
    "url=http://operator.test/never\r\n"
    "buttonType=1\r\n"
    "buttonName=send\r\n"
    "picName=code.png\r\n"
    "successStr=Accepted\r\n";
#undef ROAD_FORM
#undef ROAD_TRANSLIT

bool writeFile(const std::string& path, const char* text) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
    return ok && written == strlen(text);
}

struct FindDialog {
    HWND found = nullptr;
};

BOOL CALLBACK findSendWindow(HWND window, LPARAM lParam) {
    auto* find = reinterpret_cast<FindDialog*>(lParam);
    if (tools::className(window) == "#32770" && GetDlgItem(window, 1010) &&
        GetDlgItem(window, 1016)) {
        find->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND sendWindow() {
    FindDialog find;
    EnumThreadWindows(GetCurrentThreadId(), findSendWindow, reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// Template 103 as the send window's description gives it, in dialog units. `type` is the
// control's kind under its class's type mask (a check box is not a push button with extra
// bits); `flags` are styles that must be set. Combo boxes hand WS_VSCROLL to their list.
struct ControlPlace {
    int id;
    const char* className;
    int x, y, cx, cy;
    LONG typeMask, type, flags;
};
const ControlPlace kSendControls[] = {
    {1012, "ComboBox", 31, 7, 95, 30, 3, CBS_DROPDOWN, CBS_SORT | WS_TABSTOP},
    {1011, "Button", 132, 7, 18, 12, BS_TYPEMASK, BS_PUSHBUTTON, 0},
    {1013, "Button", 153, 7, 18, 12, BS_TYPEMASK, BS_PUSHBUTTON, 0},
    {1003, "Edit", 41, 24, 25, 14, 0, 0, ES_NUMBER | WS_TABSTOP},
    {1004, "Edit", 113, 24, 58, 14, 0, 0, ES_NUMBER | WS_TABSTOP},
    {1016, "ComboBox", 41, 42, 130, 12, 3, CBS_DROPDOWNLIST, WS_TABSTOP},
    {1005, "Edit", 7, 67, 164, 69, 0, 0, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP},
    {1017, "Button", 7, 139, 75, 10, BS_TYPEMASK, BS_AUTOCHECKBOX, WS_TABSTOP},
    {1010, "Static", 7, 151, 94, 60, SS_TYPEMASK, SS_OWNERDRAW, 0},
    {1006, "Edit", 111, 169, 53, 14, 0, 0, WS_TABSTOP},
    {1002, "Button", 113, 197, 48, 14, BS_TYPEMASK, BS_PUSHBUTTON, WS_TABSTOP},
    {1018, "Static", 108, 57, 50, 8, SS_TYPEMASK, SS_LEFT, 0},
};

void checkSendWindowLayout(HWND window) {
    CHECK(!IsWindowVisible(window));
    CHECK_EQ(tools::windowText(window), "Send Parvel");
    RECT client{0, 0, 178, 218};
    MapDialogRect(window, &client);
    RECT actual{};
    GetClientRect(window, &actual);
    CHECK_EQ(actual.right, client.right);
    CHECK_EQ(actual.bottom, client.bottom);

    for (const ControlPlace& place : kSendControls) {
        HWND control = GetDlgItem(window, place.id);
        char what[64];
        std::snprintf(what, sizeof what, "control %d", place.id);
        check::report(control != nullptr, what, "missing", __FILE__, __LINE__);
        if (!control) continue;
        check::equal(tools::className(control), std::string(place.className), what, __FILE__,
                     __LINE__);
        LONG style = GetWindowLongA(control, GWL_STYLE);
        check::report((style & place.typeMask) == place.type, what, "of another kind", __FILE__,
                      __LINE__);
        check::report((style & place.flags) == place.flags, what, "style bits missing", __FILE__,
                      __LINE__);
        // Position and size are converted each by itself, as a dialog does from its template.
        RECT units{place.x, place.y, place.cx, place.cy};
        MapDialogRect(window, &units);
        RECT expected{units.left, units.top, units.left + units.right, units.top + units.bottom};
        RECT r{};
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        bool combo = std::string(place.className) == "ComboBox";  // height is the closed box
        bool placed = r.left == expected.left && r.top == expected.top &&
                      r.right == expected.right && (combo || r.bottom == expected.bottom);
        char where[128];
        std::snprintf(where, sizeof where, "at %ld,%ld-%ld,%ld, expected %ld,%ld-%ld,%ld", r.left,
                      r.top, r.right, r.bottom, expected.left, expected.top, expected.right,
                      expected.bottom);
        check::report(placed, what, placed ? "" : where, __FILE__, __LINE__);
    }
    CHECK((GetWindowLongA(GetDlgItem(window, 1002), GWL_STYLE) & WS_VISIBLE) == 0);
    CHECK((GetWindowLongA(GetDlgItem(window, 1016), GWL_STYLE) & CBS_SORT) == 0);

    // Input limits set by Load.
    CHECK_EQ(SendDlgItemMessageA(window, 1003, EM_GETLIMITTEXT, 0, 0), 3);
    CHECK_EQ(SendDlgItemMessageA(window, 1004, EM_GETLIMITTEXT, 0, 0), 7);
    CHECK_EQ(SendDlgItemMessageA(window, 1006, EM_GETLIMITTEXT, 0, 0), 10);
    HWND nameEdit = FindWindowExA(GetDlgItem(window, 1012), nullptr, "Edit", nullptr);
    CHECK(nameEdit != nullptr);
    if (nameEdit) CHECK_EQ(SendMessageA(nameEdit, EM_GETLIMITTEXT, 0, 0), 50);
}

// The counter and the cut as the message edit of Windows runs them; no browser is needed,
// as an operator selected without notification is enough for the message's change handler.
void checkMessageCounter(HWND window) {
    check::section("parvel: message counter and cut");
    const std::wstring longText(130, L'x');
    struct Case {
        int operatorIndex;
        std::wstring typed;
        std::string counter;
        size_t kept;
    } cases[] = {
        {0, L"hello", "Chars limit: 115", 5},
        {0, longText, "Chars limit: 0", 120},
        // A negative limit counts below zero and cuts nothing (nor cuts forever).
        {1, L"hello", "Chars limit: -10", 5},
        {1, longText, "Chars limit: -135", 130},
    };
    for (const Case& c : cases) {
        SendDlgItemMessageA(window, 1016, CB_SETCURSEL, c.operatorIndex, 0);
        // Pasted over the whole text: WM_SETTEXT would raise no EN_CHANGE in a multi-line edit.
        SendDlgItemMessageW(window, 1005, EM_SETSEL, 0, -1);
        SendDlgItemMessageW(window, 1005, EM_REPLACESEL, FALSE,
                            reinterpret_cast<LPARAM>(c.typed.c_str()));
        CHECK_EQ(tools::windowText(GetDlgItem(window, 1018)), c.counter);
        CHECK_EQ(static_cast<size_t>(GetWindowTextLengthW(GetDlgItem(window, 1005))), c.kept);
    }
    SendDlgItemMessageA(window, 1016, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetDlgItemTextW(window, 1005, L"");
}

std::string comboItem(HWND window, int id, int index) {
    char text[256] = {};
    LRESULT n =
        SendDlgItemMessageA(window, id, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    return n == CB_ERR ? std::string("(none)") : std::string(text);
}

// The options page's owner: it only notes PSM_CHANGED.
HWND changedPage = nullptr;
LRESULT CALLBACK optionsOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PSM_CHANGED) changedPage = reinterpret_cast<HWND>(wParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

void checkOptionsPage(fakehost::Host& host, HMODULE module) {
    check::section("parvel: options page");
    HANDLE hook = host.hookFor(EVENT_OPTIONS_INITIALISE);
    CHECK(hook != nullptr);
    if (!hook) return;
    host.optionPages.clear();
    host.raise(EVENT_OPTIONS_INITIALISE, 0x1234, 0);
    CHECK_EQ(host.optionPages.size(), 1u);
    if (host.optionPages.size() != 1) return;
    CHECK_EQ(host.optionPages[0].first, 0x1234u);
    const std::vector<BYTE>& record = host.optionPages[0].second;
    CHECK_EQ(record.size(), 60u);
    if (record.size() != 60) return;
    const BYTE* r = record.data();
    CHECK_EQ(word(r, 0), 60u);
    CHECK_EQ(word(r, 4), 0u);
    CHECK_EQ(textAt(r, 8), "Parvel");
    CHECK_EQ(word(r, 16), 105u);
    CHECK_EQ(word(r, 20), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module)));
    CHECK_EQ(word(r, 24), 0u);
    CHECK_EQ(textAt(r, 28), "Plugins");
    for (size_t offset = 32; offset < 60; offset += 4) CHECK_EQ(word(r, offset), 0u);
    auto proc = reinterpret_cast<DLGPROC>(static_cast<uintptr_t>(word(r, 12)));
    CHECK(proc != nullptr);
    if (!proc) return;

    WNDCLASSA ownerClass{};
    ownerClass.lpfnWndProc = optionsOwnerProc;
    ownerClass.hInstance = GetModuleHandleA(nullptr);
    ownerClass.lpszClassName = "wintestOptions";
    RegisterClassA(&ownerClass);
    HWND owner = CreateWindowA("wintestOptions", "Options", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                               nullptr, nullptr, ownerClass.hInstance, nullptr);
    HWND page = CreateDialogParamA(reinterpret_cast<HINSTANCE>(module),
                                   MAKEINTRESOURCEA(word(r, 16)), owner, proc, 0);
    CHECK(page != nullptr);
    if (!page) {
        DestroyWindow(owner);
        return;
    }
    CHECK_EQ(tools::windowText(GetDlgItem(page, 1017)), "Show IE window");
    CHECK_EQ(tools::windowText(GetDlgItem(page, 1019)), "Don't send message");

    // Stored: showIE 2 (on), notSend absent (off). The boxes follow on paint.
    SendMessageA(page, WM_PAINT, 0, 0);
    CHECK_EQ(SendDlgItemMessageA(page, 1017, BM_GETCHECK, 0, 0), BST_CHECKED);
    CHECK_EQ(SendDlgItemMessageA(page, 1019, BM_GETCHECK, 0, 0), BST_UNCHECKED);

    changedPage = nullptr;
    SendDlgItemMessageA(page, 1019, BM_CLICK, 0, 0);
    CHECK(changedPage == page);
    CHECK_EQ(SendDlgItemMessageA(page, 1019, BM_GETCHECK, 0, 0), BST_CHECKED);

    host.clearLog();
    NMHDR apply{owner, 0, static_cast<UINT>(PSN_APPLY)};
    SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&apply));
    const fakehost::Setting* showIE = host.find("Parvel", "showIE");
    const fakehost::Setting* notSend = host.find("Parvel", "notSend");
    CHECK(showIE && showIE->type == SettingByte && showIE->number == 1);
    CHECK(notSend && notSend->type == SettingByte && notSend->number == 1);
    CHECK_EQ(GetWindowLongA(page, DWLP_MSGRESULT), 0);
    CHECK(std::find(host.log.begin(), host.log.end(), "write Parvel/showIE=byte 1") !=
          host.log.end());
    CHECK(std::find(host.log.begin(), host.log.end(), "write Parvel/notSend=byte 1") !=
          host.log.end());

    DestroyWindow(page);
    DestroyWindow(owner);
}

void checkSendService(fakehost::Host& host, HWND window) {
    check::section("parvel: Parvel/SendSMS under Wine");
    HostCallback open = host.service("Parvel/SendSMS");
    CHECK(open != nullptr);
    if (!open || !window) return;
    tools::messageBoxes().clear();
    DWORD started = GetTickCount();
    int result = open(0, 0);
    check::note("service returned " + std::to_string(result) + " after " +
                std::to_string(GetTickCount() - started) + " ms");
    auto& boxes = tools::messageBoxes();
    if (result == 1) {
        // No browser could be started: the box says so and the window stays hidden.
        CHECK_EQ(boxes.size(), 1u);
        if (!boxes.empty()) {
            CHECK_EQ(boxes[0].text, "Error creating IE instance.");
            CHECK_EQ(boxes[0].caption, "Parvel");
            CHECK(boxes[0].owner == window);
        }
        CHECK(!IsWindowVisible(window));
        return;
    }
    // A browser started: the window is shown, and choosing the operator must fail to open a
    // form that nothing serves.
    CHECK_EQ(result, 0);
    CHECK(IsWindowVisible(window));
    CHECK(boxes.empty());
    boxes.clear();
    SendDlgItemMessageA(window, 1016, CB_SETCURSEL, 0, 0);
    started = GetTickCount();
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(1016, CBN_SELENDOK),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, 1016)));
    check::note("choosing the operator took " + std::to_string(GetTickCount() - started) + " ms");
    CHECK_EQ(boxes.size(), 1u);
    if (!boxes.empty()) {
        CHECK_EQ(boxes[0].text, "Error opening SMS form (possible reason: server is busy).");
        CHECK_EQ(boxes[0].caption, "Parvel");
    }
    CHECK(!IsWindowVisible(GetDlgItem(window, 1002)));
    SendMessageA(window, WM_CLOSE, 0, 0);
    CHECK(!IsWindowVisible(window));
}

}  // namespace

// `basics`: every check of the module besides the send road; `road`: the halves of the road
// to run ("road-send", "road-fail"). Load and Unload run in any case.
void checkParvel(bool basics, const std::set<std::string>& road) {
    check::section("parvel: module and exports");
    fakehost::Host& host = fakehost::host();
    std::string folder = tools::hostFolder();
    CHECK(writeFile(folder + "plugins\\parvel.ini", kOperatorFile));

    HMODULE module = LoadLibraryA((folder + "plugins\\parvel.dll").c_str());
    CHECK(module != nullptr);
    if (!module) return;
    std::vector<std::string> names = tools::exportNames(module);
    std::sort(names.begin(), names.end());
    CHECK(names == (std::vector<std::string>{"Load", "MirandaPluginInfo", "Unload"}));

    using InfoFn = const void* (*)(DWORD);
    using LoadFn = int (*)(HostLink*);
    using UnloadFn = int (*)();
    auto info = tools::exported<InfoFn>(module, "MirandaPluginInfo");
    auto load = tools::exported<LoadFn>(module, "Load");
    auto unload = tools::exported<UnloadFn>(module, "Unload");
    CHECK(info && load && unload);
    if (!info || !load || !unload) return;

    check::section("parvel: information record");
    const void* record = info(0);
    CHECK(record != nullptr && info(0x00080000) == record);
    if (record) {
        CHECK_EQ(word(record, 0), 40u);
        CHECK_EQ(textAt(record, 4), "Parvel");
        CHECK_EQ(word(record, 8), 0x00030501u);
        CHECK_EQ(textAt(record, 12), "Allows to send SMS via MTS, Beeline and Megafon");
        for (size_t offset : {16u, 20u, 24u}) CHECK(textAt(record, offset) != nullptr);
        CHECK(textAt(record, 28) != nullptr);
        if (textAt(record, 28)) CHECK_EQ(textAt(record, 28), "");
        CHECK_EQ(word(record, 32), 0u);
        CHECK_EQ(word(record, 36), 0u);
    }

    check::section("parvel: Load");
    // Saved recipients with a gap (contact2 absent) and an option byte of 2.
    host.setString("Parvel", "contact1", "916|1234567|Ann|Test operator");
    host.setString("Parvel", "contact3", "95|7654321|Bob|");
    // The IE-like roads run on their own with "Show IE window" off, to see it stay hidden.
    const bool showIE = basics || road.count("road-send") || road.count("road-fail");
    host.setByte("Parvel", "showIE", showIE ? 2 : 0);
    host.clearLog();
    CHECK_EQ(load(&host.link), 0);
    CHECK(host.lentTexts.empty());  // every string read was given back
    CHECK(host.hookFor(EVENT_OPTIONS_INITIALISE) != nullptr);
    CHECK(host.service("Parvel/SendSMS") != nullptr);
    CHECK_EQ(host.menuItems.size(), 1u);
    if (host.menuItems.size() == 1 && host.menuItems[0].size() == 40) {
        const BYTE* item = host.menuItems[0].data();
        CHECK_EQ(word(item, 0), 40u);
        CHECK_EQ(textAt(item, 4), "Send &Parvel");
        CHECK_EQ(word(item, 8), 0u);
        CHECK_EQ(word(item, 12), 0x80000001u);
        CHECK(word(item, 16) != 0);
        CHECK(word(item, 16) == reinterpret_cast<uintptr_t>(LoadIconA(
                                    reinterpret_cast<HINSTANCE>(module), MAKEINTRESOURCEA(102))));
        CHECK_EQ(textAt(item, 20), "Parvel/SendSMS");
        for (size_t offset = 24; offset < 40; offset += 4) CHECK_EQ(word(item, offset), 0u);
    }
    // Registration order: hook, service, menu item, and nothing visible before the service.
    std::vector<std::string> registrations;
    for (const std::string& line : host.log)
        if (line.rfind("hook", 0) == 0 || line.rfind("service", 0) == 0 ||
            line.rfind("call", 0) == 0)
            registrations.push_back(line);
    CHECK(registrations ==
          (std::vector<std::string>{"hook Opt/Initialise", "service Parvel/SendSMS",
                                    "call CList/AddMainMenuItem"}));

    check::section("parvel: send window from template 103");
    HWND window = sendWindow();
    CHECK(window != nullptr);
    if (window) {
        checkSendWindowLayout(window);
        CHECK_EQ(SendDlgItemMessageA(window, 1016, CB_GETCOUNT, 0, 0), 7);
        CHECK_EQ(comboItem(window, 1016, 0), "Test operator");
        CHECK_EQ(comboItem(window, 1016, 1), "Negative limit");
        CHECK_EQ(SendDlgItemMessageA(window, 1012, CB_GETCOUNT, 0, 0), 2);
        CHECK_EQ(comboItem(window, 1012, 0), "Ann");
        CHECK_EQ(comboItem(window, 1012, 1), "Bob");
    }

    if (basics && window) checkMessageCounter(window);
    if (basics) checkSendService(host, window);
    if (!road.empty()) checkSendRoad(host, window, road, showIE);
    // Last: it stores "Don't send message", which the road must not have.
    if (basics) checkOptionsPage(host, module);

    check::section("parvel: Unload");
    host.clearLog();
    CHECK_EQ(unload(), 0);
    CHECK(host.lentTexts.empty());
    // Recipients first, renumbered without the gap; the hook last.
    CHECK(!host.log.empty() &&
          host.log.front() == "write Parvel/contact1=916|1234567|Ann|Test operator");
    CHECK(!host.log.empty() && host.log.back() == "unhook Opt/Initialise");
    const fakehost::Setting* c2 = host.find("Parvel", "contact2");
    CHECK(c2 && c2->type == SettingString && c2->text == "95|7654321|Bob|");
    CHECK(host.find("Parvel", "contact3") == nullptr);
    CHECK(std::find(host.log.begin(), host.log.end(), "delete Parvel/contact3") != host.log.end());
    CHECK(host.hookFor(EVENT_OPTIONS_INITIALISE) == nullptr);
    if (window) CHECK(!IsWindow(window));
    CHECK(FreeLibrary(module));
}
