// SPDX-License-Identifier: GPL-2.0-or-later
// Plays one sound file at a time through a media graph. The graph built first serves the
// first sound as it is; every later sound gets a graph of its own, which also cuts off the
// sound before it. See SoundPlayer.cpp for the states.
#pragma once

#include "wrenfall/Media.h"

#include <memory>

enum class PlayerState {
    Stopped = 0,  // a file is being handed to the graph (or the last build failed)
    Running = 2,  // the graph has been told to run
    Fresh = 3,    // from the start until the first sound
};

class SoundPlayer {
public:
    SoundPlayer() = default;
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    bool buildGraph();
    void releaseGraph();
    // path: NUL-terminated text in the ANSI code page. Returns at once; nothing waits for
    // the sound to end.
    void playFile(const char* path);

    // The platform's media, made from the factory by the first build.
    std::unique_ptr<Media> media;
    MediaHandle graph = nullptr;
    MediaHandle control = nullptr;
    MediaHandle audio = nullptr;
    PlayerState state = PlayerState::Fresh;

private:
    void checkInvariants() const;
};
