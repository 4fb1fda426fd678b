// Inside the GStreamer binding: its process-wide state, the graphs and the worker thread that
// does every GStreamer call. GstMedia.cpp is the caller's side; GstWorker.cpp the worker's.
#pragma once

#include "platform/gstreamer/GstMedia.h"
#include "platform/gstreamer/SampleCache.h"

#include <win32layer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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
    // Sounds that could not be played (not a playable file, or an error while playing): the
    // plug-in stays silent about them, so a host that asks can tell its user.
    std::atomic<int> failedSounds{0};
    // Sounds whose output could not be opened (no sound server, no device): the default
    // output then plays into nothing without an error. The last reason, for the host.
    std::atomic<int> unheardSounds{0};
    std::mutex unheardMutex;
    std::string unheardReason;

    std::mutex idleMutex;
    std::condition_variable idleChanged;
    int pendingTasks = 0;  // queued or running, over every worker

    std::mutex optionsMutex;
    std::string audioSinkOption;

    std::mutex observerMutex;
    PlaybinObserver playbinObserver = nullptr;
    void* playbinObserverData = nullptr;

    std::mutex startMutex;  // GStreamer's start, once per process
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
    // A sound played from memory: its samples, handed to the playbin's source when it asks.
    GstBuffer* samples = nullptr;
    GstCaps* samplesCaps = nullptr;
    gulong sourceSetup = 0;

    ~Graph();
};

void setBusy(Graph& graph, bool busy);
// Drops the graph's playbin; on the worker, or by the caller once no worker is left.
void destroy(Graph& graph);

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
    // GStreamer's start is the thread's first work, counted as work queued.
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
    void keepInMemory();
    bool nextTask(std::unique_lock<std::mutex>& lock);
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
    std::thread thread_;

    // The worker's alone.
    bool started_ = false;  // GStreamer runs and has playbin
    GstElement* spare_ = nullptr;
    std::vector<std::shared_ptr<Graph>> teardown_;  // released, silenced, not yet torn down
    std::string spareSink_;                         // the output description spare_ was made with
    std::string lastPlayed_;                        // the file of the last sound rendered
    SampleCache memory_;
    std::string toKeep_;  // a file just played from its file, to be kept in memory when idle
};

}  // namespace gstmedia
