// SPDX-License-Identifier: GPL-2.0-or-later
// GDI on real pixel buffers (0xAARRGGBB, top row first): memory DCs with their selected bitmap,
// window DCs that draw into the window's surface, and the plain copy between them.
#include "layer.h"

#include <algorithm>
#include <cstring>

namespace win32::detail {
namespace {

constexpr int kMaxSide = 16384;  // refuses sizes that could only exhaust memory

struct Dc {
    HWND window = nullptr;     // a window DC draws into this window's surface
    bool memory = false;       // a memory DC draws into its selected bitmap
    HGDIOBJ bitmap = nullptr;  // selected bitmap of a memory DC (initially the stock one)
};

HandleTable<Bitmap>& bitmaps() {
    static HandleTable<Bitmap> table;
    return table;
}

HandleTable<Dc>& dcs() {
    static HandleTable<Dc> table;
    return table;
}

// The 1 by 1 bitmap every new memory DC starts with; it is never deleted.
HGDIOBJ stockBitmap() {
    static HGDIOBJ stock = [] {
        auto b = std::make_shared<Bitmap>();
        b->width = b->height = 1;
        b->pixels.assign(1, 0xFF000000);
        return reinterpret_cast<HGDIOBJ>(bitmaps().add(b));
    }();
    return stock;
}

void fitSurface(Window& w) {
    int width = std::max(0, std::min(w.clientWidth(), kMaxSide));
    int height = std::max(0, std::min(w.clientHeight(), kMaxSide));
    Surface& s = w.surface;
    if (s.width == width && s.height == height && !s.pixels.empty()) return;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, kSurfaceColour);
    for (int y = 0; y < std::min(height, s.height); ++y)
        for (int x = 0; x < std::min(width, s.width); ++x)
            pixels[static_cast<size_t>(y) * width + x] =
                s.pixels[static_cast<size_t>(y) * s.width + x];
    s.width = width;
    s.height = height;
    s.pixels = std::move(pixels);
}

struct Target {
    int width = 0;
    int height = 0;
    uint32_t* pixels = nullptr;
    std::shared_ptr<Window> window;  // set when drawing changes what a window shows
};

bool targetOf(HDC hdc, Target* t) {
    auto dc = dcs().find(hdc);
    if (!dc) return false;
    if (dc->memory) {
        auto b = bitmaps().find(dc->bitmap);
        if (!b) return false;
        t->width = b->width;
        t->height = b->height;
        t->pixels = b->pixels.data();
        return true;
    }
    auto w = findWindow(dc->window);
    if (!w) {
        // The screen, or a window that is gone: drawing lands nowhere.
        t->width = t->height = 0;
        return true;
    }
    fitSurface(*w);
    t->width = w->surface.width;
    t->height = w->surface.height;
    t->pixels = w->surface.pixels.data();
    t->window = w;
    return true;
}

void freeBitmap(HGDIOBJ h) {
    if (h != stockBitmap()) bitmaps().remove(h);
}

// Takes a bitmap out of a DC; one that was deleted meanwhile is freed now.
void deselect(HGDIOBJ h) {
    auto b = bitmaps().find(h);
    if (!b) return;
    b->selectedInto = nullptr;
    if (b->deletePending) freeBitmap(h);
}

HBITMAP newBitmap(int width, int height, uint32_t fill) {
    // Win32 takes the size without its sign, and makes an empty bitmap one black pixel.
    width = width < 0 ? -width : width;
    height = height < 0 ? -height : height;
    if (width == 0 || height == 0) {
        width = height = 1;
        fill = 0xFF000000;
    }
    if (width > kMaxSide || height > kMaxSide) return nullptr;
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    b->pixels.assign(static_cast<size_t>(width) * height, fill);
    return reinterpret_cast<HBITMAP>(bitmaps().add(b));
}

HDC newWindowDc(HWND hWnd) {
    if (hWnd && !findWindow(hWnd)) return nullptr;
    auto dc = std::make_shared<Dc>();
    dc->window = hWnd;
    return reinterpret_cast<HDC>(dcs().add(dc));
}

}  // namespace

std::shared_ptr<Bitmap> findBitmap(const void* handle) {
    return bitmaps().find(handle);
}

bool deleteBitmap(const void* handle) {
    auto b = bitmaps().find(handle);
    if (!b || handle == stockBitmap()) return false;
    if (b->selectedInto && dcs().find(b->selectedInto)) {
        // Win32 refuses to delete a selected bitmap; free it once it is taken out.
        b->deletePending = true;
        return false;
    }
    freeBitmap(static_cast<HGDIOBJ>(const_cast<void*>(handle)));
    return true;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {

HBITMAP createBitmap(int width, int height, const uint32_t* pixels) {
    HBITMAP h = newBitmap(width, height, 0);
    if (h && pixels && width > 0 && height > 0) {
        auto b = findBitmap(h);
        std::memcpy(b->pixels.data(), pixels, b->pixels.size() * sizeof(uint32_t));
    }
    return h;
}

bool bitmapPixels(HBITMAP bitmap, int* width, int* height, const uint32_t** pixels) {
    auto b = findBitmap(bitmap);
    if (!b) return false;
    if (width) *width = b->width;
    if (height) *height = b->height;
    if (pixels) *pixels = b->pixels.data();
    return true;
}

bool surfacePixels(HWND control, int* width, int* height, const uint32_t** pixels) {
    auto w = findWindow(control);
    if (!w) return false;
    fitSurface(*w);
    if (width) *width = w->surface.width;
    if (height) *height = w->surface.height;
    if (pixels) *pixels = w->surface.pixels.data();
    return true;
}

}  // namespace win32

extern "C" {

HDC WINAPI GetDC(HWND hWnd) {
    return newWindowDc(hWnd);
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
    (void)hWnd;  // the window may be gone already; the DC is given back all the same
    auto dc = dcs().find(hDC);
    if (!dc || dc->memory) return 0;
    dcs().remove(hDC);
    return 1;
}

HDC WINAPI CreateCompatibleDC(HDC hdc) {
    if (hdc && !dcs().find(hdc)) return nullptr;
    auto dc = std::make_shared<Dc>();
    dc->memory = true;
    dc->bitmap = stockBitmap();
    return reinterpret_cast<HDC>(dcs().add(dc));
}

BOOL WINAPI DeleteDC(HDC hdc) {
    auto dc = dcs().find(hdc);
    if (!dc) return FALSE;
    dcs().remove(hdc);
    if (dc->memory) deselect(dc->bitmap);
    return TRUE;
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    if (!dcs().find(hdc)) return nullptr;
    return newBitmap(cx, cy, 0xFF000000);
}

HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount,
                            const void* lpBits) {
    if (nPlanes != 1 || nBitCount == 0 || nBitCount > 32) return nullptr;
    HBITMAP h = newBitmap(nWidth, nHeight, 0xFF000000);
    // Bits are read in the layouts the plug-ins hand over; other depths start black.
    if (!h || !lpBits || nWidth <= 0 || nHeight <= 0) return h;
    if (nBitCount != 1 && nBitCount != 24 && nBitCount != 32) return h;
    auto b = findBitmap(h);
    const auto* bytes = static_cast<const unsigned char*>(lpBits);
    // Rows of a device-dependent bitmap are padded to 16 bits and run top to bottom.
    size_t stride = ((static_cast<size_t>(nWidth) * nBitCount + 15) / 16) * 2;
    for (int y = 0; y < nHeight; ++y) {
        const unsigned char* row = bytes + stride * y;
        for (int x = 0; x < nWidth; ++x) {
            uint32_t argb;
            if (nBitCount == 1) {
                argb = ((row[x / 8] >> (7 - x % 8)) & 1) ? 0xFFFFFFFF : 0xFF000000;
            } else if (nBitCount == 24) {
                const unsigned char* p = row + x * 3;
                argb = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
            } else {
                const unsigned char* p = row + x * 4;
                argb = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
            }
            b->pixels[static_cast<size_t>(y) * nWidth + x] = argb;
        }
    }
    return h;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    auto dc = dcs().find(hdc);
    auto b = findBitmap(h);
    if (!dc || !b || !dc->memory) return nullptr;  // only bitmaps into memory DCs
    if (dc->bitmap == h) return h;
    // A bitmap is in one DC at a time (the stock one excepted).
    if (h != stockBitmap() && b->selectedInto && b->selectedInto != hdc &&
        dcs().find(b->selectedInto))
        return nullptr;
    HGDIOBJ previous = dc->bitmap;
    dc->bitmap = h;
    if (h != stockBitmap()) b->selectedInto = hdc;
    deselect(previous);
    return previous;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    return deleteBitmap(ho) ? TRUE : FALSE;
}

int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv) {
    auto b = findBitmap(h);
    if (!b) return 0;
    if (!pv) return sizeof(BITMAP);
    if (c < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = b->width;
    bm.bmHeight = b->height;
    bm.bmWidthBytes = b->width * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    bm.bmBits = nullptr;
    std::memcpy(pv, &bm, sizeof bm);
    return sizeof(BITMAP);
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    if (rop != SRCCOPY) return FALSE;
    Target dst, src;
    if (!targetOf(hdc, &dst) || !targetOf(hdcSrc, &src)) return FALSE;
    if (cx <= 0 || cy <= 0) return TRUE;
    // Clip the rectangle to the source and to the destination; outside it nothing changes.
    long long sx0 = x1, sy0 = y1, dx0 = x, dy0 = y;
    long long w = cx, hgt = cy;
    auto clip = [&](long long& a0, long long& b0, long long& len, long long limit) {
        if (a0 < 0) {
            b0 -= a0;
            len += a0;
            a0 = 0;
        }
        if (a0 + len > limit) len = limit - a0;
    };
    clip(sx0, dx0, w, src.width);
    clip(sy0, dy0, hgt, src.height);
    clip(dx0, sx0, w, dst.width);
    clip(dy0, sy0, hgt, dst.height);
    if (w <= 0 || hgt <= 0) return TRUE;
    // Rows are copied through a buffer, so a copy within one bitmap works as well.
    std::vector<uint32_t> row(static_cast<size_t>(w));
    bool upward = src.pixels == dst.pixels && dy0 > sy0;
    for (long long k = 0; k < hgt; ++k) {
        long long r = upward ? hgt - 1 - k : k;
        const uint32_t* from = src.pixels + (sy0 + r) * src.width + sx0;
        std::copy(from, from + w, row.begin());
        std::copy(row.begin(), row.end(), dst.pixels + (dy0 + r) * dst.width + dx0);
    }
    if (dst.window) notifyChanged(*dst.window);
    return TRUE;
}

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (!findWindow(hWnd)) return nullptr;
    HDC dc = newWindowDc(hWnd);
    if (lpPaint) {
        std::memset(lpPaint, 0, sizeof *lpPaint);
        lpPaint->hdc = dc;
        GetClientRect(hWnd, &lpPaint->rcPaint);
    }
    return dc;
}

BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    if (!lpPaint) return FALSE;
    ReleaseDC(hWnd, lpPaint->hdc);
    return TRUE;
}

}  // extern "C"
