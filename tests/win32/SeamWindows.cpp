// SPDX-License-Identifier: GPL-2.0-or-later
// The seam on a real Win32: the user's input as the messages a keyboard and mouse cause, and
// pixels read back from the device bitmap.
#include "Testing.h"
#include "WineDifferences.h"

namespace win32test {

HINSTANCE fixtures() {
    return GetModuleHandleW(nullptr);  // the resources are linked into the test program
}

WString widen(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    WString out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const WString& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

WString profilePath(const std::filesystem::path& path) {
    return path.wstring();
}

namespace {

// Hidden or disabled windows are out of the user's reach.
bool reachable(HWND h) {
    return IsWindow(h) && IsWindowVisible(h) && IsWindowEnabled(h);
}

bool isCombo(HWND h) {
    char className[32] = "";
    GetClassNameA(h, className, sizeof className);
    return lstrcmpiA(className, "ComboBox") == 0;
}

// Keystrokes go to a combo box's edit part.
HWND keyboardTarget(HWND h) {
    return isCombo(h) ? FindWindowExW(h, nullptr, L"Edit", nullptr) : h;
}

void key(HWND h, UINT vk) {
    SendMessageW(h, WM_KEYDOWN, vk, 1);
    SendMessageW(h, WM_KEYUP, vk, 0xC0000001);
}

}  // namespace

bool userTypeText(HWND control, const WString& text) {
    if (!reachable(control)) return false;
    HWND target = keyboardTarget(control);
    if (!target || (GetWindowLongW(target, GWL_STYLE) & ES_READONLY)) return false;
    for (WCHAR c : text) SendMessageW(target, WM_CHAR, c == L'\n' ? L'\r' : c, 1);
    return true;
}

bool userSetText(HWND control, const WString& text) {
    if (!reachable(control)) return false;
    HWND target = keyboardTarget(control);
    if (!target || (GetWindowLongW(target, GWL_STYLE) & ES_READONLY)) return false;
    // The clipboard needs an owner for its data once it has been emptied.
    HWND owner = GetAncestor(control, GA_ROOT);
    if (!OpenClipboard(owner)) return false;
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR));
    auto* copy = static_cast<WCHAR*>(GlobalLock(memory));
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
    SendMessageW(target, EM_SETSEL, 0, -1);
    SendMessageW(target, WM_PASTE, 0, 0);
    OpenClipboard(owner);
    EmptyClipboard();
    CloseClipboard();
    return true;
}

bool userPickItem(HWND combo, int index) {
    if (!reachable(combo) || !isCombo(combo)) return false;
    if (index < 0 || index >= SendMessageW(combo, CB_GETCOUNT, 0, 0)) return false;
    // From the item above, one step down in the dropped list, then Enter.
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index - 1), 0);
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    key(combo, VK_DOWN);
    key(combo, VK_RETURN);
    return true;
}

bool userClick(HWND button) {
    if (!reachable(button)) return false;
    // A click reaches a button only in the active window.
    SetActiveWindow(GetAncestor(button, GA_ROOT));
    SendMessageW(button, BM_CLICK, 0, 0);
    return true;
}

bool userClose(HWND window) {
    if (!IsWindow(window) || (GetWindowLongW(window, GWL_STYLE) & WS_CHILD)) return false;
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
}

void deliverPosted(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

HBITMAP makeBitmap(int width, int height, const uint32_t* pixels) {
    // 0xAARRGGBB in memory is the B, G, R, A order of a 32-bit bitmap.
    return CreateBitmap(width, height, 1, 32, pixels);
}

std::vector<uint32_t> pixelsOf(HBITMAP bitmap) {
    BITMAP info{};
    if (!bitmap || GetObjectW(bitmap, sizeof info, &info) != sizeof info) return {};
    std::vector<uint32_t> out(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    if (out.empty()) return out;
    if (info.bmBitsPixel == 32) {
        // Works while the bitmap is selected into a DC, which GetDIBits does not.
        GetBitmapBits(bitmap, static_cast<LONG>(out.size() * 4), out.data());
    } else {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = info.bmWidth;
        bi.bmiHeader.biHeight = -info.bmHeight;  // top row first
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        HDC screen = GetDC(nullptr);
        GetDIBits(screen, bitmap, 0, static_cast<UINT>(info.bmHeight), out.data(), &bi,
                  DIB_RGB_COLORS);
        ReleaseDC(nullptr, screen);
    }
    for (auto& p : out) p |= 0xFF000000u;
    return out;
}

}  // namespace win32test

namespace win32test {

bool onWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace win32test
