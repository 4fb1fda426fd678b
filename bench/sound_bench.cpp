// SPDX-License-Identifier: GPL-2.0-or-later
// How fast a sound starts: from the host's sound event to the first buffer at the audio sink,
// per format, against a bare playbin made for the sound in this process, against one
// long-lived playbin that only changes its file, and against paplay on the same WAV. Then, for
// a WAV and interleaved round by round: the first play of a file (a fresh copy each round, so
// that nothing kept in memory can serve it), a repeated sound (the same file every round), the
// long-lived playbin and paplay on the fresh copy. Also how long the plug-in's Load and each
// sound event hold the host's thread.
//
// Everything plays into a private PulseAudio null sink. The "heard" figures come from a
// recorder on that sink's monitor (first sample that is not silence), so they compare the
// plug-in and paplay by the same measure; the "sink" figures come from a probe on the sink's
// pad.
//   sound_bench [TRIALS]
#include "platform/gstreamer/GstMedia.h"
#include "tests/gstreamer/Capture.h"
#include "tests/support/ChildProcess.h"
#include "tests/wrenfall/FakeHost.h"
#include "wrenfall/Plugin.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- When the first buffer reaches a sink ----

std::atomic<Clock::rep> firstBuffer{0};

GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer keep) {
    Clock::rep none = 0;
    firstBuffer.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    return keep ? GST_PAD_PROBE_OK : GST_PAD_PROBE_REMOVE;
}

// Whether a probe counts the first sound only or every later one as well.
enum class ProbeFor { OneSound, EverySound };

// Probes the sink element inside an audio sink bin (or the sink itself).
void probeOutput(GstElement* bin, ProbeFor probeFor) {
    const bool keep = probeFor == ProbeFor::EverySound;
    GstElement* sink = GST_IS_BIN(bin) ? gst_bin_get_by_name(GST_BIN(bin), "out") : nullptr;
    if (!sink) sink = GST_ELEMENT(gst_object_ref(bin));
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, keep ? sink : nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
}

// Probes the sink element inside a playbin's audio sink.
void probeSink(GstElement* playbin, void*) {
    GstElement* bin = nullptr;
    g_object_get(playbin, "audio-sink", &bin, nullptr);
    if (!bin) return;
    probeOutput(bin, ProbeFor::OneSound);
    gst_object_unref(bin);
}

// The output kept open for sounds from memory lives on between sounds: one lasting probe.
void probeKeptOutput(GstElement* sink, void*) {
    probeOutput(sink, ProbeFor::EverySound);
}

// The output kept open as a stream of the sound server's own has no sink element: its first
// write into the stream counts as the first buffer at the sink.
void onStreamWritten(void*) {
    Clock::rep none = 0;
    firstBuffer.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
}

// ---- When the first sound is heard on the null sink's monitor ----

// A sample this far from zero counts as heard.
constexpr int kLoudLevel = 300;

std::atomic<Clock::rep> lastLoud{0};
std::atomic<Clock::rep> firstLoud{0};

GstPadProbeReturn onMonitor(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* s = reinterpret_cast<const int16_t*>(map.data);
        bool loud = false;
        for (size_t i = 0; i < map.size / 2; ++i)
            if (s[i] > kLoudLevel || s[i] < -kLoudLevel) loud = true;
        gst_buffer_unmap(buffer, &map);
        if (loud) {
            auto now = Clock::now().time_since_epoch().count();
            lastLoud = now;
            Clock::rep none = 0;
            firstLoud.compare_exchange_strong(none, now);
        }
    }
    return GST_PAD_PROBE_OK;
}

bool waitFor(std::atomic<Clock::rep>& when, int limitMs = 3000) {
    auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (when.load() == 0)
        if (Clock::now() > end)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
}

void waitSilence() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ms(Clock::now() - Clock::time_point(Clock::duration(lastLoud.load()))) > 80) return;
    }
}

double since(Clock::time_point start, std::atomic<Clock::rep>& when) {
    return ms(Clock::time_point(Clock::duration(when.load())) - start);
}

const char* sinkDescription = "pulsesink name=out device=nullsink";

// One sound through the plug-in, cut off once heard; false when it was not heard in time.
bool pluginSound(FakeHost& host, const std::string& path, double& sink, double& heard) {
    firstBuffer = 0;
    firstLoud = 0;
    const auto start = Clock::now();
    host.raise(EVENT_SOUND_PLAYING, 0, reinterpret_cast<LPARAM>(path.c_str()));
    const bool ok = waitFor(firstBuffer) && waitFor(firstLoud);
    sink = since(start, firstBuffer);
    heard = since(start, firstLoud);
    host.raise(EVENT_SOUND_PLAYING, 0, reinterpret_cast<LPARAM>("/nonexistent"));
    gstmedia::waitIdle(5000);
    waitSilence();
    return ok;
}

// Milliseconds into the file of its first sample that the monitor counts as heard.
double leadingSilence(const std::string& wav) {
    const Capture c = readCapture(wav);
    for (std::size_t i = 0; i < c.samples.size(); ++i)
        if (c.samples[i] > kLoudLevel || c.samples[i] < -kLoudLevel)
            return 1000.0 * static_cast<double>(i) / c.channels / c.rate;
    return 0;
}

struct Wav {
    std::string name;
    double lead = 0;
    std::vector<double> closedSink, closedHeard, firstSink, firstHeard, repeatSink, repeatHeard,
        lastingSink, lastingHeard, paplayHeard;
    int fromMemory = 0;
};

// The WAV's rounds: each plays a fresh copy (its first play) and the same file again through the
// plug-in, then the fresh copy through the long-lived playbin and through paplay.
Wav wavRounds(FakeHost& host, GstElement* longLived, const std::string& wav, const std::string& dir,
              int trials) {
    Wav w;
    w.name = std::filesystem::path(wav).filename().string();
    w.lead = leadingSilence(wav);
    for (int i = 0; i < trials + 2; ++i) {
        const std::string fresh = dir + "/fresh-" + std::to_string(i) + "-" + w.name;
        std::filesystem::copy_file(wav, fresh);
        const bool counted = i >= 2;  // the first two warm the caches
        double sink = 0, heard = 0;

        // A first play with the output kept open closed, as after a while without sounds: it
        // goes through the playbin made ahead. A repeat then opens the output again.
        const std::string closedCopy = dir + "/closed-" + std::to_string(i) + "-" + w.name;
        std::filesystem::copy_file(wav, closedCopy);
        gstmedia::setKeptOutputIdleTime(0);
        host.raise(EVENT_SOUND_PLAYING, 0, reinterpret_cast<LPARAM>("/nonexistent"));  // wakes it
        for (int wait = 0; wait < 500 && gstmedia::keptOutputsOpen() > 0; ++wait) usleep(2000);
        gstmedia::setKeptOutputIdleTime(5000);
        if (pluginSound(host, closedCopy, sink, heard) && counted) {
            w.closedSink.push_back(sink);
            w.closedHeard.push_back(heard);
        }
        usleep(200 * 1000);
        pluginSound(host, wav, sink, heard);

        if (pluginSound(host, fresh, sink, heard) && counted) {
            w.firstSink.push_back(sink);
            w.firstHeard.push_back(heard);
        }
        usleep(200 * 1000);  // time for the worker to keep the sound before in memory
        const int memoryBefore = gstmedia::soundsFromMemory();
        if (pluginSound(host, wav, sink, heard) && counted) {
            w.repeatSink.push_back(sink);
            w.repeatHeard.push_back(heard);
            w.fromMemory += gstmedia::soundsFromMemory() - memoryBefore;
        }

        firstBuffer = 0;
        firstLoud = 0;
        auto start = Clock::now();
        probeSink(longLived, nullptr);
        gchar* uri = gst_filename_to_uri(fresh.c_str(), nullptr);
        g_object_set(longLived, "uri", uri, nullptr);
        g_free(uri);
        gst_element_set_state(longLived, GST_STATE_PLAYING);
        if (waitFor(firstBuffer) && waitFor(firstLoud) && counted) {
            w.lastingSink.push_back(since(start, firstBuffer));
            w.lastingHeard.push_back(since(start, firstLoud));
        }
        gst_element_set_state(longLived, GST_STATE_NULL);
        waitSilence();

        firstLoud = 0;
        start = Clock::now();
        testing_support::ChildProcess player({"paplay", "-d", "nullsink", fresh}, {});
        const bool ok = waitFor(firstLoud);
        player.end(SIGTERM);
        if (ok && counted) w.paplayHeard.push_back(since(start, firstLoud));
        waitSilence();
    }
    return w;
}

void printWav(const Wav& w, int trials) {
    const auto row = [&](const char* road, const std::vector<double>* sink,
                         const std::vector<double>& heard) {
        std::printf("  %-38s", road);
        if (sink)
            std::printf(" sink %5.1f ms", median(*sink));
        else
            std::printf("   %10s", "");
        std::printf("   heard %5.1f ms (%5.1f past the lead)\n", median(heard),
                    median(heard) - w.lead);
    };
    std::printf("\n%s (its first loud sample %.1f ms in), interleaved round by round, %d rounds:\n",
                w.name.c_str(), w.lead, trials);
    row("first play, the output closed", &w.closedSink, w.closedHeard);
    row("first play (a fresh copy)", &w.firstSink, w.firstHeard);
    row("repeated (the same file)", &w.repeatSink, w.repeatHeard);
    row("long-lived playbin (the fresh copy)", &w.lastingSink, w.lastingHeard);
    row("paplay (the fresh copy)", nullptr, w.paplayHeard);
    std::printf("  repeated from memory: %d of %d\n", w.fromMemory, trials);
    const auto ratios = [&](const char* road, const std::vector<double>& sink,
                            const std::vector<double>& heard) {
        std::printf("  %s: sink %.2fx long-lived; heard %.2fx paplay, past the lead %.2fx\n", road,
                    median(sink) / median(w.lastingSink), median(heard) / median(w.paplayHeard),
                    (median(heard) - w.lead) / (median(w.paplayHeard) - w.lead));
    };
    ratios("first play, output closed", w.closedSink, w.closedHeard);
    ratios("first play", w.firstSink, w.firstHeard);
    ratios("repeated", w.repeatSink, w.repeatHeard);
}

}  // namespace

int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::max(3, std::atoi(argv[1])) : 25;
    const std::string sounds = SAMPLE_SOUNDS_DIR;

    // A private sound server.
    char pattern[] = "/tmp/wrenfall-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    std::filesystem::create_directories(dir + "/run");
    std::filesystem::create_directories(dir + "/home");
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    setenv("HOME", (dir + "/home").c_str(), 1);
    testing_support::ChildProcess server(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
         "--load=module-null-sink sink_name=nullsink", "--load=module-native-protocol-unix",
         "--load=module-always-sink"},
        {});
    const std::string socket = dir + "/run/pulse/native";
    for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) usleep(10000);
    if (access(socket.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "pulseaudio did not start\n");
        return 77;
    }

    // The plug-in in a host of ours. Its Load comes first, before anything of GStreamer has
    // started in this process, as in a host that has just started.
    FakeHost host;
    HostLink link = host.link();
    setMediaFactory(createPlatformMedia);
    setPlatformMediaOption("audioSink", sinkDescription);
    gstmedia::setPlaybinObserver(probeSink, nullptr);
    gstmedia::setOutputObserver(probeKeptOutput, nullptr);
    gstmedia::setStreamObserver(onStreamWritten, nullptr);
    auto loadStart = Clock::now();
    wrenfall::load(&link);
    const double loadMs = ms(Clock::now() - loadStart);
    gstmedia::waitIdle(10000);
    const double readyMs = ms(Clock::now() - loadStart);

    gst_init(nullptr, nullptr);
    GstElement* monitor = gst_parse_launch(
        "pulsesrc device=nullsink.monitor buffer-time=20000 latency-time=2000 ! "
        "audio/x-raw,format=S16LE ! fakesink name=m sync=false",
        nullptr);
    GstElement* monitorSink = gst_bin_get_by_name(GST_BIN(monitor), "m");
    GstPad* monitorPad = gst_element_get_static_pad(monitorSink, "sink");
    gst_pad_add_probe(monitorPad, GST_PAD_PROBE_TYPE_BUFFER, onMonitor, nullptr, nullptr);
    gst_element_set_state(monitor, GST_STATE_PLAYING);
    usleep(300000);

    // The long-lived peer: one playbin, set up once, that only changes its file per sound.
    GstElement* longLived = gst_element_factory_make("playbin", nullptr);
    g_object_set(longLived, "flags", 0x2, "volume", 1.0, "video-sink",
                 gst_element_factory_make("fakesink", nullptr), "text-sink",
                 gst_element_factory_make("fakesink", nullptr), "audio-sink",
                 gst_parse_bin_from_description(sinkDescription, TRUE, nullptr), nullptr);

    std::printf("%-6s %13s %13s %13s %9s %9s %14s\n", "format", "plug-in sink", "bare sink",
                "long-lived", "to bare", "to long", "plug-in heard");
    std::vector<double> holds, ratios, bareRatios;
    double wavHeard = -1;
    for (const char* ext : {"wav", "ogg", "opus", "flac", "mp3", "m4a"}) {
        const std::string path = sounds + "/sample." + ext;
        std::vector<double> plugin, bare, lasting, heard;
        for (int i = 0; i < trials + 2; ++i) {
            // The plug-in: the host's event, as the host raises it.
            firstBuffer = 0;
            firstLoud = 0;
            auto start = Clock::now();
            host.raise(EVENT_SOUND_PLAYING, 0, reinterpret_cast<LPARAM>(path.c_str()));
            auto held = Clock::now();
            bool ok = waitFor(firstBuffer) && waitFor(firstLoud);
            if (i >= 2 && ok) {  // the first two warm the caches
                holds.push_back(ms(held - start) * 1000.0);
                plugin.push_back(since(start, firstBuffer));
                heard.push_back(since(start, firstLoud));
            }
            // Cut it off with a sound that is only a missing file, then wait for quiet.
            host.raise(EVENT_SOUND_PLAYING, 0, reinterpret_cast<LPARAM>("/nonexistent"));
            gstmedia::waitIdle(5000);
            waitSilence();

            // A bare playbin, set up the same way, started on this thread.
            firstBuffer = 0;
            start = Clock::now();
            GstElement* playbin = gst_element_factory_make("playbin", nullptr);
            g_object_set(playbin, "flags", 0x2, "volume", 1.0, "video-sink",
                         gst_element_factory_make("fakesink", nullptr), "text-sink",
                         gst_element_factory_make("fakesink", nullptr), "audio-sink",
                         gst_parse_bin_from_description(sinkDescription, TRUE, nullptr), nullptr);
            probeSink(playbin, nullptr);
            gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
            g_object_set(playbin, "uri", uri, nullptr);
            g_free(uri);
            gst_element_set_state(playbin, GST_STATE_PLAYING);
            if (waitFor(firstBuffer) && i >= 2) bare.push_back(since(start, firstBuffer));
            gst_element_set_state(playbin, GST_STATE_NULL);
            gst_object_unref(playbin);
            waitSilence();

            // The long-lived playbin, stopped between sounds as a player stops one.
            firstBuffer = 0;
            start = Clock::now();
            probeSink(longLived, nullptr);
            uri = gst_filename_to_uri(path.c_str(), nullptr);
            g_object_set(longLived, "uri", uri, nullptr);
            g_free(uri);
            gst_element_set_state(longLived, GST_STATE_PLAYING);
            if (waitFor(firstBuffer) && i >= 2) lasting.push_back(since(start, firstBuffer));
            gst_element_set_state(longLived, GST_STATE_NULL);
            waitSilence();
        }
        const double ratio = median(plugin) / median(lasting);
        const double bareRatio = median(plugin) / median(bare);
        ratios.push_back(ratio);
        bareRatios.push_back(bareRatio);
        std::printf("%-6s %10.1f ms %10.1f ms %10.1f ms %8.2fx %8.2fx %11.1f ms\n", ext,
                    median(plugin), median(bare), median(lasting), bareRatio, ratio, median(heard));
        if (std::string(ext) == "wav") wavHeard = median(heard);
    }

    // The sample WAV, and a tone that is loud from its first sample, so that what is heard is
    // the roads' own time and not the file's leading silence.
    const std::string tone = dir + "/tone.wav";
    writeTone(tone, 1.0, 440);
    std::vector<Wav> wavs;
    for (const std::string& wav : {sounds + "/sample.wav", tone})
        wavs.push_back(wavRounds(host, longLived, wav, dir, trials));
    gst_object_unref(longLived);

    // paplay on the same WAV, heard on the same monitor.
    std::vector<double> paplay;
    for (int i = 0; i < trials + 2; ++i) {
        firstLoud = 0;
        auto start = Clock::now();
        testing_support::ChildProcess player({"paplay", "-d", "nullsink", sounds + "/sample.wav"},
                                             {});
        bool ok = waitFor(firstLoud);
        player.end(SIGTERM);
        if (ok && i >= 2) paplay.push_back(since(start, firstLoud));
        waitSilence();
    }
    std::printf("sink, plug-in to a bare playbin per sound: median over formats %.2fx\n",
                median(bareRatios));
    std::printf("sink, plug-in to one long-lived playbin: median over formats %.2fx\n",
                median(ratios));
    std::printf("heard (wav): plug-in %.1f ms, paplay %.1f ms, ratio %.2fx\n", wavHeard,
                median(paplay), wavHeard / median(paplay));
    for (const Wav& w : wavs) printWav(w, trials);
    std::sort(holds.begin(), holds.end());
    std::printf("host thread held by the sound event: median %.0f us, max %.0f us\n", median(holds),
                holds.empty() ? -1.0 : holds.back());
    std::printf("host thread held by Load: %.2f ms (the binding ready %.1f ms after it began)\n",
                loadMs, readyMs);

    wrenfall::unload();
    gst_element_set_state(monitor, GST_STATE_NULL);
    gst_object_unref(monitorPad);
    gst_object_unref(monitorSink);
    gst_object_unref(monitor);
    server.end(SIGTERM);
    std::filesystem::remove_all(dir);
    return 0;
}
