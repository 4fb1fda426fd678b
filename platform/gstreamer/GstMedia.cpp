// SPDX-License-Identifier: GPL-2.0-or-later
// GStreamer binding of the media operations, the caller's side. The process-wide state of the
// binding is in one BindingState; the rest is in Worker (one per Media object: its queue, its
// thread and the playbin it keeps ready, GstWorker.cpp) and Graph (one per created graph: its
// playbin). The caller's thread touches only the queue and the graphs' reference counts;
// every GStreamer call runs on the worker.
#include "platform/gstreamer/GstMedia.h"

#include "platform/gstreamer/GstWorker.h"

#include <win32layer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace gstmedia {

BindingState binding;

std::string chosenSinkDescription() {
    std::string sink;
    {
        std::lock_guard lock(binding.valuesMutex);
        sink = binding.audioSinkOption;
    }
    if (sink.empty()) {
        if (const char* env = std::getenv("WRENFALL_AUDIO_SINK")) sink = env;
    }
    return sink;
}

namespace {

// ---- Text ----

// Paths reach the plug-ins in Windows form: backslashes become slashes (a byte that no
// multi-byte UTF-8 sequence holds). The layer's conversion makes an unpaired surrogate U+FFFD.
std::string pathToUtf8(const WCHAR* path) {
    std::string utf8 = win32::narrow(path);
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return utf8;
}

// Without a worker (it could not be queued to) only a teardown is left to do, and it is
// done here.
void submit(Graph& graph, Task task) {
    const Op op = task.op;
    if (graph.worker && graph.worker->enqueue(std::move(task))) return;
    if (op == Op::Destroy) destroy(graph);
}

// How long the first sound waits for GStreamer's start before it counts the start as good.
constexpr std::chrono::milliseconds kStartWait{5000};

Facet* facetOf(MediaHandle handle) {
    return static_cast<Facet*>(handle);
}

class GstMedia final : public Media {
public:
    ~GstMedia() override {
        if (worker_) worker_->shutdown();
    }

    // Starts the worker, which starts GStreamer at the first sound or shortly after: the
    // caller does not wait for either.
    HRESULT initialise() override {
        if (ready_) return S_FALSE;
        auto worker = std::make_shared<Worker>();
        if (!worker->start()) return E_FAIL;
        worker_ = std::move(worker);
        ready_ = true;
        return S_OK;
    }

    HRESULT createGraph(MediaHandle* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!ready_) return E_UNEXPECTED;
        try {
            auto graph = std::make_shared<Graph>();
            graph->worker = worker_;
            graph->self = graph;
            graph->sinkDescription = chosenSinkDescription();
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

    // GStreamer starts on the worker; the first sound waits for that start if it has not
    // ended yet (milliseconds normally, a few seconds while GStreamer rebuilds its registry).
    bool canPlay() override { return ready_ && worker_ && worker_->startedWithin(kStartWait); }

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
    std::unique_lock lock(binding.idleMutex);
    return binding.idleChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [] { return binding.pendingTasks == 0; });
}

int playbinsTakenAhead() {
    return binding.takenAhead.load();
}

int soundsFromMemory() {
    return binding.fromMemory.load();
}

void setPlaybinObserver(PlaybinObserver observer, void* data) {
    std::lock_guard lock(binding.valuesMutex);
    binding.playbinObserver = observer;
    binding.playbinObserverData = data;
}

int soundsDecodedIntoKeptOutput() {
    return binding.decodedIntoOutput.load();
}

int keptOutputsOpen() {
    return binding.keptOutputsOpen.load();
}

void setKeptOutputIdleTime(int milliseconds) {
    binding.keptOutputIdleMs = milliseconds;
}

void setOutputObserver(OutputObserver observer, void* data) {
    std::lock_guard lock(binding.valuesMutex);
    binding.outputObserver = observer;
    binding.outputObserverData = data;
}

}  // namespace gstmedia

std::unique_ptr<Media> createPlatformMedia() {
    return std::make_unique<gstmedia::GstMedia>();
}

const char* const kPlatformMediaOptions[] = {"audioSink", nullptr};

void setPlatformMediaOption(const char* name, const char* value) {
    if (!name || std::string(name) != "audioSink") return;
    std::lock_guard lock(gstmedia::binding.valuesMutex);
    gstmedia::binding.audioSinkOption = value ? value : "";
}

extern "C" int mediaBindingBusy(void) {
    return gstmedia::binding.busyGraphs.load() > 0 ? 1 : 0;
}

extern "C" int mediaBindingFailures(void) {
    return gstmedia::binding.failedSounds.load();
}

extern "C" int mediaBindingUnheard(char* reason, int size) {
    if (reason && size > 0) {
        std::lock_guard lock(gstmedia::binding.valuesMutex);
        const std::string& text = gstmedia::binding.unheardReason;
        const std::size_t n =
            std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
        text.copy(reason, n);
        reason[n] = '\0';
    }
    return gstmedia::binding.unheardSounds.load();
}