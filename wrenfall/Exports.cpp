// SPDX-License-Identifier: GPL-2.0-or-later
// What the host sees of the sound plug-in. Load installs the platform's media and hands it
// the options its binding takes (string settings of module "Wrenfall", such as "audioSink",
// a pipeline description where the binding has a choice of output), then runs the plug-in's
// own Load.
#include "host/Guard.h"
#include "host/HostLink.h"
#include "wrenfall/Media.h"
#include "wrenfall/Plugin.h"

namespace {

constexpr const char* kOwnModule = "Wrenfall";

void passMediaOption(const HostLink* link, const char* name) {
    SettingValue value{};
    SettingRequest request{kOwnModule, name, &value};
    if (link->callService(SERVICE_GET_SETTING, 0, reinterpret_cast<LPARAM>(&request)) != 0) {
        setPlatformMediaOption(name, "");
        return;
    }
    const bool isText = value.type == SettingString && value.stringValue;
    setPlatformMediaOption(name, isText ? value.stringValue : "");
    link->callService(SERVICE_FREE_VARIANT, 0, reinterpret_cast<LPARAM>(&value));
}

}  // namespace

// No exception may leave the module: Load and Unload run guarded; the record exports only
// hand out addresses.
HOST_EXPORT const PluginInfoEx* MirandaPluginInfoEx(DWORD) {
    return &wrenfall::kPluginInfo;
}

HOST_EXPORT const PluginUuid* MirandaPluginInterfaces(void) {
    return wrenfall::kPluginInterfaces;
}

HOST_EXPORT int Load(const HostLink* link) {
    return guarded(
        [&] {
            if (!link) return 0;
            setMediaFactory(createPlatformMedia);
            for (const char* const* name = kPlatformMediaOptions; *name; ++name)
                passMediaOption(link, *name);
            return wrenfall::load(link);
        },
        0);
}

HOST_EXPORT int Unload(void) {
    return guarded([] { return wrenfall::unload(); }, 0);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
