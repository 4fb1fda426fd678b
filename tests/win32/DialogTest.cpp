// SPDX-License-Identifier: GPL-2.0-or-later
// Dialogs from templates, window lifetime, visibility, activation and resources.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Testing.h"

using namespace win32test;

namespace {

// Exercises dialogs built from resource templates: creation and failure, hiding as opposed to
// destroying, show states, message results and the lookup of top-level windows. The plain tests
// create their own windows and destroy them, while those on DialogLifetime work on the inherited
// dlg, item() and recorder. A test there that destroys the dialog clears dlg before it ends.
// InitSeen carries what initProc observes back to its test, by way of the creation parameter.
struct InitSeen {
    // Starts as true, so the later check for false passes only if the procedure ran and saw a
    // hidden window.
    bool visibleDuringInit = true;
    LPARAM param = 0;
    int initCount = 0;
};

// lParam is the creation parameter in WM_INITDIALOG alone; other messages, some of them sent
// earlier, carry something else there. The cast must therefore stay behind the message test, and
// the dialog must be created with a pointer to an InitSeen.
INT_PTR CALLBACK initProc(HWND dlg, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* seen = reinterpret_cast<InitSeen*>(lParam);
        seen->visibleDuringInit = IsWindowVisible(dlg);
        seen->param = lParam;
        ++seen->initCount;
    }
    return 0;
}

TEST(DialogTemplate, ClassicTemplateIsShownAfterInitDialog) {
    InitSeen seen;
    // WM_INITDIALOG is sent before this call returns, so the address of a local is good enough and
    // the counts can be checked right away.
    HWND dlg = CreateDialogParamW(fixtures(), MAKEINTRESOURCEW(105), nullptr, initProc,
                                  reinterpret_cast<LPARAM>(&seen));
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(seen.initCount, 1);
    EXPECT_EQ(seen.param, reinterpret_cast<LPARAM>(&seen));
    EXPECT_FALSE(seen.visibleDuringInit);
    EXPECT_TRUE(IsWindowVisible(dlg));
    EXPECT_EQ(windowText(GetDlgItem(dlg, 1019)), WIDE("Don't send message"));
    DestroyWindow(dlg);
}

TEST(DialogTemplate, FailsWithoutTemplateOrWithUnknownControlClass) {
    EXPECT_EQ(CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(999), nullptr, nullptr, 0), nullptr);
    // One control that cannot be created makes the whole dialog fail, so the result is null and
    // not a dialog with a gap.
    EXPECT_EQ(CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(107), nullptr, nullptr, 0), nullptr);
}

class DialogLifetime : public DialogTest {};

TEST_F(DialogLifetime, EndDialogHidesAModelessDialogWithoutDestroyingIt) {
    // EndDialog destroys a window only through the modal loop that waits for it. A modeless dialog
    // has no such loop, so it is merely hidden, keeps its controls and can be shown again.
    EXPECT_TRUE(EndDialog(dlg, 1));
    EXPECT_TRUE(IsWindow(dlg));
    EXPECT_FALSE(IsWindowVisible(dlg));
    EXPECT_NE(item(1003), nullptr);
    ShowWindow(dlg, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(dlg));
}

TEST_F(DialogLifetime, CloseMessageLeftToTheDefaultChangesNothing) {
    // The default handling for dialogs turns WM_CLOSE into a cancel command instead of destroying
    // the window, unlike DefWindowProc in hostProc below.
    EXPECT_EQ(SendMessageA(dlg, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(dlg));
    EXPECT_TRUE(IsWindowVisible(dlg));
    EXPECT_TRUE(userClose(dlg));
    EXPECT_TRUE(IsWindow(dlg));
}

TEST_F(DialogLifetime, MinimisedStaysMinimisedOnShowAndIsRestoredOnRestore) {
    ShowWindow(dlg, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(dlg));
    ShowWindow(dlg, SW_HIDE);
    // Hiding does not clear the minimised state and SW_SHOW keeps the current one, so the window
    // comes back as an icon. SW_RESTORE further down both shows it and ends that state.
    ShowWindow(dlg, SW_SHOW);
    EXPECT_TRUE(IsIconic(dlg));
    EXPECT_TRUE(IsWindowVisible(dlg));
    ShowWindow(dlg, SW_HIDE);
    ShowWindow(dlg, SW_RESTORE);
    EXPECT_FALSE(IsIconic(dlg));
    EXPECT_TRUE(IsWindowVisible(dlg));
}

TEST_F(DialogLifetime, ChildIsVisibleOnlyWhileItsDialogIs) {
    HWND edit = item(1003);
    EXPECT_TRUE(IsWindowVisible(edit));
    // IsWindowVisible also looks at the parents, so hiding the dialog is enough; the edit's own
    // style is not touched.
    ShowWindow(dlg, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(edit));
    EXPECT_FALSE(userTypeText(edit, WIDE("1")));  // the user cannot reach it
    EXPECT_EQ(GetWindowTextLengthW(edit), 0);
}

TEST_F(DialogLifetime, ShowWindowTellsWhetherTheControlWasVisible) {
    HWND send = item(1002);  // hidden in the template
    EXPECT_FALSE(IsWindowVisible(send));
    // The result is the earlier visibility, not success: FALSE here although the control does
    // appear, then TRUE for the second show and for the hide.
    EXPECT_FALSE(ShowWindow(send, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(send));
    EXPECT_TRUE(ShowWindow(send, SW_SHOW));
    EXPECT_TRUE(ShowWindow(send, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(send));
    // Shown while its dialog is hidden: it has its own visibility, but nobody sees it.
    ShowWindow(dlg, SW_HIDE);
    ShowWindow(send, SW_SHOW);
    // The style bit is read directly because IsWindowVisible would mix in the state of the hidden
    // dialog.
    EXPECT_EQ(GetWindowLongA(send, GWL_STYLE) & WS_VISIBLE, WS_VISIBLE);
    EXPECT_FALSE(IsWindowVisible(send));
    ShowWindow(dlg, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(send));
}

TEST_F(DialogLifetime, PaintSentToTheDialogRunsItsProcedureAtOnce) {
    // The send window paints its picture control from its own WM_PAINT.
    HWND picture = item(1010);
    bool painted = false;
    recorder.onCommand = nullptr;
    // A sent message skips the queue and runs the procedure before SendMessageA returns, so the
    // recorder can be searched without pumping messages.
    EXPECT_EQ(SendMessageA(dlg, WM_PAINT, 0, 0), 0);
    for (UINT m : recorder.messages) painted = painted || m == WM_PAINT;
    EXPECT_TRUE(painted);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(picture, &ps);
    EXPECT_NE(dc, nullptr);
    EXPECT_TRUE(EndPaint(picture, &ps));
}

TEST_F(DialogLifetime, DestroyedHandlesFailSafely) {
    HWND edit = item(1003);
    HWND combo = item(1012);
    // Destroying the dialog destroys its children too. The control handles had to be fetched
    // beforehand, since GetDlgItem finds nothing once the dialog is gone.
    ASSERT_TRUE(DestroyWindow(dlg));
    EXPECT_NE(std::find(recorder.messages.begin(), recorder.messages.end(), WM_DESTROY),
              recorder.messages.end());
    for (HWND h : {dlg, edit, combo}) {
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(WIDE("x"))), 0);
        EXPECT_EQ(SendMessageA(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x")), 0);
        EXPECT_FALSE(ShowWindow(h, SW_SHOW));
        EXPECT_FALSE(DestroyWindow(h));
        RECT r;
        EXPECT_FALSE(GetClientRect(h, &r));
        EXPECT_FALSE(userClick(h));
    }
    EXPECT_EQ(GetDlgItem(dlg, 1003), nullptr);
    // Filled beforehand, so the empty string below proves that the failed call still wrote a
    // terminator.
    char text[8] = "junk";
    EXPECT_EQ(GetDlgItemTextA(dlg, 1003, text, 8), 0u);
    EXPECT_STREQ(text, "");
    dlg = nullptr;
}

TEST_F(DialogLifetime, ProcedureMayDestroyItsDialogWhileHandlingACommand) {
    // The command arrives while the click is still being carried out, so the button and its dialog
    // vanish underneath it. The click must still return normally.
    recorder.onCommand = [](HWND d, int id, int) {
        if (id == 1011) DestroyWindow(d);
    };
    EXPECT_TRUE(userClick(item(1011)));
    EXPECT_FALSE(IsWindow(dlg));
    dlg = nullptr;
}

// A dialog procedure's return value mostly says only whether it handled the message. The real
// answer goes into DWL_MSGRESULT, set just before returning TRUE because messages handled in
// between could overwrite it.
INT_PTR CALLBACK notifyProc(HWND dlg, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == PSN_APPLY) {
        SetWindowLongA(dlg, DWL_MSGRESULT, PSNRET_INVALID);
        return TRUE;
    }
    return 0;
}

TEST(DialogResult, HandledMessageAnswersWithMsgResult) {
    HWND dlg = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(105), nullptr, notifyProc, 0);
    NMHDR hdr{dlg, 0, PSN_APPLY};
    EXPECT_EQ(SendMessageA(dlg, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr)), PSNRET_INVALID);
    // The answer can still be read from the window after the send has returned.
    EXPECT_EQ(GetWindowLongA(dlg, DWL_MSGRESULT), PSNRET_INVALID);
    hdr.code = PSN_FIRST;  // not handled: the procedure's 0 stands
    EXPECT_EQ(SendMessageA(dlg, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr)), 0);
    DestroyWindow(dlg);
}

// Leaves everything to the default, which for WM_CLOSE destroys the window; the last part of the
// test below relies on that.
LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(TopLevelWindows, FindWindowMatchesClassAndTitleOfLiveTopLevelWindows) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = hostProc;
    wc.lpszClassName = "Miranda";
    RegisterClassA(&wc);  // may already be registered by an earlier run of this test
    HWND host = CreateWindowExA(0, "Miranda", "Miranda IM", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    HWND dlg = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(103), host, nullptr, 0);

    EXPECT_EQ(FindWindowA("Miranda", "Miranda IM"), host);  // hidden windows are found too
    // Class names match without regard to case, and a null title matches any title.
    EXPECT_EQ(FindWindowA("miranda", nullptr), host);
    EXPECT_EQ(FindWindowA("Miranda", "Other"), nullptr);
    // This is the system's class name for dialogs, used when a template names none.
    EXPECT_EQ(FindWindowA("#32770", "Send Parvel"), dlg);
    EXPECT_EQ(FindWindowA("Edit", nullptr), nullptr);  // controls are not top-level
    EXPECT_EQ(GetParent(dlg), host);                   // the owner

    // As the send window brings itself to the front and hands activation back to the host.
    ShowWindow(host, SW_SHOW);
    ShowWindow(dlg, SW_SHOW);
    EXPECT_TRUE(SetForegroundWindow(dlg));
    EXPECT_EQ(GetForegroundWindow(), dlg);
    // SetActiveWindow returns the window that was active before, hence dlg and not host.
    EXPECT_EQ(SetActiveWindow(host), dlg);
    EXPECT_EQ(GetActiveWindow(), host);

    // Closing the host window destroys it, and the dialogs it owns with it.
    SendMessageA(host, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(host));
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_EQ(FindWindowA("Miranda", "Miranda IM"), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

}  // namespace
