// SPDX-License-Identifier: GPL-2.0-or-later
// A media binding that records every call as one line of text ("render graph1 a.ogg") and
// fails the operations a test asks it to. It counts references per graph, so a handle given
// back twice, or never, shows up.
#pragma once

#include "wrenfall/Media.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct MediaLog {
    std::vector<std::string> calls;
    // Results to give instead of success, per operation name ("initialise", "createGraph",
    // "queryControl", "queryAudio"), used up one per call, in order.
    std::map<std::string, std::vector<HRESULT>> failures;
    // An operation that throws instead ("createGraph", "renderFile", "release" ...): an
    // exception from the binding, which must not leave the plug-in.
    std::string throwsIn;
    // What canPlay answers: false for a binding that finds only after its start that it has
    // no player. Not recorded as a call: bindings that know at creation never say false.
    bool canPlay = true;
    int graphsCreated = 0;
    int liveReferences = 0;  // over all graphs
    bool overReleased = false;

    void clear() { calls.clear(); }
};

class RecordingMedia final : public Media {
public:
    explicit RecordingMedia(std::shared_ptr<MediaLog> log) : log_(std::move(log)) {}
    ~RecordingMedia() override;

    HRESULT initialise() override;
    HRESULT createGraph(MediaHandle* graph) override;
    HRESULT queryControl(MediaHandle graph, MediaHandle* control) override;
    HRESULT queryAudio(MediaHandle graph, MediaHandle* audio) override;
    HRESULT setVolume(MediaHandle audio, LONG volume) override;
    HRESULT renderFile(MediaHandle graph, const WCHAR* path) override;
    HRESULT run(MediaHandle control) override;
    HRESULT stop(MediaHandle control) override;
    ULONG release(MediaHandle handle) override;
    bool canPlay() override { return log_->canPlay; }

private:
    struct Object {
        std::string name;      // "graph1", "control1", "audio1"
        int* graphReferences;  // shared by a graph's handles; null once this one is released
    };
    HRESULT injected(const std::string& operation);
    std::string nameOf(MediaHandle handle) const;
    MediaHandle facet(MediaHandle graph, const char* kind);

    std::shared_ptr<MediaLog> log_;
    std::vector<std::unique_ptr<Object>> objects_;
};

// For code that makes its media from the factory: every media made records into this log.
void setRecordingLog(std::shared_ptr<MediaLog> log);
std::unique_ptr<Media> makeRecordingMedia();
