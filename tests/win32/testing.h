// Helpers for the layer's tests: the fixture module, and a dialog that records the
// notifications its controls send.
#pragma once

#include <gtest/gtest.h>
#include <win32layer.h>

#include <functional>
#include <vector>

namespace win32test {

inline HINSTANCE fixtures() {
    return win32::moduleByName("fixtures");
}

struct Notification {
    int id;
    int code;
    bool operator==(const Notification&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Notification& n) {
    return os << "{" << n.id << ", 0x" << std::hex << n.code << std::dec << "}";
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
        recorder.messages.clear();
    }
    void TearDown() override { DestroyWindow(dlg); }
    HWND item(int id) const { return GetDlgItem(dlg, id); }

    HWND dlg = nullptr;
    Recorder recorder;
};

}  // namespace win32test
