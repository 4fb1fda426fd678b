// SPDX-License-Identifier: GPL-2.0-or-later
// The seam on our layer: its own hooks for the user and for pixels.
#include <win32layer.h>

#include "Testing.h"
#include "WineDifferences.h"

namespace win32test {

// Implements the seam by handing each request to the matching function of the win32 namespace.
// Only the path form, the alpha byte and the two fixed answers, no posted messages and not on
// Wine, are settled here.
HINSTANCE fixtures() {
    return win32::moduleByName("fixtures");
}

WString widen(const std::string& utf8) {
    return win32::widen(utf8);
}

std::string narrow(const WString& text) {
    return win32::narrow(text);
}

// Turns "/tmp/a.ini" into "\tmp\a.ini", the separators a Windows program would write.
WString profilePath(const std::filesystem::path& path) {
    std::string windows = path.string();
    for (char& c : windows)
        if (c == '/') c = '\\';
    return win32::widen(windows);
}

bool userTypeText(HWND control, const WString& text) {
    return win32::userTypeText(control, text);
}

bool userSetText(HWND control, const WString& text) {
    return win32::userSetText(control, text);
}

bool userPickItem(HWND combo, int index) {
    return win32::userPickItem(combo, index);
}

bool userClick(HWND button) {
    return win32::userClick(button);
}

bool userClose(HWND window) {
    return win32::userClose(window);
}

void deliverPosted(HWND) {}

HBITMAP makeBitmap(int width, int height, const uint32_t* pixels) {
    return win32::createBitmap(width, height, pixels);
}

// Returns a copy, so the pixels stay usable after the bitmap is deleted. Setting the top byte
// turns 0x00112233 into 0xFF112233.
std::vector<uint32_t> pixelsOf(HBITMAP bitmap) {
    int w = 0, h = 0;
    const uint32_t* px = nullptr;
    if (!win32::bitmapPixels(bitmap, &w, &h, &px)) return {};
    std::vector<uint32_t> out(px, px + static_cast<size_t>(w) * h);
    for (auto& p : out) p |= 0xFF000000u;
    return out;
}

}  // namespace win32test

namespace win32test {

// Makes EXPECT_DOCUMENTED compare with the documented value.
bool onWine() {
    return false;
}

}  // namespace win32test
