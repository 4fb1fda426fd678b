// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/gstreamer/KeptOutput.h"

#include "host/Debug.h"
#include "host/Guard.h"
#include "platform/gstreamer/GstWorker.h"
#include "platform/gstreamer/SampleCache.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/base/gstbasesink.h>

#include <cstring>

namespace gstmedia {
namespace {

// Whether the output described is the sound server, and where: the default output (when a
// server answers) or a description that is one pulsesink, whose server and device it takes.
bool serverTarget(const std::string& sinkDescription, PulseStream::Target& target) {
    if (sinkDescription.empty()) return true;
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(sinkDescription.c_str(), TRUE, &error);
    bool server = false;
    if (bin && !error && GST_BIN_NUMCHILDREN(GST_BIN(bin)) == 1) {
        GstElement* sink = GST_ELEMENT(GST_BIN_CHILDREN(GST_BIN(bin))->data);
        GstElementFactory* factory = gst_element_get_factory(sink);
        server = factory && std::strcmp(GST_OBJECT_NAME(factory), "pulsesink") == 0;
        if (server) {
            gchar* host = nullptr;
            gchar* device = nullptr;
            g_object_get(sink, "server", &host, "device", &device, nullptr);
            target.server = host ? host : "";
            target.device = device ? device : "";
            g_free(host);
            g_free(device);
        }
    }
    g_clear_error(&error);
    if (bin) gst_object_unref(gst_object_ref_sink(bin));
    return server;
}

// The samples are in the one format the sound server's stream takes.
bool inStreamFormat(GstCaps* caps) {
    GstAudioInfo info;
    return caps && gst_audio_info_from_caps(&info, caps) &&
           GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_S16LE &&
           GST_AUDIO_INFO_RATE(&info) == kSampleRate &&
           GST_AUDIO_INFO_CHANNELS(&info) == kSampleChannels &&
           GST_AUDIO_INFO_LAYOUT(&info) == GST_AUDIO_LAYOUT_INTERLEAVED;
}

}  // namespace

KeptOutput::~KeptOutput() {
    close();
}

// The sound server's own stream, where the output is the sound server and it answers; the
// GStreamer output otherwise (a server that is not there, or refuses the stream, included).
bool KeptOutput::openServerStream(const std::string& sinkDescription) {
    const std::optional<PulseStream::Target>& target = serverTargetOf(sinkDescription);
    if (!target) return false;
    auto stream =
        std::make_unique<PulseStream>(PulseStream::Events{onStreamEnded, onStreamWritten, this});
    if (!stream->open(*target)) {
        unansweredDescription_ = sinkDescription;
        return false;
    }
    unansweredDescription_.reset();
    server_ = std::move(stream);
    sinkDescription_ = sinkDescription;
    intoNothing_ = false;
    pushed_ = false;
    {
        std::lock_guard lock(endMutex_);
        broken_ = false;
    }
    ++binding.keptOutputsOpen;
    debug::log(debug::Topic::Media, "output for sounds from memory opened: the sound server");
    return true;
}

bool KeptOutput::open(const std::string& sinkDescription) {
    if (openServerStream(sinkDescription)) return true;
    GstElement* sink = nullptr;
    if (!sinkDescription.empty()) {
        GError* error = nullptr;
        sink = gst_parse_bin_from_description(sinkDescription.c_str(), TRUE, &error);
        if (error) {
            g_clear_error(&error);
            if (sink) gst_object_unref(gst_object_ref_sink(sink));
            return false;
        }
    } else {
        sink = gst_element_factory_make("autoaudiosink", nullptr);
    }
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    source_ = gst_element_factory_make("appsrc", nullptr);
    volume_ = gst_element_factory_make("volume", nullptr);
    pipeline_ = gst_pipeline_new("wrenfall-output");
    if (!sink || !convert || !resample || !source_ || !volume_ || !pipeline_) {
        for (GstElement* e : {sink, convert, resample, source_, volume_, pipeline_})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        pipeline_ = source_ = volume_ = nullptr;
        return false;
    }
    gst_object_ref_sink(pipeline_);
    // The whole sound is queued at once, so no limit on what appsrc holds.
    g_object_set(source_, "format", GST_FORMAT_TIME, "max-bytes", guint64{0}, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), source_, convert, resample, volume_, sink, nullptr);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, onBusMessage, this, nullptr);
    gst_object_unref(bus);
    if (!gst_element_link_many(source_, convert, resample, volume_, sink, nullptr) ||
        gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        debug::log(debug::Topic::Media, "the output for sounds from memory does not open");
        close();
        return false;
    }
    // The default output has chosen its device by now.
    // Unsynced: each sound is written out from its first sample, about two of the sink's
    // periods (10 ms each by default) ahead of what the device plays. Synced to the clock, an
    // audio sink drops what would have played in the periods already under way when the sound
    // arrived: 15 to 20 ms of its start. Shorter periods lost some of the start all the same.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(sink));
    gst_iterator_foreach(
        it,
        [](const GValue* item, gpointer) {
            GstElement* element = GST_ELEMENT(g_value_get_object(item));
            if (GST_IS_BASE_SINK(element)) gst_base_sink_set_sync(GST_BASE_SINK(element), FALSE);
        },
        nullptr);
    gst_iterator_free(it);
    if (GST_IS_BASE_SINK(sink)) gst_base_sink_set_sync(GST_BASE_SINK(sink), FALSE);
    sinkDescription_ = sinkDescription;
    intoNothing_ = playsIntoNothing(sink);
    pushed_ = false;
    ++binding.keptOutputsOpen;
    debug::log(debug::Topic::Media, "output for sounds from memory opened");
    std::lock_guard lock(binding.valuesMutex);
    if (binding.outputObserver) binding.outputObserver(sink, binding.outputObserverData);
    return true;
}

void KeptOutput::close() {
    if (!isOpen()) return;
    stopFeed();
    dropRetired();
    if (server_) {
        server_->close();
        server_.reset();
    } else {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(pipeline_);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline_);
        pipeline_ = source_ = volume_ = nullptr;
    }
    --binding.keptOutputsOpen;
    std::shared_ptr<Graph> last;
    {
        std::lock_guard lock(endMutex_);
        last = std::move(playing_);
        broken_ = false;
    }
    if (last) setBusy(*last, false);
    debug::log(debug::Topic::Media, "output for sounds from memory closed");
}

// Closes the output without ending the sound it was given: that sound goes to its playbin.
void KeptOutput::abandon() {
    {
        std::lock_guard lock(endMutex_);
        playing_.reset();
    }
    close();
}

// Corks the stream (it stays open) and drops what it holds, the sound server's part included:
// whatever played stops at once, and the next sound's time starts again from zero.
// The source is restarted in between: appsrc stays at its end of stream through a flush.
void KeptOutput::flush() {
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    if (!pushed_) return;
    gst_element_send_event(source_, gst_event_new_flush_start());
    gst_element_set_state(source_, GST_STATE_READY);
    GstPad* pad = gst_element_get_static_pad(source_, "src");
    GstPad* next = pad ? gst_pad_get_peer(pad) : nullptr;
    if (next) gst_pad_send_event(next, gst_event_new_flush_stop(TRUE));
    if (next) gst_object_unref(next);
    if (pad) gst_object_unref(pad);
    gst_element_set_state(source_, GST_STATE_PAUSED);
    pushed_ = false;
}

// Cuts whatever plays and makes the graph the output's, opening the output if need be.
bool KeptOutput::begin(const std::shared_ptr<Graph>& graph, PulseStream::FirstStart firstStart) {
    bool broken = server_ && server_->failed();
    {
        std::lock_guard lock(endMutex_);
        broken = broken || broken_;
    }
    if (isOpen() && (broken || graph->sinkDescription != sinkDescription_)) close();
    if (!isOpen() && !open(graph->sinkDescription)) return false;
    stopFeed();
    if (!server_) flush();
    std::shared_ptr<Graph> before;
    int sound = 0;
    {
        std::lock_guard lock(endMutex_);
        before = std::exchange(playing_, graph);
        sound = ++soundId_;
    }
    if (before && before != graph) setBusy(*before, false);
    // Made the stream's sound only now, so that a late end of the sound before is not taken
    // for this one's.
    if (server_) server_->start(sound, firstStart);
    if (intoNothing_) {
        debug::log(debug::Topic::Media, "no audio output (kept open)");
        ++binding.unheardSounds;
    }
    if (volume_) g_object_set(volume_, "volume", graph->volume, nullptr);
    pushed_ = true;
    lastSound_ = Clock::now();
    return true;
}

bool KeptOutput::start() {
    if (server_) {
        ++binding.intoServerStream;
        dropRetired();
        return true;
    }
    const bool started =
        gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    if (!started) {
        debug::log(debug::Topic::Media, "the output kept open does not play");
        abandon();
    }
    dropRetired();
    return started;
}

int KeptOutput::currentSound() const {
    std::lock_guard lock(endMutex_);
    return soundId_;
}

// The stream reads the samples as the server asks for them, holding them meanwhile. A stream
// that failed before the sound could be written leaves the sound to a playbin.
bool KeptOutput::playIntoServer(const Graph& graph, GstBuffer* samples, GstCaps* caps) {
    const int sound = currentSound();
    std::shared_ptr<GstBuffer> held(gst_buffer_ref(samples), gst_buffer_unref);
    const bool written =
        inStreamFormat(caps) && server_->play(
                                    sound, gst_buffer_get_size(samples),
                                    [held](void* to, std::size_t offset, std::size_t bytes) {
                                        gst_buffer_extract(held.get(), offset, to, bytes);
                                    },
                                    graph.volume);
    if (!written) {
        server_->stop(sound);
        abandon();
        return false;
    }
    return start();
}

// A stream of the server's left unused since it opened (its sound did not decode, or was cut
// before its first samples) is opened anew, as for a first sound.
void KeptOutput::dropUnusedStream() {
    if (server_ && server_->unused()) close();
}

bool KeptOutput::play(const std::shared_ptr<Graph>& graph, GstBuffer* samples, GstCaps* caps) {
    dropUnusedStream();
    if (!begin(graph)) return false;
    if (server_) return playIntoServer(*graph, samples, caps);
    g_object_set(source_, "caps", caps, nullptr);
    gst_app_src_push_buffer(GST_APP_SRC(source_), gst_buffer_ref(samples));
    gst_app_src_end_of_stream(GST_APP_SRC(source_));
    return start();
}

const std::optional<PulseStream::Target>& KeptOutput::serverTargetOf(
    const std::string& sinkDescription) {
    if (!parsedTarget_ || parsedTarget_->first != sinkDescription) {
        PulseStream::Target target;
        const bool server = serverTarget(sinkDescription, target);
        parsedTarget_.emplace(sinkDescription, server ? std::optional(target) : std::nullopt);
    }
    return parsedTarget_->second;
}

bool KeptOutput::opensServerFor(const std::string& sinkDescription) {
    return sinkDescription != unansweredDescription_ && serverTargetOf(sinkDescription);
}

bool KeptOutput::plays(const Graph& graph) const {
    std::lock_guard lock(endMutex_);
    return playing_.get() == &graph;
}

void KeptOutput::cut(const Graph& graph) {
    if (!isOpen() || !plays(graph)) return;
    stopFeed();
    if (server_)
        server_->stop(currentSound());
    else
        flush();
    setBusy(*playing_, false);
}

std::optional<KeptOutput::Clock::time_point> KeptOutput::closingTime() const {
    if (!isOpen()) return std::nullopt;
    return lastSound_ + std::chrono::milliseconds(binding.keptOutputIdleMs.load());
}

void KeptOutput::closeIfIdle(Clock::time_point now) {
    if (!isOpen() || now < *closingTime()) return;
    {
        std::lock_guard lock(endMutex_);
        // A sound still playing (up to the longest kept) holds the output a while longer.
        if (playing_ && playing_->busy) {
            lastSound_ = now;
            return;
        }
    }
    close();
}

// On a streaming thread: records the end, never changes a state from here.
void KeptOutput::ended(End end) {
    std::lock_guard lock(endMutex_);
    if (end == End::Failed) {
        broken_ = true;
        ++binding.failedSounds;
    }
    if (playing_) setBusy(*playing_, false);
}

// On libpulse's thread, with the stream's lock held: a sound's end, or the stream's failure
// (the server went away), which fails the sound then playing and has the output opened anew.
void KeptOutput::onStreamEnded(void* self, int sound, PulseStream::End end) {
    guarded(
        [&] {
            auto& output = *static_cast<KeptOutput*>(self);
            std::lock_guard lock(output.endMutex_);
            if (end == PulseStream::End::Failed) output.broken_ = true;
            if (sound == 0 || sound != output.soundId_ || !output.playing_) return 0;
            if (end == PulseStream::End::Failed && output.playing_->busy) ++binding.failedSounds;
            setBusy(*output.playing_, false);
            return 0;
        },
        0);
}

void KeptOutput::onStreamWritten(void*) {
    std::lock_guard lock(binding.valuesMutex);
    if (binding.streamObserver) binding.streamObserver(binding.streamObserverData);
}

GstBusSyncReply KeptOutput::onBusMessage(GstBus*, GstMessage* message, gpointer self) {
    guarded(
        [&] {
            auto* output = static_cast<KeptOutput*>(self);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) output->ended(End::Finished);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                debug::log(debug::Topic::Media, "error on the output for sounds from memory");
                output->ended(End::Failed);
            }
            return 0;
        },
        0);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

}  // namespace gstmedia
