// SPDX-License-Identifier: GPL-2.0-or-later
// `plughost sound`: sound files played as the host's sound system plays them, one after the
// other, each waited for.
#include "plughost/CommandLine.h"
#include "plughost/Session.h"
#include "plughost/SoundReport.h"

#include <windows.h>

#include <filesystem>
#include <string>

namespace plughost {

namespace {

namespace fs = std::filesystem;

// How long `sound` waits for a sound to finish.
constexpr DWORD kSoundWaitLimitMs = 120000;
constexpr DWORD kSoundPollMs = 20;

}  // namespace

int runSound(Session& s) {
    bool preview = s.args.takeFlag("--preview");
    auto files = s.args.positionals();
    if (files.empty()) throw UsageError{"sound needs at least one FILE"};
    if (!s.ready()) return ExitFailure;
    if (!preview && !soundSwitchOn(s.store.get())) {
        s.err << "plughost: the host's sound switch (Skin/UseSound) is off; --preview plays "
                 "anyway\n";
    }
    const std::string output = chosenSoundOutput(s.store.get());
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
        const SoundReport before = SoundReport::read(*s.host);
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
        // One sound after the other: a new sound would cut the last one short. A sound that
        // goes nowhere is not waited for: nobody hears it end.
        DWORD start = GetTickCount();
        SoundReport now = SoundReport::read(*s.host);
        while (now.playing && now.unheard == before.unheard) {
            if (GetTickCount() - start >= kSoundWaitLimitMs) {
                s.err << "plughost: " << file << " still playing after " << kSoundWaitLimitMs / 1000
                      << " s; not waiting any longer\n";
                status = ExitFailure;
                break;
            }
            Sleep(kSoundPollMs);
            now = SoundReport::read(*s.host);
        }
        // The plug-in says nothing of a file it could not play; the host does.
        if (std::string problem = now.problemSince(before, file); !problem.empty()) {
            s.err << "plughost: " << problem << "\n";
            status = ExitFailure;
        } else if (!output.empty()) {
            s.out << file << ": played into " << output << "\n";
        }
    }
    return status;
}

}  // namespace plughost
