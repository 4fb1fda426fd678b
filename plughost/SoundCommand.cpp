// `plughost sound`: sound files played as the host's sound system plays them, one after the
// other, each waited for.
#include "plughost/CommandLine.h"
#include "plughost/Session.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace plughost {

namespace {

namespace fs = std::filesystem;

// How long `sound` waits for a sound to finish.
constexpr DWORD SoundWaitLimitMs = 120000;
constexpr DWORD SoundPollMs = 20;

// The output the sound plug-in was told to use, as it reads it: its own setting, else the
// environment. Empty: the system's default output.
std::string chosenSink(Session& s) {
    if (auto stored = s.store->get(0, "Wrenfall", "audioSink");
        stored && stored->type == SettingType::String && !stored->text.empty())
        return stored->text;
    const char* env = std::getenv("WRENFALL_AUDIO_SINK");
    return env ? env : "";
}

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
    auto unheardFunctions = s.plugins->findSymbol("mediaBindingUnheard");
    std::string unheardReason;
    auto unheard = [&] {
        int count = 0;
        for (void* f : unheardFunctions) {
            char reason[256] = "";
            count += reinterpret_cast<int (*)(char*, int)>(f)(reason, sizeof reason);
            if (reason[0]) unheardReason = reason;
        }
        return count;
    };
    const std::string sink = chosenSink(s);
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
        int unheardBefore = unheard();
        if (s.host->raiseEvent(EVENT_SOUND_PLAYING, preview ? 1 : 0,
                               reinterpret_cast<LPARAM>(text.c_str())) == 0) {
            return s.fail("no plug-in plays sounds (nothing hooks " EVENT_SOUND_PLAYING ")");
        }
        // The sound plug-in lets go of the event when it finds, at its first sound, that it
        // has no player at all.
        if (!s.host->hooked(EVENT_SOUND_PLAYING)) {
            return s.fail(
                "no plug-in plays sounds: the sound plug-in found no player and "
                "unhooked (is GStreamer's playbin, in gstreamer1.0-plugins-base, "
                "installed?)");
        }
        // One sound after the other: a new sound would cut the last one short.
        DWORD start = GetTickCount();
        // A sound that goes nowhere is not waited for: nobody hears it end.
        while (busy() && unheard() == unheardBefore) {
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
        } else if (unheard() != unheardBefore) {
            s.err << "plughost: " << file << " was not heard: no sound output could be opened"
                  << (unheardReason.empty() ? "" : " (" + unheardReason + ")")
                  << "; start a sound server, or choose an output in the string setting "
                     "Wrenfall/audioSink\n";
            status = ExitFailure;
        } else if (!sink.empty()) {
            s.out << file << ": played into " << sink << "\n";
        }
    }
    return status;
}

}  // namespace plughost
