// SPDX-License-Identifier: GPL-2.0-or-later
// Inside the GStreamer binding: its process-wide state, the graphs and the worker thread that
// does every GStreamer call. GstMedia.cpp is the caller's side; GstWorker.cpp the worker's
// queue and thread; Playbin.cpp a graph's playbin; KeptOutput.cpp the output that sounds from
// memory play into, KeptOutputFeed.cpp its files decoded as they play; PulseStream.cpp that
// output's stream at the sound server; SampleCache.cpp the samples kept.
//
// Who touches what, and what guards it:
// - The caller's threads (the host's) create and release graphs and queue work. They touch a
//   Graph's reference count and busy flag (atomics) and the worker's queue.
// - The worker thread owns everything of GStreamer: the playbins, the playbin made ahead, the
//   teardowns, the samples kept (SampleCache) and the output kept open (KeptOutput). None of
//   that has a lock, since nothing else touches it; the fields marked "the worker's alone"
//   below are the same.
// - GStreamer's streaming threads only report, through bus sync handlers: a sound's end or
//   error (the busy flag, the counters: atomics), why a sound goes unheard
//   (BindingState::valuesMutex) and, for the output kept open, which graph it ended; the
//   decoder that feeds that output pushes into it from its own streaming thread
//   (KeptOutput::endMutex_ for both). libpulse's thread tells the end of a sound in the sound
//   server's stream, and its failure (KeptOutput::endMutex_, taken inside the stream's lock).
// The locks, each held briefly and never while another is taken, except where noted:
// - Worker::mutex_: its queue, its quitting and finished flags, its start state and whether a
//   playbin is wanted ahead. Taken by the callers and the worker; BindingState::idleMutex may
//   be taken inside it (counting queued work), never the other way round.
// - BindingState::idleMutex: the count of work queued or running, which tests wait on.
// - BindingState::valuesMutex: the chosen output, the last reason a sound went unheard (set
//   from a bus handler too), and the test observers (held while an observer runs, on the
//   worker).
// - BindingState::startMutex: GStreamer's start, once per process (held for as long as it
//   takes, seconds when GStreamer rebuilds its registry, so it guards nothing else).
// - KeptOutput::endMutex_: the graph the output plays, whether the output broke and which
//   decoder feeds it (and so the pushes into it), between the worker, the output's bus and
//   the decoder's streaming thread.
// - The sound server stream's lock (libpulse's mainloop lock, PulseStream): its state. It may
//   take KeptOutput::endMutex_ (a sound's end) and BindingState::valuesMutex (the test
//   observer); nothing calls into the stream with either of those held.
#pragma once

#include "platform/gstreamer/GstMedia.h"
#include "platform/gstreamer/KeptOutput.h"
#include "platform/gstreamer/SampleCache.h"

#include <win32layer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MediaObject {};

namespace gstmedia {

// What the binding keeps for the whole process, over every Media object and its worker.
struct BindingState {
    std::atomic<int> busyGraphs{0};
    std::atomic<int> takenAhead{0};
    std::atomic<int> fromMemory{0};
    std::atomic<int> decodedIntoOutput{0};
    std::atomic<int> intoServerStream{0};
    // Sounds that could not be played (not a playable file, or an error while playing): the
    // plug-in stays silent about them, so a host that asks can tell its user.
    std::atomic<int> failedSounds{0};
    // Sounds whose output could not be opened (no sound server, no device): the default
    // output then plays into nothing without an error. The last reason, for the host.
    std::atomic<int> unheardSounds{0};
    std::atomic<int> keptOutputsOpen{0};
    // How long the output for sounds from memory stays open without a sound.
    std::atomic<int> keptOutputIdleMs{5000};

    std::mutex idleMutex;
    std::condition_variable idleChanged;
    int pendingTasks = 0;  // queued or running, over every worker

    std::mutex valuesMutex;
    std::string audioSinkOption;
    std::string unheardReason;
    PlaybinObserver playbinObserver = nullptr;
    void* playbinObserverData = nullptr;
    OutputObserver outputObserver = nullptr;
    void* outputObserverData = nullptr;
    StreamObserver streamObserver = nullptr;
    void* streamObserverData = nullptr;

    std::mutex startMutex;
};

extern BindingState binding;

// The output description a new playbin gets: the option, else the environment variable.
std::string chosenSinkDescription();

// ---- Graphs ----

class Worker;

enum class FacetKind { Builder, Control, Audio };

struct Facet : MediaObject {
    struct Graph* graph;
    FacetKind kind;
};

// How a graph's sound reaches its output.
enum class Road {
    Playbin,            // its playbin decodes the file (every output that is not a device)
    Memory,             // samples kept in memory, into the output kept open
    DecodedIntoOutput,  // the file decoded as it plays, into the output kept open
};

struct Graph {
    std::shared_ptr<Worker> worker;
    std::atomic<ULONG> references{1};
    Facet builder{{}, this, FacetKind::Builder};
    Facet control{{}, this, FacetKind::Control};
    Facet audio{{}, this, FacetKind::Audio};
    std::shared_ptr<Graph> self;  // the callers' hold, dropped with their last handle
    std::string sinkDescription;
    std::atomic<bool> busy{false};

    // The worker's alone.
    GstElement* playbin = nullptr;
    bool rendered = false;
    std::string path;  // the file rendered
    Road road = Road::Playbin;
    double volume = 1.0;  // as last set
    // A sound played from memory: its samples, for the output kept open.
    GstBuffer* samples = nullptr;
    GstCaps* samplesCaps = nullptr;

    ~Graph();
};

void setBusy(Graph& graph, bool busy);
// Drops the graph's playbin; on the worker, or by the caller once no worker is left.
void destroy(Graph& graph);

// ---- Playbins (Playbin.cpp), on the worker ----

// When a playbin's audio device output opens: at the start of the sound, or now, for a playbin
// made ahead (a sound server connected, the default device chosen before the sound comes).
enum class OutputOpens { AtStart, Now };
// A playbin set up for audio alone, with the output the description names (empty: the
// default output).
GstElement* makePlaybin(const std::string& sinkDescription, OutputOpens opens);
void dropPlaybin(GstElement* playbin);
// Whether an output is an audio device or a sound server (a bin: only such sinks inside).
bool opensAhead(GstElement* sink);
// Whether the playbin's output is a device or a sound server (its own choice counts).
bool outputIsDevice(GstElement* playbin);
// Whether an output is the default output that found no device or server (it then holds a
// fakesink, and said so only in a warning when it chose). A default output not opened yet holds
// a stand-in fakesink, so it is opened first: the sound is about to open it anyway.
bool playsIntoNothing(GstElement* sink);
// Gives the graph its playbin, listening to its bus, and shows it to the test observer.
void attachPlaybin(Graph& graph, GstElement* playbin);
void renderFromFile(Graph& graph, const std::string& path);
void play(Graph& graph);
// Silences a sound at once (a pause); NULL follows at the graph's teardown.
void silence(Graph& graph);

// ---- The worker ----

enum class Op { Create, SetVolume, Render, Play, Stop, Destroy };

struct Task {
    Op op;
    std::shared_ptr<Graph> graph{};
    std::string path{};   // Render
    double volume = 1.0;  // SetVolume
};

// One thread and its queue. The thread holds the worker alive, so a worker given up on at
// shutdown can still finish its teardown safely.
class Worker : public std::enable_shared_from_this<Worker> {
public:
    // GStreamer's start is the thread's first work, counted as work queued; it waits for a
    // first sound or a short delay.
    bool start();
    // Asks the thread to finish its teardowns and end, and waits a bounded time for it.
    void shutdown();
    // False once the thread is gone: the caller then does the work itself.
    bool enqueue(Task task);
    // Whether GStreamer started with a playbin; waits for the start at most timeout. A start
    // still running then counts as one that will work.
    bool startedWithin(std::chrono::milliseconds timeout);

private:
    void perform(Task& task);
    void dropAllBut(Op kept, const Graph* keep);
    static bool startGStreamer();
    GstElement* takePlaybin(const std::string& sinkDescription);
    void makeSpare();
    bool warm(GstElement* playbin);
    void tearDown();
    void render(Graph& graph, const std::string& path);
    void keepUnusedPlaybin(Graph& graph);
    bool playThroughOutput(const std::shared_ptr<Graph>& graph);
    void keepInMemory();
    void idle(const std::function<void()>& work, std::unique_lock<std::mutex>& lock);
    bool nextTask(std::unique_lock<std::mutex>& lock);
    bool startWanted();
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::condition_variable startKnown_;
    enum class Start { Running, Started, Failed } start_ = Start::Running;
    std::deque<Task> queue_;
    bool quitting_ = false;
    bool finished_ = false;
    bool spareWanted_ = false;  // a graph ran since the last playbin was made ahead
    bool startAsked_ = false;   // a caller waits for GStreamer's start
    std::thread thread_;

    // The worker's alone.
    bool started_ = false;  // GStreamer runs and has playbin
    GstElement* spare_ = nullptr;
    std::vector<std::shared_ptr<Graph>> teardown_;  // released, silenced, not yet torn down
    std::string spareSink_;                         // the output description spare_ was made with
    std::string lastPlayed_;                        // the file of the last sound rendered
    SampleCache memory_;
    KeptOutput output_;
    std::string toKeep_;  // a file just played from its file, to be kept in memory when idle
};

}  // namespace gstmedia
