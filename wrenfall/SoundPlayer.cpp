// SPDX-License-Identifier: GPL-2.0-or-later
// The player's states and what moves it between them:
//
//   state             event     function      effect                                  next
//   (none)            load      buildGraph    initialise, create, query, full volume  Fresh
//   Fresh             sound     playFile      render and run on the graph as built    Running
//   Stopped, Running  sound     playFile      stop, release, build, render, run       Running
//   any               unload    releaseGraph  release control, audio, graph           unchanged
//
// Inside playFile the state is Stopped between the rebuild and the run. It stays Stopped when
// the rebuild failed or the path could not be converted: the sound is dropped, and the next
// one tries to build again.
//
// Invariants (checked in debug builds after every transition):
//   Running: graph is not null.
//   control and audio are only set while graph is.
#include "wrenfall/SoundPlayer.h"

#include <cassert>

namespace {
// The wide buffer a path is converted into, terminator included.
constexpr int kPathBufferLength = MAX_PATH;
constexpr LONG kFullVolume = 0;
}  // namespace

SoundPlayer::~SoundPlayer() {
    releaseGraph();
}

bool SoundPlayer::buildGraph() {
    if (!media) media = makeMedia();
    if (!media) return false;
    if (FAILED(media->initialise())) return false;

    MediaHandle created = nullptr;
    if (FAILED(media->createGraph(&created)) || !created) return false;
    graph = created;

    // The queries' results are not looked at: a facet that is missing is simply skipped.
    if (FAILED(media->queryControl(graph, &control))) control = nullptr;
    if (FAILED(media->queryAudio(graph, &audio))) audio = nullptr;
    if (audio) media->setVolume(audio, kFullVolume);
    checkInvariants();
    return true;
}

void SoundPlayer::releaseGraph() {
    // The graph is not stopped here; releasing its last handle ends whatever it plays.
    if (media) {
        if (control) media->release(control);
        if (audio) media->release(audio);
        if (graph) media->release(graph);
    }
    control = nullptr;
    audio = nullptr;
    graph = nullptr;
}

void SoundPlayer::playFile(const char* path) {
    // No path at all is no sound: the one playing is left alone.
    if (!path) return;

    switch (state) {
        case PlayerState::Fresh:
            break;
        case PlayerState::Stopped:
        case PlayerState::Running:
            if (control) media->stop(control);
            releaseGraph();
            buildGraph();
            break;
    }
    state = PlayerState::Stopped;
    checkInvariants();
    if (!graph) return;

    // A path that does not fit (or is not text at all) is dropped rather than played from a
    // cut-off buffer, which could name some other file.
    WCHAR buffer[kPathBufferLength];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, buffer, kPathBufferLength) == 0) return;

    media->renderFile(graph, buffer);
    if (control) media->run(control);
    state = PlayerState::Running;
    checkInvariants();
}

void SoundPlayer::checkInvariants() const {
    switch (state) {
        case PlayerState::Running:
            assert(graph != nullptr);
            break;
        case PlayerState::Stopped:
        case PlayerState::Fresh:
            break;
    }
    assert(graph != nullptr || (control == nullptr && audio == nullptr));
}
