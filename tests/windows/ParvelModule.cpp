// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/windows/ParvelModule.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/HostLink.h"
#include "tests/windows/FakeHost.h"
#include "tests/windows/Tools.h"

namespace parvelmodule {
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

HWND theSendWindow() {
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
    EXPECT_TRUE(!IsWindowVisible(window));
    EXPECT_EQ(tools::windowText(window), "Send Parvel");
    RECT client{0, 0, 178, 218};
    MapDialogRect(window, &client);
    RECT actual{};
    GetClientRect(window, &actual);
    EXPECT_EQ(actual.right, client.right);
    EXPECT_EQ(actual.bottom, client.bottom);

    for (const ControlPlace& place : kSendControls) {
        SCOPED_TRACE("control " + std::to_string(place.id));
        HWND control = GetDlgItem(window, place.id);
        EXPECT_TRUE(control != nullptr) << "missing";
        if (!control) continue;
        EXPECT_EQ(tools::className(control), std::string(place.className));
        LONG style = GetWindowLongA(control, GWL_STYLE);
        EXPECT_TRUE((style & place.typeMask) == place.type) << "of another kind";
        EXPECT_TRUE((style & place.flags) == place.flags) << "style bits missing";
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
        EXPECT_TRUE(placed) << where;
    }
    EXPECT_TRUE((GetWindowLongA(GetDlgItem(window, 1002), GWL_STYLE) & WS_VISIBLE) == 0);
    EXPECT_TRUE((GetWindowLongA(GetDlgItem(window, 1016), GWL_STYLE) & CBS_SORT) == 0);

    // Input limits set by Load.
    EXPECT_EQ(SendDlgItemMessageA(window, 1003, EM_GETLIMITTEXT, 0, 0), 3);
    EXPECT_EQ(SendDlgItemMessageA(window, 1004, EM_GETLIMITTEXT, 0, 0), 7);
    EXPECT_EQ(SendDlgItemMessageA(window, 1006, EM_GETLIMITTEXT, 0, 0), 10);
    HWND nameEdit = FindWindowExA(GetDlgItem(window, 1012), nullptr, "Edit", nullptr);
    EXPECT_TRUE(nameEdit != nullptr);
    if (nameEdit) {
        EXPECT_EQ(SendMessageA(nameEdit, EM_GETLIMITTEXT, 0, 0), 50);
    }
}

std::string comboItem(HWND window, int id, int index) {
    char text[256] = {};
    LRESULT n =
        SendDlgItemMessageA(window, id, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    return n == CB_ERR ? std::string("(none)") : std::string(text);
}

using InfoFn = const void* (*)(DWORD);
using LoadFn = int (*)(HostLink*);
using UnloadFn = int (*)();

Loaded state;
UnloadFn unloadEntry = nullptr;

void checkInformationRecord(InfoFn info) {
    SCOPED_TRACE("parvel: information record");
    const void* record = info(0);
    EXPECT_TRUE(record != nullptr && info(0x00080000) == record);
    if (record) {
        EXPECT_EQ(word(record, 0), 40u);
        EXPECT_STREQ(textAt(record, 4), "Parvel");
        EXPECT_EQ(word(record, 8), 0x00030501u);
        EXPECT_STREQ(textAt(record, 12), "Allows to send SMS via MTS, Beeline and Megafon");
        for (size_t offset : {16u, 20u, 24u}) EXPECT_TRUE(textAt(record, offset) != nullptr);
        EXPECT_TRUE(textAt(record, 28) != nullptr);
        if (textAt(record, 28)) {
            EXPECT_STREQ(textAt(record, 28), "");
        }
        EXPECT_EQ(word(record, 32), 0u);
        EXPECT_EQ(word(record, 36), 0u);
    }
}

// Saved recipients with a gap (contact2 absent) and the option byte of "Show IE window" (2 is
// on), then Load and what it registered.
void checkLoad(LoadFn load, ShowIe showIe) {
    SCOPED_TRACE("parvel: Load");
    fakehost::Host& host = fakehost::host();
    HMODULE module = state.module;
    host.setString("Parvel", "contact1", "916|1234567|Ann|Test operator");
    host.setString("Parvel", "contact3", "95|7654321|Bob|");
    host.setByte("Parvel", "showIE", showIe == ShowIe::On ? 2 : 0);
    host.clearLog();
    EXPECT_EQ(load(&host.link), 0);
    EXPECT_TRUE(host.lentTexts.empty());  // every string read was given back
    EXPECT_TRUE(host.hookFor(EVENT_OPTIONS_INITIALISE) != nullptr);
    EXPECT_TRUE(host.service("Parvel/SendSMS") != nullptr);
    EXPECT_EQ(host.menuItems.size(), 1u);
    if (host.menuItems.size() == 1 && host.menuItems[0].size() == 40) {
        const BYTE* item = host.menuItems[0].data();
        EXPECT_EQ(word(item, 0), 40u);
        EXPECT_STREQ(textAt(item, 4), "Send &Parvel");
        EXPECT_EQ(word(item, 8), 0u);
        EXPECT_EQ(word(item, 12), 0x80000001u);
        EXPECT_TRUE(word(item, 16) != 0);
        EXPECT_TRUE(word(item, 16) ==
                    reinterpret_cast<uintptr_t>(
                        LoadIconA(reinterpret_cast<HINSTANCE>(module), MAKEINTRESOURCEA(102))));
        EXPECT_STREQ(textAt(item, 20), "Parvel/SendSMS");
        for (size_t offset = 24; offset < 40; offset += 4) EXPECT_EQ(word(item, offset), 0u);
    }
    // Registration order: hook, service, menu item, and nothing visible before the service.
    std::vector<std::string> registrations;
    for (const std::string& line : host.log)
        if (line.rfind("hook", 0) == 0 || line.rfind("service", 0) == 0 ||
            line.rfind("call", 0) == 0)
            registrations.push_back(line);
    EXPECT_TRUE(registrations ==
                (std::vector<std::string>{"hook Opt/Initialise", "service Parvel/SendSMS",
                                          "call CList/AddMainMenuItem"}));
}

void checkSendWindow(HWND window) {
    SCOPED_TRACE("parvel: send window from template 103");
    checkSendWindowLayout(window);
    EXPECT_EQ(SendDlgItemMessageA(window, 1016, CB_GETCOUNT, 0, 0), 7);
    EXPECT_EQ(comboItem(window, 1016, 0), "Test operator");
    EXPECT_EQ(comboItem(window, 1016, 1), "Negative limit");
    EXPECT_EQ(SendDlgItemMessageA(window, 1012, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(comboItem(window, 1012, 0), "Ann");
    EXPECT_EQ(comboItem(window, 1012, 1), "Bob");
}

}  // namespace

void load(ShowIe showIe) {
    state = Loaded{};
    state.showIe = showIe;
    unloadEntry = nullptr;
    fakehost::Host& host = fakehost::host();
    host.reset();
    SCOPED_TRACE("parvel: module and exports");
    std::string folder = tools::hostFolder();
    EXPECT_TRUE(writeFile(folder + "plugins\\parvel.ini", kOperatorFile));

    HMODULE module = LoadLibraryA((folder + "plugins\\parvel.dll").c_str());
    EXPECT_TRUE(module != nullptr);
    if (!module) return;
    std::vector<std::string> names = tools::exportNames(module);
    std::sort(names.begin(), names.end());
    EXPECT_TRUE(names == (std::vector<std::string>{"Load", "MirandaPluginInfo", "Unload"}));

    auto info = tools::exported<InfoFn>(module, "MirandaPluginInfo");
    auto load = tools::exported<LoadFn>(module, "Load");
    auto unload = tools::exported<UnloadFn>(module, "Unload");
    EXPECT_TRUE(info && load && unload);
    if (!info || !load || !unload) return;
    state.module = module;
    unloadEntry = unload;

    checkInformationRecord(info);
    checkLoad(load, showIe);
    state.window = theSendWindow();
    EXPECT_TRUE(state.window != nullptr);
    if (state.window) checkSendWindow(state.window);
}

void unload() {
    if (!state.module) return;
    SCOPED_TRACE("parvel: Unload");
    fakehost::Host& host = fakehost::host();
    HWND window = state.window;
    host.clearLog();
    EXPECT_EQ(unloadEntry(), 0);
    EXPECT_TRUE(host.lentTexts.empty());
    // Recipients first, renumbered without the gap; the hook last.
    EXPECT_TRUE(!host.log.empty() &&
                host.log.front() == "write Parvel/contact1=916|1234567|Ann|Test operator");
    EXPECT_TRUE(!host.log.empty() && host.log.back() == "unhook Opt/Initialise");
    const fakehost::Setting* c2 = host.find("Parvel", "contact2");
    EXPECT_TRUE(c2 && c2->type == SettingString && c2->text == "95|7654321|Bob|");
    EXPECT_TRUE(host.find("Parvel", "contact3") == nullptr);
    EXPECT_TRUE(std::find(host.log.begin(), host.log.end(), "delete Parvel/contact3") !=
                host.log.end());
    EXPECT_TRUE(host.hookFor(EVENT_OPTIONS_INITIALISE) == nullptr);
    if (window) {
        EXPECT_TRUE(!IsWindow(window));
    }
    EXPECT_TRUE(FreeLibrary(state.module));
    state = Loaded{};
}

const Loaded& loaded() {
    return state;
}

}  // namespace parvelmodule
