// The audio output that sounds from memory play into, kept open between sounds:
//   appsrc ! audioconvert ! audioresample ! volume ! <the output>
// A playbin per sound would make the sound server's stream anew for each one (milliseconds, and
// the server's start-up buffering each time); this output keeps its stream, corked between
// sounds, and closes it once no sound has come for a while, so that the server can suspend the
// device. The worker's alone, but for what its bus tells from a streaming thread (see
// `endMutex_`).
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
    // Cuts the graph's sound at once, if it is the one playing; the output stays open.
    void cut(const Graph& graph);
    // Whether the graph's sound is the one this output plays (or played last).
    bool plays(const Graph& graph) const;
    // When the output is to be closed for want of sounds; none while it is closed.
    std::optional<Clock::time_point> closingTime() const;
    // Closes it if its time has come and no sound plays.
    void closeIfIdle(Clock::time_point now);
    void close();
    bool isOpen() const { return pipeline_ != nullptr; }

private:
    bool open(const std::string& sinkDescription);
    void flush();
    void ended(bool failed);
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer self);

    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    GstElement* volume_ = nullptr;
    std::string sinkDescription_;
    Clock::time_point lastSound_{};
    bool pushed_ = false;       // a sound was queued since the last flush
    bool intoNothing_ = false;  // the default output found no device or server
    // The bus reports a sound's end (or an error) from a streaming thread; this guards the
    // graph it ends and `broken_` against the worker, which replaces them at each sound.
    mutable std::mutex endMutex_;
    std::shared_ptr<Graph> playing_;
    bool broken_ = false;  // an error on the output: it is opened anew for the next sound
};

}  // namespace gstmedia
