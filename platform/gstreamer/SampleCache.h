// SPDX-License-Identifier: GPL-2.0-or-later
// Decoded samples of the short sounds played lately, so that a sound heard again is played from
// memory: an IM host plays the same few sounds again and again, and decoding is most of the
// time before the first sample is heard. The worker's alone (no locks).
//
// An entry is keyed by the file's identity and change time, checked again at every play, so a
// file changed or replaced since plays its new content (and is decoded anew). Bounded: sounds
// up to maxSeconds each, maxBytes over all, the least recently played dropped first.
#pragma once

#include <gst/gst.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>

namespace gstmedia {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t changedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The one format that samples are kept in and decoded to for the output kept open: 16-bit,
// interleaved, stereo at 44.1 kHz (what most sounds are already). One format lets the sound
// server's stream stay open from one sound to the next whatever their files hold.
constexpr int kSampleRate = 44100;
constexpr int kSampleChannels = 2;

// A pipeline that decodes the file into those samples at its appsink (*sink, a new
// reference), not started; null when it cannot be made.
GstElement* makeDecoder(const std::string& path, GstElement** sink);

// The identity of a regular file; false for anything else or a file that is not there.
bool identify(const std::string& path, FileIdentity& identity);

class SampleCache {
public:
    static constexpr GstClockTime kMaxSeconds = 10;
    static constexpr std::size_t kMaxBytes = 16u << 20;

    SampleCache() = default;
    ~SampleCache();
    SampleCache(const SampleCache&) = delete;
    SampleCache& operator=(const SampleCache&) = delete;

    // The samples of the file as it is now, with their caps (new references), or false.
    bool find(const std::string& path, const FileIdentity& identity, GstBuffer** samples,
              GstCaps** caps);
    bool holds(const std::string& path, const FileIdentity& identity) const;
    // Decodes the whole file into memory. Gives up (false, nothing kept) on a decoding error,
    // a sound over the limits, or as soon as `interrupted` says so (a sound is waiting).
    bool decode(const std::string& path, const FileIdentity& identity,
                const std::function<bool()>& interrupted);
    std::size_t bytes() const { return bytes_; }
    std::size_t entries() const { return entries_.size(); }
    void clear();

private:
    struct Entry {
        std::string path;
        FileIdentity identity;
        GstBuffer* samples = nullptr;
        GstCaps* caps = nullptr;
        std::size_t bytes = 0;
    };
    void drop(std::list<Entry>::iterator entry);
    void makeRoom(std::size_t wanted);

    std::list<Entry> entries_;  // most recently played first
    // Files found too long or not decodable, as they were then: not tried again until changed.
    std::list<std::pair<std::string, FileIdentity>> refused_;
    std::size_t bytes_ = 0;
};

}  // namespace gstmedia
