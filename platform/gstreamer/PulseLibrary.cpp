// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/gstreamer/PulseLibrary.h"

#include "host/Debug.h"

#include <dlfcn.h>

namespace gstmedia {
namespace {

// NOLINTBEGIN(bugprone-macro-parentheses)
PulseLibrary loadPulse() {
    PulseLibrary library;
    // Never closed: its threads and callbacks may outlive any one stream.
    void* handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        debug::log(debug::Topic::Media, "no libpulse: %s", dlerror());
        // The pointers are all still null here, so callers must check `loaded` first.
        return library;
    }
    // Starts true so one missing symbol turns it false for good through the `&&` below, though
    // later names are still looked up.
    library.loaded = true;
#define WRENFALL_PULSE_RESOLVE(name)                                               \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name)); \
    library.loaded = library.loaded && library.name;
    WRENFALL_PULSE_FUNCTIONS(WRENFALL_PULSE_RESOLVE)
#undef WRENFALL_PULSE_RESOLVE
    return library;
}
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace

const PulseLibrary& pulseLibrary() {
    // Initialised once even if threads race here; a failed load is kept too, so libpulse is not
    // tried again.
    static const PulseLibrary kLibrary = loadPulse();
    return kLibrary;
}

}  // namespace gstmedia
