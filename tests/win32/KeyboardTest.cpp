// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard a modeless dialog gets through IsDialogMessage: Tab and Shift+Tab over the tab
// stops, Enter on the focused or the default push button (else IDOK), Escape as IDCANCEL.
#include <vector>

#include "Testing.h"
#include "WineDifferences.h"

using namespace win32test;

namespace {

// A key pressed where the focus is, with Shift held or not, as a message loop hands it over.
BOOL press(HWND dlg, UINT vk, bool shift = false) {
    BYTE keys[256] = {};
    if (shift) keys[VK_SHIFT] = 0x80;
    SetKeyboardState(keys);
    MSG msg{};
    msg.hwnd = GetFocus();
    msg.message = WM_KEYDOWN;
    msg.wParam = vk;
    msg.lParam = 1;
    BOOL taken = IsDialogMessageW(dlg, &msg);
    deliverPosted(dlg);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    return taken;
}

// The commands a button click gives (focus notifications left out).
std::vector<Notification> clicks(const Recorder& r) {
    std::vector<Notification> out;
    for (const auto& n : r.commands)
        if (n.code == BN_CLICKED) out.push_back(n);
    return out;
}

// A procedure that names its own default button, as DM_GETDEFID lets it.
INT_PTR CALLBACK ownDefaultProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == DM_GETDEFID) {
        SetWindowLongA(dlg, DWL_MSGRESULT, MAKELONG(1108, DC_HASDEFID));
        return TRUE;
    }
    return recordingProc(dlg, msg, wParam, lParam);
}

class DialogKeyboard : public ::testing::Test {
protected:
    void open(DLGPROC proc = recordingProc) {
        dlg = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(108), nullptr, proc,
                                 reinterpret_cast<LPARAM>(&recorder));
        ASSERT_NE(dlg, nullptr);
        recorder.commands.clear();
        recorder.senders.clear();
    }
    void SetUp() override { open(); }
    void TearDown() override {
        if (dlg) DestroyWindow(dlg);
    }
    HWND item(int id) const { return GetDlgItem(dlg, id); }
    int focusedId() const { return GetDlgCtrlID(GetFocus()); }
    // The focus moved as the user moves it, which a focused push button shows as the default.
    void focusAsTheUser(int id) {
        SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(id)), TRUE);
    }
    DWORD buttonType(int id) const { return GetWindowLongA(item(id), GWL_STYLE) & 0x0F; }

    HWND dlg = nullptr;
    Recorder recorder;
};

TEST_F(DialogKeyboard, TrueFromInitDialogFocusesTheFirstTabStop) {
    EXPECT_EQ(GetFocus(), item(1101));
    EXPECT_EQ(GetNextDlgTabItem(dlg, nullptr, FALSE), item(1101));
}

TEST_F(DialogKeyboard, TabVisitsShownEnabledTabStopsInTemplateOrderAndWraps) {
    // 1102 is no tab stop, 1103 is disabled, 1104 hidden, the label 1109 no tab stop.
    const int forward[] = {1105, 1106, 1107, 1108, IDOK, IDCANCEL, 1101, 1105};
    SetFocus(item(1101));
    for (int id : forward) {
        EXPECT_TRUE(press(dlg, VK_TAB));
        EXPECT_EQ(focusedId(), id);
    }
    const int backward[] = {1101, IDCANCEL, IDOK, 1108};
    for (int id : backward) {
        EXPECT_TRUE(press(dlg, VK_TAB, true));
        EXPECT_EQ(focusedId(), id);
    }
    EXPECT_TRUE(clicks(recorder).empty());
    // From a control that is no tab stop, Tab goes on from where that control stands.
    SetFocus(item(1102));
    EXPECT_TRUE(press(dlg, VK_TAB));
    EXPECT_EQ(focusedId(), 1105);
    // Shown or enabled later, a control joins the order.
    ShowWindow(item(1104), SW_SHOW);
    EnableWindow(item(1103), TRUE);
    EXPECT_EQ(GetNextDlgTabItem(dlg, item(1101), FALSE), item(1103));
    EXPECT_EQ(GetNextDlgTabItem(dlg, item(1103), FALSE), item(1104));
    EXPECT_EQ(GetNextDlgTabItem(dlg, item(1105), TRUE), item(1104));
}

TEST_F(DialogKeyboard, TabIntoAnEditSelectsItsText) {
    SetWindowTextA(item(1105), "abc");
    SetFocus(item(1101));
    ASSERT_TRUE(press(dlg, VK_TAB));
    ASSERT_EQ(focusedId(), 1105);
    DWORD start = 0, end = 0;
    SendMessageA(item(1105), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 3u);
}

TEST_F(DialogKeyboard, EnterIsTheFocusedPushButtonElseTheDefaultButton) {
    struct Case {
        int focus;
        int command;  // 0: the control keeps the key
    };
    const Case cases[] = {
        {1101, IDOK},  // an edit: the default button
        {1107, IDOK},  // a check box
        {1106, IDOK},  // a multi-line edit without ES_WANTRETURN
        {1105, 0},     // with ES_WANTRETURN Enter is its line break
        {1108, 1108},  // a push button with the focus takes Enter itself
        {IDCANCEL, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        recorder.commands.clear();
        recorder.senders.clear();
        focusAsTheUser(c.focus);
        EXPECT_TRUE(press(dlg, VK_RETURN));
        // Where a multi-line edit leaves the focus when it hands Enter on is not told.
        if (c.focus != 1106) {
            EXPECT_EQ(focusedId(), c.focus);
        }
        if (c.command == 0) {
            EXPECT_TRUE(clicks(recorder).empty());
            continue;
        }
        ASSERT_EQ(clicks(recorder), (std::vector<Notification>{{c.command, BN_CLICKED}}));
        EXPECT_EQ(recorder.senders.back(), item(c.command));
    }
    EXPECT_EQ(windowText(item(1105)), WIDE("\r\n"));
    EXPECT_EQ(GetWindowTextLengthW(item(1106)), 0);
}

TEST_F(DialogKeyboard, EscapeIsCancelFromAnyControl) {
    for (int id : {1101, 1105, 1107, 1108}) {
        SCOPED_TRACE(id);
        recorder.commands.clear();
        recorder.senders.clear();
        SetFocus(item(id));
        EXPECT_TRUE(press(dlg, VK_ESCAPE));
        ASSERT_EQ(clicks(recorder), (std::vector<Notification>{{IDCANCEL, BN_CLICKED}}));
        EXPECT_EQ(recorder.senders.back(), item(IDCANCEL));
    }
    EXPECT_TRUE(IsWindowVisible(dlg));  // what Cancel does is the procedure's business
}

TEST_F(DialogKeyboard, FocusedPushButtonShowsAsTheDefaultWhileItHasTheFocus) {
    focusAsTheUser(1108);
    EXPECT_EQ(buttonType(1108), BS_DEFPUSHBUTTON);
    EXPECT_EQ(buttonType(IDOK), BS_PUSHBUTTON);
    EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    ASSERT_TRUE(press(dlg, VK_TAB));  // on to OK, then Cancel
    ASSERT_TRUE(press(dlg, VK_TAB));
    EXPECT_EQ(buttonType(1108), BS_PUSHBUTTON);
    EXPECT_EQ(buttonType(IDOK), BS_PUSHBUTTON);
    EXPECT_EQ(buttonType(IDCANCEL), BS_DEFPUSHBUTTON);
    ASSERT_TRUE(press(dlg, VK_TAB));  // an edit: the dialog's default is back
    EXPECT_EQ(buttonType(IDCANCEL), BS_PUSHBUTTON);
    EXPECT_EQ(buttonType(IDOK), BS_DEFPUSHBUTTON);
    EXPECT_TRUE(press(dlg, VK_RETURN));
    EXPECT_EQ(clicks(recorder), (std::vector<Notification>{{IDOK, BN_CLICKED}}));
}

TEST_F(DialogKeyboard, DisabledButtonTakesNoKeyAndAHiddenOneStillDoes) {
    SetFocus(item(1101));
    EnableWindow(item(IDOK), FALSE);
    EnableWindow(item(IDCANCEL), FALSE);
    EXPECT_TRUE(press(dlg, VK_RETURN));
    EXPECT_TRUE(clicks(recorder).empty());
    EXPECT_TRUE(press(dlg, VK_ESCAPE));
    EXPECT_DOCUMENTED("DisabledCancelTakesNoEscape", clicks(recorder).size(), 0u, 1u);
    recorder.commands.clear();
    EnableWindow(item(IDOK), TRUE);
    ShowWindow(item(IDOK), SW_HIDE);
    EXPECT_TRUE(press(dlg, VK_RETURN));
    EXPECT_EQ(clicks(recorder), (std::vector<Notification>{{IDOK, BN_CLICKED}}));
}

TEST_F(DialogKeyboard, DefaultButtonIsWhatDmGetDefIdAnswers) {
    EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    DestroyWindow(dlg);
    open(ownDefaultProc);
    SetFocus(item(1101));
    EXPECT_TRUE(press(dlg, VK_RETURN));
    EXPECT_EQ(clicks(recorder), (std::vector<Notification>{{1108, BN_CLICKED}}));
}

TEST_F(DialogKeyboard, WhatControlsWantOfTheKeyboard) {
    struct Case {
        int id;
        LRESULT code;
    };
    const LRESULT kinds = DLGC_HASSETSEL | DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON |
                          DLGC_RADIOBUTTON | DLGC_STATIC | DLGC_BUTTON | DLGC_WANTTAB;
    const Case cases[] = {
        {1101, DLGC_HASSETSEL},
        {1105, DLGC_HASSETSEL},
        {1107, DLGC_BUTTON},
        {1109, DLGC_STATIC},
        {1108, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON},
        {IDOK, DLGC_BUTTON | DLGC_DEFPUSHBUTTON},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SendMessageW(item(c.id), WM_GETDLGCODE, 0, 0) & kinds, c.code) << c.id;
}

TEST_F(DialogKeyboard, OtherMessagesForTheDialogAreDeliveredAndOthersRefused) {
    MSG msg{};
    msg.hwnd = item(1101);
    msg.message = WM_SETTEXT;
    msg.lParam = reinterpret_cast<LPARAM>(WIDE("typed"));
    EXPECT_TRUE(IsDialogMessageW(dlg, &msg));
    EXPECT_EQ(windowText(item(1101)), WIDE("typed"));
    // Keys the dialog leaves to an edit type into it: a character, then Backspace.
    SetFocus(item(1101));
    SendMessageW(item(1101), EM_SETSEL, 5, 5);
    msg.message = WM_CHAR;
    msg.wParam = 'X';
    msg.lParam = 1;
    EXPECT_TRUE(IsDialogMessageW(dlg, &msg));
    EXPECT_EQ(windowText(item(1101)), WIDE("typedX"));
    EXPECT_TRUE(press(dlg, VK_BACK));
    EXPECT_TRUE(press(dlg, VK_BACK));
    EXPECT_EQ(windowText(item(1101)), WIDE("type"));

    HWND other = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(105), nullptr, nullptr, 0);
    msg.hwnd = GetDlgItem(other, 1017);
    msg.message = WM_KEYDOWN;
    msg.wParam = VK_RETURN;
    msg.lParam = 1;
    EXPECT_FALSE(IsDialogMessageW(dlg, &msg));
    EXPECT_TRUE(clicks(recorder).empty());
    DestroyWindow(other);
}

TEST(DialogKeyboardNoButtons, EnterAndEscapeWithoutButtonsAreOkAndCancelFromNobody) {
    Recorder recorder;
    HWND dlg = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(103), nullptr, recordingProc,
                                  reinterpret_cast<LPARAM>(&recorder));
    ASSERT_NE(dlg, nullptr);
    ShowWindow(dlg, SW_SHOW);
    EXPECT_DOCUMENTED("DialogWithoutDefaultButtonHasNoDefId", SendMessageA(dlg, DM_GETDEFID, 0, 0),
                      0, MAKELONG(IDOK, DC_HASDEFID));
    SetFocus(GetDlgItem(dlg, 1003));
    recorder.commands.clear();
    recorder.senders.clear();
    EXPECT_TRUE(press(dlg, VK_RETURN));
    EXPECT_TRUE(press(dlg, VK_ESCAPE));
    EXPECT_EQ(clicks(recorder),
              (std::vector<Notification>{{IDOK, BN_CLICKED}, {IDCANCEL, BN_CLICKED}}));
    EXPECT_EQ(recorder.senders, (std::vector<HWND>{nullptr, nullptr}));
    DestroyWindow(dlg);
}

}  // namespace
