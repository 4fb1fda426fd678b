// SPDX-License-Identifier: GPL-2.0-or-later
// The functions of libpulse that the sound server's stream uses, looked up at run time.
#pragma once

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

namespace gstmedia {

// libpulse is opened when a stream is first wanted, not linked: it brings X11's libraries with
// it, which a host's terminal commands that load the plug-in must not load. Without it, the
// output kept open is GStreamer's.
#define WRENFALL_PULSE_FUNCTIONS(X)  \
    X(pa_context_connect)            \
    X(pa_context_disconnect)         \
    X(pa_context_errno)              \
    X(pa_context_get_state)          \
    X(pa_context_new_with_proplist)  \
    X(pa_context_rttime_new)         \
    X(pa_context_set_state_callback) \
    X(pa_context_unref)              \
    X(pa_operation_get_state)        \
    X(pa_operation_unref)            \
    X(pa_proplist_free)              \
    X(pa_proplist_new)               \
    X(pa_proplist_sets)              \
    X(pa_rtclock_now)                \
    X(pa_stream_begin_write)         \
    X(pa_stream_cancel_write)        \
    X(pa_stream_connect_playback)    \
    X(pa_stream_cork)                \
    X(pa_stream_disconnect)          \
    X(pa_stream_drain)               \
    X(pa_stream_flush)               \
    X(pa_stream_get_state)           \
    X(pa_stream_new_with_proplist)   \
    X(pa_stream_set_state_callback)  \
    X(pa_stream_set_write_callback)  \
    X(pa_stream_unref)               \
    X(pa_stream_writable_size)       \
    X(pa_stream_write)               \
    X(pa_strerror)                   \
    X(pa_threaded_mainloop_free)     \
    X(pa_threaded_mainloop_get_api)  \
    X(pa_threaded_mainloop_lock)     \
    X(pa_threaded_mainloop_new)      \
    X(pa_threaded_mainloop_signal)   \
    X(pa_threaded_mainloop_start)    \
    X(pa_threaded_mainloop_stop)     \
    X(pa_threaded_mainloop_unlock)   \
    X(pa_threaded_mainloop_wait)

// A name given to these macros is a function's and a member's, which take no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
struct PulseLibrary {
#define WRENFALL_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    WRENFALL_PULSE_FUNCTIONS(WRENFALL_PULSE_POINTER)
#undef WRENFALL_PULSE_POINTER
    bool loaded = false;
};
// NOLINTEND(bugprone-macro-parentheses)

// The library, opened at the first call; `loaded` is false when it or one of its functions is
// missing.
const PulseLibrary& pulseLibrary();

}  // namespace gstmedia
