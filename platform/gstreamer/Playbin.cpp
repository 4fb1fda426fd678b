// SPDX-License-Identifier: GPL-2.0-or-later
// A graph's playbin: made (with its output opened ahead for a device), given its file, played,
// silenced and dropped, and what its bus says. On the worker thread only, but for the bus
// handler, which runs on streaming threads.
#include "host/Debug.h"
#include "host/Guard.h"
#include "platform/gstreamer/GstWorker.h"

#include <cstring>

namespace gstmedia {
namespace {

// playbin's GST_PLAY_FLAG_AUDIO alone: no video, no subtitles, and no soft volume, which
// leaks an element per sound with sinks that have no volume of their own.
constexpr guint kPlayFlagAudio = 0x2;

void noteWarning(GstMessage* message) {
    GstObject* source = GST_MESSAGE_SRC(message);
    if (!source || !GST_IS_ELEMENT(source)) return;
    GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(source));
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "autoaudiosink") != 0) return;
    GError* error = nullptr;
    gst_message_parse_warning(message, &error, nullptr);
    debug::log(debug::Topic::Media, "no audio output: %s", error ? error->message : "?");
    {
        std::lock_guard lock(binding.valuesMutex);
        binding.unheardReason = error && error->message ? error->message : "";
    }
    g_clear_error(&error);
    ++binding.unheardSounds;
}

// Runs on a streaming thread: only flags the end, never changes a state from here. Every
// message is dropped (nothing reads this bus), so each one is unreffed.
void noteBusMessage(Graph* graph, GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            setBusy(*graph, false);
            break;
        case GST_MESSAGE_WARNING:
            noteWarning(message);
            break;
        case GST_MESSAGE_ERROR: {
            if (debug::enabled(debug::Topic::Media)) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                debug::log(debug::Topic::Media, "playback error: %s", error ? error->message : "?");
                g_clear_error(&error);
            }
            ++binding.failedSounds;
            setBusy(*graph, false);
            break;
        }
        default:
            break;
    }
}

// No exception may leave into GStreamer's thread, and the message is unreffed in any case.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    guarded(
        [&] {
            noteBusMessage(static_cast<Graph*>(data), message);
            return 0;
        },
        0);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

bool isAudioDevice(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass =
        factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && std::strstr(klass, "Sink") && std::strstr(klass, "Audio") &&
           !std::strstr(klass, "File");
}

// An output opened ahead has already chosen, and keeps its choice when it is opened again: a
// default output that found no device or server holds a fakesink, and said so only when it
// first chose, before this graph listened.
bool playbinPlaysIntoNothing(GstElement* playbin) {
    GstElement* sink = nullptr;
    g_object_get(playbin, "audio-sink", &sink, nullptr);
    if (!sink) return false;
    const bool nothing = playsIntoNothing(sink);
    gst_object_unref(sink);
    return nothing;
}

}  // namespace

// Opening ahead only connects an audio device or a sound server. Any other output (a file,
// say) stays closed until its sound: opening it may change something already, such as
// emptying the file the sound before is still writing.
bool opensAhead(GstElement* sink) {
    if (isAudioDevice(sink) || !GST_IS_BIN(sink)) return isAudioDevice(sink);
    bool any = false, all = true;
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    for (bool more = true; more;) {
        switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK:
                any = true;
                all = all && isAudioDevice(GST_ELEMENT(g_value_get_object(&item)));
                g_value_reset(&item);
                break;
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(it);
                any = false;
                all = true;
                break;
            case GST_ITERATOR_ERROR:
                all = false;
                more = false;
                break;
            case GST_ITERATOR_DONE:
                more = false;
                break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return any && all;
}

GstElement* makePlaybin(const std::string& sinkDescription, OutputOpens opens) {
    const bool openOutput = opens == OutputOpens::Now;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) {
        debug::log(debug::Topic::Media, "no playbin");
        return nullptr;
    }
    gst_object_ref_sink(playbin);
    g_object_set(playbin, "flags", kPlayFlagAudio, "volume", 1.0, nullptr);
    g_object_set(playbin, "video-sink", gst_element_factory_make("fakesink", nullptr), "text-sink",
                 gst_element_factory_make("fakesink", nullptr), nullptr);
    GstElement* sink = nullptr;
    if (!sinkDescription.empty()) {
        GError* error = nullptr;
        sink = gst_parse_bin_from_description(sinkDescription.c_str(), TRUE, &error);
        if (!sink || error) {
            debug::log(debug::Topic::Media,
                       "audio sink \"%s\" unusable (%s); using the default output",
                       sinkDescription.c_str(), error ? error->message : "?");
            if (sink) {
                gst_object_ref_sink(sink);
                gst_object_unref(sink);
            }
            sink = nullptr;
        }
        g_clear_error(&error);
    }
    // playbin's own choice of output, made here so it can be opened ahead.
    if (!sink && openOutput) sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (sink) {
        g_object_set(playbin, "audio-sink", sink, nullptr);
        if (openOutput && opensAhead(sink) &&
            gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
            debug::log(debug::Topic::Media,
                       "the output does not open ahead; it is tried again at the sound");
    }
    return playbin;
}

// NULL first: an unreffed playbin that still plays keeps its threads and plays on. Its output,
// opened ahead, is closed with it.
void dropPlaybin(GstElement* playbin) {
    if (!playbin) return;
    gst_element_set_state(playbin, GST_STATE_NULL);
    GstElement* sink = nullptr;
    g_object_get(playbin, "audio-sink", &sink, nullptr);
    if (sink) {
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
    }
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(playbin);
}

// Only sounds for a device or a sound server are played from memory. Another output (a file)
// gets every sound decoded from its file, as it always did.
bool outputIsDevice(GstElement* playbin) {
    GstElement* sink = nullptr;
    g_object_get(playbin, "audio-sink", &sink, nullptr);
    if (!sink) return true;  // playbin's own choice: the default audio output
    const bool device = opensAhead(sink);
    gst_object_unref(sink);
    return device;
}

void attachPlaybin(Graph& graph, GstElement* playbin) {
    if (!playbin) return;
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, onBusMessage, &graph, nullptr);
    gst_object_unref(bus);
    graph.playbin = playbin;

    std::lock_guard lock(binding.valuesMutex);
    if (binding.playbinObserver) binding.playbinObserver(playbin, binding.playbinObserverData);
}

void renderFromFile(Graph& graph, const std::string& path) {
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(path.c_str(), &error);
    if (!uri) {
        debug::log(debug::Topic::Media, "no address for \"%s\": %s", path.c_str(),
                   error ? error->message : "?");
        g_clear_error(&error);
        ++binding.failedSounds;
        return;
    }
    g_object_set(graph.playbin, "uri", uri, nullptr);
    g_free(uri);
    graph.rendered = true;
}

void play(Graph& graph) {
    if (!graph.playbin || !graph.rendered) {
        setBusy(graph, false);
        return;
    }
    // Opening the default output here may report its failure on the bus already (noteWarning):
    // a sound is counted unheard once.
    const int unheardBefore = binding.unheardSounds.load();
    if (playbinPlaysIntoNothing(graph.playbin) && binding.unheardSounds.load() == unheardBefore) {
        debug::log(debug::Topic::Media, "no audio output (opened ahead)");
        ++binding.unheardSounds;
    }
    if (gst_element_set_state(graph.playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        debug::log(debug::Topic::Media, "cannot play");
        setBusy(graph, false);
    }
}

// Silences a sound at once: pausing takes a moment, where NULL (which closes the output and
// ends the streaming threads) takes milliseconds that the next sound would wait for. NULL
// follows at the graph's teardown.
void silence(Graph& graph) {
    if (graph.playbin) {
        GstState current = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
        // One that failed plays nothing, and pausing it would only try (and fail) again.
        const bool failed =
            gst_element_get_state(graph.playbin, &current, &pending, 0) == GST_STATE_CHANGE_FAILURE;
        if (!failed && (current > GST_STATE_PAUSED || pending > GST_STATE_PAUSED))
            gst_element_set_state(graph.playbin, GST_STATE_PAUSED);
    }
    setBusy(graph, false);
}

bool playsIntoNothing(GstElement* sink) {
    bool nothing = false;
    GstElementFactory* factory = gst_element_get_factory(sink);
    if (factory && std::strcmp(GST_OBJECT_NAME(factory), "autoaudiosink") == 0 &&
        GST_IS_BIN(sink)) {
        GST_OBJECT_LOCK(sink);
        // Until it is opened, autoaudiosink holds a stand-in fakesink: it is opened here, as
        // the sound is about to open it anyway, so that its own choice is what is judged.
        if (GST_STATE(sink) < GST_STATE_READY) {
            GST_OBJECT_UNLOCK(sink);
            if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
                return false;
            GST_OBJECT_LOCK(sink);
        }
        for (GList* child = GST_BIN_CHILDREN(GST_BIN(sink)); child; child = child->next) {
            GstElementFactory* kind = gst_element_get_factory(GST_ELEMENT(child->data));
            if (kind && std::strcmp(GST_OBJECT_NAME(kind), "fakesink") == 0) nothing = true;
        }
        GST_OBJECT_UNLOCK(sink);
    }
    return nothing;
}

void setBusy(Graph& graph, bool busy) {
    if (graph.busy.exchange(busy) != busy) binding.busyGraphs += busy ? 1 : -1;
}

void destroy(Graph& graph) {
    if (graph.samples) gst_buffer_unref(graph.samples);
    if (graph.samplesCaps) gst_caps_unref(graph.samplesCaps);
    graph.samples = nullptr;
    graph.samplesCaps = nullptr;
    dropPlaybin(graph.playbin);
    graph.playbin = nullptr;
    graph.rendered = false;
    setBusy(graph, false);
}

Graph::~Graph() {
    // Only reached with a playbin when a teardown could not be queued at all.
    if (playbin) destroy(*this);
}

}  // namespace gstmedia
