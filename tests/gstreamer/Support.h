// SPDX-License-Identifier: GPL-2.0-or-later
// What the playback tests share: a private folder, the sample sounds, waiting for the binding.
#pragma once

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

inline std::string sampleSound(const std::string& ext) {
    return std::string(SAMPLE_SOUNDS_DIR) + "/sample." + ext;
}

// A folder of the test's own, removed with it.
struct TempDir : testing_support::TempFolder {
    TempDir() : TempFolder("wrenfall-test") {}
    std::string operator/(const std::string& name) const { return (path() / name).string(); }
};

// How fast a sink takes what it gets: as fast as it comes, or in real time as a device does.
enum class Pace { AsFastAsItComes, RealTime };

// A sink that writes what it gets into a WAV file.
inline std::string wavSink(const std::string& file, Pace pace = Pace::AsFastAsItComes) {
    return "volume ! audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink name=out "
           "location=" +
           file + (pace == Pace::RealTime ? " sync=true" : "");
}

// Polls a condition with a generous limit: the waits here are for real playback.
template <typename Condition>
bool eventually(Condition condition, int limitMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Seconds of 44.1 kHz stereo 16-bit in a capture still being written (its header may be
// missing or unfinished until the end of stream).
inline double writtenSeconds(const std::string& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    if (error || size < 44) return 0;
    return double(size - 44) / (44100 * 4);
}
