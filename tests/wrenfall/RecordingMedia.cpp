// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/wrenfall/RecordingMedia.h"

#include <stdexcept>

namespace {
// Implements a media binding that plays nothing: operations log a line of text, and those that can
// be made to fail then ask injected() for their result. Handles are pointers to Object entries,
// which stay in objects_ as long as the media does, so a handle's name can still be logged after
// its release. The handles of one graph share a counter on the heap, and release() uses it to
// notice a handle given back twice. The factory function at the end ties new media to the log set
// last.
std::string narrowPath(const WCHAR* path) {
    std::string out;
    for (; *path; ++path) {
        auto c = static_cast<char16_t>(*path);
        // One "?" per wide unit keeps the log plain ASCII; "é" becomes "?".
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}
// Media already made hold their own reference, so changing this affects only media made later.
std::shared_ptr<MediaLog> factoryLog;
}  // namespace

RecordingMedia::~RecordingMedia() = default;

// Gives the outcome a test has ordered for this operation. A throw takes precedence and repeats
// until throwsIn is changed, while failures are used up from the front: {E_FAIL} fails one call
// and the next succeeds.
HRESULT RecordingMedia::injected(const std::string& operation) {
    if (operation == log_->throwsIn) throw std::runtime_error(operation + " threw");
    auto it = log_->failures.find(operation);
    if (it == log_->failures.end() || it->second.empty()) return S_OK;
    HRESULT result = it->second.front();
    it->second.erase(it->second.begin());
    return result;
}

std::string RecordingMedia::nameOf(MediaHandle handle) const {
    if (!handle) return "null";
    return reinterpret_cast<const Object*>(handle)->name;
}

HRESULT RecordingMedia::initialise() {
    log_->calls.push_back("initialise");
    return injected("initialise");
}

HRESULT RecordingMedia::createGraph(MediaHandle* graph) {
    log_->calls.push_back("createGraph");
    *graph = nullptr;
    HRESULT result = injected("createGraph");
    if (FAILED(result)) return result;
    // Only successful creations are numbered, so the graph after a failed attempt on graph2 is
    // still called graph2.
    int number = ++log_->graphsCreated;
    auto* references = new int(1);  // freed with the graph's last handle
    // Each Object is allocated on its own so that its address, which is the handle, survives
    // growth of the vector.
    objects_.push_back(
        std::make_unique<Object>(Object{"graph" + std::to_string(number), references}));
    ++log_->liveReferences;
    *graph = reinterpret_cast<MediaHandle>(objects_.back().get());
    return result;
}

// Makes a control or audio handle that counts as one more reference to the graph: "graph12" with
// "control" gives "control12". The graph must not have been released yet, since its counter is
// raised here.
MediaHandle RecordingMedia::facet(MediaHandle graph, const char* kind) {
    auto* g = reinterpret_cast<Object*>(graph);
    // Skips the five letters of "graph".
    std::string number = g->name.substr(5);
    objects_.push_back(std::make_unique<Object>(Object{kind + number, g->graphReferences}));
    ++*g->graphReferences;
    ++log_->liveReferences;
    return reinterpret_cast<MediaHandle>(objects_.back().get());
}

HRESULT RecordingMedia::queryControl(MediaHandle graph, MediaHandle* control) {
    log_->calls.push_back("queryControl " + nameOf(graph));
    *control = nullptr;
    HRESULT result = injected("queryControl");
    // On failure the handle stays null and no reference is counted.
    if (SUCCEEDED(result)) *control = facet(graph, "control");
    return result;
}

HRESULT RecordingMedia::queryAudio(MediaHandle graph, MediaHandle* audio) {
    log_->calls.push_back("queryAudio " + nameOf(graph));
    *audio = nullptr;
    HRESULT result = injected("queryAudio");
    if (SUCCEEDED(result)) *audio = facet(graph, "audio");
    return result;
}

HRESULT RecordingMedia::setVolume(MediaHandle audio, LONG volume) {
    log_->calls.push_back("setVolume " + nameOf(audio) + " " + std::to_string(volume));
    return S_OK;
}

HRESULT RecordingMedia::renderFile(MediaHandle graph, const WCHAR* path) {
    log_->calls.push_back("render " + nameOf(graph) + " " + narrowPath(path));
    return injected("renderFile");
}

// Like stop and setVolume, this does not consult injected(), so a failure or throw ordered for it
// has no effect.
HRESULT RecordingMedia::run(MediaHandle control) {
    log_->calls.push_back("run " + nameOf(control));
    return S_OK;
}

HRESULT RecordingMedia::stop(MediaHandle control) {
    log_->calls.push_back("stop " + nameOf(control));
    return S_OK;
}

ULONG RecordingMedia::release(MediaHandle handle) {
    log_->calls.push_back("release " + nameOf(handle));
    // An ordered throw leaves here, after the line is logged but before any count drops.
    injected("release");
    auto* object = reinterpret_cast<Object*>(handle);
    // A null handle or one already released is only flagged; liveReferences stays as it was.
    if (!object || !object->graphReferences || *object->graphReferences <= 0) {
        log_->overReleased = true;
        return 0;
    }
    --log_->liveReferences;
    // With control, audio and graph held, three releases return 2, 1 and 0, and the last one frees
    // the counter.
    ULONG left = static_cast<ULONG>(--*object->graphReferences);
    if (left == 0) delete object->graphReferences;
    // A released handle must not be used again; forget the count it shared.
    object->graphReferences = nullptr;
    return left;
}

void setRecordingLog(std::shared_ptr<MediaLog> log) {
    factoryLog = std::move(log);
}

std::unique_ptr<Media> makeRecordingMedia() {
    return std::make_unique<RecordingMedia>(factoryLog);
}
