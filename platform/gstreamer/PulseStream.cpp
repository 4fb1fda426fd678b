// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/gstreamer/PulseStream.h"

#include "platform/gstreamer/PulseLibrary.h"

#include "host/Debug.h"
#include "platform/gstreamer/SampleCache.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace gstmedia {
namespace {

// Every call below goes through a pointer of PulseLibrary, all of which `open` has checked
// (`pulseLibrary().loaded`) before any stream exists; the analyzer cannot follow that through the
// static. NOLINTBEGIN(clang-analyzer-core.CallAndMessage)

// A server that has not answered by then is taken for none (a hung one would hold the worker).
constexpr pa_usec_t kAnswerWait = 2 * PA_USEC_PER_SEC;
// How long after a sound has played the stream is corked. Corking at once would take back the
// sound's last samples from the device's buffer (up to its latency) before they are heard.
constexpr pa_usec_t kCorkDelay = PA_USEC_PER_SEC;
constexpr std::size_t kFrameBytes = 2 * kSampleChannels;
// How much of a whole sound goes in at its start (about 370 ms), and at least at each ask of the
// server after that: a cushion against a late answer, small enough that a sound cut early costs
// the server little.
constexpr std::size_t kSourceAhead = 64u << 10;
// A decoder's buffers are written in pieces of at least this much (about 90 ms), once a sound
// has started.
constexpr std::size_t kGatherBytes = 16u << 10;
// How long after a sound's first write the rest of it waits, past its first kSourceAhead bytes.
constexpr std::chrono::milliseconds kBurstWait{50};
// Where a sound's first sample goes: 2 ms past the server's read position. Right at it, the
// server took back part of what it had mixed already to get the sound in, and 1 to 2 ms of the
// start were lost; 2 ms on, every sound played whole (measured to the sample on a null sink's
// monitor; 4 ms and 10 ms the same, only later).
constexpr int64_t kStartAhead = kSampleRate / 500 * kFrameBytes;
// The first sound of a stream just opened goes 10 ms past it: the device still plays at the
// server's own latency then, and nearer starts lost up to 18 ms.
constexpr int64_t kFirstStartAhead = kSampleRate / 100 * kFrameBytes;
// Or 4 ms past it, for a file played first with the output closed: heard as soon as a player
// that makes its stream for the sound (10 ms on would be heard 6 ms later), losing 4 to 6 ms of
// its start (6 ms on lost 2 to 4; a playbin 15 to 40).
constexpr int64_t kFirstStartSoon = kSampleRate / 250 * kFrameBytes;
// What the server keeps buffered for the stream: a whole sound kept in memory (10 s) fits.
constexpr uint32_t kMaxLength = 4u << 20;
// What the server asks to have buffered ahead of what it plays: 10 ms, which the stream asks
// the device's latency to follow. A sound written at the read position is then heard within
// that latency; with the server's default latency (20 ms and more) the server takes back what
// it had already mixed to get the sound in sooner, and a sound lost 15 to 20 ms of its start
// that way (measured on a null sink's monitor; paplay loses as much). 4 ms was heard 1 ms
// sooner again, for more than twice the server's wake-ups while the stream is open.
constexpr uint32_t kTargetLength = kSampleRate * kFrameBytes / 100;

// The mainloop's lock for one scope.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) {
        pulseLibrary().pa_threaded_mainloop_lock(loop_);
    }
    ~Locked() { pulseLibrary().pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

void forget(pa_operation* operation) {
    if (operation) pulseLibrary().pa_operation_unref(operation);
}

// Scales samples in place by the host's volume; `bytes` holds whole frames.
void scale(void* buffer, std::size_t bytes, double volume) {
    if (volume == 1.0) return;
    auto* samples = static_cast<int16_t*>(buffer);
    for (std::size_t i = 0; i < bytes / 2; ++i)
        samples[i] = static_cast<int16_t>(
            std::clamp<long>(std::lround(samples[i] * volume), INT16_MIN, INT16_MAX));
}

}  // namespace

PulseStream::~PulseStream() {
    close();
}

bool PulseStream::open(const Target& target) {
    close();
    if (!pulseLibrary().loaded) return false;
    loop_ = pulseLibrary().pa_threaded_mainloop_new();
    if (!loop_) return false;
    pa_proplist* properties = pulseLibrary().pa_proplist_new();
    // Notification sounds, as the server's policies know them.
    pulseLibrary().pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
    pulseLibrary().pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Wrenfall");
    context_ = pulseLibrary().pa_context_new_with_proplist(
        pulseLibrary().pa_threaded_mainloop_get_api(loop_), "Wrenfall", properties);
    bool ready = false;
    if (context_ && pulseLibrary().pa_threaded_mainloop_start(loop_) >= 0) {
        Locked lock(loop_);
        pulseLibrary().pa_context_set_state_callback(context_, onContextState, this);
        // Never start a server: with none running, the GStreamer output is used.
        if (pulseLibrary().pa_context_connect(
                context_, target.server.empty() ? nullptr : target.server.c_str(),
                PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            waitUntil(
                [](const PulseStream& s) {
                    return !PA_CONTEXT_IS_GOOD(pulseLibrary().pa_context_get_state(s.context_)) ||
                           pulseLibrary().pa_context_get_state(s.context_) == PA_CONTEXT_READY;
                },
                kAnswerWait) &&
            pulseLibrary().pa_context_get_state(context_) == PA_CONTEXT_READY) {
            const pa_sample_spec format{PA_SAMPLE_S16LE, kSampleRate, kSampleChannels};
            stream_ = pulseLibrary().pa_stream_new_with_proplist(context_, "Sounds", &format,
                                                                 nullptr, properties);
        }
        if (stream_) {
            pulseLibrary().pa_stream_set_state_callback(stream_, onStreamState, this);
            pulseLibrary().pa_stream_set_write_callback(stream_, onWritable, this);
            // Prebuffering of one frame: a sound plays from its first write; a feed that falls
            // behind makes a pause, never a loss; and a drain is answered once the sound has
            // played (with none at all the server plays silence after it, and never answers).
            const pa_buffer_attr attributes{kMaxLength, kTargetLength, kFrameBytes, UINT32_MAX,
                                            UINT32_MAX};
            const auto flags =
                static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
            ready =
                pulseLibrary().pa_stream_connect_playback(
                    stream_, target.device.empty() ? nullptr : target.device.c_str(), &attributes,
                    flags, nullptr, nullptr) >= 0 &&
                waitUntil(
                    [](const PulseStream& s) {
                        return !PA_STREAM_IS_GOOD(pulseLibrary().pa_stream_get_state(s.stream_)) ||
                               pulseLibrary().pa_stream_get_state(s.stream_) == PA_STREAM_READY;
                    },
                    kAnswerWait) &&
                pulseLibrary().pa_stream_get_state(stream_) == PA_STREAM_READY;
        }
        if (!ready)
            debug::log(debug::Topic::Media, "no sound server stream: %s",
                       pulseLibrary().pa_strerror(pulseLibrary().pa_context_errno(context_)));
    }
    pulseLibrary().pa_proplist_free(properties);
    fresh_ = true;
    if (!ready) close();
    return ready;
}

void PulseStream::close() {
    if (!loop_) return;
    {
        Locked lock(loop_);
        closing_ = true;
        dropCorkTimer();
        if (flushing_) pulseLibrary().pa_operation_unref(std::exchange(flushing_, nullptr));
        if (stream_) {
            pulseLibrary().pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pulseLibrary().pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pulseLibrary().pa_stream_disconnect(stream_);
            pulseLibrary().pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pulseLibrary().pa_context_set_state_callback(context_, nullptr, nullptr);
            pulseLibrary().pa_context_disconnect(context_);
            pulseLibrary().pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    // Ends libpulse's thread; drains still asked for were cancelled with their stream.
    pulseLibrary().pa_threaded_mainloop_stop(loop_);
    pulseLibrary().pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    drains_.clear();
    source_ = nullptr;
    gathered_.clear();
    failed_ = closing_ = false;
    sound_ = 0;
}

// Waits on the mainloop (locked) until done says so, the server fails or the limit passes.
bool PulseStream::waitUntil(bool (*done)(const PulseStream&), pa_usec_t limit) {
    struct Timer {
        pa_threaded_mainloop* loop;
        bool expired;
    } timer{loop_, false};
    pa_time_event* event = pulseLibrary().pa_context_rttime_new(
        context_, pulseLibrary().pa_rtclock_now() + limit,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* t = static_cast<Timer*>(data);
            t->expired = true;
            pulseLibrary().pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done(*this) && !timer.expired) pulseLibrary().pa_threaded_mainloop_wait(loop_);
    if (event) pulseLibrary().pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return done(*this);
}

void PulseStream::dropCorkTimer() {
    if (corkTimer_) pulseLibrary().pa_threaded_mainloop_get_api(loop_)->time_free(corkTimer_);
    corkTimer_ = nullptr;
}

int64_t PulseStream::startAhead() const {
    if (!fresh_) return kStartAhead;
    return firstStart_ == FirstStart::Soon ? kFirstStartSoon : kFirstStartAhead;
}

void PulseStream::cork(bool corked) {
    forget(pulseLibrary().pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr));
}

void PulseStream::start(int sound, FirstStart firstStart) {
    if (!loop_) return;
    Locked lock(loop_);
    firstStart_ = firstStart;
    dropCorkTimer();
    source_ = nullptr;
    gathered_.clear();
    sound_ = sound;
    firstWrite_ = true;
    written_ = 0;
    if (failed_) return;
    // One sound at a time at the server: a burst of sounds waits for the server to have
    // dropped the one before (a round trip, a fraction of a millisecond), so what it has not
    // handled yet never piles up here.
    if (flushing_) {
        waitUntil(
            [](const PulseStream& s) {
                return pulseLibrary().pa_operation_get_state(s.flushing_) != PA_OPERATION_RUNNING;
            },
            kAnswerWait);
        pulseLibrary().pa_operation_unref(std::exchange(flushing_, nullptr));
    }
    if (failed_) return;
    // Corked first, so the sound before stops at once; what the server still holds of it goes.
    cork(true);
    flushing_ = pulseLibrary().pa_stream_flush(
        stream_,
        [](pa_stream*, int, void* loop) {
            pulseLibrary().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
}

bool PulseStream::write(int sound, const void* samples, std::size_t bytes, double volume) {
    if (!loop_) return false;
    Locked lock(loop_);
    if (failed_ || sound != sound_) return false;
    const auto* from = static_cast<const char*>(samples);
    bytes -= bytes % kFrameBytes;
    // The start at once; after it, the decoder's small buffers gathered (the server takes only
    // so many blocks at a time from one client, and drops the samples of any beyond that).
    if (!firstWrite_) {
        gathered_.insert(gathered_.end(), from, from + bytes);
        return gathered_.size() < kGatherBytes || putGathered(volume);
    }
    return put(
        bytes,
        [from](void* to, std::size_t offset, std::size_t size) {
            std::memcpy(to, from + offset, size);
        },
        0, volume);
}

// Locked.
bool PulseStream::putGathered(double volume) {
    const std::vector<char> samples = std::exchange(gathered_, {});
    return put(
        samples.size(),
        [&samples](void* to, std::size_t offset, std::size_t size) {
            std::memcpy(to, samples.data() + offset, size);
        },
        0, volume);
}

// Locked. Writes `bytes` of samples, taken from `source` from `offset` on, scaled by volume.
bool PulseStream::put(std::size_t bytes, const Source& source, std::size_t offset, double volume) {
    for (std::size_t done = 0; done < bytes;) {
        void* buffer = nullptr;
        std::size_t size = bytes - done;
        if (pulseLibrary().pa_stream_begin_write(stream_, &buffer, &size) < 0 || !buffer)
            return false;
        size = std::min(size, bytes - done);
        size -= size % kFrameBytes;
        source(buffer, offset + done, size);
        scale(buffer, size, volume);
        // The sound's start goes just past where the server reads now: heard at once, whole.
        const pa_seek_mode_t seek = firstWrite_ ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
        if (size == 0 || pulseLibrary().pa_stream_write(stream_, buffer, size, nullptr,
                                                        firstWrite_ ? startAhead() : 0, seek) < 0) {
            pulseLibrary().pa_stream_cancel_write(stream_);
            return false;
        }
        if (std::exchange(firstWrite_, false)) {
            firstWriteAt_ = Clock::now();
            fresh_ = false;
            cork(false);
            if (events_.firstWritten) events_.firstWritten(events_.data);
        }
        done += size;
        written_ += size;
    }
    return true;
}

bool PulseStream::play(int sound, std::size_t total, Source source, double volume) {
    if (!loop_) return false;
    Locked lock(loop_);
    if (failed_ || sound != sound_) return false;
    source_ = std::move(source);
    sourceTotal_ = total - total % kFrameBytes;
    sourceAt_ = 0;
    sourceVolume_ = volume;
    return writeFromSource(kSourceAhead);
}

// Locked. Writes up to `bytes` more of the sound's source; once all of it is written, the end
// is asked for.
bool PulseStream::writeFromSource(std::size_t bytes) {
    if (!source_ || failed_) return false;
    const std::size_t size = std::min(bytes, sourceTotal_ - sourceAt_);
    if (!put(size, source_, sourceAt_, sourceVolume_)) return false;
    sourceAt_ += size;
    if (sourceAt_ >= sourceTotal_) {
        source_ = nullptr;
        drain(sound_);
    }
    return true;
}

// On libpulse's thread, locked: the server wants more of the sound played whole.
void PulseStream::onWritable(pa_stream*, std::size_t bytes, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    if (s.source_ && !s.failed_) s.writeFromSource(std::max(bytes, kSourceAhead));
}

void PulseStream::finish(int sound, double volume) {
    if (!loop_) return;
    Locked lock(loop_);
    if (failed_ || sound != sound_) return;
    if (!gathered_.empty()) putGathered(volume);
    drain(sound);
}

// Locked.
void PulseStream::drain(int sound) {
    // A sound with no samples has played out already.
    if (firstWrite_) {
        if (events_.ended) events_.ended(events_.data, sound, End::Played);
        return;
    }
    debug::log(debug::Topic::Media, "drain of sound %d asked", sound);
    drains_.push_back({this, sound});
    pa_operation* drain = pulseLibrary().pa_stream_drain(stream_, onDrained, &drains_.back());
    if (!drain) {
        drains_.pop_back();
        return;
    }
    pulseLibrary().pa_operation_unref(drain);
}

bool PulseStream::hasRoom(int sound, std::size_t ahead) {
    if (!loop_) return true;
    Locked lock(loop_);
    if (failed_ || sound != sound_ || written_ < kSourceAhead) return true;
    // Past its start, a sound waits a while before it is written further ahead: a burst of
    // writes just after a sound starts had the server lose 5 to 7 ms of that start.
    if (written_ < ahead && Clock::now() - firstWriteAt_ > kBurstWait) return true;
    return pulseLibrary().pa_stream_writable_size(stream_) > 0;
}

void PulseStream::stop(int sound) {
    if (!loop_) return;
    Locked lock(loop_);
    if (sound != sound_) return;
    sound_ = 0;
    source_ = nullptr;
    gathered_.clear();
    if (failed_) return;
    cork(true);
    forget(pulseLibrary().pa_stream_flush(stream_, nullptr, nullptr));
}

bool PulseStream::unused() const {
    if (!loop_) return false;
    Locked lock(loop_);
    return fresh_;
}

bool PulseStream::failed() const {
    if (!loop_) return true;
    Locked lock(loop_);
    return failed_;
}

// On libpulse's thread, locked: the server went away or refused the stream.
void PulseStream::broke() {
    pulseLibrary().pa_threaded_mainloop_signal(loop_, 0);
    if (closing_ || failed_ || !stream_) return;
    failed_ = true;
    debug::log(debug::Topic::Media, "the sound server's stream failed");
    if (events_.ended) events_.ended(events_.data, std::exchange(sound_, 0), End::Failed);
}

void PulseStream::onContextState(pa_context* context, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    if (!PA_CONTEXT_IS_GOOD(pulseLibrary().pa_context_get_state(context)))
        s->broke();
    else
        pulseLibrary().pa_threaded_mainloop_signal(s->loop_, 0);
}

void PulseStream::onStreamState(pa_stream* stream, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    if (!PA_STREAM_IS_GOOD(pulseLibrary().pa_stream_get_state(stream)))
        s->broke();
    else
        pulseLibrary().pa_threaded_mainloop_signal(s->loop_, 0);
}

// The server has played what was written before the drain was asked for. A drain of a sound
// cut since is no news.
void PulseStream::onDrained(pa_stream*, int success, void* request) {
    auto* drain = static_cast<Drain*>(request);
    PulseStream& s = *drain->stream;
    const int sound = drain->sound;
    s.drains_.remove_if([drain](const Drain& d) { return &d == drain; });
    debug::log(debug::Topic::Media, "drained sound %d (success %d, the stream's %d)", sound,
               success, s.sound_);
    if (!success || sound != s.sound_ || s.failed_) return;
    s.sound_ = 0;
    s.dropCorkTimer();
    s.corkTimer_ = pulseLibrary().pa_context_rttime_new(
        s.context_, pulseLibrary().pa_rtclock_now() + kCorkDelay,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            auto& stream = *static_cast<PulseStream*>(self);
            stream.dropCorkTimer();
            if (stream.sound_ == 0 && !stream.failed_) stream.cork(true);
        },
        &s);
    if (s.events_.ended) s.events_.ended(s.events_.data, sound, End::Played);
}

// NOLINTEND(clang-analyzer-core.CallAndMessage)

}  // namespace gstmedia
