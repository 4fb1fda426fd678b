// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/gstreamer/SampleCache.h"

#include "host/Debug.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

namespace gstmedia {

namespace {

// Plain 16-bit samples in the one kept format: any output takes them, and they are half the
// size of floats.
std::string decodeDescription() {
    // The format after the two converters is fixed here, so what reaches the appsink is in the
    // kept format whatever the file holds. sync=false hands samples over as fast as they decode
    // instead of at playing speed. makeDecoder looks up the elements by the names "source" and
    // "samples".
    return "uridecodebin name=source ! audioconvert ! audioresample ! "
           "audio/x-raw,format=S16LE,layout=interleaved,rate=" +
           std::to_string(kSampleRate) + ",channels=" + std::to_string(kSampleChannels) +
           " ! appsink name=samples sync=false";
}
// How long one pull waits before the decode looks whether a sound is waiting.
constexpr GstClockTime kPullWait = 5 * GST_MSECOND;
// A decode that takes longer than this is given up on (a file that decodes slowly gains
// little from memory, and the worker has sounds to play).
constexpr auto kDecodeLimit = std::chrono::seconds(3);
// Bounds the refused list. A file pushed off its end is merely tried again.
constexpr std::size_t kMaxRefused = 64;

// Does not wait. Popping an error also removes it from the bus, so each one is reported once;
// decode leaves its loop at the first.
bool failed(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (!error) return false;
    gst_message_unref(error);
    return true;
}

}  // namespace

// On success the caller owns two references, the pipeline and *sink, and releases both. On failure
// it owns nothing.
GstElement* makeDecoder(const std::string& path, GstElement** sink) {
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    if (!uri) return nullptr;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(decodeDescription().c_str(), &error);
    // gst_parse_launch can set an error and still return a pipeline, so the error is freed either
    // way and the pointer alone decides.
    g_clear_error(&error);
    if (!pipeline) {
        g_free(uri);
        return nullptr;
    }
    // A parsed pipeline comes with a floating reference; sinking it makes the later unref release
    // it properly.
    gst_object_ref_sink(pipeline);
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    // The file's address is a property, never part of the description.
    if (source) {
        g_object_set(source, "uri", uri, nullptr);
        gst_object_unref(source);
    }
    g_free(uri);
    *sink = gst_bin_get_by_name(GST_BIN(pipeline), "samples");
    if (!*sink) {
        gst_object_unref(pipeline);
        return nullptr;
    }
    return pipeline;
}

// `identity` is written only on success. stat follows symbolic links, so a link has the identity
// of the file it points to.
bool identify(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
    identity.changedNs = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

SampleCache::~SampleCache() {
    clear();
}

void SampleCache::clear() {
    while (!entries_.empty()) drop(entries_.begin());
    refused_.clear();
}

// Gives up the cache's own references; buffers handed out by find hold theirs and live on. The
// iterator is invalid afterwards.
void SampleCache::drop(std::list<Entry>::iterator entry) {
    gst_buffer_unref(entry->samples);
    gst_caps_unref(entry->caps);
    bytes_ -= entry->bytes;
    entries_.erase(entry);
}

// Drops from the back until `wanted` more bytes fit: with 15 MiB kept and 3 MiB wanted, entries go
// until at most 13 MiB remain.
void SampleCache::makeRoom(std::size_t wanted) {
    while (!entries_.empty() && bytes_ + wanted > kMaxBytes) drop(std::prev(entries_.end()));
}

// Also true for a refused file, for which find has no samples.
bool SampleCache::holds(const std::string& path, const FileIdentity& identity) const {
    for (const auto& [refusedPath, refusedIdentity] : refused_) {
        if (refusedPath == path && refusedIdentity == identity) return true;
    }
    for (const Entry& entry : entries_) {
        // A path has at most one entry, so the first match decides.
        if (entry.path == path) return entry.identity == identity;
    }
    return false;
}

bool SampleCache::find(const std::string& path, const FileIdentity& identity, GstBuffer** samples,
                       GstCaps** caps) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->path != path) continue;
        if (!(it->identity == identity)) {
            // Changed since: what is kept is no longer this file's sound.
            drop(it);
            return false;
        }
        // splice relinks the node without copying it, so `it` stays valid for the lines below.
        entries_.splice(entries_.begin(), entries_, it);
        *samples = gst_buffer_ref(it->samples);
        *caps = gst_caps_ref(it->caps);
        return true;
    }
    return false;
}

bool SampleCache::decode(const std::string& path, const FileIdentity& identity,
                         const std::function<bool()>& interrupted) {
    GstElement* sink = nullptr;
    GstElement* pipeline = makeDecoder(path, &sink);
    if (!pipeline) return false;
    GstBuffer* all = gst_buffer_new();
    GstCaps* caps = nullptr;
    std::size_t limit = kMaxBytes;
    bool whole = false, cut = false;
    const auto start = std::chrono::steady_clock::now();
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        for (;;) {
            // An interruption is kept apart from the other failures: only `cut` keeps the file off
            // the refused list.
            if (interrupted()) {
                cut = true;
                break;
            }
            if (failed(pipeline) || std::chrono::steady_clock::now() - start > kDecodeLimit) break;
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kPullWait);
            if (!sample) {
                // A null sample means either the end of the stream or just a wait that ran out;
                // only the first ends the loop.
                if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
                    whole = caps && gst_buffer_get_size(all) > 0;
                    break;
                }
                continue;
            }
            if (!caps) {
                GstAudioInfo info;
                if (!gst_audio_info_from_caps(&info, gst_sample_get_caps(sample))) {
                    gst_sample_unref(sample);
                    break;
                }
                caps = gst_caps_copy(gst_sample_get_caps(sample));
                // The limit in bytes follows from the first sample's format: 4 bytes a frame *
                // 44100 * 10 s = 1764000, well under kMaxBytes.
                limit = std::min<std::size_t>(limit,
                                              static_cast<std::size_t>(GST_AUDIO_INFO_BPF(&info)) *
                                                  GST_AUDIO_INFO_RATE(&info) * kMaxSeconds);
            }
            // gst_buffer_append takes over both buffers, so the sample's buffer, which the sample
            // still owns, gets a reference of its own first.
            all = gst_buffer_append(all, gst_buffer_ref(gst_sample_get_buffer(sample)));
            gst_sample_unref(sample);
            if (gst_buffer_get_size(all) > limit) break;  // too long to keep
        }
    }
    // Elements must be back in the NULL state before their last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (!whole) {
        gst_buffer_unref(all);
        if (caps) gst_caps_unref(caps);
        debug::log(debug::Topic::Media, "\"%s\" not kept in memory", path.c_str());
        // Cut short by a sound: tried again after a later play. Otherwise not, while unchanged.
        if (!cut) {
            refused_.emplace_front(path, identity);
            if (refused_.size() > kMaxRefused) refused_.pop_back();
        }
        return false;
    }
    // One buffer from the start of the sound; the output gives it its own time.
    GST_BUFFER_PTS(all) = 0;
    GST_BUFFER_DTS(all) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(all) = GST_CLOCK_TIME_NONE;
    // The path's older entry goes before makeRoom, so that its bytes do not push out other sounds
    // and the path stays unique.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->path == path) {
            drop(it);
            break;
        }
    }
    const std::size_t size = gst_buffer_get_size(all);
    // A whole sound is never over kMaxBytes, so it fits once enough entries are dropped.
    makeRoom(size);
    // The entry takes over the references to `all` and `caps`; drop releases them.
    entries_.push_front({path, identity, all, caps, size});
    bytes_ += size;
    debug::log(debug::Topic::Media, "\"%s\" kept in memory (%zu bytes, %zu in all)", path.c_str(),
               size, bytes_);
    return true;
}

}  // namespace gstmedia
