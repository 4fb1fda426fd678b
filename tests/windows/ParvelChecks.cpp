// SPDX-License-Identifier: GPL-2.0-or-later
// parvel.dll in a host of ours, loaded with "Show IE window" on (ParvelModule.*: its exports
// and records, Load, the send window from template 103, Unload): the message counter and cut,
// the service that opens the window (Wine's own browser cannot load a form, so it must fail
// with the plug-in's own message), and the options page. The send road against the page
// double is RoadChecks.cpp's.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/HostLink.h"
#include "tests/windows/FakeHost.h"
#include "tests/windows/ParvelModule.h"
#include "tests/windows/Tools.h"

namespace {

using tools::textAt;
using tools::word;

// The options page's owner: it only notes PSM_CHANGED.
HWND changedPage = nullptr;
LRESULT CALLBACK optionsOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PSM_CHANGED) changedPage = reinterpret_cast<HWND>(wParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

class Parvel : public parvelmodule::Suite<parvelmodule::ShowIe::On> {};

// The counter and the cut as the message edit of Windows runs them; no browser is needed,
// as an operator selected without notification is enough for the message's change handler.
TEST_F(Parvel, MessageCounterAndCut) {
    HWND window = sendWindow();
    if (!window) GTEST_SKIP() << "Load made no send window";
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
        SCOPED_TRACE(c.counter);
        SendDlgItemMessageA(window, 1016, CB_SETCURSEL, c.operatorIndex, 0);
        // Pasted over the whole text: WM_SETTEXT would raise no EN_CHANGE in a multi-line edit.
        SendDlgItemMessageW(window, 1005, EM_SETSEL, 0, -1);
        SendDlgItemMessageW(window, 1005, EM_REPLACESEL, FALSE,
                            reinterpret_cast<LPARAM>(c.typed.c_str()));
        EXPECT_EQ(tools::windowText(GetDlgItem(window, 1018)), c.counter);
        EXPECT_EQ(static_cast<size_t>(GetWindowTextLengthW(GetDlgItem(window, 1005))), c.kept);
    }
    SendDlgItemMessageA(window, 1016, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetDlgItemTextW(window, 1005, L"");
}

TEST_F(Parvel, SendSmsServiceUnderWine) {
    fakehost::Host& host = fakehost::host();
    HWND window = sendWindow();
    HostCallback open = host.service("Parvel/SendSMS");
    EXPECT_TRUE(open != nullptr);
    if (!open || !window) return;
    tools::messageBoxes().clear();
    DWORD started = GetTickCount();
    int result = open(0, 0);
    tools::note("service returned " + std::to_string(result) + " after " +
                std::to_string(GetTickCount() - started) + " ms");
    auto& boxes = tools::messageBoxes();
    if (result == 1) {
        // No browser could be started: the box says so and the window stays hidden.
        EXPECT_EQ(boxes.size(), 1u);
        if (!boxes.empty()) {
            EXPECT_EQ(boxes[0].text, "Error creating IE instance.");
            EXPECT_EQ(boxes[0].caption, "Parvel");
            EXPECT_TRUE(boxes[0].owner == window);
        }
        EXPECT_TRUE(!IsWindowVisible(window));
        return;
    }
    // A browser started: the window is shown, and choosing the operator must fail to open a
    // form that nothing serves.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(boxes.empty());
    boxes.clear();
    SendDlgItemMessageA(window, 1016, CB_SETCURSEL, 0, 0);
    started = GetTickCount();
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(1016, CBN_SELENDOK),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, 1016)));
    tools::note("choosing the operator took " + std::to_string(GetTickCount() - started) + " ms");
    EXPECT_EQ(boxes.size(), 1u);
    if (!boxes.empty()) {
        EXPECT_EQ(boxes[0].text, "Error opening SMS form (possible reason: server is busy).");
        EXPECT_EQ(boxes[0].caption, "Parvel");
    }
    EXPECT_TRUE(!IsWindowVisible(GetDlgItem(window, 1002)));
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(!IsWindowVisible(window));
}

// Last of the suite: it stores "Don't send message".
TEST_F(Parvel, OptionsPage) {
    fakehost::Host& host = fakehost::host();
    HMODULE module = dll();
    HANDLE hook = host.hookFor(EVENT_OPTIONS_INITIALISE);
    EXPECT_TRUE(hook != nullptr);
    if (!hook) return;
    host.optionPages.clear();
    host.raise(EVENT_OPTIONS_INITIALISE, 0x1234, 0);
    EXPECT_EQ(host.optionPages.size(), 1u);
    if (host.optionPages.size() != 1) return;
    EXPECT_EQ(host.optionPages[0].first, 0x1234u);
    const std::vector<BYTE>& record = host.optionPages[0].second;
    EXPECT_EQ(record.size(), 60u);
    if (record.size() != 60) return;
    const BYTE* r = record.data();
    EXPECT_EQ(word(r, 0), 60u);
    EXPECT_EQ(word(r, 4), 0u);
    EXPECT_STREQ(textAt(r, 8), "Parvel");
    EXPECT_EQ(word(r, 16), 105u);
    EXPECT_EQ(word(r, 20), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module)));
    EXPECT_EQ(word(r, 24), 0u);
    EXPECT_STREQ(textAt(r, 28), "Plugins");
    for (size_t offset = 32; offset < 60; offset += 4) EXPECT_EQ(word(r, offset), 0u);
    auto proc = reinterpret_cast<DLGPROC>(static_cast<uintptr_t>(word(r, 12)));
    EXPECT_TRUE(proc != nullptr);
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
    EXPECT_TRUE(page != nullptr);
    if (!page) {
        DestroyWindow(owner);
        return;
    }
    EXPECT_EQ(tools::windowText(GetDlgItem(page, 1017)), "Show IE window");
    EXPECT_EQ(tools::windowText(GetDlgItem(page, 1019)), "Don't send message");

    // Stored: showIE 2 (on), notSend absent (off). The boxes follow on paint.
    SendMessageA(page, WM_PAINT, 0, 0);
    EXPECT_EQ(SendDlgItemMessageA(page, 1017, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendDlgItemMessageA(page, 1019, BM_GETCHECK, 0, 0), BST_UNCHECKED);

    changedPage = nullptr;
    SendDlgItemMessageA(page, 1019, BM_CLICK, 0, 0);
    EXPECT_TRUE(changedPage == page);
    EXPECT_EQ(SendDlgItemMessageA(page, 1019, BM_GETCHECK, 0, 0), BST_CHECKED);

    host.clearLog();
    NMHDR apply{owner, 0, static_cast<UINT>(PSN_APPLY)};
    SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&apply));
    const fakehost::Setting* showIE = host.find("Parvel", "showIE");
    const fakehost::Setting* notSend = host.find("Parvel", "notSend");
    EXPECT_TRUE(showIE && showIE->type == SettingByte && showIE->number == 1);
    EXPECT_TRUE(notSend && notSend->type == SettingByte && notSend->number == 1);
    EXPECT_EQ(GetWindowLongA(page, DWLP_MSGRESULT), 0);
    EXPECT_TRUE(std::find(host.log.begin(), host.log.end(), "write Parvel/showIE=byte 1") !=
                host.log.end());
    EXPECT_TRUE(std::find(host.log.begin(), host.log.end(), "write Parvel/notSend=byte 1") !=
                host.log.end());

    DestroyWindow(page);
    DestroyWindow(owner);
}
