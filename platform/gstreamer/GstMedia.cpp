// GStreamer binding of the media operations. All state of the binding is in Worker (one per
// Media object: its queue and thread) and Graph (one per created graph: its playbin). The
// caller's thread touches only the queue and the graphs' reference counts; every GStreamer
// call after initialisation runs on the worker.
#include "platform/gstreamer/GstMedia.h"

#include "host/Guard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct MediaObject {};

namespace gstmedia {
namespace {

// playbin's GST_PLAY_FLAG_AUDIO alone: no video, no subtitles, and no soft volume, which
// leaks an element per sound with sinks that have no volume of their own.
constexpr guint playFlagAudio = 0x2;
// How long the last teardown may take when the binding goes away before the worker is left
// to finish on its own.
constexpr auto shutdownWait = std::chrono::milliseconds(2000);

bool debugEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("WRENFALL_DEBUG");
        return value && *value && std::string(value) != "0";
    }();
    return enabled;
}

void debug(const char* format, ...) {
    if (!debugEnabled()) return;
    std::va_list args;
    va_start(args, format);
    std::fputs("wrenfall: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// ---- Process-wide figures ----

std::atomic<int> busyGraphs{0};

std::mutex idleMutex;
std::condition_variable idleChanged;
int pendingTasks = 0;  // queued or running, over every worker

void addPending(int delta) {
    std::lock_guard lock(idleMutex);
    pendingTasks += delta;
    if (pendingTasks == 0) idleChanged.notify_all();
}

std::mutex optionsMutex;
std::string audioSinkOption;

std::mutex observerMutex;
PlaybinObserver playbinObserver = nullptr;
void* playbinObserverData = nullptr;

// ---- Text ----

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. Backslashes become slashes: paths
// reach the plug-ins in Windows form.
std::string pathToUtf8(const WCHAR* path) {
    std::string out;
    auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (const WCHAR* p = path; *p; ++p) {
        char32_t c = static_cast<char16_t>(*p);
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(p[1]) - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        } else if (c == u'\\') {
            c = u'/';
        }
        put(c);
    }
    return out;
}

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

    ~Graph();
};

void setBusy(Graph& graph, bool busy) {
    if (graph.busy.exchange(busy) != busy) busyGraphs += busy ? 1 : -1;
}

// Runs on a streaming thread: only flags the end, never changes a state from here. Every
// message is dropped (nothing reads this bus), so each one is unreffed.
void noteBusMessage(Graph* graph, GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            setBusy(*graph, false);
            break;
        case GST_MESSAGE_ERROR: {
            if (debugEnabled()) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                debug("playback error: %s", error ? error->message : "?");
                g_clear_error(&error);
            }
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

// ---- Work on the worker thread ----

enum class Op { Create, SetVolume, Render, Play, Stop, Destroy };

struct Task {
    Op op;
    std::shared_ptr<Graph> graph;
    std::string path;     // Render
    double volume = 1.0;  // SetVolume
};

void createPlaybin(Graph& graph) {
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) {
        debug("no playbin");
        return;
    }
    gst_object_ref_sink(playbin);
    g_object_set(playbin, "flags", playFlagAudio, "volume", 1.0, nullptr);
    g_object_set(playbin, "video-sink", gst_element_factory_make("fakesink", nullptr), "text-sink",
                 gst_element_factory_make("fakesink", nullptr), nullptr);
    if (!graph.sinkDescription.empty()) {
        GError* error = nullptr;
        GstElement* sink =
            gst_parse_bin_from_description(graph.sinkDescription.c_str(), TRUE, &error);
        if (sink && !error) {
            g_object_set(playbin, "audio-sink", sink, nullptr);
        } else {
            debug("audio sink \"%s\" unusable (%s); using the default output",
                  graph.sinkDescription.c_str(), error ? error->message : "?");
            if (sink) {
                gst_object_ref_sink(sink);
                gst_object_unref(sink);
            }
        }
        g_clear_error(&error);
    }
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, onBusMessage, &graph, nullptr);
    gst_object_unref(bus);
    graph.playbin = playbin;

    std::lock_guard lock(observerMutex);
    if (playbinObserver) playbinObserver(playbin, playbinObserverData);
}

void render(Graph& graph, const std::string& path) {
    if (!graph.playbin) return;
    // Only regular files: a FIFO or a device would block the state change for good.
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        debug("not a playable file: \"%s\"", path.c_str());
        return;
    }
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(path.c_str(), &error);
    if (!uri) {
        debug("no address for \"%s\": %s", path.c_str(), error ? error->message : "?");
        g_clear_error(&error);
        return;
    }
    g_object_set(graph.playbin, "uri", uri, nullptr);
    g_free(uri);
    graph.rendered = true;
}

void play(Graph& graph) {
    if (!graph.playbin || !graph.rendered) {
        setBusy(graph, false);
        return;
    }
    if (gst_element_set_state(graph.playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        debug("cannot play");
        setBusy(graph, false);
    }
}

void stopPlaybin(Graph& graph) {
    if (graph.playbin) gst_element_set_state(graph.playbin, GST_STATE_NULL);
    setBusy(graph, false);
}

// NULL first: an unreffed playbin that still plays keeps its threads and plays on.
void destroy(Graph& graph) {
    if (graph.playbin) {
        gst_element_set_state(graph.playbin, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(graph.playbin);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(graph.playbin);
        graph.playbin = nullptr;
    }
    graph.rendered = false;
    setBusy(graph, false);
}

Graph::~Graph() {
    // Only reached with a playbin when a teardown could not be queued at all.
    if (playbin) destroy(*this);
}

void perform(Task& task) {
    Graph& graph = *task.graph;
    switch (task.op) {
        case Op::Create:
            createPlaybin(graph);
            break;
        case Op::SetVolume:
            if (graph.playbin) g_object_set(graph.playbin, "volume", task.volume, nullptr);
            break;
        case Op::Render:
            render(graph, task.path);
            break;
        case Op::Play:
            play(graph);
            break;
        case Op::Stop:
            stopPlaybin(graph);
            break;
        case Op::Destroy:
            destroy(graph);
            break;
    }
}

// Keeps this module mapped: a worker left running must not find its code unloaded.
void pinModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pinModule), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// One thread and its queue. The thread holds the worker alive, so a worker given up on at
// shutdown can still finish its teardown safely.
class Worker : public std::enable_shared_from_this<Worker> {
public:
    bool start() {
        try {
            thread_ = std::thread([self = shared_from_this()] { self->loop(); });
        } catch (...) {
            return false;
        }
        return true;
    }

    // Asks the thread to finish its teardowns and end, and waits a bounded time for it.
    void shutdown() {
        {
            std::unique_lock lock(mutex_);
            quitting_ = true;
            dropAllBut(Op::Destroy, nullptr);
            wake_.notify_all();
            if (!done_.wait_for(lock, shutdownWait, [this] { return finished_; })) {
                lock.unlock();
                debug("the media worker is stuck; leaving it to finish");
                pinModule();
                thread_.detach();
                return;
            }
        }
        if (thread_.joinable()) thread_.join();
    }

    // False once the thread is gone: the caller then does the work itself.
    bool enqueue(Task task) {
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

private:
    // Drops queued work of other graphs than keep, except the operation kept. Called locked.
    void dropAllBut(Op kept, const Graph* keep) {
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

    void loop() {
        pthread_setname_np(pthread_self(), "wrenfall-media");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
            if (queue_.empty()) break;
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
        finished_ = true;
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Task> queue_;
    bool quitting_ = false;
    bool finished_ = false;
    std::thread thread_;
};

void submit(Graph& graph, Task task) {
    if (graph.worker && graph.worker->enqueue(task)) return;
    perform(task);
}

Facet* facetOf(MediaHandle handle) {
    return static_cast<Facet*>(handle);
}

class GstMedia final : public Media {
public:
    ~GstMedia() override {
        if (worker_) worker_->shutdown();
    }

    HRESULT initialise() override {
        static std::mutex initMutex;
        std::lock_guard lock(initMutex);
        // GStreamer is initialised once per process and never taken down: after a deinit it
        // cannot be used again by anyone in the process.
        bool already = gst_is_initialized();
        if (!already) {
            GError* error = nullptr;
            if (!gst_init_check(nullptr, nullptr, &error)) {
                debug("GStreamer does not start: %s", error ? error->message : "?");
                g_clear_error(&error);
                return E_FAIL;
            }
        }
        if (!ready_) {
            GstElementFactory* factory = gst_element_factory_find("playbin");
            if (!factory) {
                debug("playbin is not installed");
                return E_FAIL;
            }
            gst_object_unref(factory);
            auto worker = std::make_shared<Worker>();
            if (!worker->start()) return E_FAIL;
            worker_ = std::move(worker);
            ready_ = true;
            return already ? S_FALSE : S_OK;
        }
        return S_FALSE;
    }

    HRESULT createGraph(MediaHandle* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!ready_) return E_UNEXPECTED;
        try {
            auto graph = std::make_shared<Graph>();
            graph->worker = worker_;
            graph->self = graph;
            {
                std::lock_guard lock(optionsMutex);
                graph->sinkDescription = audioSinkOption;
            }
            if (graph->sinkDescription.empty()) {
                if (const char* env = std::getenv("WRENFALL_AUDIO_SINK"))
                    graph->sinkDescription = env;
            }
            submit(*graph, {Op::Create, graph});
            *out = &graph->builder;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT queryControl(MediaHandle graph, MediaHandle* out) override {
        return query(graph, FacetKind::Control, out);
    }

    HRESULT queryAudio(MediaHandle graph, MediaHandle* out) override {
        return query(graph, FacetKind::Audio, out);
    }

    HRESULT setVolume(MediaHandle audio, LONG volume) override {
        Facet* facet = facetOf(audio);
        if (!facet || facet->kind != FacetKind::Audio) return E_POINTER;
        if (volume > 0 || volume < -10000) return E_INVALIDARG;
        return post(*facet->graph, {Op::SetVolume, nullptr, {}, std::pow(10.0, volume / 2000.0)});
    }

    HRESULT renderFile(MediaHandle graph, const WCHAR* path) override {
        Facet* facet = facetOf(graph);
        if (!facet || facet->kind != FacetKind::Builder || !path) return E_POINTER;
        try {
            return post(*facet->graph, {Op::Render, nullptr, pathToUtf8(path)});
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT run(MediaHandle control) override {
        Facet* facet = facetOf(control);
        if (!facet || facet->kind != FacetKind::Control) return E_POINTER;
        setBusy(*facet->graph, true);
        HRESULT result = post(*facet->graph, {Op::Play});
        if (FAILED(result)) setBusy(*facet->graph, false);
        return result;
    }

    HRESULT stop(MediaHandle control) override {
        Facet* facet = facetOf(control);
        if (!facet || facet->kind != FacetKind::Control) return E_POINTER;
        return post(*facet->graph, {Op::Stop});
    }

    ULONG release(MediaHandle handle) override {
        Facet* facet = facetOf(handle);
        if (!facet) return 0;
        Graph& graph = *facet->graph;
        ULONG left = --graph.references;
        if (left == 0) {
            std::shared_ptr<Graph> last = std::move(graph.self);
            try {
                submit(*last, {Op::Destroy, last});
            } catch (...) {
                destroy(*last);
            }
        }
        return left;
    }

private:
    HRESULT query(MediaHandle graph, FacetKind kind, MediaHandle* out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        Facet* facet = facetOf(graph);
        if (!facet) return E_POINTER;
        Graph& g = *facet->graph;
        ++g.references;
        *out = kind == FacetKind::Control ? &g.control : &g.audio;
        return S_OK;
    }

    HRESULT post(Graph& graph, Task task) {
        try {
            task.graph = graph.self;
            if (!task.graph) return E_UNEXPECTED;
            submit(graph, std::move(task));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    std::shared_ptr<Worker> worker_;
    bool ready_ = false;
};

}  // namespace

bool waitIdle(int timeoutMs) {
    std::unique_lock lock(idleMutex);
    return idleChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [] { return pendingTasks == 0; });
}

void setPlaybinObserver(PlaybinObserver observer, void* data) {
    std::lock_guard lock(observerMutex);
    playbinObserver = observer;
    playbinObserverData = data;
}

}  // namespace gstmedia

std::unique_ptr<Media> createPlatformMedia() {
    return std::make_unique<gstmedia::GstMedia>();
}

const char* const platformMediaOptions[] = {"audioSink", nullptr};

void setPlatformMediaOption(const char* name, const char* value) {
    if (!name || std::string(name) != "audioSink") return;
    std::lock_guard lock(gstmedia::optionsMutex);
    gstmedia::audioSinkOption = value ? value : "";
}

extern "C" int mediaBindingBusy(void) {
    return gstmedia::busyGraphs.load() > 0 ? 1 : 0;
}
