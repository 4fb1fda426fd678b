// SPDX-License-Identifier: GPL-2.0-or-later
// Wrenfall.dll in a host of ours: exports, the information record and interfaces list byte by
// byte, the version resource against the record, Load building the DirectShow graph (seen by
// the hooks it then makes), sounds rendered and the graph rebuilt, and Unload.
//
// A graph that renders a file holds the file open for reading and denies writers; releasing
// the graph lets the file go. That is how the checks see, from outside, which sound's graph is
// alive without any hook into DirectShow. That a graph runs shows in what reaches the sound
// device: run_wine.sh records it into a file beside the host and names it in WINTEST_PLAYED,
// and each test sound has a loudness of its own, so the tone heard tells whose graph runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/HostLink.h"
#include "tests/windows/FakeHost.h"
#include "tests/windows/GraphSpy.h"
#include "tests/windows/Tools.h"

namespace {

using tools::textAt;
using tools::word;

constexpr int kFirstLoudness = 8000, kSecondLoudness = 24000;

// One second of a 440 Hz tone, 8 kHz, 16-bit mono, peaking at loudness.
bool writeWav(const std::string& path, int loudness) {
    const DWORD rate = 8000, samples = 8000;
    std::vector<BYTE> data(44 + samples * 2);
    auto put32 = [&](size_t at, DWORD v) { memcpy(&data[at], &v, 4); };
    auto put16 = [&](size_t at, WORD v) { memcpy(&data[at], &v, 2); };
    memcpy(&data[0], "RIFF", 4);
    put32(4, static_cast<DWORD>(data.size() - 8));
    memcpy(&data[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    memcpy(&data[36], "data", 4);
    put32(40, samples * 2);
    for (DWORD i = 0; i < samples; ++i)
        put16(44 + i * 2, static_cast<WORD>(static_cast<short>(
                              loudness * std::sin(i * 2 * 3.14159265 * 440 / rate))));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == data.size();
}

// Whether something else holds the file open against writers.
bool heldOpen(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The recording of the sound device, 16-bit mono samples after a 44-byte header, read while
// the recorder still writes it.
class Recording {
public:
    explicit Recording(std::string path) : path(std::move(path)) {}

    LONGLONG size() const {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
        return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    // The loudest sample written after byte `from`, waiting up to 3 s for one above
    // `atLeast`: the device hears a sound some tens of milliseconds after it runs.
    int peakSince(LONGLONG from, int atLeast) const {
        from = std::max<LONGLONG>(from, 44) & ~LONGLONG(1);
        int peak = 0;
        for (DWORD waited = 0; peak <= atLeast && waited < 3000; waited += 20) {
            Sleep(20);
            peak = std::max(peak, peakFrom(from));
        }
        return peak;
    }

private:
    int peakFrom(LONGLONG from) const {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 0;
        LARGE_INTEGER at;
        at.QuadPart = from;
        int peak = 0;
        if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
            short samples[4096];
            DWORD got = 0;
            while (ReadFile(file, samples, sizeof samples, &got, nullptr) && got >= 2) {
                for (DWORD i = 0; i < got / 2; ++i)
                    peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
            }
        }
        CloseHandle(file);
        return peak;
    }

    std::string path;
};

std::wstring versionString(const std::vector<BYTE>& block, const wchar_t* name) {
    struct Translation {
        WORD language, codePage;
    }* translations = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &size) ||
        size < sizeof(Translation))
        return L"(no translation)";
    wchar_t query[128];
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language,
             translations[0].codePage, name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &size) || !value)
        return L"(missing)";
    return value;
}

std::string narrow(const std::wstring& wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), n, nullptr, nullptr);
    return text;
}

void checkVersionResource(const std::string& path, const void* record) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    EXPECT_TRUE(size != 0);
    if (!size) return;
    std::vector<BYTE> block(size);
    EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    EXPECT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    if (fixed) {
        // 0.0.1.1: the high word pair, then the low one.
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00000000u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0x00010001u);
        EXPECT_EQ(fixed->dwProductVersionMS, 0x00000000u);
        EXPECT_EQ(fixed->dwProductVersionLS, 0x00010001u);
    }
    EXPECT_EQ(narrow(versionString(block, L"FileDescription")),
              "Let the soundsystem plays OGG and MP3, etc...");
    EXPECT_EQ(narrow(versionString(block, L"InternalName")), "Wrenfall (Unicode)");
    EXPECT_EQ(narrow(versionString(block, L"OriginalFilename")), "Wrenfall.dll");
    // The record's texts are ANSI; the resource's are UTF-16. They must read the same.
    EXPECT_EQ(narrow(versionString(block, L"Author")), narrow(tools::widen(textAt(record, 16))));
    EXPECT_EQ(narrow(versionString(block, L"LegalCopyright")),
              narrow(tools::widen(textAt(record, 24))));
}

std::string joined(const graphspy::Calls& calls) {
    std::string text;
    for (const std::string& call : calls) text += (text.empty() ? "" : " ") + call;
    return text;
}

// What the player did to each graph: the volume set before the file is rendered, and a graph
// that ran stopped before a later sound releases it; only Unload lets the last one go running.
void checkGraphCalls() {
    SCOPED_TRACE("Wrenfall: the calls on each DirectShow graph");
    const std::vector<graphspy::Calls>& graphs = graphspy::graphs();
    EXPECT_TRUE(graphs.size() >= 3u);
    if (graphs.size() < 3) return;
    for (size_t i = 0; i + 1 < graphs.size(); ++i) {
        const std::string calls = joined(graphs[i]);
        bool ran = calls.find("Run") != std::string::npos;
        bool stoppedLast =
            calls.size() >= 13 && calls.compare(calls.size() - 13, 13, "Stop released") == 0;
        EXPECT_TRUE(!ran || stoppedLast) << "a graph that ran is stopped before it is released: "
                                         << "graph " << i + 1 << ": " << calls;
    }
    EXPECT_EQ(joined(graphs[0]), "put_Volume RenderFile Run Stop released");
    EXPECT_EQ(joined(graphs.back()), "put_Volume RenderFile Run released");
}

struct SoundFiles {
    std::string first, second;
};

void checkSounds(fakehost::Host& host, const SoundFiles& files) {
    EXPECT_TRUE(writeWav(files.first, kFirstLoudness) && writeWav(files.second, kSecondLoudness));
    auto play = [&](const std::string& path, WPARAM wParam) {
        return host.raise(EVENT_SOUND_PLAYING, wParam, reinterpret_cast<LPARAM>(path.c_str()));
    };
    const char* played = getenv("WINTEST_PLAYED");
    Recording device(tools::hostFolder() + (played ? played : ""));
    if (played) {
        EXPECT_TRUE(device.size() >= 0);
    } else
        tools::note(
            "no recording of the sound device (WINTEST_PLAYED): not checked that "
            "the graphs run");
    // Peaks between the two loudnesses (resampling on the way moves them a little).
    auto heard = [&](LONGLONG from, int loudness) {
        int peak = device.peakSince(from, loudness * 3 / 4);
        tools::note("loudest sample heard " + std::to_string(peak) + ", the tone peaks at " +
                    std::to_string(loudness));
        return peak > loudness * 3 / 4 && peak < loudness * 5 / 4;
    };

    // The first sound renders and runs on the graph built at Load.
    LONGLONG before = device.size();
    EXPECT_EQ(play(files.first, 0), 1);
    EXPECT_TRUE(heldOpen(files.first));
    if (played) {
        EXPECT_TRUE(heard(before, kFirstLoudness));
    }

    // A second sound stops the first graph, releases it and renders and runs on a new one.
    before = device.size();
    EXPECT_EQ(play(files.second, 0), 1);
    EXPECT_TRUE(!heldOpen(files.first));
    EXPECT_TRUE(heldOpen(files.second));
    if (played) {
        EXPECT_TRUE(heard(before, kSecondLoudness));
    }
    // The same file again: rebuilt all the same, so it is still (again) held.
    EXPECT_EQ(play(files.second, 0), 1);
    EXPECT_TRUE(heldOpen(files.second));

    // Switch off through the host's change event: wParam 0 plays nothing, 1 plays anyway.
    SettingWrite change{HOST_SOUND_MODULE, HOST_SOUND_SETTING, {}};
    change.value.type = SettingByte;
    change.value.byteValue = 0;
    host.raise(EVENT_SETTING_CHANGED, 0, reinterpret_cast<LPARAM>(&change));
    play(files.first, 0);
    EXPECT_TRUE(!heldOpen(files.first));
    EXPECT_TRUE(heldOpen(files.second));  // nothing was rebuilt
    play(files.first, 1);
    EXPECT_TRUE(heldOpen(files.first));
    EXPECT_TRUE(!heldOpen(files.second));

    // Deleting the switch: type byte 0, value bytes left over (here 0, "off"). Sounds are on
    // again, as the host's default.
    SettingWrite deleted{HOST_SOUND_MODULE, HOST_SOUND_SETTING, {}};
    deleted.value.type = SettingDeleted;
    deleted.value.dwordValue = 0xCDCDCD00;
    host.raise(EVENT_SETTING_CHANGED, 0, reinterpret_cast<LPARAM>(&deleted));
    play(files.second, 0);
    EXPECT_TRUE(heldOpen(files.second));
    EXPECT_TRUE(!heldOpen(files.first));
}

using InfoFn = const void* (*)(DWORD);
using ListFn = const void* (*)();
using LoadFn = int (*)(HostLink*);
using UnloadFn = int (*)();

// The module as the suite loaded it.
struct Module {
    HMODULE module = nullptr;  // null when the DLL or its exports are missing
    std::string path;
    InfoFn info = nullptr;
    ListFn interfaces = nullptr;
    UnloadFn unload = nullptr;
    bool spying = false;        // the graphs are watched
    bool soundsPlayed = false;  // the sounds' case ran, so the graphs' calls can be told
    SoundFiles files;
};
Module wrenfall;

void checkLoad(LoadFn load) {
    SCOPED_TRACE("Wrenfall: Load");
    fakehost::Host& host = fakehost::host();
    // Every graph the player makes is watched from here on (each still a real one).
    wrenfall.spying = graphspy::install();
    if (!wrenfall.spying)
        tools::note("no spy on the DirectShow graphs: the calls on them are not checked");
    host.settings.erase({HOST_SOUND_MODULE, HOST_SOUND_SETTING});  // missing: sounds are on
    host.clearLog();
    EXPECT_EQ(load(&host.link), 0);
    EXPECT_TRUE(host.lentTexts.empty());
    // DirectShow takes no options: Load reads no setting of the plug-in's own module.
    EXPECT_TRUE(std::none_of(host.log.begin(), host.log.end(), [](const std::string& line) {
        return line.rfind("get Wrenfall/", 0) == 0;
    }));
    // The hooks are made only when the graph could be built.
    EXPECT_TRUE(host.hookFor(EVENT_SOUND_PLAYING) != nullptr);
    EXPECT_TRUE(host.hookFor(EVENT_SETTING_CHANGED) != nullptr);
}

}  // namespace

// Wrenfall.dll loaded into a fresh host and Load run before the suite's cases; Unload, with
// what the player did to each graph, after them. A failure in either is the suite's
// (GoogleTest names it "SetUpTestSuite or TearDownTestSuite"); the trace says which step.
class Wrenfall : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override {
        if (!wrenfall.module) GTEST_SKIP() << "Wrenfall.dll did not load (see the suite's set-up)";
    }
};

void Wrenfall::SetUpTestSuite() {
    wrenfall = Module{};
    fakehost::host().reset();
    SCOPED_TRACE("Wrenfall: module and exports");
    std::string path = tools::hostFolder() + "plugins\\Wrenfall.dll";
    HMODULE module = LoadLibraryA(path.c_str());
    EXPECT_TRUE(module != nullptr);
    if (!module) return;
    std::vector<std::string> names = tools::exportNames(module);
    std::sort(names.begin(), names.end());
    EXPECT_TRUE(names == (std::vector<std::string>{"Load", "MirandaPluginInfoEx",
                                                   "MirandaPluginInterfaces", "Unload"}));
    auto info = tools::exported<InfoFn>(module, "MirandaPluginInfoEx");
    auto interfaces = tools::exported<ListFn>(module, "MirandaPluginInterfaces");
    auto load = tools::exported<LoadFn>(module, "Load");
    auto unload = tools::exported<UnloadFn>(module, "Unload");
    EXPECT_TRUE(info && interfaces && load && unload);
    if (!info || !interfaces || !load || !unload) return;
    wrenfall.module = module;
    wrenfall.path = path;
    wrenfall.info = info;
    wrenfall.interfaces = interfaces;
    wrenfall.unload = unload;
    checkLoad(load);
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    wrenfall.files = {std::string(temp) + "wintest-first.wav",
                      std::string(temp) + "wintest-second.wav"};
}

void Wrenfall::TearDownTestSuite() {
    if (!wrenfall.module) return;
    SCOPED_TRACE("Wrenfall: Unload");
    fakehost::Host& host = fakehost::host();
    const SoundFiles& files = wrenfall.files;
    bool anyHeld = heldOpen(files.first) || heldOpen(files.second);
    host.clearLog();
    EXPECT_EQ(wrenfall.unload(), 0);
    EXPECT_TRUE(host.log == (std::vector<std::string>{"unhook Skin/Sounds/Playing",
                                                      "unhook DB/Contact/SettingChanged"}));
    // Released without a stop: the graph lets its file go.
    if (anyHeld) {
        EXPECT_TRUE(!heldOpen(files.first) && !heldOpen(files.second));
    }
    if (wrenfall.spying && wrenfall.soundsPlayed) checkGraphCalls();
    graphspy::uninstall();
    EXPECT_TRUE(FreeLibrary(wrenfall.module));
    DeleteFileA(files.first.c_str());
    DeleteFileA(files.second.c_str());
    wrenfall = Module{};
}

TEST_F(Wrenfall, InformationRecordAndInterfaces) {
    const void* record = wrenfall.info(0);
    EXPECT_TRUE(record != nullptr);
    if (!record) return;
    EXPECT_EQ(word(record, 0), 56u);
    EXPECT_STREQ(textAt(record, 4), "Wrenfall (Unicode)");
    EXPECT_EQ(word(record, 8), 0x101u);
    EXPECT_STREQ(textAt(record, 12), "Let the soundsystem plays OGG and MP3, etc...");
    for (size_t offset : {16u, 20u, 24u, 28u})
        EXPECT_TRUE(textAt(record, offset) != nullptr && *textAt(record, offset) != '\0');
    EXPECT_EQ(word(record, 32), 1u);
    EXPECT_EQ(word(record, 36), 0u);
    const BYTE* uuid = static_cast<const BYTE*>(record) + 40;
    static const BYTE kZero[16] = {};
    EXPECT_TRUE(memcmp(uuid, kZero, 16) != 0);
    const BYTE* list = static_cast<const BYTE*>(wrenfall.interfaces());
    EXPECT_TRUE(list != nullptr);
    if (list) {
        EXPECT_TRUE(memcmp(list, uuid, 16) == 0);
        EXPECT_TRUE(memcmp(list + 16, kZero, 16) == 0);
    }
}

TEST_F(Wrenfall, VersionResourceMatchesTheRecord) {
    const void* record = wrenfall.info(0);
    if (!record) GTEST_SKIP() << "no information record";
    checkVersionResource(wrenfall.path, record);
}

TEST_F(Wrenfall, SoundsThroughTheGraph) {
    fakehost::Host& host = fakehost::host();
    if (!host.hookFor(EVENT_SOUND_PLAYING)) GTEST_SKIP() << "Load made no hook for sounds";
    wrenfall.soundsPlayed = true;
    checkSounds(host, wrenfall.files);
}
