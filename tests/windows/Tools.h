// SPDX-License-Identifier: GPL-2.0-or-later
// What the checks of both plug-ins share: paths beside the test host, the DLL's export table
// as the loader sees it, raw record words, and the message boxes a plug-in shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tools {

// The folder of wintest.exe, with a trailing backslash: the host's folder.
std::string hostFolder();

// The names in the export table of a loaded module, in table order.
std::vector<std::string> exportNames(HMODULE module);
// An export as the function type it has; the cast through a plain function pointer says the
// type change is meant.
template <typename Fn>
Fn exported(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A 4-byte little-endian word of a record, as the host reads it.
inline uint32_t word(const void* record, size_t offset) {
    uint32_t value;
    std::memcpy(&value, static_cast<const BYTE*>(record) + offset, 4);
    return value;
}
inline const char* textAt(const void* record, size_t offset) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(word(record, offset)));
}

// Message boxes of this thread are read and closed with OK as soon as they are shown; their
// texts and captions collect here.
struct Box {
    std::string text;
    std::string caption;
    HWND owner;
    DWORD shownAt;  // GetTickCount when it came up
};
void watchMessageBoxes();
std::vector<Box>& messageBoxes();

// A line of what a case measured, beside the test framework's own output.
void note(const std::string& text);

std::string windowText(HWND window);
std::string className(HWND window);
std::wstring widen(const char* ansi);  // CP_ACP, as the plug-ins' texts are meant

}  // namespace tools
