// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/SoundReport.h"

#include "host/HostLink.h"
#include "plughost/Host.h"
#include "plughost/SettingsStore.h"

#include <cstdlib>

namespace plughost {

// Two settings lookups fall back to a default, also when the store is null, and a report gathers
// counters from functions the plug-ins export. A caller reads one report before raising a sound
// and others after it; the difference tells what became of that sound.
bool soundSwitchOn(const SettingsStore* store) {
    auto stored = store ? store->get(0, HOST_SOUND_MODULE, HOST_SOUND_SETTING) : std::nullopt;
    // A stored 0 or 2 is off, and so is any string, even "1".
    return !stored || (stored->type != SettingType::String && stored->number == 1);
}

std::string chosenSoundOutput(const SettingsStore* store) {
    if (auto stored = store ? store->get(0, "Wrenfall", "audioSink") : std::nullopt;
        stored && stored->type == SettingType::String && !stored->text.empty())
        return stored->text;
    const char* env = std::getenv("WRENFALL_AUDIO_SINK");
    return env ? env : "";
}

SoundReport SoundReport::read(const Host& host) {
    SoundReport report;
    // Once one plug-in is busy, the || skips calling the rest.
    for (void* f : host.pluginSymbols("mediaBindingBusy"))
        report.playing = report.playing || reinterpret_cast<int (*)(void)>(f)() != 0;
    for (void* f : host.pluginSymbols("mediaBindingFailures"))
        report.failures += reinterpret_cast<int (*)(void)>(f)();
    for (void* f : host.pluginSymbols("mediaBindingUnheard")) {
        char reason[256] = "";
        report.unheard += reinterpret_cast<int (*)(char*, int)>(f)(reason, sizeof reason);
        // With several reasons the last one stays; a plug-in that writes none leaves the earlier
        // one.
        if (reason[0]) report.unheardReason = reason;
    }
    return report;
}

std::string SoundReport::problemSince(const SoundReport& before, const std::string& file) const {
    // Failures going from 2 to 3 win over a changed unheard count.
    if (failures != before.failures) return file + " could not be played";
    if (unheard != before.unheard) {
        return file + " was not heard: no sound output could be opened" +
               (unheardReason.empty() ? "" : " (" + unheardReason + ")") +
               "; start a sound server, or choose an output in the string setting "
               "Wrenfall/audioSink";
    }
    return {};
}

}  // namespace plughost
