// SPDX-License-Identifier: GPL-2.0-or-later
// The worker of the GStreamer binding: one thread per Media object, which makes, plays and
// tears down the graphs' playbins. Every GStreamer call runs here, GStreamer's own start
// included, so the host's Load does not wait for it.
//
// Once a sound has started, the worker makes the next playbin ahead (its output already
// opened) while it has nothing else to do, and hands it to the next graph created: a sound
// then waits only for the work that depends on its file. A sound played from memory goes to
// the output kept open instead, and its graph's playbin is kept for the next one.
#include "platform/gstreamer/GstWorker.h"

#include "host/Debug.h"
#include "host/Guard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace gstmedia {
namespace {

// How long the last teardown may take when the binding goes away before the worker is left
// to finish on its own.
constexpr auto kShutdownWait = std::chrono::milliseconds(2000);
// The next playbin is made this long after a sound started, so as not to compete with that
// sound's own start.
constexpr auto kSpareDelay = std::chrono::milliseconds(30);
// GStreamer's start (some 4 ms, and its libraries' first use) waits this long after Load unless
// a sound comes first: a host that unloads at once, listing its plug-ins on a terminal, never
// pays it, and one that runs on has it done long before its first sound, as a rule.
constexpr auto kStartDelay = std::chrono::milliseconds(250);
// How long warming the playbin made ahead may wait for its pause.
constexpr GstClockTime kWarmLimit = 2 * GST_SECOND;

void addPending(int delta) {
    std::lock_guard lock(binding.idleMutex);
    binding.pendingTasks += delta;
    if (binding.pendingTasks == 0) binding.idleChanged.notify_all();
}

// The default output (autoaudiosink) that finds no usable device or server plays into a
// fakesink and says so only in a warning.
// Keeps this module mapped: a worker left running must not find its code unloaded.
void pinModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pinModule), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

bool Worker::start() {
    addPending(1);
    try {
        thread_ = std::thread([self = shared_from_this()] { self->loop(); });
    } catch (...) {
        addPending(-1);
        return false;
    }
    return true;
}

// On the worker only. Graphs created before GStreamer could start stay silent.
void Worker::perform(Task& task) {
    Graph& graph = *task.graph;
    switch (task.op) {
        case Op::Create:
            if (started_) attachPlaybin(graph, takePlaybin(graph.sinkDescription));
            break;
        case Op::SetVolume:
            graph.volume = task.volume;
            if (graph.playbin) g_object_set(graph.playbin, "volume", task.volume, nullptr);
            break;
        case Op::Render:
            render(graph, task.path);
            break;
        case Op::Play:
            if (playThroughOutput(task.graph)) break;
            // The next sound's playbin is made ahead once this one has had its start.
            if (graph.playbin) spareWanted_ = true;
            play(graph);
            break;
        case Op::Stop:
            output_.cut(graph);
            silence(graph);
            break;
        case Op::Destroy:
            // Torn down once the next sound, if any, has started. What it says until then
            // (an error at its stop, say) is no longer news: it is not heard.
            if (graph.playbin) {
                GstBus* bus = gst_element_get_bus(graph.playbin);
                gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
                gst_object_unref(bus);
            }
            output_.cut(graph);
            silence(graph);
            keepUnusedPlaybin(graph);
            addPending(1);
            teardown_.push_back(task.graph);
            break;
    }
}

void Worker::shutdown() {
    {
        std::unique_lock lock(mutex_);
        quitting_ = true;
        dropAllBut(Op::Destroy, nullptr);
        wake_.notify_all();
        if (!done_.wait_for(lock, kShutdownWait, [this] { return finished_; })) {
            lock.unlock();
            debug::log(debug::Topic::Media, "the media worker is stuck; leaving it to finish");
            pinModule();
            thread_.detach();
            return;
        }
    }
    if (thread_.joinable()) thread_.join();
}

bool Worker::enqueue(Task task) {
    std::lock_guard lock(mutex_);
    if (task.op != Op::Destroy && (quitting_ || finished_)) {
        // Nothing new starts once the binding is going away.
        if (task.op == Op::Play) setBusy(*task.graph, false);
        return true;
    }
    if (finished_) return false;
    if (task.op == Op::Create) dropAllBut(Op::Destroy, task.graph.get());
    queue_.push_back(std::move(task));
    addPending(1);
    wake_.notify_one();
    return true;
}

// Drops queued work of other graphs than keep, except the operation kept. Called locked.
void Worker::dropAllBut(Op kept, const Graph* keep) {
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->op != kept && it->graph.get() != keep) {
            if (it->op == Op::Play) setBusy(*it->graph, false);
            it = queue_.erase(it);
            addPending(-1);
        } else {
            ++it;
        }
    }
}

// GStreamer is started once per process and never taken down: after a deinit it cannot
// be used again by anyone in the process.
bool Worker::startGStreamer() {
    std::lock_guard lock(binding.startMutex);
    if (!gst_is_initialized()) {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            debug::log(debug::Topic::Media, "GStreamer does not start: %s",
                       error ? error->message : "?");
            g_clear_error(&error);
            return false;
        }
    }
    GstElementFactory* factory = gst_element_factory_find("playbin");
    if (!factory) {
        debug::log(debug::Topic::Media, "playbin is not installed");
        return false;
    }
    gst_object_unref(factory);
    return true;
}

// The playbin made ahead when it suits the graph, else a new one.
GstElement* Worker::takePlaybin(const std::string& sinkDescription) {
    GstElement* playbin = nullptr;
    if (spare_ && spareSink_ == sinkDescription) std::swap(playbin, spare_);
    debug::log(debug::Topic::Media,
               playbin ? "graph gets the playbin made ahead" : "graph gets a new playbin");
    if (playbin) ++binding.takenAhead;
    dropPlaybin(spare_);
    spare_ = nullptr;
    return playbin ? playbin : makePlaybin(sinkDescription, OutputOpens::AtStart);
}

void Worker::makeSpare() {
    const std::string sink = chosenSinkDescription();
    dropPlaybin(spare_);
    spare_ = makePlaybin(sink, OutputOpens::Now);
    spareSink_ = sink;
    if (spare_ && !warm(spare_)) {
        // A start that failed may leave its parts unusable: a plain one then.
        dropPlaybin(spare_);
        spare_ = makePlaybin(sink, OutputOpens::Now);
    }
    debug::log(debug::Topic::Media, "playbin made ahead");
}

// A playbin keeps the parts it built for a sound (its source and output chains) for the
// next one. Bringing the one made ahead through a start of the last sound, paused, and
// back to READY builds them now, and leaves the output open. Only for an audio device
// output: pausing shows nothing on it, where it would write to a file.
// False when the warming start failed (the last file was no sound, say).
bool Worker::warm(GstElement* playbin) {
    GstElement* sink = nullptr;
    g_object_get(playbin, "audio-sink", &sink, nullptr);
    const bool device = sink && opensAhead(sink);
    if (sink) gst_object_unref(sink);
    if (!device || lastPlayed_.empty()) return true;
    struct stat info {};
    if (stat(lastPlayed_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
    gchar* uri = gst_filename_to_uri(lastPlayed_.c_str(), nullptr);
    if (!uri) return true;
    g_object_set(playbin, "uri", uri, nullptr);
    g_free(uri);
    GstStateChangeReturn paused = gst_element_set_state(playbin, GST_STATE_PAUSED);
    if (paused != GST_STATE_CHANGE_FAILURE)
        paused = gst_element_get_state(playbin, nullptr, nullptr, kWarmLimit);
    if (paused == GST_STATE_CHANGE_FAILURE || paused == GST_STATE_CHANGE_ASYNC) return false;
    gst_element_set_state(playbin, GST_STATE_READY);
    // What the warming said on the bus is no news for the sound to come.
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_flushing(bus, TRUE);
    gst_bus_set_flushing(bus, FALSE);
    gst_object_unref(bus);
    return true;
}

// A graph whose sound came from memory never used the playbin it was given ahead: it is still
// the next sound's, opened and warmed.
void Worker::keepUnusedPlaybin(Graph& graph) {
    if (graph.road == Road::Playbin || !graph.playbin || spare_ ||
        spareSink_ != graph.sinkDescription)
        return;
    GstState state = GST_STATE_NULL;
    gst_element_get_state(graph.playbin, &state, nullptr, 0);
    if (state > GST_STATE_READY) return;
    GstBus* bus = gst_element_get_bus(graph.playbin);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    spare_ = std::exchange(graph.playbin, nullptr);
}

void Worker::render(Graph& graph, const std::string& path) {
    if (!graph.playbin) return;
    // Only regular files: a FIFO or a device would block the state change for good.
    FileIdentity identity;
    if (!identify(path, identity)) {
        debug::log(debug::Topic::Media, "not a playable file: \"%s\"", path.c_str());
        ++binding.failedSounds;
        return;
    }
    if (outputIsDevice(graph.playbin)) {
        toKeep_ = path;
        graph.path = path;
        if (memory_.find(path, identity, &graph.samples, &graph.samplesCaps)) {
            debug::log(debug::Topic::Media, "\"%s\" plays from memory", path.c_str());
            toKeep_.clear();
            graph.road = Road::Memory;
        } else if (output_.isOpen() || output_.opensServerFor(graph.sinkDescription)) {
            graph.road = Road::DecodedIntoOutput;
        }
        if (graph.road != Road::Playbin) {
            graph.rendered = true;
            return;
        }
    }
    renderFromFile(graph, path);
    if (graph.rendered) lastPlayed_ = path;
}

// A sound from memory, or decoded into the output while it is open, goes to the output kept
// open; if that does not start, its playbin plays the file after all.
bool Worker::playThroughOutput(const std::shared_ptr<Graph>& graph) {
    switch (graph->road) {
        case Road::Playbin:
            return false;
        case Road::Memory:
            if (!output_.play(graph, graph->samples, graph->samplesCaps)) break;
            ++binding.fromMemory;
            return true;
        case Road::DecodedIntoOutput:
            if (!output_.playFile(graph)) break;
            ++binding.decodedIntoOutput;
            return true;
    }
    graph->road = Road::Playbin;
    renderFromFile(*graph, graph->path);
    if (graph->rendered) lastPlayed_ = graph->path;
    return false;
}

// Decodes the file last played from its file into memory, unless a sound comes first.
void Worker::keepInMemory() {
    const std::string path = std::exchange(toKeep_, {});
    FileIdentity identity;
    if (!identify(path, identity) || memory_.holds(path, identity)) return;
    memory_.decode(path, identity, [this] {
        std::lock_guard lock(mutex_);
        return quitting_ || !queue_.empty();
    });
}

void Worker::tearDown() {
    for (std::shared_ptr<Graph>& graph : teardown_) {
        guarded(
            [&] {
                destroy(*graph);
                return 0;
            },
            0);
        graph.reset();
        addPending(-1);
    }
    teardown_.clear();
}

// Waits for work. Once the queue is empty (the next sound, if any, has started), tears
// down released graphs; when nothing else has come for a moment after a sound started,
// makes the next playbin. False once the worker is to end. Called locked.
bool Worker::nextTask(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        const auto workToDo = [this] {
            return quitting_ || !queue_.empty() || spareWanted_ || !teardown_.empty() ||
                   !toKeep_.empty();
        };
        // The output kept open closes once no sound has come for a while.
        if (const auto closing = output_.closingTime()) {
            if (!wake_.wait_until(lock, *closing, workToDo)) {
                idle([this] { output_.closeIfIdle(KeptOutput::Clock::now()); }, lock);
                continue;
            }
        } else {
            wake_.wait(lock, workToDo);
        }
        if (!queue_.empty()) return true;
        if (quitting_) return false;
        if (!teardown_.empty()) {
            lock.unlock();
            tearDown();
            lock.lock();
            continue;
        }
        if (wake_.wait_for(lock, kSpareDelay, [this] { return quitting_ || !queue_.empty(); }))
            continue;
        // The next playbin first (the next sound may come at any time), then the samples of
        // the last one, which only a sound of the same file needs.
        const bool spare = std::exchange(spareWanted_, false);
        idle(
            [&] {
                if (spare)
                    makeSpare();
                else
                    keepInMemory();
            },
            lock);
    }
}

// Work of the worker's own, counted as work running, done unlocked.
void Worker::idle(const std::function<void()>& work, std::unique_lock<std::mutex>& lock) {
    addPending(1);
    lock.unlock();
    guarded(
        [&] {
            work();
            return 0;
        },
        0);
    lock.lock();
    addPending(-1);
}

bool Worker::startedWithin(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    startAsked_ = true;
    wake_.notify_one();
    startKnown_.wait_for(lock, timeout, [this] { return start_ != Start::Running; });
    return start_ != Start::Failed;
}

// Whether GStreamer is to start: a sound is on its way (or asked whether it can play), or the
// delay after Load is over. Not when the binding goes away first.
bool Worker::startWanted() {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kStartDelay, [this] {
        return quitting_ || startAsked_ ||
               std::any_of(queue_.begin(), queue_.end(), [](const Task& task) {
                   return task.op == Op::Render || task.op == Op::Play;
               });
    });
    return !quitting_;
}

void Worker::loop() {
    pthread_setname_np(pthread_self(), "wrenfall-media");
    started_ = startWanted() && guarded([] { return startGStreamer() ? 1 : 0; }, 0) == 1;
    addPending(-1);
    std::unique_lock lock(mutex_);
    start_ = started_ ? Start::Started : Start::Failed;
    startKnown_.notify_all();
    for (;;) {
        if (!nextTask(lock)) break;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // An exception would end the process from this thread; the task is dropped.
        guarded(
            [&] {
                perform(task);
                return 0;
            },
            0);
        task.graph.reset();
        lock.lock();
        addPending(-1);
    }
    lock.unlock();
    tearDown();
    guarded(
        [&] {
            output_.close();
            dropPlaybin(spare_);
            memory_.clear();
            return 0;
        },
        0);
    spare_ = nullptr;
    lock.lock();
    finished_ = true;
    done_.notify_all();
}
}  // namespace gstmedia
