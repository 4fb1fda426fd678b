// Wrenfall.dll in a host of ours: exports, the information record and interfaces list byte by
// byte, the version resource against the record, Load building the DirectShow graph (seen by
// the hooks it then makes), sounds rendered and the graph rebuilt, and Unload.
//
// A graph that renders a file holds the file open for reading and denies writers; releasing
// the graph lets the file go. That is how the checks see, from outside, which sound's graph is
// alive without any hook into DirectShow. That a graph runs shows in what reaches the sound
// device: run_wine.sh records it into a file beside the host and names it in WINTEST_PLAYED,
// and each test sound has a loudness of its own, so the tone heard tells whose graph runs.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/HostLink.h"
#include "tests/windows/Check.h"
#include "tests/windows/FakeHost.h"
#include "tests/windows/GraphSpy.h"
#include "tests/windows/Tools.h"

namespace {

using tools::textAt;
using tools::word;

constexpr int firstLoudness = 8000, secondLoudness = 24000;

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
    check::section("Wrenfall: version resource");
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    CHECK(size != 0);
    if (!size) return;
    std::vector<BYTE> block(size);
    CHECK(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    CHECK(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    if (fixed) {
        // 0.0.1.1: the high word pair, then the low one.
        CHECK_EQ(fixed->dwFileVersionMS, 0x00000000u);
        CHECK_EQ(fixed->dwFileVersionLS, 0x00010001u);
        CHECK_EQ(fixed->dwProductVersionMS, 0x00000000u);
        CHECK_EQ(fixed->dwProductVersionLS, 0x00010001u);
    }
    CHECK_EQ(narrow(versionString(block, L"FileDescription")),
             "Let the soundsystem plays OGG and MP3, etc...");
    CHECK_EQ(narrow(versionString(block, L"InternalName")), "Wrenfall (Unicode)");
    CHECK_EQ(narrow(versionString(block, L"OriginalFilename")), "Wrenfall.dll");
    // The record's texts are ANSI; the resource's are UTF-16. They must read the same.
    CHECK_EQ(narrow(versionString(block, L"Author")), narrow(tools::widen(textAt(record, 16))));
    CHECK_EQ(narrow(versionString(block, L"LegalCopyright")),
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
    check::section("Wrenfall: the calls on each DirectShow graph");
    const std::vector<graphspy::Calls>& graphs = graphspy::graphs();
    CHECK(graphs.size() >= 3u);
    if (graphs.size() < 3) return;
    for (size_t i = 0; i + 1 < graphs.size(); ++i) {
        const std::string calls = joined(graphs[i]);
        bool ran = calls.find("Run") != std::string::npos;
        bool stoppedLast =
            calls.size() >= 13 && calls.compare(calls.size() - 13, 13, "Stop released") == 0;
        check::report(!ran || stoppedLast, "a graph that ran is stopped before it is released",
                      "graph " + std::to_string(i + 1) + ": " + calls, __FILE__, __LINE__);
    }
    CHECK_EQ(joined(graphs[0]), "put_Volume RenderFile Run Stop released");
    CHECK_EQ(joined(graphs.back()), "put_Volume RenderFile Run released");
}

struct SoundFiles {
    std::string first, second;
};

void checkSounds(fakehost::Host& host, const SoundFiles& files) {
    check::section("Wrenfall: sounds through the graph");
    CHECK(writeWav(files.first, firstLoudness) && writeWav(files.second, secondLoudness));
    auto play = [&](const std::string& path, WPARAM wParam) {
        return host.raise(EVENT_SOUND_PLAYING, wParam, reinterpret_cast<LPARAM>(path.c_str()));
    };
    const char* played = getenv("WINTEST_PLAYED");
    Recording device(tools::hostFolder() + (played ? played : ""));
    if (played)
        CHECK(device.size() >= 0);
    else
        check::note(
            "no recording of the sound device (WINTEST_PLAYED): not checked that "
            "the graphs run");
    // Peaks between the two loudnesses (resampling on the way moves them a little).
    auto heard = [&](LONGLONG from, int loudness) {
        int peak = device.peakSince(from, loudness * 3 / 4);
        check::note("loudest sample heard " + std::to_string(peak) + ", the tone peaks at " +
                    std::to_string(loudness));
        return peak > loudness * 3 / 4 && peak < loudness * 5 / 4;
    };

    // The first sound renders and runs on the graph built at Load.
    LONGLONG before = device.size();
    CHECK_EQ(play(files.first, 0), 1);
    CHECK(heldOpen(files.first));
    if (played) CHECK(heard(before, firstLoudness));

    // A second sound stops the first graph, releases it and renders and runs on a new one.
    before = device.size();
    CHECK_EQ(play(files.second, 0), 1);
    CHECK(!heldOpen(files.first));
    CHECK(heldOpen(files.second));
    if (played) CHECK(heard(before, secondLoudness));
    // The same file again: rebuilt all the same, so it is still (again) held.
    CHECK_EQ(play(files.second, 0), 1);
    CHECK(heldOpen(files.second));

    // Switch off through the host's change event: wParam 0 plays nothing, 1 plays anyway.
    SettingWrite change{HOST_SOUND_MODULE, HOST_SOUND_SETTING, {}};
    change.value.type = SettingByte;
    change.value.byteValue = 0;
    host.raise(EVENT_SETTING_CHANGED, 0, reinterpret_cast<LPARAM>(&change));
    play(files.first, 0);
    CHECK(!heldOpen(files.first));
    CHECK(heldOpen(files.second));  // nothing was rebuilt
    play(files.first, 1);
    CHECK(heldOpen(files.first));
    CHECK(!heldOpen(files.second));

    // Deleting the switch: type byte 0, value bytes left over (here 0, "off"). Sounds are on
    // again, as the host's default.
    SettingWrite deleted{HOST_SOUND_MODULE, HOST_SOUND_SETTING, {}};
    deleted.value.type = SettingDeleted;
    deleted.value.dwordValue = 0xCDCDCD00;
    host.raise(EVENT_SETTING_CHANGED, 0, reinterpret_cast<LPARAM>(&deleted));
    play(files.second, 0);
    CHECK(heldOpen(files.second));
    CHECK(!heldOpen(files.first));
}

}  // namespace

void checkWrenfall() {
    check::section("Wrenfall: module and exports");
    fakehost::Host& host = fakehost::host();
    std::string folder = tools::hostFolder();
    std::string path = folder + "plugins\\Wrenfall.dll";
    HMODULE module = LoadLibraryA(path.c_str());
    CHECK(module != nullptr);
    if (!module) return;
    std::vector<std::string> names = tools::exportNames(module);
    std::sort(names.begin(), names.end());
    CHECK(names == (std::vector<std::string>{"Load", "MirandaPluginInfoEx",
                                             "MirandaPluginInterfaces", "Unload"}));
    using InfoFn = const void* (*)(DWORD);
    using ListFn = const void* (*)();
    using LoadFn = int (*)(HostLink*);
    using UnloadFn = int (*)();
    auto info = tools::exported<InfoFn>(module, "MirandaPluginInfoEx");
    auto interfaces = tools::exported<ListFn>(module, "MirandaPluginInterfaces");
    auto load = tools::exported<LoadFn>(module, "Load");
    auto unload = tools::exported<UnloadFn>(module, "Unload");
    CHECK(info && interfaces && load && unload);
    if (!info || !interfaces || !load || !unload) return;

    check::section("Wrenfall: information record and interfaces");
    const void* record = info(0);
    CHECK(record != nullptr);
    if (!record) return;
    CHECK_EQ(word(record, 0), 56u);
    CHECK_EQ(textAt(record, 4), "Wrenfall (Unicode)");
    CHECK_EQ(word(record, 8), 0x101u);
    CHECK_EQ(textAt(record, 12), "Let the soundsystem plays OGG and MP3, etc...");
    for (size_t offset : {16u, 20u, 24u, 28u})
        CHECK(textAt(record, offset) != nullptr && *textAt(record, offset) != '\0');
    CHECK_EQ(word(record, 32), 1u);
    CHECK_EQ(word(record, 36), 0u);
    const BYTE* uuid = static_cast<const BYTE*>(record) + 40;
    static const BYTE zero[16] = {};
    CHECK(memcmp(uuid, zero, 16) != 0);
    const BYTE* list = static_cast<const BYTE*>(interfaces());
    CHECK(list != nullptr);
    if (list) {
        CHECK(memcmp(list, uuid, 16) == 0);
        CHECK(memcmp(list + 16, zero, 16) == 0);
    }
    checkVersionResource(path, record);

    check::section("Wrenfall: Load");
    // Every graph the player makes is watched from here on (each still a real one).
    bool spying = graphspy::install();
    if (!spying) check::note("no spy on the DirectShow graphs: the calls on them are not checked");
    host.settings.erase({HOST_SOUND_MODULE, HOST_SOUND_SETTING});  // missing: sounds are on
    host.clearLog();
    CHECK_EQ(load(&host.link), 0);
    CHECK(host.lentTexts.empty());
    // DirectShow takes no options: Load reads no setting of the plug-in's own module.
    CHECK(std::none_of(host.log.begin(), host.log.end(), [](const std::string& line) {
        return line.rfind("get Wrenfall/", 0) == 0;
    }));
    // The hooks are made only when the graph could be built.
    CHECK(host.hookFor(EVENT_SOUND_PLAYING) != nullptr);
    CHECK(host.hookFor(EVENT_SETTING_CHANGED) != nullptr);

    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    SoundFiles files{std::string(temp) + "wintest-first.wav",
                     std::string(temp) + "wintest-second.wav"};
    if (host.hookFor(EVENT_SOUND_PLAYING)) checkSounds(host, files);

    check::section("Wrenfall: Unload");
    bool anyHeld = heldOpen(files.first) || heldOpen(files.second);
    host.clearLog();
    CHECK_EQ(unload(), 0);
    CHECK(host.log == (std::vector<std::string>{"unhook Skin/Sounds/Playing",
                                                "unhook DB/Contact/SettingChanged"}));
    // Released without a stop: the graph lets its file go.
    if (anyHeld) CHECK(!heldOpen(files.first) && !heldOpen(files.second));
    if (spying) checkGraphCalls();
    graphspy::uninstall();
    CHECK(FreeLibrary(module));
    DeleteFileA(files.first.c_str());
    DeleteFileA(files.second.c_str());
}
