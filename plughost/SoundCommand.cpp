// `plughost sound`: sound files played as the host's sound system plays them, one after the
// other, each waited for.
#include "plughost/CommandLine.h"
#include "plughost/Session.h"

#include <windows.h>

#include <filesystem>

namespace plughost {

namespace {

namespace fs = std::filesystem;

// How long `sound` waits for a sound to finish.
constexpr DWORD SoundWaitLimitMs = 120000;
constexpr DWORD SoundPollMs = 20;

}  // namespace

int runSound(Session& s) {
    bool preview = s.args.takeFlag("--preview");
    auto files = s.args.positionals();
    if (files.empty()) throw UsageError{"sound needs at least one FILE"};
    if (!s.ready()) return ExitFailure;
    if (!preview) {
        auto useSound = s.store->get(0, HOST_SOUND_MODULE, HOST_SOUND_SETTING);
        if (useSound && useSound->type != SettingType::String && useSound->number != 1) {
            s.err << "plughost: the host's sound switch (Skin/UseSound) is off; --preview plays "
                     "anyway\n";
        }
    }
    auto busyFunctions = s.plugins->findSymbol("mediaBindingBusy");
    auto failureFunctions = s.plugins->findSymbol("mediaBindingFailures");
    auto failures = [&] {
        int count = 0;
        for (void* f : failureFunctions) count += reinterpret_cast<int (*)(void)>(f)();
        return count;
    };
    auto busy = [&] {
        for (void* f : busyFunctions) {
            if (reinterpret_cast<int (*)(void)>(f)()) return true;
        }
        return false;
    };
    int status = ExitOk;
    for (const std::string& file : files) {
        std::error_code ec;
        fs::path path = fs::absolute(file, ec);
        if (ec || !fs::exists(path, ec)) {
            s.err << "plughost: no such file " << file << "\n";
            status = ExitFailure;
            continue;
        }
        std::string text = path.string();
        int failedBefore = failures();
        if (s.host->raiseEvent(EVENT_SOUND_PLAYING, preview ? 1 : 0,
                               reinterpret_cast<LPARAM>(text.c_str())) == 0) {
            return s.fail("no plug-in plays sounds (nothing hooks " EVENT_SOUND_PLAYING ")");
        }
        // One sound after the other: a new sound would cut the last one short.
        DWORD start = GetTickCount();
        while (busy()) {
            if (GetTickCount() - start >= SoundWaitLimitMs) {
                s.err << "plughost: " << file << " still playing after " << SoundWaitLimitMs / 1000
                      << " s; not waiting any longer\n";
                status = ExitFailure;
                break;
            }
            Sleep(SoundPollMs);
        }
        // The plug-in says nothing of a file it could not play; the host does.
        if (failures() != failedBefore) {
            s.err << "plughost: " << file << " could not be played\n";
            status = ExitFailure;
        }
    }
    return status;
}

}  // namespace plughost
