// GDI copies on real pixels, object ownership, and the clipboard.
#include "testing.h"

using namespace win32test;

namespace {

constexpr uint32_t D = 0xFF111111;  // destination before the copy

// A source whose every pixel is distinct: 0xFF00yyxx.
HBITMAP numberedBitmap(int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = 0xFF000000u | (y << 8) | x;
    return win32::createBitmap(w, h, px.data());
}

uint32_t S(int x, int y) {
    return 0xFF000000u | (y << 8) | x;
}

std::vector<uint32_t> pixelsOf(HBITMAP b) {
    int w, h;
    const uint32_t* px;
    if (!win32::bitmapPixels(b, &w, &h, &px)) return {};
    return std::vector<uint32_t>(px, px + static_cast<size_t>(w) * h);
}

// One copy into a 3 by 3 destination. In expected, S(x, y) is the source pixel at column x and row
// y, and D marks a pixel that must stay untouched.
struct BlitCase {
    const char* name;
    int srcW, srcH;
    // In the order BitBlt takes them: destination corner, size, then source corner.
    int x, y, cx, cy, x1, y1;
    // Row by row from the top, so destination pixel (x, y) is at index y * 3 + x.
    std::vector<uint32_t> expected;  // the 3 by 3 destination afterwards
};

TEST(BitBlt, CopiesClippedToSourceAndDestination) {
    const BlitCase cases[] = {
        {"whole source at the origin",
         2,
         2,
         0,
         0,
         2,
         2,
         0,
         0,
         {S(0, 0), S(1, 0), D, S(0, 1), S(1, 1), D, D, D, D}},
        {"cut by the destination's edge",
         4,
         4,
         1,
         1,
         4,
         4,
         0,
         0,
         {D, D, D, D, S(0, 0), S(1, 0), D, S(0, 1), S(1, 1)}},
        {"wider than the source: the rest stays",
         2,
         1,
         0,
         0,
         3,
         3,
         0,
         0,
         {S(0, 0), S(1, 0), D, D, D, D, D, D, D}},
        {"from inside the source", 4, 4, 0, 0, 1, 2, 2, 1, {S(2, 1), D, D, S(2, 2), D, D, D, D, D}},
        {"negative source origin",
         2,
         2,
         0,
         0,
         3,
         3,
         -1,
         -1,
         {D, D, D, D, S(0, 0), S(1, 0), D, S(0, 1), S(1, 1)}},
        {"negative destination origin",
         3,
         3,
         -2,
         -1,
         3,
         3,
         0,
         0,
         {S(2, 1), D, D, S(2, 2), D, D, D, D, D}},
        {"empty source copies nothing", 0, 0, 0, 0, 3, 3, 0, 0, std::vector<uint32_t>(9, D)},
        {"zero width copies nothing", 3, 3, 0, 0, 0, 3, 0, 0, std::vector<uint32_t>(9, D)},
    };
    HDC screen = GetDC(nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        HDC src = CreateCompatibleDC(screen);
        HDC dst = CreateCompatibleDC(screen);
        HBITMAP sb = numberedBitmap(k.srcW, k.srcH);
        std::vector<uint32_t> fill(9, D);
        HBITMAP db = win32::createBitmap(3, 3, fill.data());
        SelectObject(src, sb);
        SelectObject(dst, db);
        EXPECT_TRUE(BitBlt(dst, k.x, k.y, k.cx, k.cy, src, k.x1, k.y1, SRCCOPY));
        EXPECT_EQ(pixelsOf(db), k.expected);
        DeleteDC(src);
        DeleteDC(dst);
        DeleteObject(sb);
        DeleteObject(db);
    }
    ReleaseDC(nullptr, screen);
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
    BitBlt(pictureDc, 0, 0, w, h, memory, 0, 0, SRCCOPY);  // a blank picture changes nothing
    win32::surfacePixels(picture, &w, &h, &px);
    EXPECT_EQ(px[0], background);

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

TEST(GdiObjects, SelectedBitmapIsNotFreedUntilItLeavesItsDc) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP b = CreateCompatibleBitmap(screen, 4, 2);
    SelectObject(dc, b);
    EXPECT_FALSE(DeleteObject(b));  // Win32 refuses while it is selected
    EXPECT_TRUE(win32::bitmapPixels(b, nullptr, nullptr, nullptr));
    BITMAP info{};
    EXPECT_EQ(GetObjectA(b, sizeof info, &info), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(info.bmWidth, 4);
    EXPECT_EQ(info.bmHeight, 2);
    EXPECT_EQ(info.bmBitsPixel, 32);
    EXPECT_EQ(GetObjectA(b, 4, &info), 0);
    // A second DC cannot take a bitmap that is in the first.
    HDC other = CreateCompatibleDC(screen);
    EXPECT_EQ(SelectObject(other, b), nullptr);
    DeleteDC(dc);  // takes it out: the deletion asked for above happens now
    EXPECT_FALSE(win32::bitmapPixels(b, nullptr, nullptr, nullptr));
    EXPECT_FALSE(DeleteObject(b));
    EXPECT_EQ(SelectObject(other, b), nullptr);
    EXPECT_EQ(GetObjectA(b, sizeof info, &info), 0);
    DeleteDC(other);
    EXPECT_FALSE(DeleteDC(other));
    EXPECT_EQ(CreateCompatibleBitmap(nullptr, 1, 1), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(screen, -1, 1), nullptr);
    ReleaseDC(nullptr, screen);
}

TEST(GdiObjects, CreateBitmapReadsWordAlignedRows) {
    const unsigned char bgra[] = {0x03, 0x02, 0x01, 0x00, 0x30, 0x20, 0x10, 0x00};
    HBITMAP b = CreateBitmap(2, 1, 1, 32, bgra);
    EXPECT_EQ(pixelsOf(b), (std::vector<uint32_t>{0xFF010203u, 0xFF102030u}));
    DeleteObject(b);
    const unsigned char mono[] = {0xA0, 0x00, 0x40, 0x00};  // rows of 16 bits
    b = CreateBitmap(3, 2, 1, 1, mono);
    const uint32_t W = 0xFFFFFFFF, K = 0xFF000000;
    EXPECT_EQ(pixelsOf(b), (std::vector<uint32_t>{W, K, W, K, W, K}));
    DeleteObject(b);
    EXPECT_EQ(CreateBitmap(1, 1, 1, 8, nullptr), nullptr);
}

class RecordingClipboardFrontEnd : public win32::FrontEnd {
public:
    int messageBox(HWND, const std::string&, const std::string&, UINT) override { return IDOK; }
    void clipboardBitmap(HBITMAP b) override { bitmaps.push_back(b); }
    std::vector<HBITMAP> bitmaps;
};

TEST(Clipboard, OwnsTheBitmapsPutOnIt) {
    RecordingClipboardFrontEnd fe;
    win32::FrontEnd* previous = win32::setFrontEnd(&fe);
    HBITMAP first = numberedBitmap(2, 2);
    EXPECT_EQ(SetClipboardData(CF_BITMAP, first), nullptr);  // not open
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(SetClipboardData(CF_BITMAP, first), first);
    EXPECT_EQ(fe.bitmaps, std::vector<HBITMAP>{first});
    CloseClipboard();
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    EXPECT_EQ(GetClipboardData(CF_BITMAP), nullptr);  // only while open

    // The picture shown from the clipboard stays drawable while a new one replaces it.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    OpenClipboard(nullptr);
    HBITMAP taken = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    EXPECT_EQ(taken, first);
    HGDIOBJ stock = SelectObject(memory, taken);
    CloseClipboard();

    HBITMAP second = numberedBitmap(3, 3);
    OpenClipboard(nullptr);
    EmptyClipboard();
    EXPECT_TRUE(win32::bitmapPixels(first, nullptr, nullptr, nullptr));  // still selected
    SetClipboardData(CF_BITMAP, second);
    CloseClipboard();
    SelectObject(memory, stock);
    EXPECT_FALSE(win32::bitmapPixels(first, nullptr, nullptr, nullptr));  // freed on leaving
    EXPECT_TRUE(win32::bitmapPixels(second, nullptr, nullptr, nullptr));

    OpenClipboard(nullptr);
    EmptyClipboard();
    CloseClipboard();
    EXPECT_FALSE(win32::bitmapPixels(second, nullptr, nullptr, nullptr));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
    EXPECT_FALSE(CloseClipboard());
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    win32::setFrontEnd(previous);
}

}  // namespace
