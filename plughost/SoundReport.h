// SPDX-License-Identifier: GPL-2.0-or-later
// What the host knows of the sounds it raised: the host's own sound switch, and what the media
// binding of a sound plug-in reports through the functions it exports (a sound still playing,
// one that could not be played, one that went to no output). The terminal's `sound` command
// and the desktop's Sounds page both read it here.
#pragma once

#include <string>

namespace plughost {

class Host;
class SettingsStore;

// The host's switch ("UseSound" of module "Skin"): a switch never set is on.
bool soundSwitchOn(const SettingsStore* store);
// The output the sound plug-in was told to use (its string setting "audioSink", else the
// environment's WRENFALL_AUDIO_SINK); empty for the system's default output.
std::string chosenSoundOutput(const SettingsStore* store);

struct SoundReport {
    bool playing = false;
    int failures = 0;  // sounds that could not be played, since the plug-in was loaded
    int unheard = 0;   // sounds that went to no output at all
    std::string unheardReason;

    static SoundReport read(const Host& host);
    // What became of one sound, between the report before it and this one: empty while it
    // plays or when it was heard.
    std::string problemSince(const SoundReport& before, const std::string& file) const;
};

}  // namespace plughost
