// SPDX-License-Identifier: GPL-2.0-or-later
// A playback stream straight into the sound server (libpulse), for the output kept open when
// that output is the sound server. GStreamer's audio sink writes a new sound about two of its
// periods (20 ms) ahead of what the server reads, or, synced, drops what falls inside them;
// this stream writes each new sound at the server's read position, so the sound starts at once
// and whole, its first sample included.
//
// One stream in one format (the samples' kept format, SampleCache.h), corked between sounds.
// Each sound has an id of the caller's: starting a new one drops what the server still holds of
// the one before, and writes of an older id are refused, so a decoder still feeding a cut sound
// writes nothing. The server's mainloop runs on a thread of libpulse's own; the end of a sound
// and a failure of the stream are told on that thread, through `Events`.
#pragma once

#include <pulse/def.h>
#include <pulse/mainloop-api.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

namespace gstmedia {

class PulseStream {
public:
    using Clock = std::chrono::steady_clock;
    // Where the stream goes: empty fields are libpulse's own choice (PULSE_SERVER and
    // PULSE_SINK, the client configuration, else the session's server and its default sink).
    struct Target {
        std::string server;
        std::string device;
    };
    enum class End { Played, Failed };
    struct Events {
        // A sound played out (its last sample read by the server) or the stream failed (the
        // server went away): `sound` is the sound then playing, 0 for none.
        void (*ended)(void* data, int sound, End end) = nullptr;
        // A sound's first samples were written into the stream (tests and benchmarks).
        void (*firstWritten)(void* data) = nullptr;
        void* data = nullptr;
    };

    explicit PulseStream(Events events) : events_(events) {}
    ~PulseStream();
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // Connects and opens the stream, corked. False when no server answers in time or the
    // stream is refused: nothing is left open then.
    bool open(const Target& target);
    void close();

    // Where the first sound of a stream just opened goes: far enough on to play whole, or
    // sooner, losing a few milliseconds of its start.
    enum class FirstStart { Whole, Soon };
    // Makes `sound` the stream's sound: whatever plays stops at once, and its first write goes
    // at the server's read position.
    void start(int sound, FirstStart firstStart = FirstStart::Whole);
    // Appends samples of the sound, scaled by volume (1.0: as they are). False when the sound
    // is no longer the stream's, or the stream failed.
    bool write(int sound, const void* samples, std::size_t bytes, double volume);
    // Copies `bytes` of a sound's samples from `offset` into `to`.
    using Source = std::function<void(void* to, std::size_t offset, std::size_t bytes)>;
    // Plays a whole sound of `total` bytes held by the caller: its start now, the rest as the
    // server asks for it (a sound cut early costs the server little), then its end is told.
    bool play(int sound, std::size_t total, Source source, double volume);
    // The sound has no more samples (what is left of them is written, scaled by volume): its
    // end is told once the server has played them.
    void finish(int sound, double volume);
    // Whether a feed of the sound may write more: its first 64 KiB at once, then at most
    // `ahead` bytes past what the server wants buffered, once the sound has played a while. True
    // for a sound no longer the stream's (its write then fails at once).
    bool hasRoom(int sound, std::size_t ahead);
    // Stops the sound at once, if it is the stream's; the stream stays open, corked.
    void stop(int sound);
    bool failed() const;
    // No sound was written since it opened.
    bool unused() const;

private:
    bool waitUntil(bool (*done)(const PulseStream&), pa_usec_t limit);
    void broke();
    void cork(bool corked);
    void dropCorkTimer();
    int64_t startAhead() const;
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onDrained(pa_stream* stream, int success, void* request);
    static void onWritable(pa_stream* stream, std::size_t bytes, void* self);
    bool put(std::size_t bytes, const Source& source, std::size_t offset, double volume);
    bool writeFromSource(std::size_t bytes);
    bool putGathered(double volume);
    void drain(int sound);

    // A drain asked for a sound, until its answer comes or the stream closes.
    struct Drain {
        PulseStream* stream;
        int sound;
    };

    Events events_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Under the mainloop's lock.
    bool failed_ = false;
    bool closing_ = false;
    int sound_ = 0;            // the stream's sound, 0 for none
    bool firstWrite_ = false;  // the sound's next write is its first
    bool fresh_ = false;       // no sound was written since the stream opened
    FirstStart firstStart_ = FirstStart::Whole;
    std::size_t written_ = 0;  // bytes of the sound written so far
    Clock::time_point firstWriteAt_{};
    std::list<Drain> drains_;
    std::vector<char> gathered_;  // a decoder's samples not written yet
    // The rest of a sound played whole, written as the server asks.
    Source source_;
    std::size_t sourceTotal_ = 0;
    std::size_t sourceAt_ = 0;
    double sourceVolume_ = 1.0;
    pa_operation* flushing_ = nullptr;    // the last sound's flush, until the server has done it
    pa_time_event* corkTimer_ = nullptr;  // corks the stream a while after a sound
};

}  // namespace gstmedia
