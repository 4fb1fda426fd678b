// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the Win32 conformance cases. The same cases build against our layer and, with
// the MinGW toolchain, against a real Win32 (run under Wine); what only one of the two has
// sits behind the small seam declared here (SeamLayer.cpp, SeamWindows.cpp): wide text,
// the fixture module, the user's keyboard and mouse, and reading a bitmap's pixels.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace win32test {

// WCHAR is char16_t in our layer and wchar_t on Windows; WIDE("...") writes either.
using WString = std::basic_string<WCHAR>;

// The module that holds fixtures/resources.rc.
HINSTANCE fixtures();

WString widen(const std::string& utf8);
std::string narrow(const WString& text);

// A file's path as the plug-ins pass it to the profile functions.
WString profilePath(const std::filesystem::path& path);

// ---- The user ----
// Each returns false, and does nothing, when the user could not do it: the window is gone,
// hidden or disabled, or the item does not exist.
// Keystrokes, one character at a time ("\n" is Enter, "\b" Backspace); into a combo box's
// edit part for a combo box.
bool userTypeText(HWND control, const WString& text);
// A paste over the whole text: one change.
bool userSetText(HWND control, const WString& text);
// Picks an item of a combo box's list, as a user does from the dropped list.
bool userPickItem(HWND combo, int index);
bool userClick(HWND button);
// The close box of a top-level window.
bool userClose(HWND window);

// What the system posted meanwhile, through a modeless dialog's message loop (our layer posts
// nothing: every message is delivered at once).
void deliverPosted(HWND dialog);

// ---- Bitmaps ----
// Pixels are 0xAARRGGBB, top row first.
HBITMAP makeBitmap(int width, int height, const uint32_t* pixels);
// A bitmap's pixels with the alpha byte set (a device bitmap keeps none); empty when the
// handle is no bitmap (any more).
std::vector<uint32_t> pixelsOf(HBITMAP bitmap);

// A source whose every pixel is distinct: 0xFF00yyxx.
inline HBITMAP numberedBitmap(int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = 0xFF000000u | (y << 8) | x;
    return makeBitmap(w, h, px.data());
}

inline uint32_t S(int x, int y) {
    return 0xFF000000u | (y << 8) | x;
}

inline WString windowText(HWND h) {
    WCHAR buffer[1024];
    int n = GetWindowTextW(h, buffer, 1024);
    return WString(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

inline WString itemText(HWND combo, int index) {
    WCHAR buffer[1024];
    LRESULT n = SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                             reinterpret_cast<LPARAM>(buffer));
    return n < 0 ? WString() : WString(buffer, static_cast<size_t>(n));
}

struct Notification {
    int id;
    int code;
    bool operator==(const Notification&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Notification& n) {
    return os << "{" << n.id << ", 0x" << std::hex << n.code << std::dec << "}";
}

// Notifications that no plug-in reads and that only a real Win32 sends: focus moves and the
// drop-down list opening and closing around a pick. By the fixture's control ids: combo boxes
// 1012 and 1016, edits 1003 to 1006 and 1101 to 1106.
inline bool ignoredNotification(int id, int code) {
    if (id == 1012 || id == 1016)
        return code == CBN_SETFOCUS || code == CBN_KILLFOCUS || code == CBN_DROPDOWN ||
               code == CBN_CLOSEUP || code == CBN_SELENDCANCEL;
    if ((id >= 1003 && id <= 1006) || (id >= 1101 && id <= 1106))
        return code == EN_SETFOCUS || code == EN_KILLFOCUS;
    return false;
}

// What the dialog procedure saw; reachable from the procedure through GWLP_USERDATA.
struct Recorder {
    std::vector<Notification> commands;
    std::vector<HWND> senders;
    std::vector<UINT> messages;
    // Runs inside the procedure for WM_COMMAND, as a plug-in's handler would.
    std::function<void(HWND dlg, int id, int code)> onCommand;
};

inline INT_PTR CALLBACK recordingProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrA(dlg, GWLP_USERDATA, lParam);
        return TRUE;
    }
    auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtrA(dlg, GWLP_USERDATA));
    if (!r) return 0;
    r->messages.push_back(msg);
    if (msg == WM_COMMAND) {
        if (ignoredNotification(LOWORD(wParam), HIWORD(wParam))) return 0;
        r->commands.push_back({LOWORD(wParam), HIWORD(wParam)});
        r->senders.push_back(reinterpret_cast<HWND>(lParam));
        if (r->onCommand) r->onCommand(dlg, LOWORD(wParam), HIWORD(wParam));
    }
    return 0;
}

// The fixture's dialog 103, shown, with a recorder.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlg = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(103), nullptr, recordingProc,
                                 reinterpret_cast<LPARAM>(&recorder));
        ASSERT_NE(dlg, nullptr);
        ShowWindow(dlg, SW_SHOW);
        recorder.commands.clear();
        recorder.senders.clear();
        recorder.messages.clear();
    }
    void TearDown() override {
        if (dlg) DestroyWindow(dlg);
    }
    HWND item(int id) const { return GetDlgItem(dlg, id); }

    HWND dlg = nullptr;
    Recorder recorder;
};

}  // namespace win32test
