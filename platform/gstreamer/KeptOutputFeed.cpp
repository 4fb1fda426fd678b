// SPDX-License-Identifier: GPL-2.0-or-later
// The output kept open, its half that plays a file decoded as it goes: a decoder
// (uridecodebin ! appsink) whose streaming thread feeds the output, for as long as its sound is
// the output's.
#include "platform/gstreamer/GstWorker.h"
#include "platform/gstreamer/KeptOutput.h"

#include "host/Debug.h"
#include "host/Guard.h"
#include "platform/gstreamer/SampleCache.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>

namespace gstmedia {
namespace {

// How far a file decoded into the output may run ahead of it (about 6 s of CD-quality sound),
// and how long the decoder waits when it is that far ahead.
constexpr guint64 kFeedAhead = 1u << 20;
constexpr gulong kFeedWaitUs = 5000;

}  // namespace

// With the output closed, the sound server's stream is opened while the decoder finds the
// file's type and prerolls its first samples: the two wait on different things (the server's
// answers, the file), so one does not wait for the other.
bool KeptOutput::playFile(const std::shared_ptr<Graph>& graph) {
    dropUnusedStream();
    const bool opening = !isOpen();
    if (opening && !opensServerFor(graph->sinkDescription)) return false;
    GstElement* sink = nullptr;
    GstElement* decoder = makeDecoder(graph->path, &sink);
    if (!decoder) return false;
    auto feed = std::make_unique<Feed>();
    feed->output = this;
    feed->decoder = decoder;
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = onDecodedEnd;
    callbacks.new_sample = onDecoded;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, feed.get(), nullptr);
    gst_object_unref(sink);
    GstBus* bus = gst_element_get_bus(decoder);
    gst_bus_set_sync_handler(bus, onDecoderMessage, feed.get(), nullptr);
    gst_object_unref(bus);
    if (opening) gst_element_set_state(decoder, GST_STATE_PAUSED);
    const bool begun =
        (!opening || openServerStream(graph->sinkDescription)) &&
        begin(graph, opening ? PulseStream::FirstStart::Soon : PulseStream::FirstStart::Whole);
    if (!begun) {
        retired_.push_back(std::move(feed));
        dropRetired();
        return false;
    }
    {
        std::lock_guard lock(endMutex_);
        feed->id = ++feedId_;
        feed->sound = soundId_;
    }
    feed->volume = graph->volume;
    feed_ = std::move(feed);
    // An error while it prerolled came before it was the output's feed.
    if (feed_->erred ||
        gst_element_set_state(decoder, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        decodingFailed(*feed_);
    return start();
}

// No decoder feeds the output any longer; it is dropped once the next sound has started.
void KeptOutput::stopFeed() {
    {
        std::lock_guard lock(endMutex_);
        ++feedId_;
    }
    if (feed_) retired_.push_back(std::move(feed_));
}

// Taking a decoder down takes a moment: never between a sound and its start.
void KeptOutput::dropRetired() {
    for (std::unique_ptr<Feed>& feed : retired_) {
        gst_element_set_state(feed->decoder, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(feed->decoder);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(feed->decoder);
    }
    retired_.clear();
}

// On the decoder's streaming thread: its samples go on to the output, unless another sound
// came meanwhile. The decoder runs ahead of the output by at most `feedAhead` bytes (a long
// file is not decoded whole into memory); it waits outside the lock, so a new sound never
// waits for it.
GstFlowReturn KeptOutput::onDecoded(GstAppSink* sink, gpointer data) {
    auto* feed = static_cast<Feed*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    KeptOutput& output = *feed->output;
    if (output.server_) {
        const bool fed = feedServer(*feed, sample);
        gst_sample_unref(sample);
        return fed ? GST_FLOW_OK : GST_FLOW_FLUSHING;
    }
    GstFlowReturn result = GST_FLOW_FLUSHING;
    for (bool waiting = true; waiting;) {
        {
            std::lock_guard lock(output.endMutex_);
            waiting = feed->id == output.feedId_ &&
                      gst_app_src_get_current_level_bytes(GST_APP_SRC(output.source_)) > kFeedAhead;
            if (!waiting && feed->id == output.feedId_) {
                if (!feed->capsSet)
                    g_object_set(output.source_, "caps", gst_sample_get_caps(sample), nullptr);
                feed->capsSet = true;
                result = gst_app_src_push_buffer(GST_APP_SRC(output.source_),
                                                 gst_buffer_ref(gst_sample_get_buffer(sample)));
            }
        }
        if (waiting) g_usleep(kFeedWaitUs);
    }
    gst_sample_unref(sample);
    return result;
}

// Into the sound server's stream, which drops what is no longer its sound's. Outside endMutex_:
// the stream tells a sound's end with its own lock held, and takes endMutex_ then.
bool KeptOutput::feedServer(Feed& feed, GstSample* sample) {
    KeptOutput& output = *feed.output;
    for (;;) {
        {
            std::lock_guard lock(output.endMutex_);
            if (feed.id != output.feedId_) return false;
        }
        if (output.server_->hasRoom(feed.sound, kFeedAhead)) break;
        g_usleep(kFeedWaitUs);
    }
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
    const bool written = output.server_->write(feed.sound, map.data, map.size, feed.volume);
    gst_buffer_unmap(buffer, &map);
    return written;
}

void KeptOutput::onDecodedEnd(GstAppSink*, gpointer data) {
    auto* feed = static_cast<Feed*>(data);
    if (feed->output->server_) {
        feed->output->server_->finish(feed->sound, feed->volume);
        return;
    }
    std::lock_guard lock(feed->output->endMutex_);
    if (feed->id == feed->output->feedId_)
        gst_app_src_end_of_stream(GST_APP_SRC(feed->output->source_));
}

// A file that does not decode is silent, as from a playbin.
void KeptOutput::decodingFailed(Feed& feed) {
    std::lock_guard lock(endMutex_);
    if (feed.id != feedId_ || feed.failed) return;
    feed.failed = true;
    debug::log(debug::Topic::Media, "not a sound it can decode");
    ++binding.failedSounds;
    if (playing_) setBusy(*playing_, false);
}

GstBusSyncReply KeptOutput::onDecoderMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        auto* feed = static_cast<Feed*>(data);
        feed->erred = true;
        guarded(
            [&] {
                feed->output->decodingFailed(*feed);
                return 0;
            },
            0);
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

}  // namespace gstmedia
