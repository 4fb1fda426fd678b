// SPDX-License-Identifier: GPL-2.0-or-later
// The sound plug-in's entry: its information record, the hooks on the host's sound event and
// sound switch, and the player they drive. The exports in Exports.cpp forward here.
#pragma once

#include "host/HostLink.h"
#include "wrenfall/SoundPlayer.h"

namespace wrenfall {

extern const PluginInfoEx kPluginInfo;
extern const PluginUuid kPluginInterfaces[2];

// Module-wide state, one instance from Load to Unload.
struct PluginState {
    const HostLink* link = nullptr;
    HANDLE soundHook = nullptr;
    HANDLE settingHook = nullptr;
    bool useSound = false;
    SoundPlayer player;
};
PluginState& state();

// Each of these turns an exception that would escape into its result, 0.
int load(const HostLink* link);
int unload();
int onSoundPlaying(WPARAM wParam, LPARAM lParam);
int onSettingChanged(WPARAM wParam, LPARAM lParam);

}  // namespace wrenfall
