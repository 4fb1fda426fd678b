// SPDX-License-Identifier: GPL-2.0-or-later
// The clipboard: one owner at a time, and the data it holds. A bitmap put on it belongs to it:
// emptying the clipboard deletes it.
#include "layer.h"

#include <map>

namespace win32::detail {
namespace {

struct Clipboard {
    bool open = false;
    HWND openedBy = nullptr;
    std::map<UINT, HANDLE> data;
};

Clipboard& clipboard() {
    static Clipboard* c = new Clipboard;
    return *c;
}

void release(UINT format, HANDLE h) {
    if (format == CF_BITMAP) deleteBitmap(h);
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

BOOL WINAPI OpenClipboard(HWND hWndNewOwner) {
    auto& c = clipboard();
    // Only another window's open clipboard refuses; the same owner may open it again.
    if (c.open) return c.openedBy == hWndNewOwner;
    c.open = true;
    c.openedBy = hWndNewOwner;
    return TRUE;
}

BOOL WINAPI CloseClipboard(void) {
    auto& c = clipboard();
    if (!c.open) return FALSE;
    c.open = false;
    c.openedBy = nullptr;
    return TRUE;
}

BOOL WINAPI EmptyClipboard(void) {
    auto& c = clipboard();
    if (!c.open) return FALSE;
    auto old = std::move(c.data);
    c.data.clear();
    for (auto& [format, h] : old) release(format, h);
    return TRUE;
}

HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem) {
    auto& c = clipboard();
    if (!c.open || !hMem) return nullptr;
    if (uFormat != CF_BITMAP || !findBitmap(hMem)) return nullptr;  // bitmaps only
    auto it = c.data.find(uFormat);
    if (it != c.data.end() && it->second != hMem) release(uFormat, it->second);
    c.data[uFormat] = hMem;
    frontEnd().clipboardBitmap(static_cast<HBITMAP>(hMem));
    return hMem;
}

HANDLE WINAPI GetClipboardData(UINT uFormat) {
    auto& c = clipboard();
    if (!c.open) return nullptr;
    auto it = c.data.find(uFormat);
    if (it == c.data.end()) return nullptr;
    if (uFormat == CF_BITMAP && !findBitmap(it->second)) return nullptr;
    return it->second;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
    auto& c = clipboard();
    auto it = c.data.find(format);
    if (it == c.data.end()) return FALSE;
    if (format == CF_BITMAP && !findBitmap(it->second)) return FALSE;
    return TRUE;
}

}  // extern "C"
