// SPDX-License-Identifier: GPL-2.0-or-later
// The audio output kept open between sounds for a device or a sound server. For the sound
// server (the default output when one answers, or a chosen pulsesink) it is a stream of the
// server's own (PulseStream.h), written at the server's read position; for any other device:
//   appsrc ! audioconvert ! audioresample ! volume ! <the output>
// A playbin per sound would make the sound server's stream anew for each one (milliseconds
// each time); this output keeps its stream, corked between sounds, and closes it once no
// sound has come for a while, so that the server can suspend the device. Sounds kept in
// memory play into it, and so does a file played for the first time while it is open, decoded
// as it plays. The worker's alone, but for what streaming threads tell (see `endMutex_`).
#pragma once

#include "platform/gstreamer/PulseStream.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gstmedia {

struct Graph;

class KeptOutput {
public:
    using Clock = std::chrono::steady_clock;

    KeptOutput() = default;
    ~KeptOutput();
    KeptOutput(const KeptOutput&) = delete;
    KeptOutput& operator=(const KeptOutput&) = delete;

    // Plays the samples from their start for the graph, cutting whatever plays, into the
    // output described (empty: the default output), opened now unless it is open already with
    // that description. The graph stays busy until its sound ends or is cut. False when the
    // output cannot be opened or does not start: the graph is then left to play its own way.
    bool play(const std::shared_ptr<Graph>& graph, GstBuffer* samples, GstCaps* caps);
    // Plays the graph's file, decoded as it goes, when the output is open already with the
    // graph's output (its stream is then ready, where a playbin would make one), or when it is
    // closed and the graph's output is the sound server (its stream is opened while the file
    // is decoded). False otherwise: the graph is then left to play its own way.
    bool playFile(const std::shared_ptr<Graph>& graph);
    // Whether playFile opens the sound server's stream for the output described, while closed:
    // it is the sound server, and the server answered the last time it was asked.
    bool opensServerFor(const std::string& sinkDescription);
    // Cuts the graph's sound at once, if it is the one playing; the output stays open.
    void cut(const Graph& graph);
    // Whether the graph's sound is the one this output plays (or played last).
    bool plays(const Graph& graph) const;
    // When the output is to be closed for want of sounds; none while it is closed.
    std::optional<Clock::time_point> closingTime() const;
    // Closes it if its time has come and no sound plays.
    void closeIfIdle(Clock::time_point now);
    void close();
    bool isOpen() const { return pipeline_ || server_; }

private:
    // A file decoded straight into the output, for as long as its id is the output's.
    struct Feed {
        KeptOutput* output = nullptr;
        GstElement* decoder = nullptr;
        int id = -1;                     // none until it is the output's
        int sound = 0;                   // the sound it feeds, into the sound server's stream
        double volume = 1.0;             // into the sound server's stream
        bool capsSet = false;            // its streaming thread's alone
        bool failed = false;             // counted as a sound that could not be played
        std::atomic<bool> erred{false};  // an error came from the decoder
    };

    bool open(const std::string& sinkDescription);
    bool openServerStream(const std::string& sinkDescription);
    // Where the output described goes, when it is the sound server (none otherwise); the
    // description is parsed once for all the sounds that ask.
    const std::optional<PulseStream::Target>& serverTargetOf(const std::string& sinkDescription);
    void dropUnusedStream();
    bool playIntoServer(const Graph& graph, GstBuffer* samples, GstCaps* caps);
    int currentSound() const;
    static bool feedServer(Feed& feed, GstSample* sample);
    static void onStreamEnded(void* self, int sound, PulseStream::End end);
    static void onStreamWritten(void* self);
    // firstStart: where a first sound into the server's stream just opened goes.
    bool begin(const std::shared_ptr<Graph>& graph,
               PulseStream::FirstStart firstStart = PulseStream::FirstStart::Whole);
    void abandon();
    bool start();
    void flush();
    void stopFeed();
    void dropRetired();
    void decodingFailed(Feed& feed);
    static GstFlowReturn onDecoded(GstAppSink* sink, gpointer data);
    static void onDecodedEnd(GstAppSink* sink, gpointer data);
    static GstBusSyncReply onDecoderMessage(GstBus*, GstMessage* message, gpointer data);
    enum class End { Finished, Failed };
    void ended(End end);
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer self);

    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    GstElement* volume_ = nullptr;
    std::unique_ptr<PulseStream> server_;  // the sound server's stream, in place of pipeline_
    std::string sinkDescription_;
    // The output described whose sound server did not answer (or refused the stream) last.
    std::optional<std::string> unansweredDescription_;
    std::optional<std::pair<std::string, std::optional<PulseStream::Target>>> parsedTarget_;
    Clock::time_point lastSound_{};
    bool pushed_ = false;         // a sound was queued since the last flush
    bool intoNothing_ = false;    // the default output found no device or server
    std::unique_ptr<Feed> feed_;  // the decoder of the sound playing, if it is decoded
    // Decoders of sounds cut or replaced, dropped once the next sound has started.
    std::vector<std::unique_ptr<Feed>> retired_;
    // Streaming threads report a sound's end or an error, and a decoder feeds its samples; this
    // guards the graph playing, `broken_` and which feed is live (and so the pushes into the
    // source) against the worker, which changes them at each sound.
    mutable std::mutex endMutex_;
    std::shared_ptr<Graph> playing_;
    bool broken_ = false;  // an error on the output: it is opened anew for the next sound
    int feedId_ = 0;
    int soundId_ = 0;  // the sound playing (into the sound server's stream), counted from 1
};

}  // namespace gstmedia
