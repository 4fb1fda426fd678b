// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/windows/Tools.h"

#include <cstdio>

namespace tools {

// Reads the host's path, a loaded module's export names and window texts, and answers message
// boxes without a user. watchMessageBoxes hooks the calling thread; onCbt then adds a Box to a
// shared list for a dialog it recognises and posts the OK click. Callers read or clear that list
// through messageBoxes, so the hook must be in place before code that may show a box runs.
std::string hostFolder() {
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

std::vector<std::string> exportNames(HMODULE module) {
    std::vector<std::string> names;
    auto* base = reinterpret_cast<const BYTE*>(module);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (!base || dos->e_magic != IMAGE_DOS_SIGNATURE) return names;
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!dir.VirtualAddress) return names;
    // The loader has already mapped the image, so an RVA is simply added to the module's base,
    // with no translation through the section table.
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
    return names;
}

void note(const std::string& text) {
    std::printf("   %s\n", text.c_str());
    std::fflush(stdout);
}

std::string windowText(HWND window) {
    char text[1024] = {};
    int n = GetWindowTextA(window, text, sizeof text);
    return std::string(text, n > 0 ? n : 0);
}

std::string className(HWND window) {
    char name[256] = {};
    int n = GetClassNameA(window, name, sizeof name);
    return std::string(name, n > 0 ? n : 0);
}

std::wstring widen(const char* ansi) {
    if (!ansi) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide.data(), n);
    // Passing -1 makes the count include the terminating null, which is cut off here: "abc" gives
    // n = 4 and a string of length 3.
    wide.resize(n - 1);
    return wide;
}

namespace {

std::vector<Box> boxes;
HHOOK cbtHook = nullptr;

// The message text of a box: the static control with the box's text id, or else the longest
// static text in it (the other static holds the icon).
BOOL CALLBACK longestStatic(HWND child, LPARAM lParam) {
    auto* best = reinterpret_cast<std::string*>(lParam);
    if (className(child) == "Static") {
        std::string text = windowText(child);
        // The strict comparison keeps the first of two equally long texts.
        if (text.size() > best->size()) *best = text;
    }
    return TRUE;
}

LRESULT CALLBACK onCbt(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wParam);
        if (className(window) == "#32770" && GetDlgItem(window, IDOK) &&
            GetDlgItem(window, 0xFFFF)) {
            Box box;
            box.caption = windowText(window);
            box.text = windowText(GetDlgItem(window, 0xFFFF));
            if (box.text.empty())
                EnumChildWindows(window, longestStatic, reinterpret_cast<LPARAM>(&box.text));
            box.owner = GetWindow(window, GW_OWNER);
            box.shownAt = GetTickCount();
            boxes.push_back(box);
            // Posted rather than sent, because the hook runs while the box is still being
            // activated; the click waits in the queue until the box's own message loop takes it.
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
        }
    }
    return CallNextHookEx(cbtHook, code, wParam, lParam);
}

}  // namespace

void watchMessageBoxes() {
    // A second call keeps the existing hook, so no box is recorded twice through stacked hooks.
    if (!cbtHook) cbtHook = SetWindowsHookExA(WH_CBT, onCbt, nullptr, GetCurrentThreadId());
}

std::vector<Box>& messageBoxes() {
    return boxes;
}

}  // namespace tools
