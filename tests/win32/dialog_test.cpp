// Dialogs from templates, window lifetime, visibility, activation and resources.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "testing.h"

using namespace win32test;

namespace {

struct ExpectedItem {
    int id;
    const char* className;
    win32::ControlKind kind;
    RECT dialogUnits;  // x, y, cx, cy
    bool visible;
};

TEST(DialogTemplate, ExtendedTemplateBuildsOneHiddenWindowPerItemInOrder) {
    HWND dlg = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(103), nullptr, nullptr, 0);
    ASSERT_NE(dlg, nullptr);
    win32::WindowInfo info;
    ASSERT_TRUE(win32::windowInfo(dlg, &info));
    EXPECT_EQ(info.kind, win32::ControlKind::Dialog);
    EXPECT_EQ(info.className, "#32770");
    EXPECT_EQ(info.text, u"Send Parvel");
    EXPECT_FALSE(IsWindowVisible(dlg));
    RECT client;
    GetClientRect(dlg, &client);
    EXPECT_EQ(client.right, 267);   // 178 * 6 / 4
    EXPECT_EQ(client.bottom, 354);  // 218 * 13 / 8, rounded

    using K = win32::ControlKind;
    const ExpectedItem expected[] = {
        {-1, "Static", K::Label, {8, 9, 22, 8}, true},
        {1012, "ComboBox", K::ComboBox, {31, 7, 95, 30}, true},
        {1011, "Button", K::Button, {132, 7, 18, 12}, true},
        {1003, "Edit", K::Edit, {41, 24, 25, 14}, true},
        {1016, "ComboBox", K::ComboBox, {41, 42, 130, 12}, true},
        {1005, "Edit", K::Edit, {7, 67, 164, 69}, true},
        {1017, "Button", K::CheckBox, {7, 139, 75, 10}, true},
        {1010, "Static", K::Picture, {7, 151, 94, 60}, true},
        {1002, "Button", K::Button, {113, 197, 48, 14}, false},
        {1018, "Static", K::Label, {108, 57, 50, 8}, true},
    };
    ASSERT_EQ(win32::childCount(dlg), static_cast<int>(std::size(expected)));
    for (int i = 0; i < win32::childCount(dlg); ++i) {
        SCOPED_TRACE(i);
        HWND c = win32::childAt(dlg, i);
        ASSERT_TRUE(win32::windowInfo(c, &info));
        EXPECT_EQ(info.id, expected[i].id);
        EXPECT_EQ(GetDlgCtrlID(c), expected[i].id);
        EXPECT_EQ(info.className, expected[i].className);
        EXPECT_EQ(info.kind, expected[i].kind);
        EXPECT_EQ(info.dialogUnits.left, expected[i].dialogUnits.left);
        EXPECT_EQ(info.dialogUnits.top, expected[i].dialogUnits.top);
        EXPECT_EQ(info.dialogUnits.right, expected[i].dialogUnits.right);
        EXPECT_EQ(info.dialogUnits.bottom, expected[i].dialogUnits.bottom);
        EXPECT_EQ(info.visible, expected[i].visible);
        EXPECT_EQ(GetParent(c), dlg);
    }
    // The picture control: 7,151 94x60 units at 6 by 13 pixels per 4 by 8 units, as
    // MapDialogRect rounds them.
    HWND picture = GetDlgItem(dlg, 1010);
    ASSERT_TRUE(win32::windowInfo(picture, &info));
    EXPECT_EQ(info.pixels.left, 11);
    EXPECT_EQ(info.pixels.top, 245);
    EXPECT_EQ(info.pixels.right, 11 + 141);
    EXPECT_EQ(info.pixels.bottom, 245 + 98);
    GetClientRect(picture, &client);
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 141);
    EXPECT_EQ(client.bottom, 98);

    EXPECT_EQ(GetWindowLongA(GetDlgItem(dlg, 1003), GWL_STYLE) & ES_NUMBER, ES_NUMBER);
    char text[32];
    EXPECT_EQ(GetDlgItemTextA(dlg, 1018, text, sizeof text), 19u);
    EXPECT_STREQ(text, "Chars limit:       ");
    DestroyWindow(dlg);
}

// Filled in by initProc. visibleDuringInit starts as true and initCount as 0, the opposite of what
// the test expects, so a WM_INITDIALOG that never came cannot pass.
struct InitSeen {
    bool visibleDuringInit = true;
    LPARAM param = 0;
    int initCount = 0;
};

// Must be used with a live InitSeen as the creation parameter, since WM_INITDIALOG hands that
// value over in lParam and it is dereferenced unchecked. Returning 0 leaves every message to the
// dialog's default handling.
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
    HWND dlg = CreateDialogParamW(fixtures(), MAKEINTRESOURCEW(105), nullptr, initProc,
                                  reinterpret_cast<LPARAM>(&seen));
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(seen.initCount, 1);
    EXPECT_EQ(seen.param, reinterpret_cast<LPARAM>(&seen));
    EXPECT_FALSE(seen.visibleDuringInit);
    EXPECT_TRUE(IsWindowVisible(dlg));
    ASSERT_EQ(win32::childCount(dlg), 2);
    win32::WindowInfo info;
    ASSERT_TRUE(win32::windowInfo(GetDlgItem(dlg, 1019), &info));
    EXPECT_EQ(info.kind, win32::ControlKind::CheckBox);
    EXPECT_EQ(info.text, u"Don't send message");
    EXPECT_EQ(info.pixels.top, 33);  // 20 * 13 / 8 rounded
    DestroyWindow(dlg);
}

TEST(DialogTemplate, FailsWithoutTemplateOrWithUnknownControlClass) {
    size_t before = win32::topLevelWindows().size();
    EXPECT_EQ(CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(999), nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(107), nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(103), nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(win32::topLevelWindows().size(), before);  // nothing half-built is left
}

TEST(DialogTemplate, BaseUnitsScalePixelsButNotDialogUnits) {
    win32::setDialogBaseUnits(8, 16);
    HWND dlg = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(105), nullptr, nullptr, 0);
    win32::setDialogBaseUnits(6, 13);
    RECT r;
    GetClientRect(GetDlgItem(dlg, 1017), &r);
    EXPECT_EQ(r.right, 172);  // 86 * 8 / 4
    EXPECT_EQ(r.bottom, 20);  // 10 * 16 / 8
    DestroyWindow(dlg);
}

class DialogLifetime : public DialogTest {};

TEST_F(DialogLifetime, EndDialogHidesAModelessDialogWithoutDestroyingIt) {
    // EndDialog is meant for modal dialogs. On a modeless one it only hides the window, so the
    // owner of the handle still has to call DestroyWindow.
    EXPECT_TRUE(EndDialog(dlg, 1));
    EXPECT_TRUE(IsWindow(dlg));
    EXPECT_FALSE(IsWindowVisible(dlg));
    // The controls survive too, and showing the dialog again brings it back.
    EXPECT_NE(item(1003), nullptr);
    ShowWindow(dlg, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(dlg));
}

TEST_F(DialogLifetime, CloseMessageLeftToTheDefaultChangesNothing) {
    EXPECT_EQ(SendMessageA(dlg, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(dlg));
    EXPECT_TRUE(IsWindowVisible(dlg));
    EXPECT_TRUE(win32::userClose(dlg));
    EXPECT_TRUE(IsWindow(dlg));
}

TEST_F(DialogLifetime, MinimisedStaysMinimisedOnShowAndIsRestoredOnRestore) {
    ShowWindow(dlg, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(dlg));
    ShowWindow(dlg, SW_HIDE);
    // SW_SHOW keeps the minimised state and only SW_RESTORE ends it. Code that brings a dialog
    // back has to check IsIconic to choose between them.
    ShowWindow(dlg, SW_SHOW);
    EXPECT_TRUE(IsIconic(dlg));
    // A minimised window still counts as visible; the two states are independent.
    EXPECT_TRUE(IsWindowVisible(dlg));
    ShowWindow(dlg, SW_HIDE);
    ShowWindow(dlg, SW_RESTORE);
    EXPECT_FALSE(IsIconic(dlg));
    EXPECT_TRUE(IsWindowVisible(dlg));
}

TEST_F(DialogLifetime, ChildIsVisibleOnlyWhileItsDialogIs) {
    HWND edit = item(1003);
    EXPECT_TRUE(IsWindowVisible(edit));
    ShowWindow(dlg, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(edit));
    EXPECT_FALSE(win32::userTypeText(edit, u"1"));  // the user cannot reach it
    EXPECT_EQ(GetWindowTextLengthW(edit), 0);
}

TEST_F(DialogLifetime, DestroyedHandlesFailSafely) {
    HWND edit = item(1003);
    HWND combo = item(1012);
    ASSERT_TRUE(DestroyWindow(dlg));
    EXPECT_NE(std::find(recorder.messages.begin(), recorder.messages.end(), WM_DESTROY),
              recorder.messages.end());
    for (HWND h : {dlg, edit, combo}) {
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")), 0);
        EXPECT_EQ(SendMessageA(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x")), 0);
        EXPECT_FALSE(ShowWindow(h, SW_SHOW));
        EXPECT_FALSE(DestroyWindow(h));
        RECT r;
        EXPECT_FALSE(GetClientRect(h, &r));
        EXPECT_FALSE(win32::userClick(h));
    }
    EXPECT_EQ(GetDlgItem(dlg, 1003), nullptr);
    char text[8] = "junk";
    EXPECT_EQ(GetDlgItemTextA(dlg, 1003, text, 8), 0u);
    EXPECT_STREQ(text, "");
    dlg = nullptr;
}

TEST_F(DialogLifetime, ProcedureMayDestroyItsDialogWhileHandlingACommand) {
    recorder.onCommand = [](HWND d, int id, int) {
        if (id == 1011) DestroyWindow(d);
    };
    EXPECT_TRUE(win32::userClick(item(1011)));
    EXPECT_FALSE(IsWindow(dlg));
    dlg = nullptr;
}

// For most messages a dialog procedure's return value only says whether the message was handled.
// The answer to the sender goes into DWL_MSGRESULT, which should be set right before returning
// TRUE, since a message handled in between could overwrite it.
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
    EXPECT_EQ(GetWindowLongA(dlg, DWL_MSGRESULT), PSNRET_INVALID);
    hdr.code = PSN_FIRST;  // not handled: the procedure's 0 stands
    // The value stored by the first message is not used again, so the sender gets 0 and not
    // PSNRET_INVALID.
    EXPECT_EQ(SendMessageA(dlg, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr)), 0);
    DestroyWindow(dlg);
}

// Leaves everything to DefWindowProcA, which destroys the window on WM_CLOSE. The end of the test
// below relies on that.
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
    EXPECT_EQ(FindWindowA("miranda", nullptr), host);
    EXPECT_EQ(FindWindowA("Miranda", "Other"), nullptr);
    EXPECT_EQ(FindWindowA("#32770", "Send Parvel"), dlg);
    EXPECT_EQ(FindWindowA("Edit", nullptr), nullptr);  // controls are not top-level
    EXPECT_EQ(GetParent(dlg), host);                   // the owner

    EXPECT_TRUE(SetForegroundWindow(GetDlgItem(dlg, 1003)));
    EXPECT_EQ(GetForegroundWindow(), dlg);
    EXPECT_EQ(SetActiveWindow(host), dlg);
    EXPECT_EQ(GetActiveWindow(), host);

    // Closing the host window destroys it, and the dialogs it owns with it.
    SendMessageA(host, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(host));
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_EQ(FindWindowA("Miranda", "Miranda IM"), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST(Resources, IconGroupDecodesToArgbWithTransparentMask) {
    HICON icon = LoadIconA(fixtures(), MAKEINTRESOURCEA(102));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconA(fixtures(), MAKEINTRESOURCEA(102)), icon);  // shared, as on Windows
    int w = 0, h = 0;
    const uint32_t* px = nullptr;
    ASSERT_TRUE(win32::iconPixels(icon, &w, &h, &px));
    ASSERT_EQ(w, 16);
    ASSERT_EQ(h, 16);
    EXPECT_EQ(px[0], 0xFF2040C0u);             // top-left: the blue diagonal
    EXPECT_EQ(px[15 * 16 + 15], 0xFF2040C0u);  // bottom-right: rows are not upside down
    EXPECT_EQ(px[1], 0xFF808080u);             // grey beside it
    EXPECT_EQ(px[5], 0u);                      // masked out
    EXPECT_EQ(LoadIconA(fixtures(), MAKEINTRESOURCEA(103)), nullptr);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(win32::iconPixels(icon, &w, &h, &px));
}

TEST(Resources, VersionResourceKeepsTheCompiledBytes) {
    const void* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(win32::versionResource(fixtures(), &data, &size));
    ASSERT_GT(size, 40u + 32u);
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::u16string key(reinterpret_cast<const char16_t*>(bytes + 6), 15);
    EXPECT_EQ(key, u"VS_VERSION_INFO");
    // VS_FIXEDFILEINFO follows the key, aligned to 32 bits: signature, then the versions.
    const unsigned char* fixed = bytes + 40;
    uint32_t signature, msVersion, lsVersion;
    std::memcpy(&signature, fixed, 4);
    std::memcpy(&msVersion, fixed + 8, 4);
    std::memcpy(&lsVersion, fixed + 12, 4);
    EXPECT_EQ(signature, 0xFEEF04BDu);
    EXPECT_EQ(msVersion, 0x00000003u);
    EXPECT_EQ(lsVersion, 0x00050001u);
}

TEST(Resources, DamagedResourceFileNeverReadsPastItsEnd) {
    std::ifstream in(RES_FILE, std::ios::binary);
    std::vector<unsigned char> res((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    ASSERT_GT(res.size(), 100u);
    // Every prefix of the file, in a buffer of exactly that size so ASan sees any overrun.
    for (size_t n = 0; n <= res.size(); n += (n < 600 ? 1 : 7)) {
        std::vector<unsigned char> cut(res.begin(), res.begin() + static_cast<ptrdiff_t>(n));
        HINSTANCE m = win32::registerModule("cut", cut.data(), cut.size(), nullptr);
        HWND dlg = CreateDialogParamA(m, MAKEINTRESOURCEA(103), nullptr, nullptr, 0);
        if (dlg) DestroyWindow(dlg);
        if (HICON icon = LoadIconA(m, MAKEINTRESOURCEA(102))) DestroyIcon(icon);
        win32::unregisterModule(m);
    }
    // Damage inside the dialog template: a huge item count and wild string lengths.
    const void* dialog = nullptr;
    size_t size = 0;
    ASSERT_TRUE(win32::resourceData(fixtures(), 5, 103, &dialog, &size));
    std::vector<unsigned char> copy = res;
    auto at = std::search(copy.begin(), copy.end(), static_cast<const unsigned char*>(dialog),
                          static_cast<const unsigned char*>(dialog) + size);
    ASSERT_NE(at, copy.end());
    at[16] = 0xFF;  // cDlgItems of the extended layout
    at[17] = 0x7F;
    HINSTANCE m = win32::registerModule("damaged", copy.data(), copy.size(), nullptr);
    EXPECT_EQ(CreateDialogParamA(m, MAKEINTRESOURCEA(103), nullptr, nullptr, 0), nullptr);
    win32::unregisterModule(m);
}

}  // namespace
