// SPDX-License-Identifier: GPL-2.0-or-later
// The functions of the Win32 subset (platform/win32) that the operator tools' sources call,
// answered on Windows by Windows itself. The subset declares them as C functions without a
// calling convention and with char16_t text; each is defined here under that C name (an
// assembler label, since this file sees the system's own declarations of the same names) and
// calls the system's function. The profile functions are the ones parvel.dll calls: the tools
// read the operator file exactly as the plug-in does.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using Text = const char16_t*;
using Buffer = char16_t*;

LPCWSTR wide(Text text) {
    return reinterpret_cast<LPCWSTR>(text);
}
LPWSTR wide(Buffer text) {
    return reinterpret_cast<LPWSTR>(text);
}

}  // namespace

// The subset's names (a C function's name on 32-bit Windows carries a leading underscore).
extern "C" {
uint32_t subsetGetModuleFileNameW(HMODULE, Buffer, uint32_t) __asm__("_GetModuleFileNameW");
uint32_t subsetGetPrivateProfileSectionNamesW(Buffer, uint32_t,
                                              Text) __asm__("_GetPrivateProfileSectionNamesW");
uint32_t subsetGetPrivateProfileStringW(Text, Text, Text, Buffer, uint32_t,
                                        Text) __asm__("_GetPrivateProfileStringW");
unsigned subsetGetPrivateProfileIntW(Text, Text, int, Text) __asm__("_GetPrivateProfileIntW");
uint32_t subsetGetTickCount() __asm__("_GetTickCount");
LONG_PTR subsetSendMessageW(HWND, unsigned, UINT_PTR, LONG_PTR) __asm__("_SendMessageW");
// The web form driver's, for check: its waits and its debug channel.
void subsetSleep(uint32_t) __asm__("_Sleep");
void subsetOutputDebugStringA(const char*) __asm__("_OutputDebugStringA");
int subsetWideCharToMultiByte(unsigned, uint32_t, Text, int, char*, int, const char*,
                              int*) __asm__("_WideCharToMultiByte");
}

uint32_t subsetGetModuleFileNameW(HMODULE module, Buffer name, uint32_t size) {
    return GetModuleFileNameW(module, wide(name), size);
}
uint32_t subsetGetPrivateProfileSectionNamesW(Buffer names, uint32_t size, Text file) {
    return GetPrivateProfileSectionNamesW(wide(names), size, wide(file));
}
uint32_t subsetGetPrivateProfileStringW(Text section, Text key, Text fallback, Buffer value,
                                        uint32_t size, Text file) {
    return GetPrivateProfileStringW(wide(section), wide(key), wide(fallback), wide(value), size,
                                    wide(file));
}
unsigned subsetGetPrivateProfileIntW(Text section, Text key, int fallback, Text file) {
    return GetPrivateProfileIntW(wide(section), wide(key), fallback, wide(file));
}
uint32_t subsetGetTickCount() {
    return GetTickCount();
}
void subsetSleep(uint32_t ms) {
    Sleep(ms);
}
void subsetOutputDebugStringA(const char* text) {
    OutputDebugStringA(text);
}
int subsetWideCharToMultiByte(unsigned codePage, uint32_t flags, Text text, int length, char* out,
                              int size, const char* fallback, int* usedFallback) {
    BOOL used = FALSE;
    int n = WideCharToMultiByte(codePage, flags, wide(text), length, out, size, fallback,
                                usedFallback ? &used : nullptr);
    if (usedFallback) *usedFallback = used;
    return n;
}
// The reader adds each operator's name to the send window's list; the tools pass no list.
LONG_PTR subsetSendMessageW(HWND window, unsigned message, UINT_PTR w, LONG_PTR l) {
    return window ? SendMessageW(window, message, w, l) : 0;
}

// The subset's own helpers beside the Win32 names.
namespace win32 {

std::u16string widen(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                            wide(out.data()), n);
    return out;
}

std::string narrow(const std::u16string& utf16) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide(utf16.data()), static_cast<int>(utf16.size()),
                                nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide(utf16.data()), static_cast<int>(utf16.size()),
                            out.data(), n, nullptr, nullptr);
    return out;
}

// Windows' own judgement of UTF-8. A line break is never part of a longer sequence, so the line
// that fails alone holds the first byte that is not UTF-8.
int firstNonUtf8Line(std::string_view bytes) {
    int line = 1;
    for (size_t at = 0; at < bytes.size(); ++line) {
        size_t end = std::min(bytes.find('\n', at), bytes.size());
        if (end > at && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + at,
                                            static_cast<int>(end - at), nullptr, 0) == 0)
            return line;
        at = end + 1;
    }
    return 0;
}

// How Windows' profile functions read the file: UTF-16 after its byte-order mark, anything
// else (UTF-8 included, with its mark or without) in the system's ANSI code page.
std::string profileEncoding(Text fileName) {
    HANDLE file = CreateFileW(wide(fileName), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    unsigned char mark[2] = {};
    DWORD got = 0;
    BOOL read = ReadFile(file, mark, sizeof mark, &got, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL regular = GetFileInformationByHandle(file, &info) &&
                   !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(file);
    if (!read || !regular) return {};
    if (got == 2 && mark[0] == 0xFF && mark[1] == 0xFE) return "UTF-16LE";
    if (got == 2 && mark[0] == 0xFE && mark[1] == 0xFF) return "UTF-16BE";
    char name[48];
    std::snprintf(name, sizeof name, "ANSI code page %u", GetACP());
    return name;
}

}  // namespace win32

void useUtf8Console() {
    SetConsoleOutputCP(CP_UTF8);
}

std::string fullPath(const std::string& path) {
    std::u16string wide16 = win32::widen(path);
    WCHAR full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(wide(wide16.c_str()), MAX_PATH * 4, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 4) return path;
    return win32::narrow(std::u16string(reinterpret_cast<const char16_t*>(full), n));
}
