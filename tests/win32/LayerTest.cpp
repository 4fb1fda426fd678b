// SPDX-License-Identifier: GPL-2.0-or-later
// What only our layer has: its hooks for the front-end, the clock and modules, its window
// model's inspection, and its own choices where Win32 leaves them to the system (the ANSI code
// page is UTF-8 here). The Win32 behaviour itself is in the shared cases, which also run on a
// real Win32.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <win32layer.h>

#include "ProfileFixture.h"
#include "tests/support/ScopeGuard.h"

using namespace win32test;

namespace {

constexpr int kName = 1012;
constexpr int kOperator = 1016;
constexpr int kCode = 1003;
constexpr int kMessage = 1005;
constexpr int kBox = 1017;

LPARAM text(const char* s) {
    return reinterpret_cast<LPARAM>(s);
}
LPARAM wtext(const WCHAR* s) {
    return reinterpret_cast<LPARAM>(s);
}

class LayerControls : public DialogTest {};

TEST_F(LayerControls, ItemsAreWideAndTheNarrowFormsConvertToUtf8) {
    HWND c = item(kOperator);
    SendMessageW(c, CB_ADDSTRING, 0, wtext(WIDE("МТС Москва")));
    EXPECT_EQ(SendMessageW(c, CB_GETLBTEXTLEN, 0, 0), 10);
    EXPECT_EQ(SendMessageA(c, CB_GETLBTEXTLEN, 0, 0), 19);  // UTF-8 bytes
    WCHAR wide[32];
    EXPECT_EQ(SendMessageW(c, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(wide)), 10);
    EXPECT_EQ(WString(wide), WIDE("МТС Москва"));
    char narrow[32];
    EXPECT_EQ(SendMessageA(c, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(narrow)), 19);
    EXPECT_STREQ(narrow, "МТС Москва");
    EXPECT_EQ(SendMessageA(c, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(narrow)), CB_ERR);
    // A narrow search finds a wide item, ignoring the case of Cyrillic letters too.
    EXPECT_EQ(SendMessageA(c, CB_FINDSTRING, static_cast<WPARAM>(-1), text("мтс")), 0);
}

TEST_F(LayerControls, PastedTextIntoANumberEditKeepsOnlyDigits) {
    // The desktop's line edit reports every keystroke as the whole new text.
    HWND e = item(kCode);
    SendMessageA(e, EM_LIMITTEXT, 3, 0);
    userSetText(e, WIDE("0x42"));
    EXPECT_EQ(windowText(e), WIDE("042"));
}

TEST_F(LayerControls, NarrowTextIsCutWithoutSplittingCharacters) {
    SetDlgItemTextW(dlg, kMessage, WIDE("Привет"));  // 12 bytes in UTF-8
    const struct {
        int size;
        const char* expected;
        UINT returned;
    } cases[] = {
        {16, "Привет", 12}, {13, "Привет", 12}, {12, "Приве", 10}, {4, "П", 2}, {1, "", 0},
    };
    for (const auto& k : cases) {
        char buffer[20];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(GetDlgItemTextA(dlg, kMessage, buffer, k.size), k.returned) << k.size;
        EXPECT_STREQ(buffer, k.expected);
        EXPECT_EQ(buffer[k.size], 'x') << "wrote past the buffer";
    }
}

TEST_F(LayerControls, CheckStateIsInTheModel) {
    CheckDlgButton(dlg, kBox, BST_CHECKED);
    win32::WindowInfo info;
    win32::windowInfo(item(kBox), &info);
    EXPECT_TRUE(info.checked);
}

// ---- Front-end notifications ----

class RecordingFrontEnd : public win32::FrontEnd {
public:
    int messageBox(HWND owner, const std::string& text, const std::string& caption,
                   UINT type) override {
        boxes.push_back({owner, text, caption, type});
        return IDOK;
    }
    void windowChanged(HWND h) override { changed.push_back(h); }
    void windowCreated(HWND h) override { created.push_back(h); }
    void windowDestroyed(HWND h) override { destroyed.push_back(h); }
    struct Box {
        HWND owner;
        std::string text;
        std::string caption;
        UINT type;
    };
    std::vector<Box> boxes;
    std::vector<HWND> changed, created, destroyed;
};

TEST(FrontEnd, IsToldOfWindowsAndAnswersMessageBoxesInUtf8) {
    RecordingFrontEnd fe;
    testing_support::ScopeGuard restore(
        [previous = win32::setFrontEnd(&fe)] { win32::setFrontEnd(previous); });
    HWND dlg = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(105), nullptr, nullptr, 0);
    ASSERT_EQ(fe.created.size(), 3u);
    EXPECT_EQ(fe.created[0], dlg);  // the dialog before its controls
    HWND box = GetDlgItem(dlg, 1017);
    fe.changed.clear();
    CheckDlgButton(dlg, 1017, BST_CHECKED);
    EXPECT_EQ(fe.changed, std::vector<HWND>{box});

    EXPECT_EQ(MessageBoxW(dlg, WIDE("Ошибка"), WIDE("Parvel"), MB_OK | MB_ICONERROR), IDOK);
    ASSERT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.boxes[0].owner, dlg);
    EXPECT_EQ(fe.boxes[0].text, "Ошибка");
    EXPECT_EQ(fe.boxes[0].caption, "Parvel");
    EXPECT_EQ(fe.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));

    DestroyWindow(dlg);
    EXPECT_EQ(fe.destroyed.size(), 3u);
    restore.runNow();
    // Without a front-end a box is answered with OK.
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_OKCANCEL), IDOK);
}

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
    EXPECT_EQ(info.text, WIDE("Send Parvel"));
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

TEST(DialogTemplate, NoModuleOrHalfBuiltDialogLeavesNoWindow) {
    size_t before = win32::topLevelWindows().size();
    EXPECT_EQ(CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(107), nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(103), nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(win32::topLevelWindows().size(), before);
}

TEST(DialogTemplate, ClassicTemplateItemsInTheModel) {
    HWND dlg = CreateDialogParamW(fixtures(), MAKEINTRESOURCEW(105), nullptr, nullptr, 0);
    ASSERT_EQ(win32::childCount(dlg), 2);
    win32::WindowInfo info;
    ASSERT_TRUE(win32::windowInfo(GetDlgItem(dlg, 1019), &info));
    EXPECT_EQ(info.kind, win32::ControlKind::CheckBox);
    EXPECT_EQ(info.text, WIDE("Don't send message"));
    EXPECT_EQ(info.pixels.top, 33);  // 20 * 13 / 8 rounded
    DestroyWindow(dlg);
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
    WString key(reinterpret_cast<const char16_t*>(bytes + 6), 15);
    EXPECT_EQ(key, WIDE("VS_VERSION_INFO"));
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

TEST(BitBlt, DrawsIntoAControlSurfaceThroughItsDc) {
    HWND dlg = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(103), nullptr, nullptr, 0);
    HWND picture = GetDlgItem(dlg, 1010);
    HDC pictureDc = GetDC(picture);
    HDC memory = CreateCompatibleDC(pictureDc);
    HBITMAP blank = CreateCompatibleBitmap(pictureDc, 0, 0);
    ASSERT_NE(blank, nullptr);
    HBITMAP stock = static_cast<HBITMAP>(SelectObject(memory, blank));
    EXPECT_NE(stock, nullptr);  // the bitmap a new memory DC starts with
    EXPECT_EQ(SelectObject(memory, blank), blank);

    int w, h;
    const uint32_t* px;
    ASSERT_TRUE(win32::surfacePixels(picture, &w, &h, &px));
    EXPECT_EQ(w, 141);
    EXPECT_EQ(h, 98);
    const uint32_t background = px[0];
    // A blank picture is one black pixel, as Win32 makes a bitmap of no size.
    BitBlt(pictureDc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
    win32::surfacePixels(picture, &w, &h, &px);
    EXPECT_EQ(px[0], 0xFF000000u);
    EXPECT_EQ(px[1], background);
    EXPECT_EQ(px[w], background);

    HBITMAP code = numberedBitmap(200, 30);
    EXPECT_EQ(SelectObject(memory, code), blank);
    PAINTSTRUCT ps;
    BeginPaint(picture, &ps);
    EXPECT_EQ(ps.rcPaint.right, 141);
    BitBlt(pictureDc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
    EndPaint(picture, &ps);
    win32::surfacePixels(picture, &w, &h, &px);
    EXPECT_EQ(px[0], S(0, 0));
    EXPECT_EQ(px[29 * w + 140], S(140, 29));
    EXPECT_EQ(px[30 * w], background);  // below the picture

    // Hidden and shown again, the control repaints its background: the old picture is gone
    // before the next copy, so a blank picture shows blank.
    ShowWindow(picture, SW_HIDE);
    ShowWindow(picture, SW_SHOW);
    win32::surfacePixels(picture, &w, &h, &px);
    EXPECT_EQ(px[0], background);
    EXPECT_EQ(px[29 * w + 140], background);

    // The window goes first, the DC after it, as a plug-in's unload does.
    DestroyWindow(dlg);
    EXPECT_FALSE(BitBlt(nullptr, 0, 0, 1, 1, memory, 0, 0, SRCCOPY));
    EXPECT_TRUE(BitBlt(pictureDc, 0, 0, 5, 5, memory, 0, 0, SRCCOPY));  // lands nowhere
    EXPECT_EQ(ReleaseDC(picture, pictureDc), 1);
    EXPECT_EQ(ReleaseDC(picture, pictureDc), 0);
    SelectObject(memory, stock);
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(blank));
    EXPECT_TRUE(DeleteObject(code));
}

class RecordingClipboardFrontEnd : public win32::FrontEnd {
public:
    int messageBox(HWND, const std::string&, const std::string&, UINT) override { return IDOK; }
    void clipboardBitmap(HBITMAP b) override { bitmaps.push_back(b); }
    std::vector<HBITMAP> bitmaps;
};

TEST(Clipboard, FrontEndMirrorsTheBitmapPutOnIt) {
    RecordingClipboardFrontEnd fe;
    testing_support::ScopeGuard restore(
        [previous = win32::setFrontEnd(&fe)] { win32::setFrontEnd(previous); });
    HBITMAP b = numberedBitmap(2, 2);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_BITMAP, b);
    EXPECT_EQ(fe.bitmaps, std::vector<HBITMAP>{b});
    EmptyClipboard();
    CloseClipboard();
}

TEST_F(Profile, Utf8FilesAreReadAsTheAnsiCodePage) {
    const WString text = WIDE("[Мегафон]\r\nname=Мегафон Москва\r\n");
    for (const std::string& bytes : {"\xEF\xBB\xBF" + narrow(text), narrow(text)}) {
        auto file = write(bytes, bytes[0] == '\xEF' ? "bom.ini" : "plain.ini");
        EXPECT_EQ(sectionNames(file, 100), std::vector<WString>{WIDE("Мегафон")});
        EXPECT_EQ(get(file, WIDE("мегафон"), WIDE("name")), WIDE("Мегафон Москва"));
    }
}

// Every way an editor or a package replaces the file is seen by the very next read, however
// soon after the read before it, and whatever the file's times say: after one read of a file
// long unchanged (its status is compared) as after two (it is watched).
TEST_F(Profile, EveryKindOfChangeIsSeenByTheNextRead) {
    struct Case {
        const char* name;
        void (*change)(const std::string& dir);
    };
    const Case cases[] = {
        {"rewritten in place, times kept",
         [](const std::string& dir) {
             std::string path = dir + "/test.ini";
             struct stat before {};
             stat(path.c_str(), &before);
             std::ofstream(path, std::ios::binary) << "[a]\nk=two\n";
             struct timespec times[2] = {before.st_atim, before.st_mtim};
             utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
        {"replaced by a rename",
         [](const std::string& dir) {
             std::ofstream(dir + "/new.ini", std::ios::binary) << "[a]\nk=two\n";
             std::filesystem::rename(dir + "/new.ini", dir + "/test.ini");
         }},
        {"deleted and written again",
         [](const std::string& dir) {
             std::filesystem::remove(dir + "/test.ini");
             std::ofstream(dir + "/test.ini", std::ios::binary) << "[a]\nk=two\n";
         }},
    };
    for (const auto& c : cases) {
        for (int reads : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", reads before: " + std::to_string(reads));
            auto file = write("[a]\nk=one\n");
            const auto path = dir_ / "test.ini";
            std::filesystem::last_write_time(
                path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
            for (int i = 0; i < reads; ++i) ASSERT_EQ(get(file, u"a", u"k"), u"one");
            c.change(dir_.string());
            EXPECT_EQ(get(file, u"a", u"k"), u"two");
        }
    }
}

// Inside a snapshot (a host's plug-in Load) the reads see the file as it was at its first
// look, whole; a nested one changes nothing, and the first read after it sees the change.
// Another thread is never held to this thread's snapshot.
TEST_F(Profile, ASnapshotSeesOneStateOfTheFileAndEndsWithItsScope) {
    auto file = write("[a]\nk=one\nj=one\n");
    {
        win32::ProfileSnapshot snapshot;
        ASSERT_EQ(get(file, u"a", u"k"), u"one");
        write("[a]\nk=two\nj=two\n");
        EXPECT_EQ(get(file, u"a", u"j"), u"one");  // not half of each
        {
            win32::ProfileSnapshot nested;
            EXPECT_EQ(get(file, u"a", u"k"), u"one");
        }
        EXPECT_EQ(get(file, u"a", u"k"), u"one");
        WString elsewhere;
        std::thread([&] { elsewhere = get(file, u"a", u"k"); }).join();
        EXPECT_EQ(elsewhere, u"two");
    }
    EXPECT_EQ(get(file, u"a", u"j"), u"two");
}

TEST_F(Profile, ALinkPointedElsewhereIsSeenByTheNextRead) {
    // The installed operator file is reached through a link from the plug-in folder.
    write("[a]\nk=one\n", "one.ini");
    write("[a]\nk=two\n", "two.ini");
    std::filesystem::create_symlink(dir_ / "one.ini", dir_ / "link.ini");
    auto link = profilePath(dir_ / "link.ini");
    ASSERT_EQ(get(link, u"a", u"k"), u"one");
    ASSERT_EQ(get(link, u"a", u"k"), u"one");
    std::filesystem::remove(dir_ / "link.ini");
    std::filesystem::create_symlink(dir_ / "two.ini", dir_ / "link.ini");
    EXPECT_EQ(get(link, u"a", u"k"), u"two");
    write("[a]\nk=three\n", "two.ini");  // and the file it now points to
    EXPECT_EQ(get(link, u"a", u"k"), u"three");
}

TEST_F(Profile, HugeFileIsReadWhole) {
    std::string content;
    content.reserve(11u << 20);
    int sections = 0;
    while (content.size() < (10u << 20)) {
        content += "[s" + std::to_string(sections) + "]\r\n";
        for (int k = 0; k < 17; ++k)
            content += "key" + std::to_string(k) + "=" + std::string(30, 'v') + "\r\n";
        ++sections;
    }
    content += "[last]\r\nname=found\r\n";
    auto file = write(content);
    EXPECT_EQ(get(file, WIDE("last"), WIDE("name")), WIDE("found"));
    EXPECT_EQ(get(file, WIDE("s100"), WIDE("key16")), WString(30, WIDE('v')));
    // 17 reads for each of 100 sections, as the plug-in reads its operators, come from one parse.
    for (int s = 0; s < 100; ++s)
        for (int k = 0; k < 17; ++k)
            ASSERT_EQ(
                GetPrivateProfileIntW(widen("s" + std::to_string(s)).c_str(),
                                      widen("key" + std::to_string(k)).c_str(), 5, file.c_str()),
                0u);
    DWORD n = 0;
    auto names = sectionNames(file, 10000, &n);
    EXPECT_EQ(n, 10000u - 2);
    EXPECT_FALSE(names.empty());
}

TEST(TextHelpers, WidenAndNarrowRoundTrip) {
    const WString names[] = {WIDE(""), WIDE("Мегафон"), WIDE("x\U0001F600y")};
    for (const auto& n : names) EXPECT_EQ(win32::widen(win32::narrow(n)), n);
    EXPECT_EQ(lstrlenA("Мир"), 6);  // UTF-8 bytes
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "Мир", 6, nullptr, 0), 3);
}

}  // namespace
