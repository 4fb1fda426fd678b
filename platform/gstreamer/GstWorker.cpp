// The worker of the GStreamer binding: one thread per Media object, which makes, plays and
// tears down the graphs' playbins. Every GStreamer call runs here, GStreamer's own start
// included, so the host's Load does not wait for it.
//
// Once a sound has started, the worker makes the next playbin ahead (its output already
// opened) while it has nothing else to do, and hands it to the next graph created: a sound
// then waits only for the work that depends on its file.
#include "platform/gstreamer/GstWorker.h"

#include "host/Debug.h"
#include "host/Guard.h"

#include <dlfcn.h>
#include <gst/app/gstappsrc.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <utility>

namespace gstmedia {
namespace {

// playbin's GST_PLAY_FLAG_AUDIO alone: no video, no subtitles, and no soft volume, which
// leaks an element per sound with sinks that have no volume of their own.
constexpr guint playFlagAudio = 0x2;
// How long the last teardown may take when the binding goes away before the worker is left
// to finish on its own.
constexpr auto shutdownWait = std::chrono::milliseconds(2000);
// The next playbin is made this long after a sound started, so as not to compete with that
// sound's own start.
constexpr auto spareDelay = std::chrono::milliseconds(30);
// How long warming the playbin made ahead may wait for its pause.
constexpr GstClockTime warmLimit = 2 * GST_SECOND;

void addPending(int delta) {
    std::lock_guard lock(binding.idleMutex);
    binding.pendingTasks += delta;
    if (binding.pendingTasks == 0) binding.idleChanged.notify_all();
}

// The default output (autoaudiosink) that finds no usable device or server plays into a
// fakesink and says so only in a warning.
void noteWarning(GstMessage* message) {
    GstObject* source = GST_MESSAGE_SRC(message);
    if (!source || !GST_IS_ELEMENT(source)) return;
    GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(source));
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "autoaudiosink") != 0) return;
    GError* error = nullptr;
    gst_message_parse_warning(message, &error, nullptr);
    debug::log(debug::Topic::Media, "no audio output: %s", error ? error->message : "?");
    {
        std::lock_guard lock(binding.unheardMutex);
        binding.unheardReason = error && error->message ? error->message : "";
    }
    g_clear_error(&error);
    ++binding.unheardSounds;
}

// Runs on a streaming thread: only flags the end, never changes a state from here. Every
// message is dropped (nothing reads this bus), so each one is unreffed.
void noteBusMessage(Graph* graph, GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            setBusy(*graph, false);
            break;
        case GST_MESSAGE_WARNING:
            noteWarning(message);
            break;
        case GST_MESSAGE_ERROR: {
            if (debug::enabled(debug::Topic::Media)) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                debug::log(debug::Topic::Media, "playback error: %s", error ? error->message : "?");
                g_clear_error(&error);
            }
            ++binding.failedSounds;
            setBusy(*graph, false);
            break;
        }
        default:
            break;
    }
}

// No exception may leave into GStreamer's thread, and the message is unreffed in any case.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    guarded(
        [&] {
            noteBusMessage(static_cast<Graph*>(data), message);
            return 0;
        },
        0);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

bool isAudioDevice(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass =
        factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && std::strstr(klass, "Sink") && std::strstr(klass, "Audio") &&
           !std::strstr(klass, "File");
}

// Opening ahead only connects an audio device or a sound server. Any other output (a file,
// say) stays closed until its sound: opening it may change something already, such as
// emptying the file the sound before is still writing.
bool opensAhead(GstElement* sink) {
    if (isAudioDevice(sink) || !GST_IS_BIN(sink)) return isAudioDevice(sink);
    bool any = false, all = true;
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    for (bool more = true; more;) {
        switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK:
                any = true;
                all = all && isAudioDevice(GST_ELEMENT(g_value_get_object(&item)));
                g_value_reset(&item);
                break;
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(it);
                any = false;
                all = true;
                break;
            case GST_ITERATOR_ERROR:
                all = false;
                more = false;
                break;
            case GST_ITERATOR_DONE:
                more = false;
                break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return any && all;
}

// A playbin set up for audio alone, with the output the description names (empty: the
// default output). With `openOutput` an audio device output is opened now (a sound server
// connected, the default device chosen), as it would be at the start of the sound.
GstElement* makePlaybin(const std::string& sinkDescription, bool openOutput) {
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) {
        debug::log(debug::Topic::Media, "no playbin");
        return nullptr;
    }
    gst_object_ref_sink(playbin);
    g_object_set(playbin, "flags", playFlagAudio, "volume", 1.0, nullptr);
    g_object_set(playbin, "video-sink", gst_element_factory_make("fakesink", nullptr), "text-sink",
                 gst_element_factory_make("fakesink", nullptr), nullptr);
    GstElement* sink = nullptr;
    if (!sinkDescription.empty()) {
        GError* error = nullptr;
        sink = gst_parse_bin_from_description(sinkDescription.c_str(), TRUE, &error);
        if (!sink || error) {
            debug::log(debug::Topic::Media,
                       "audio sink \"%s\" unusable (%s); using the default output",
                       sinkDescription.c_str(), error ? error->message : "?");
            if (sink) {
                gst_object_ref_sink(sink);
                gst_object_unref(sink);
            }
            sink = nullptr;
        }
        g_clear_error(&error);
    }
    // playbin's own choice of output, made here so it can be opened ahead.
    if (!sink && openOutput) sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (sink) {
        g_object_set(playbin, "audio-sink", sink, nullptr);
        if (openOutput && opensAhead(sink) &&
            gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
            debug::log(debug::Topic::Media,
                       "the output does not open ahead; it is tried again at the sound");
    }
    return playbin;
}

// NULL first: an unreffed playbin that still plays keeps its threads and plays on. Its output,
// opened ahead, is closed with it.
void dropPlaybin(GstElement* playbin) {
    if (!playbin) return;
    gst_element_set_state(playbin, GST_STATE_NULL);
    GstElement* sink = nullptr;
    g_object_get(playbin, "audio-sink", &sink, nullptr);
    if (sink) {
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
    }
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(playbin);
}

// A sound from memory: playbin's source for "appsrc://" gets the samples, whole, and their end.
void onSourceSetup(GstElement*, GstElement* source, gpointer data) {
    auto* graph = static_cast<Graph*>(data);
    if (!GST_IS_APP_SRC(source) || !graph->samples) return;
    g_object_set(source, "caps", graph->samplesCaps, "format", GST_FORMAT_TIME, nullptr);
    gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_ref(graph->samples));
    gst_app_src_end_of_stream(GST_APP_SRC(source));
}

// Only sounds for a device or a sound server are played from memory. Another output (a file)
// gets every sound decoded from its file, as it always did.
bool outputIsDevice(GstElement* playbin) {
    GstElement* sink = nullptr;
    g_object_get(playbin, "audio-sink", &sink, nullptr);
    if (!sink) return true;  // playbin's own choice: the default audio output
    const bool device = opensAhead(sink);
    gst_object_unref(sink);
    return device;
}

void attachPlaybin(Graph& graph, GstElement* playbin) {
    if (!playbin) return;
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, onBusMessage, &graph, nullptr);
    gst_object_unref(bus);
    graph.playbin = playbin;
    graph.sourceSetup =
        g_signal_connect(playbin, "source-setup", G_CALLBACK(onSourceSetup), &graph);

    std::lock_guard lock(binding.observerMutex);
    if (binding.playbinObserver) binding.playbinObserver(playbin, binding.playbinObserverData);
}

void renderFromFile(Graph& graph, const std::string& path) {
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(path.c_str(), &error);
    if (!uri) {
        debug::log(debug::Topic::Media, "no address for \"%s\": %s", path.c_str(),
                   error ? error->message : "?");
        g_clear_error(&error);
        ++binding.failedSounds;
        return;
    }
    g_object_set(graph.playbin, "uri", uri, nullptr);
    g_free(uri);
    graph.rendered = true;
}

// An output opened ahead has already chosen, and keeps its choice when it is opened again: a
// default output that found no device or server holds a fakesink, and said so only when it
// first chose, before this graph listened.
bool playsIntoNothing(GstElement* playbin) {
    GstElement* sink = nullptr;
    g_object_get(playbin, "audio-sink", &sink, nullptr);
    if (!sink) return false;
    bool nothing = false;
    GstElementFactory* factory = gst_element_get_factory(sink);
    if (factory && std::strcmp(GST_OBJECT_NAME(factory), "autoaudiosink") == 0 &&
        GST_IS_BIN(sink)) {
        GST_OBJECT_LOCK(sink);
        for (GList* child = GST_BIN_CHILDREN(GST_BIN(sink)); child; child = child->next) {
            GstElementFactory* kind = gst_element_get_factory(GST_ELEMENT(child->data));
            if (kind && std::strcmp(GST_OBJECT_NAME(kind), "fakesink") == 0) nothing = true;
        }
        GST_OBJECT_UNLOCK(sink);
    }
    gst_object_unref(sink);
    return nothing;
}

void play(Graph& graph) {
    if (!graph.playbin || !graph.rendered) {
        setBusy(graph, false);
        return;
    }
    if (playsIntoNothing(graph.playbin)) {
        debug::log(debug::Topic::Media, "no audio output (opened ahead)");
        ++binding.unheardSounds;
    }
    if (gst_element_set_state(graph.playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        debug::log(debug::Topic::Media, "cannot play");
        setBusy(graph, false);
    }
}

// Silences a sound at once: pausing takes a moment, where NULL (which closes the output and
// ends the streaming threads) takes milliseconds that the next sound would wait for. NULL
// follows at the graph's teardown.
void silence(Graph& graph) {
    if (graph.playbin) {
        GstState current = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
        // One that failed plays nothing, and pausing it would only try (and fail) again.
        const bool failed =
            gst_element_get_state(graph.playbin, &current, &pending, 0) == GST_STATE_CHANGE_FAILURE;
        if (!failed && (current > GST_STATE_PAUSED || pending > GST_STATE_PAUSED))
            gst_element_set_state(graph.playbin, GST_STATE_PAUSED);
    }
    setBusy(graph, false);
}

// Keeps this module mapped: a worker left running must not find its code unloaded.
void pinModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pinModule), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

void setBusy(Graph& graph, bool busy) {
    if (graph.busy.exchange(busy) != busy) binding.busyGraphs += busy ? 1 : -1;
}

void destroy(Graph& graph) {
    if (graph.playbin && graph.sourceSetup)
        g_signal_handler_disconnect(graph.playbin, graph.sourceSetup);
    graph.sourceSetup = 0;
    if (graph.samples) gst_buffer_unref(graph.samples);
    if (graph.samplesCaps) gst_caps_unref(graph.samplesCaps);
    graph.samples = nullptr;
    graph.samplesCaps = nullptr;
    dropPlaybin(graph.playbin);
    graph.playbin = nullptr;
    graph.rendered = false;
    setBusy(graph, false);
}

Graph::~Graph() {
    // Only reached with a playbin when a teardown could not be queued at all.
    if (playbin) destroy(*this);
}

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
            if (graph.playbin) g_object_set(graph.playbin, "volume", task.volume, nullptr);
            break;
        case Op::Render:
            render(graph, task.path);
            break;
        case Op::Play:
            // The next sound's playbin is made ahead once this one has had its start.
            if (graph.playbin) spareWanted_ = true;
            play(graph);
            break;
        case Op::Stop:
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
            silence(graph);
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
        if (!done_.wait_for(lock, shutdownWait, [this] { return finished_; })) {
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
    return playbin ? playbin : makePlaybin(sinkDescription, false);
}

void Worker::makeSpare() {
    const std::string sink = chosenSinkDescription();
    dropPlaybin(spare_);
    spare_ = makePlaybin(sink, true);
    spareSink_ = sink;
    if (spare_ && !warm(spare_)) {
        // A start that failed may leave its parts unusable: a plain one then.
        dropPlaybin(spare_);
        spare_ = makePlaybin(sink, true);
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
        paused = gst_element_get_state(playbin, nullptr, nullptr, warmLimit);
    if (paused == GST_STATE_CHANGE_FAILURE || paused == GST_STATE_CHANGE_ASYNC) return false;
    gst_element_set_state(playbin, GST_STATE_READY);
    // What the warming said on the bus is no news for the sound to come.
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_flushing(bus, TRUE);
    gst_bus_set_flushing(bus, FALSE);
    gst_object_unref(bus);
    return true;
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
        if (memory_.find(path, identity, &graph.samples, &graph.samplesCaps)) {
            debug::log(debug::Topic::Media, "\"%s\" plays from memory", path.c_str());
            ++binding.fromMemory;
            g_object_set(graph.playbin, "uri", "appsrc://", nullptr);
            graph.rendered = true;
            return;
        }
        toKeep_ = path;
    }
    renderFromFile(graph, path);
    if (graph.rendered) lastPlayed_ = path;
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
        wake_.wait(lock, [this] {
            return quitting_ || !queue_.empty() || spareWanted_ || !teardown_.empty() ||
                   !toKeep_.empty();
        });
        if (!queue_.empty()) return true;
        if (quitting_) return false;
        if (!teardown_.empty()) {
            lock.unlock();
            tearDown();
            lock.lock();
            continue;
        }
        if (wake_.wait_for(lock, spareDelay, [this] { return quitting_ || !queue_.empty(); }))
            continue;
        // The next playbin first (the next sound may come at any time), then the samples of
        // the last one, which only a sound of the same file needs.
        const bool spare = std::exchange(spareWanted_, false);
        addPending(1);
        lock.unlock();
        guarded(
            [&] {
                if (spare)
                    makeSpare();
                else
                    keepInMemory();
                return 0;
            },
            0);
        lock.lock();
        addPending(-1);
    }
}

bool Worker::startedWithin(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    startKnown_.wait_for(lock, timeout, [this] { return start_ != Start::Running; });
    return start_ != Start::Failed;
}

void Worker::loop() {
    pthread_setname_np(pthread_self(), "wrenfall-media");
    started_ = guarded([] { return startGStreamer() ? 1 : 0; }, 0) == 1;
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
