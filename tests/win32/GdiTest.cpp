// SPDX-License-Identifier: GPL-2.0-or-later
// GDI copies on real pixels, object ownership, and the clipboard.
#include "Testing.h"
#include "WineDifferences.h"

using namespace win32test;

namespace {

// Checks the pixels that BitBlt and the bitmap constructors produce, and who owns a bitmap while
// it sits in a device context or on the clipboard. Expected pixels are 32-bit values with 0xFF in
// the top byte, listed row by row from the top. The ownership tests use pixelsOf as their probe: a
// non-empty result means that the bitmap still exists, an empty one that it has been freed.
constexpr uint32_t kD = 0xFF111111;  // destination before the copy

// The numbers after the source size follow BitBlt's argument order: destination corner, extent,
// then source corner. In expected, the pixel at column c and row r has index r * 3 + c.
struct BlitCase {
    const char* name;
    int srcW, srcH;
    int x, y, cx, cy, x1, y1;
    std::vector<uint32_t> expected;  // the 3 by 3 destination afterwards
};

// Destination pixel (c, r) takes source pixel (c - x + x1, r - y + y1), and keeps kD if that lies
// outside the source or the rectangle. With source origin (-1, -1), pixel (0, 0) would need (-1,
// -1) and stays, while (1, 1) takes S(0, 0). With destination origin (-2, -1), pixel (0, 0) takes
// S(2, 1).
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
         {S(0, 0), S(1, 0), kD, S(0, 1), S(1, 1), kD, kD, kD, kD}},
        {"cut by the destination's edge",
         4,
         4,
         1,
         1,
         4,
         4,
         0,
         0,
         {kD, kD, kD, kD, S(0, 0), S(1, 0), kD, S(0, 1), S(1, 1)}},
        {"wider than the source: the rest stays",
         2,
         1,
         0,
         0,
         3,
         3,
         0,
         0,
         {S(0, 0), S(1, 0), kD, kD, kD, kD, kD, kD, kD}},
        {"from inside the source",
         4,
         4,
         0,
         0,
         1,
         2,
         2,
         1,
         {S(2, 1), kD, kD, S(2, 2), kD, kD, kD, kD, kD}},
        {"negative source origin",
         2,
         2,
         0,
         0,
         3,
         3,
         -1,
         -1,
         {kD, kD, kD, kD, S(0, 0), S(1, 0), kD, S(0, 1), S(1, 1)}},
        {"negative destination origin",
         3,
         3,
         -2,
         -1,
         3,
         3,
         0,
         0,
         {S(2, 1), kD, kD, S(2, 2), kD, kD, kD, kD, kD}},
        {"empty source is one black pixel",
         0,
         0,
         0,
         0,
         3,
         3,
         0,
         0,
         {0xFF000000u, kD, kD, kD, kD, kD, kD, kD, kD}},
        {"zero width copies nothing", 3, 3, 0, 0, 0, 3, 0, 0, std::vector<uint32_t>(9, kD)},
    };
    HDC screen = GetDC(nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        HDC src = CreateCompatibleDC(screen);
        HDC dst = CreateCompatibleDC(screen);
        HBITMAP sb = numberedBitmap(k.srcW, k.srcH);
        std::vector<uint32_t> fill(9, kD);
        HBITMAP db = makeBitmap(3, 3, fill.data());
        SelectObject(src, sb);
        SelectObject(dst, db);
        // Clipping is no failure: TRUE is expected even where nothing is copied, as with zero
        // width.
        EXPECT_TRUE(BitBlt(dst, k.x, k.y, k.cx, k.cy, src, k.x1, k.y1, SRCCOPY));
        EXPECT_EQ(pixelsOf(db), k.expected);
        // The contexts go first, because a bitmap still selected into one cannot be freed at once.
        DeleteDC(src);
        DeleteDC(dst);
        DeleteObject(sb);
        DeleteObject(db);
    }
    ReleaseDC(nullptr, screen);
}

TEST(GdiObjects, SelectedBitmapIsNotFreedUntilItLeavesItsDc) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP b = CreateCompatibleBitmap(screen, 4, 2);
    SelectObject(dc, b);
    // Whatever the call answers, the bitmap must outlive it while selected, as the reads that
    // follow show.
    EXPECT_DOCUMENTED("SelectedBitmapIsNotDeleted", DeleteObject(b), FALSE, TRUE);
    EXPECT_TRUE(!pixelsOf(b).empty());
    BITMAP info{};
    EXPECT_EQ(GetObjectA(b, sizeof info, &info), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(info.bmWidth, 4);
    EXPECT_EQ(info.bmHeight, 2);
    EXPECT_EQ(info.bmBitsPixel, 32);
    // Four bytes cannot hold a BITMAP, so nothing is reported and the result is 0.
    EXPECT_EQ(GetObjectA(b, 4, &info), 0);
    // A second DC cannot take a bitmap that is in the first.
    HDC other = CreateCompatibleDC(screen);
    EXPECT_EQ(SelectObject(other, b), nullptr);
    DeleteDC(dc);  // takes it out: the deletion asked for above happens now
    EXPECT_FALSE(!pixelsOf(b).empty());
    EXPECT_FALSE(DeleteObject(b));
    // Refused again, but now because the bitmap no longer exists, not because another context
    // holds it.
    EXPECT_EQ(SelectObject(other, b), nullptr);
    EXPECT_EQ(GetObjectA(b, sizeof info, &info), 0);
    DeleteDC(other);
    EXPECT_FALSE(DeleteDC(other));
    EXPECT_EQ(CreateCompatibleBitmap(nullptr, 1, 1), nullptr);
    ReleaseDC(nullptr, screen);
}

TEST(GdiObjects, SizesLoseTheirSignAndAnEmptyBitmapIsOneBlackPixel) {
    // The plug-in's blank picture is CreateCompatibleBitmap(dc, 0, 0).
    HDC screen = GetDC(nullptr);
    // A zero in either direction makes both sizes 1, so 5 by 0 gives 1 by 1 and not 5 by 1.
    // Otherwise the sign is dropped: 3 by -2 gives 3 by 2.
    const struct {
        int w, h;
        LONG width, height;
    } cases[] = {{0, 0, 1, 1}, {5, 0, 1, 1}, {-1, 1, 1, 1}, {3, -2, 3, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
        // Both ways of creating a bitmap must follow the same size rules.
        for (HBITMAP b :
             {CreateCompatibleBitmap(screen, k.w, k.h), CreateBitmap(k.w, k.h, 1, 32, nullptr)}) {
            BITMAP info{};
            ASSERT_EQ(GetObjectA(b, sizeof info, &info), static_cast<int>(sizeof info));
            EXPECT_EQ(info.bmWidth, k.width);
            EXPECT_EQ(info.bmHeight, k.height);
            EXPECT_EQ(pixelsOf(b)[0], 0xFF000000u);
            DeleteObject(b);
        }
    }
    ReleaseDC(nullptr, screen);
}

TEST(GdiObjects, CreateBitmapReadsWordAlignedRows) {
    // Bytes run blue, green, red, unused: 03 02 01 00 reads back as 0xFF010203, the top byte being
    // 0xFF whatever the fourth byte held.
    const unsigned char bgra[] = {0x03, 0x02, 0x01, 0x00, 0x30, 0x20, 0x10, 0x00};
    HBITMAP b = CreateBitmap(2, 1, 1, 32, bgra);
    EXPECT_EQ(pixelsOf(b), (std::vector<uint32_t>{0xFF010203u, 0xFF102030u}));
    DeleteObject(b);
    // The highest bit is the leftmost pixel and a set bit is white. 0xA0 starts with 101, giving W
    // K W, and 0x40 with 010, giving K W K. The second byte of each row is only padding.
    const unsigned char mono[] = {0xA0, 0x00, 0x40, 0x00};  // rows of 16 bits
    b = CreateBitmap(3, 2, 1, 1, mono);
    const uint32_t W = 0xFFFFFFFF, K = 0xFF000000;
    EXPECT_EQ(pixelsOf(b), (std::vector<uint32_t>{W, K, W, K, W, K}));
    DeleteObject(b);
    HBITMAP other = CreateBitmap(1, 1, 1, 8, nullptr);  // other depths exist, black
    EXPECT_EQ(pixelsOf(other), std::vector<uint32_t>{0xFF000000u});
    DeleteObject(other);
    EXPECT_EQ(CreateBitmap(1, 1, 2, 32, nullptr), nullptr);  // one plane only
}

TEST(Clipboard, OwnsTheBitmapsPutOnIt) {
    // Emptied while opened for no window, the clipboard would have no owner to give data.
    HWND owner = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(103), nullptr, nullptr, 0);
    HWND other = CreateDialogParamA(fixtures(), MAKEINTRESOURCEA(103), nullptr, nullptr, 0);
    HBITMAP first = numberedBitmap(2, 2);
    // The refused call leaves the bitmap with the test, so the same handle can be offered again
    // below.
    EXPECT_EQ(SetClipboardData(CF_BITMAP, first), nullptr);  // not open
    ASSERT_TRUE(OpenClipboard(owner));
    EXPECT_TRUE(OpenClipboard(owner));  // only another window is refused
    EXPECT_FALSE(OpenClipboard(other));
    EXPECT_TRUE(EmptyClipboard());
    // From here the bitmap belongs to the clipboard, so the test must not delete it; emptying the
    // clipboard does.
    EXPECT_EQ(SetClipboardData(CF_BITMAP, first), first);
    CloseClipboard();
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    EXPECT_EQ(GetClipboardData(CF_BITMAP), nullptr);  // only while open

    // The picture shown from the clipboard stays drawable while a new one replaces it.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    OpenClipboard(owner);
    // The handle is only borrowed: reading it does not take ownership away from the clipboard.
    HBITMAP taken = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    EXPECT_EQ(taken, first);
    // The previous bitmap is kept because selecting it again is what later releases the borrowed
    // one.
    HGDIOBJ stock = SelectObject(memory, taken);
    CloseClipboard();

    HBITMAP second = numberedBitmap(3, 3);
    OpenClipboard(owner);
    // This gives up the first bitmap, but its deletion waits as long as the memory context holds
    // it.
    EmptyClipboard();
    EXPECT_TRUE(!pixelsOf(first).empty());  // still selected
    SetClipboardData(CF_BITMAP, second);
    CloseClipboard();
    SelectObject(memory, stock);
    EXPECT_FALSE(!pixelsOf(first).empty());  // freed on leaving
    EXPECT_TRUE(!pixelsOf(second).empty());

    OpenClipboard(owner);
    // The second bitmap was never selected anywhere, so emptying frees it immediately.
    EmptyClipboard();
    CloseClipboard();
    EXPECT_FALSE(!pixelsOf(second).empty());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
    // Already closed just above, so a further close fails.
    EXPECT_FALSE(CloseClipboard());
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    DestroyWindow(owner);
    DestroyWindow(other);
}

}  // namespace
