// SPDX-License-Identifier: GPL-2.0-or-later
#include "wrenfall/Plugin.h"

#include <cstring>

#include "host/Guard.h"

namespace wrenfall {

namespace {
constexpr const char* kSettingsModule = HOST_SOUND_MODULE;
constexpr const char* kSwitchSetting = HOST_SOUND_SETTING;
constexpr BYTE kSwitchOn = 1;
// The sound event's first parameter when the sound is a preview (the user asked to hear it):
// it plays whatever the host's sound switch says.
constexpr WPARAM kPreviewSound = 1;
}  // namespace

// Fixed for good: the host tells plug-ins apart by it. {7D3B1C52-9E4A-4F0B-A6C8-2E5D81F03B97}
const PluginInfoEx kPluginInfo = {
    sizeof(PluginInfoEx),
    "Wrenfall (Unicode)",
    0x00000101,  // 0.0.1.1
    "Let the soundsystem plays OGG and MP3, etc...",
    "Wrenfall developers",
    "wrenfall@example.org",
    "© 2026 Wrenfall developers",  // compiled into the ANSI code page of the target
    "https://example.org/wrenfall",
    1,
    0,
    {0x7D3B1C52, 0x9E4A, 0x4F0B, {0xA6, 0xC8, 0x2E, 0x5D, 0x81, 0xF0, 0x3B, 0x97}},
};

const PluginUuid kPluginInterfaces[2] = {
    kPluginInfo.uuid,
    {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
};

PluginState& state() {
    static PluginState instance;
    return instance;
}

namespace {

int loadPlugin(const HostLink* link) {
    PluginState& s = state();
    s.link = link;
    s.soundHook = nullptr;
    s.settingHook = nullptr;
    s.player.state = PlayerState::Fresh;

    if (s.player.buildGraph()) {
        s.soundHook = link->hookEvent(EVENT_SOUND_PLAYING, onSoundPlaying);
        s.settingHook = link->hookEvent(EVENT_SETTING_CHANGED, onSettingChanged);
    }

    // A missing setting counts as on; otherwise only the low byte counts, whatever its type.
    SettingValue value{};
    SettingRequest request{kSettingsModule, kSwitchSetting, &value};
    BYTE current = kSwitchOn;
    if (link->callService(SERVICE_GET_SETTING, 0, reinterpret_cast<LPARAM>(&request)) == 0) {
        current = LOBYTE(value.word);
        // Hand back whatever the host stored for the value (a string, say).
        link->callService(SERVICE_FREE_VARIANT, 0, reinterpret_cast<LPARAM>(&value));
    }
    s.useSound = current == kSwitchOn;
    return 0;
}

void unhookAll(PluginState& s) {
    if (s.soundHook) s.link->unhookEvent(s.soundHook);
    if (s.settingHook) s.link->unhookEvent(s.settingHook);
    s.soundHook = nullptr;
    s.settingHook = nullptr;
}

int unloadPlugin() {
    PluginState& s = state();
    unhookAll(s);
    s.player.releaseGraph();
    // The platform's media goes with the plug-in (a binding's thread ends with it); the next
    // Load makes a new one.
    s.player.media.reset();
    return 0;
}

int soundPlaying(WPARAM wParam, LPARAM lParam) {
    PluginState& s = state();
    if (!s.useSound && wParam != kPreviewSound) return 0;
    // A binding may learn only after Load, off the host's thread, that it can play nothing
    // (no player installed). The hooks then go before the first sound, as if the build at
    // Load had failed.
    if (s.player.state == PlayerState::Fresh && s.player.media && !s.player.media->canPlay()) {
        unhookAll(s);
        return 0;
    }
    s.player.playFile(reinterpret_cast<const char*>(lParam));
    return 0;
}

int settingChanged(WPARAM wParam, LPARAM lParam) {
    if (wParam != 0 || lParam == 0) return 0;
    const auto* write = reinterpret_cast<const SettingWrite*>(lParam);
    if (!write->module || !write->setting) return 0;
    if (std::strcmp(write->module, kSettingsModule) != 0) return 0;
    if (std::strcmp(write->setting, kSwitchSetting) != 0) return 0;
    // A deleted switch carries no value (its other bytes are whatever was there): the host
    // then plays sounds, its default, and so does the plug-in.
    if (write->value.type == SettingDeleted)
        state().useSound = true;
    else
        state().useSound = LOBYTE(write->value.word) == kSwitchOn;
    return 0;
}

}  // namespace

// What the host reaches: no exception may leave the module.
int load(const HostLink* link) {
    return guarded([&] { return loadPlugin(link); }, 0);
}

int unload() {
    return guarded([] { return unloadPlugin(); }, 0);
}

int onSoundPlaying(WPARAM wParam, LPARAM lParam) {
    return guarded([&] { return soundPlaying(wParam, lParam); }, 0);
}

int onSettingChanged(WPARAM wParam, LPARAM lParam) {
    return guarded([&] { return settingChanged(wParam, lParam); }, 0);
}

}  // namespace wrenfall
