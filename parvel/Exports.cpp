// SPDX-License-Identifier: GPL-2.0-or-later
// What the host sees of the SMS plug-in: its three exports. Load first installs the
// platform's browser for the web form driver.
#include "host/Guard.h"
#include "host/HostLink.h"
#include "parvel/Plugin.h"
#include "parvel/webform/Browser.h"

HOST_EXPORT const PluginInfo* MirandaPluginInfo(DWORD) {
    return &parvel::kPluginInfo;
}

HOST_EXPORT int Load(const HostLink* link) {
    return guarded(
        [&] {
            if (!link) return 0;
            setBrowserFactory(createPlatformBrowser);
            return parvel::load(link);
        },
        0);
}

HOST_EXPORT int Unload(void) {
    return guarded([] { return parvel::unload(); }, 0);
}
