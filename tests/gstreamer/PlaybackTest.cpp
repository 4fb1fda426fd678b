// SPDX-License-Identifier: GPL-2.0-or-later
// The sound plug-in's core over the real GStreamer binding, heard through sinks we choose.
#include "platform/gstreamer/GstMedia.h"
#include "tests/gstreamer/Capture.h"
#include "tests/gstreamer/Support.h"
#include "tests/support/ChildProcess.h"
#include "tests/wrenfall/FakeHost.h"
#include "wrenfall/Plugin.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

template <typename Busy>
bool soundsEnd(Busy busy, int limitMs = 15000) {
    return eventually([&] { return !busy(); }, limitMs) && gstmedia::waitIdle(limitMs);
}

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousFactory = setMediaFactory(createPlatformMedia);
        link = host.link();
    }
    void TearDown() override {
        wrenfall::unload();
        gstmedia::setPlaybinObserver(nullptr, nullptr);
        setPlatformMediaOption("audioSink", "");
        setMediaFactory(previousFactory);
    }

    void loadWithSink(const std::string& sink) {
        setPlatformMediaOption("audioSink", sink.c_str());
        ASSERT_EQ(wrenfall::load(&link), 0);
        ASSERT_EQ(host.hooks.size(), 2u);
    }
    void sound(const std::string& path, WPARAM wParam = 0) {
        host.raise(EVENT_SOUND_PLAYING, wParam, reinterpret_cast<LPARAM>(path.c_str()));
    }
    // Waits for the sound to end, then lets the plug-in go, which closes the captured file.
    void finish() {
        ASSERT_TRUE(soundsEnd(mediaBindingBusy));
        wrenfall::unload();
    }

    TempDir dir;
    FakeHost host;
    HostLink link{};
    MediaFactory previousFactory = nullptr;
};

const Capture& source() {
    static const Capture kCapture = readCapture(sampleSound("wav"));
    return kCapture;
}

TEST_F(PlaybackTest, EachFormatPlaysWholeAndAtFullLevel) {
    ASSERT_TRUE(source().present) << sampleSound("wav");
    for (const char* ext : {"wav", "ogg", "opus", "flac", "mp3", "m4a"}) {
        SCOPED_TRACE(ext);
        std::string out = dir / (std::string(ext) + ".wav");
        loadWithSink(wavSink(out));
        sound(sampleSound(ext));
        finish();
        Capture got = readCapture(out);
        ASSERT_TRUE(got.present);
        // Lossy codecs pad the start and end a little, and resample for Opus.
        EXPECT_NEAR(got.seconds, source().seconds, 0.1);
        EXPECT_NEAR(energyDb(got), energyDb(source()), 1.0);
    }
}

TEST_F(PlaybackTest, PathsWithCharactersThatMeanSomethingInAddresses) {
    std::string odd = dir / "50% #1 ?ü.ogg";
    std::filesystem::copy_file(sampleSound("ogg"), odd);
    std::string out = dir / "out.wav";
    loadWithSink(wavSink(out));
    sound(odd);
    finish();
    EXPECT_NEAR(readCapture(out).seconds, source().seconds, 0.1);
}

// Gives each new playbin a capture file of its own: out-1.wav, out-2.wav...
void numberCaptures(GstElement* playbin, void* data) {
    auto* counter = static_cast<std::pair<std::string, std::atomic<int>>*>(data);
    GstElement* sink = nullptr;
    g_object_get(playbin, "audio-sink", &sink, nullptr);
    if (!sink) return;
    GstElement* file = gst_bin_get_by_name(GST_BIN(sink), "out");
    if (file) {
        std::string name = counter->first + "/out-" + std::to_string(++counter->second) + ".wav";
        g_object_set(file, "location", name.c_str(), nullptr);
        gst_object_unref(file);
    }
    gst_object_unref(sink);
}

TEST_F(PlaybackTest, SecondSoundCutsTheFirst) {
    std::pair<std::string, std::atomic<int>> counter{dir.path().string(), 0};
    gstmedia::setPlaybinObserver(numberCaptures, &counter);
    loadWithSink(wavSink(dir / "unused.wav", Pace::RealTime));
    sound(sampleSound("wav"));
    ASSERT_TRUE(eventually([&] { return writtenSeconds(dir / "out-1.wav") > 0.2; }));
    sound(sampleSound("ogg"));
    finish();
    EXPECT_EQ(counter.second, 2);
    Capture second = readCapture(dir / "out-2.wav");
    EXPECT_LT(writtenSeconds(dir / "out-1.wav"), source().seconds - 0.5);
    EXPECT_NEAR(second.seconds, source().seconds, 0.1);
}

TEST_F(PlaybackTest, UnloadDuringASoundEndsIt) {
    std::string out = dir / "out.wav";
    loadWithSink(wavSink(out, Pace::RealTime));
    sound(sampleSound("flac"));
    ASSERT_TRUE(eventually([&] { return writtenSeconds(out) > 0.2; }));
    EXPECT_TRUE(mediaBindingBusy());
    wrenfall::unload();
    EXPECT_FALSE(mediaBindingBusy());
    double cut = writtenSeconds(out);
    EXPECT_LT(cut, source().seconds - 0.5);
    usleep(300 * 1000);  // nothing goes on playing into the file
    EXPECT_EQ(writtenSeconds(out), cut);
}

TEST_F(PlaybackTest, UnplayableFilesAreSilentAndTheNextSoundPlays) {
    std::string fifo = dir / "fifo.ogg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string empty = dir / "empty.ogg";
    std::ofstream(empty).close();
    std::string text = dir / "text.mp3";
    std::ofstream(text) << "not a sound at all\n";
    std::string folder = dir / "folder.ogg";
    std::filesystem::create_directory(folder);
    const std::vector<std::string> unplayable = {dir / "missing.ogg", folder, fifo, empty, text, "",
                                                 "/dev/zero"};
    std::string out = dir / "out.wav";
    loadWithSink(wavSink(out));
    for (const std::string& path : unplayable) {
        SCOPED_TRACE(path);
        sound(path);
        ASSERT_TRUE(soundsEnd(mediaBindingBusy, 5000));
        EXPECT_LT(writtenSeconds(out), 0.01);
    }
    sound(sampleSound("mp3"));
    finish();
    EXPECT_NEAR(readCapture(out).seconds, source().seconds, 0.1);
}

TEST_F(PlaybackTest, SwitchOffSilencesOrdinarySoundsButNotForcedOnes) {
    SettingValue off{};
    off.type = SettingByte;
    off.byteValue = 0;
    host.settings["Skin/UseSound"] = off;
    std::string out = dir / "out.wav";
    loadWithSink(wavSink(out));
    sound(sampleSound("wav"), 0);
    EXPECT_FALSE(mediaBindingBusy());
    ASSERT_TRUE(gstmedia::waitIdle(5000));
    EXPECT_FALSE(readCapture(out).present);
    sound(sampleSound("wav"), 1);
    finish();
    EXPECT_NEAR(readCapture(out).seconds, source().seconds, 0.1);
}

// ---- A burst of sounds leaves nothing behind ----

int countEntries(const char* folder) {
    int n = 0;
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The thread count once threads that were let go have had time to end. A playbin's streaming
// threads start after its state change returns and end a while after it is set to NULL, so a
// count taken at any one moment depends on how busy the machine is.
int settledThreadCount() {
    int last = countEntries("/proc/self/task");
    auto stableSince = std::chrono::steady_clock::now();
    const auto end = stableSince + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int now = countEntries("/proc/self/task");
        if (now != last) {
            last = now;
            stableSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - stableSince >
                   std::chrono::milliseconds(200)) {
            break;
        }
    }
    return last;
}

// The process's threads, open files and memory, taken with the binding idle.
struct Footprint {
    int threads;
    int files;
    long memory;
    static Footprint now() {
        return {settledThreadCount(), countEntries("/proc/self/fd"), residentKb()};
    }
    void expectNoGrowth() const {
        // Idle streaming threads may linger in GStreamer's pool for a while, not per sound.
        EXPECT_TRUE(eventually([&] { return countEntries("/proc/self/task") <= threads + 2; }))
            << countEntries("/proc/self/task") << " threads, " << threads << " before";
        EXPECT_LE(countEntries("/proc/self/fd"), files);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LE(residentKb(), memory + 8 * 1024);
#endif
    }
};

TEST_F(PlaybackTest, BurstOfSoundsLeavesThreadsFilesAndMemoryFlat) {
    auto burst = [&](int count) {
        loadWithSink("fakesink sync=true");
        for (int i = 0; i < count; ++i) {
            sound(sampleSound(i % 2 ? "ogg" : "wav"));
            // Let every playbin really start before the next one replaces it.
            ASSERT_TRUE(gstmedia::waitIdle(15000));
        }
        // Both figures are taken with every sound released and the binding idle, so the
        // second burst is compared with a like state, not with a sound in mid-start.
        wrenfall::unload();
        ASSERT_TRUE(gstmedia::waitIdle(15000));
    };
    burst(50);
    const Footprint before = Footprint::now();
    burst(1000);
    before.expectNoGrowth();
}

// ---- Into a private sound server ----

using testing_support::ChildProcess;

// A private sound server with a null sink, as design section 6 starts it: its own runtime
// folder and home, so it needs no session and touches nothing of the user's. While the test
// is connected, this process's pulse clients play into it.
struct PrivateSoundServer {
    std::filesystem::path dir;
    std::vector<std::string> env;
    std::string socket;
    ChildProcess server;

    explicit PrivateSoundServer(const std::filesystem::path& folder)
        : dir(folder),
          env(prepare(folder)),
          socket((folder / "run/pulse/native").string()),
          server({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--load=module-null-sink sink_name=nullsink",
                  "--load=module-native-protocol-unix", "--load=module-always-sink"},
                 env) {}
    static std::vector<std::string> prepare(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder / "run");
        std::filesystem::create_directories(folder / "home");
        return {"XDG_RUNTIME_DIR=" + (folder / "run").string(),
                "HOME=" + (folder / "home").string()};
    }
    ~PrivateSoundServer() { disconnect(); }
    bool started() {
        return eventually([&] { return access(socket.c_str(), F_OK) == 0; }, 5000);
    }
    void connect() {
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        setenv("PULSE_COOKIE", (dir / "home/.config/pulse/cookie").c_str(), 1);
    }
    void disconnect() {
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_COOKIE");
    }
};

// Records the null sink's monitor while `play` plays into it through the plug-in; the
// recording once the plug-in has let go. Empty when the recorder did not start.
Capture recordWhile(PrivateSoundServer& pulse, const std::filesystem::path& dir,
                    const std::function<void()>& play) {
    std::string recorded = dir / "recorded.wav";
    ChildProcess recorder(
        {"parecord", "-d", "nullsink.monitor", "--latency-msec=20", "--file-format=wav", recorded},
        pulse.env);
    if (!eventually([&] { return readCapture(recorded).present; }, 5000)) return {};
    pulse.connect();
    play();
    wrenfall::unload();
    usleep(300 * 1000);  // the recorder's own latency
    recorder.end(SIGINT);
    pulse.disconnect();
    return readCapture(recorded);
}

TEST_F(PlaybackTest, PlaysIntoASoundServer) {
    PrivateSoundServer pulse(dir.path());
    if (!pulse.started()) GTEST_SKIP() << "pulseaudio did not start";
    Capture got = recordWhile(pulse, dir.path(), [&] {
        loadWithSink("pulsesink device=nullsink");
        sound(sampleSound("ogg"));
        ASSERT_TRUE(soundsEnd(mediaBindingBusy));
    });
    ASSERT_TRUE(got.present);
    EXPECT_GT(got.seconds, source().seconds);
    EXPECT_NEAR(energyDb(got), energyDb(source()), 1.5);
}

// An output that is more than one pulsesink is not the sound server's own stream: its sounds
// take the GStreamer roads, a playbin made ahead among them.
constexpr const char* kPulseThroughGStreamer = "audioconvert ! pulsesink device=nullsink";

// The playbin made ahead was warmed with the sound before (a WAV); the next, of another
// format, still plays whole and at its level.
TEST_F(PlaybackTest, ASoundMadeAheadPlaysWholeIntoASoundServer) {
    PrivateSoundServer pulse(dir.path());
    if (!pulse.started()) GTEST_SKIP() << "pulseaudio did not start";
    int taken = -1;
    Capture got = recordWhile(pulse, dir.path(), [&] {
        loadWithSink(kPulseThroughGStreamer);
        sound(sampleSound("wav"));
        ASSERT_TRUE(soundsEnd(mediaBindingBusy));
        usleep(200 * 1000);  // the next playbin is made meanwhile
        const int before = gstmedia::playbinsTakenAhead();
        sound(sampleSound("ogg"));
        ASSERT_TRUE(soundsEnd(mediaBindingBusy));
        taken = gstmedia::playbinsTakenAhead() - before;
    });
    EXPECT_EQ(taken, 1);
    ASSERT_TRUE(got.present);
    EXPECT_GT(got.seconds, 2 * source().seconds);
    // Two whole sounds: twice the energy of one.
    EXPECT_NEAR(energyDb(got), energyDb(source()) + 10 * std::log10(2.0), 1.5);
}

// With the default output (no audioSink chosen), two different sounds in a row into a sound
// server: both are heard, and neither is reported unheard. The default output holds a stand-in
// until it is opened, which must not be taken for "no output found".
TEST_F(PlaybackTest, TheDefaultOutputIsNotReportedUnheardBeforeItOpens) {
    PrivateSoundServer pulse(dir.path());
    if (!pulse.started()) GTEST_SKIP() << "pulseaudio did not start";
    int unheard = -1;
    Capture got = recordWhile(pulse, dir.path(), [&] {
        loadWithSink("");
        const int before = mediaBindingUnheard(nullptr, 0);
        sound(sampleSound("mp3"));
        ASSERT_TRUE(soundsEnd(mediaBindingBusy));
        usleep(200 * 1000);  // the next playbin is made meanwhile
        sound(sampleSound("wav"));
        ASSERT_TRUE(soundsEnd(mediaBindingBusy));
        unheard = mediaBindingUnheard(nullptr, 0) - before;
    });
    EXPECT_EQ(unheard, 0);
    ASSERT_TRUE(got.present);
    EXPECT_GT(got.seconds, 2 * source().seconds);
}

// A sound heard before plays from the samples kept in memory, whole and at its level; once the
// file changes, it plays from the file again (its new content), and is kept anew.
TEST_F(PlaybackTest, ARepeatedSoundPlaysFromMemoryUntilItsFileChanges) {
    PrivateSoundServer pulse(dir.path());
    if (!pulse.started()) GTEST_SKIP() << "pulseaudio did not start";
    const std::filesystem::path file = dir.path() / "repeated.wav";
    std::filesystem::copy_file(sampleSound("wav"), file);
    auto soundAndRest = [&] {
        sound(file.string());
        ASSERT_TRUE(soundsEnd(mediaBindingBusy));
        usleep(300 * 1000);  // the worker keeps the samples while nothing else comes
        ASSERT_TRUE(gstmedia::waitIdle(15000));
    };
    int fromMemory = -1, afterChange = -1;
    Capture got = recordWhile(pulse, dir.path(), [&] {
        loadWithSink("pulsesink device=nullsink");
        const int before = gstmedia::soundsFromMemory();
        soundAndRest();
        soundAndRest();
        fromMemory = gstmedia::soundsFromMemory() - before;
        // Another sound under the same name (its change time moves on).
        std::filesystem::remove(file);
        std::filesystem::copy_file(sampleSound("ogg"), file);
        soundAndRest();
        afterChange = gstmedia::soundsFromMemory() - before;
    });
    EXPECT_EQ(fromMemory, 1);
    EXPECT_EQ(afterChange, 1);  // the changed file was decoded from itself
    ASSERT_TRUE(got.present);
    EXPECT_GT(got.seconds, 3 * source().seconds);
    EXPECT_NEAR(energyDb(got), energyDb(source()) + 10 * std::log10(3.0), 1.5);
}

// Into a sound server, sounds from memory play into an output kept open, and so do files played
// for the first time while it is open (decoded as they play): each whole from its start, the
// next sound cutting the one before at once (what the sound server already held included), a
// file that does not decode silent.
TEST_F(PlaybackTest, SoundsThroughTheOutputKeptOpenPlayWholeAndTheNextCutsThemAtOnce) {
    PrivateSoundServer pulse(dir.path());
    if (!pulse.started()) GTEST_SKIP() << "pulseaudio did not start";
    const std::string longTone = dir / "long.wav", shortTone = dir / "short.wav",
                      firstTone = dir / "first.wav", secondTone = dir / "second.wav",
                      text = dir / "text.wav";
    writeTone(longTone, 1.5, 440);
    writeTone(shortTone, 0.6, 660);
    writeTone(firstTone, 0.8, 550);
    writeTone(secondTone, 0.7, 770);
    std::ofstream(text) << "not a sound at all\n";
    auto soundAndRest = [&](const std::string& path) {
        sound(path);
        ASSERT_TRUE(soundsEnd(mediaBindingBusy));
        usleep(300 * 1000);  // the worker keeps the samples while nothing else comes
        ASSERT_TRUE(gstmedia::waitIdle(15000));
    };
    // Plays the first sound, and after a while the second; how long the first had.
    auto cutBy = [&](const std::string& first, const std::string& second) {
        const auto start = std::chrono::steady_clock::now();
        sound(first);
        usleep(400 * 1000);
        const std::chrono::duration<double> played = std::chrono::steady_clock::now() - start;
        soundAndRest(second);
        return played.count();
    };
    int fromMemory = -1, decoded = -1, failed = -1, failedFirst = -1;
    double memoryCut = 0, decodedCut = 0;
    Capture got = recordWhile(pulse, dir.path(), [&] {
        loadWithSink("pulsesink device=nullsink");
        const int failedAtFirst = mediaBindingFailures();
        soundAndRest(text);  // while the output is closed
        failedFirst = mediaBindingFailures() - failedAtFirst;
        soundAndRest(longTone);
        soundAndRest(shortTone);
        const int memoryBefore = gstmedia::soundsFromMemory();
        const int decodedBefore = gstmedia::soundsDecodedIntoKeptOutput();
        memoryCut = cutBy(longTone, shortTone);
        decodedCut = cutBy(firstTone, longTone);
        soundAndRest(secondTone);
        const int failedBefore = mediaBindingFailures();
        soundAndRest(text);
        failed = mediaBindingFailures() - failedBefore;
        fromMemory = gstmedia::soundsFromMemory() - memoryBefore;
        decoded = gstmedia::soundsDecodedIntoKeptOutput() - decodedBefore;
    });
    EXPECT_EQ(fromMemory, 3);
    EXPECT_EQ(decoded, 3);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(failedFirst, 1);
    ASSERT_TRUE(got.present);
    const std::vector<double> spans = loudSpans(got);
    ASSERT_EQ(spans.size(), 5u) << testing::PrintToString(spans);
    // Decoded from their files, the first into a stream opened for it, which loses 15 to 20 ms
    // of its start while its decoder loads its parts for the first time (a few tens on a busy
    // machine), the next into the stream open.
    EXPECT_NEAR(spans[0], 1.5, 0.1);
    EXPECT_NEAR(spans[1], 0.6, 0.01);
    // The cut sound for as long as it had, then the next one whole, with no gap between.
    EXPECT_NEAR(spans[2], memoryCut + 0.6, 0.06);
    EXPECT_NEAR(spans[3], decodedCut + 1.5, 0.06);
    // Into a stream already open: whole, to a few milliseconds on a busy machine.
    EXPECT_NEAR(spans[4], 0.7, 0.01);
}

// The output kept open for sounds from memory closes once no sound has come for a while, so
// that the sound server can suspend the device; the next sound opens it again and plays whole.
TEST_F(PlaybackTest, TheOutputKeptOpenClosesWhenNoSoundComes) {
    PrivateSoundServer pulse(dir.path());
    if (!pulse.started()) GTEST_SKIP() << "pulseaudio did not start";
    const std::string tone = dir / "tone.wav";
    writeTone(tone, 0.5, 440);
    gstmedia::setKeptOutputIdleTime(300);
    bool openWhilePlaying = false, closedWhenIdle = false;
    Capture got = recordWhile(pulse, dir.path(), [&] {
        loadWithSink("pulsesink device=nullsink");
        for (int i = 0; i < 3; ++i) {
            sound(tone);
            if (i > 0) openWhilePlaying = gstmedia::waitIdle(5000) && gstmedia::keptOutputsOpen();
            ASSERT_TRUE(soundsEnd(mediaBindingBusy));
            usleep(300 * 1000);  // kept in memory while nothing else comes
            closedWhenIdle = eventually([] { return gstmedia::keptOutputsOpen() == 0; }, 5000);
        }
    });
    gstmedia::setKeptOutputIdleTime(5000);
    EXPECT_TRUE(openWhilePlaying);
    EXPECT_TRUE(closedWhenIdle);
    const std::vector<double> spans = loudSpans(got);
    ASSERT_EQ(spans.size(), 3u) << testing::PrintToString(spans);
    // Into the server's own stream just opened for it, a sound plays whole, but for the first
    // after Load, decoded while its decoder loads its parts, and placed to be heard as soon as
    // paplay (a few ms lost; through a playbin 15 to 40 ms).
    EXPECT_NEAR(spans[0], 0.5, 0.1);    // decoded into the output opened for it
    EXPECT_NEAR(spans[1], 0.5, 0.002);  // from memory, the output opened again for it
    EXPECT_NEAR(spans[2], 0.5, 0.002);  // the same, once it had closed
}

// Into a sound server the next playbin is made ahead with its output open and its parts
// built: a run of such sounds leaves no connection, thread or memory behind.
TEST_F(PlaybackTest, SoundsMadeAheadIntoASoundServerLeaveNothingBehind) {
    PrivateSoundServer pulse(dir.path());
    if (!pulse.started()) GTEST_SKIP() << "pulseaudio did not start";
    pulse.connect();
    auto run = [&](int count) {
        loadWithSink(kPulseThroughGStreamer);
        for (int i = 0; i < count; ++i) {
            sound(sampleSound(i % 2 ? "ogg" : "wav"));
            // Time for the next playbin to be made, as between a user's sounds.
            usleep(150 * 1000);
            ASSERT_TRUE(gstmedia::waitIdle(15000));
        }
        wrenfall::unload();
        ASSERT_TRUE(gstmedia::waitIdle(15000));
    };
    const int takenBefore = gstmedia::playbinsTakenAhead();
    run(5);
    const Footprint before = Footprint::now();
    run(40);
    // Most of them, as a rule; how many depends on how busy the machine is.
    EXPECT_GT(gstmedia::playbinsTakenAhead() - takenBefore, 0);
    before.expectNoGrowth();
    pulse.disconnect();
}

// An IM host's few sounds again and again, from memory into the output kept open: 1000 sounds
// of 20 files leave memory, threads and files as they were after the first round of them.
TEST_F(PlaybackTest, ThousandSoundsOfTwentyFilesFromMemoryLeaveNothingBehind) {
    PrivateSoundServer pulse(dir.path());
    if (!pulse.started()) GTEST_SKIP() << "pulseaudio did not start";
    pulse.connect();
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) {
        files.push_back(dir / ("tone-" + std::to_string(i) + ".wav"));
        writeTone(files.back(), 1.0, 300 + 20 * i);
    }
    loadWithSink("pulsesink device=nullsink");
    for (const std::string& file : files) {
        sound(file);
        usleep(150 * 1000);  // kept in memory while nothing else comes
        ASSERT_TRUE(gstmedia::waitIdle(15000));
    }
    const int before = gstmedia::soundsFromMemory();
    auto run = [&](int count) {
        for (int i = 0; i < count; ++i) {
            sound(files[i % files.size()]);
            ASSERT_TRUE(gstmedia::waitIdle(15000));
        }
    };
    run(100);
    const Footprint footprint = Footprint::now();
    run(1000);
    // From memory as a rule; a file that a busy machine had no time to keep yet is decoded
    // from itself.
    EXPECT_GT(gstmedia::soundsFromMemory() - before, 550);
    footprint.expectNoGrowth();
    wrenfall::unload();
    pulse.disconnect();
}

// A sound server that stops answering holds the worker, never the host: the events return,
// later sounds queue behind, and Unload gives up waiting after a bounded time.
TEST_F(PlaybackTest, HungSoundServerDoesNotHoldTheHost) {
    PrivateSoundServer pulse(dir.path());
    if (!pulse.started()) GTEST_SKIP() << "pulseaudio did not start";
    pulse.connect();
    kill(pulse.server.pid(), SIGSTOP);

    loadWithSink("pulsesink device=nullsink");
    for (const char* ext : {"wav", "ogg", "mp3", "flac"}) sound(sampleSound(ext));
    EXPECT_TRUE(mediaBindingBusy());
    EXPECT_FALSE(gstmedia::waitIdle(100));  // the worker is stuck, the host is not
    wrenfall::unload();

    kill(pulse.server.pid(), SIGCONT);
    EXPECT_TRUE(gstmedia::waitIdle(120000));  // the left worker finishes its teardown
}

// Into the sound server's own stream: each sound from its first sample, whether from memory
// or decoded as it plays, into a stream just used, idle or corked for a while. The tones start
// with 40 ms at a higher pitch, so a start that is lost shows as a shorter high part.
TEST_F(PlaybackTest, SoundsIntoTheServerStreamStartWithTheirFirstSample) {
    PrivateSoundServer pulse(dir.path());
    if (!pulse.started()) GTEST_SKIP() << "pulseaudio did not start";
    const std::string marked = dir / "marked.wav", other = dir / "other.wav";
    writeMarkedTone(marked, 0.5, 440);
    writeMarkedTone(other, 0.5, 550);
    auto soundAndRest = [&](const std::string& path, int restMs) {
        sound(path);
        ASSERT_TRUE(soundsEnd(mediaBindingBusy));
        usleep(restMs * 1000);  // kept in memory meanwhile; after a second the stream is corked
        ASSERT_TRUE(gstmedia::waitIdle(15000));
    };
    int intoStream = -1;
    Capture got = recordWhile(pulse, dir.path(), [&] {
        loadWithSink("pulsesink device=nullsink");
        const int before = gstmedia::soundsIntoServerStream();
        soundAndRest(marked, 300);   // decoded into a stream opened for it
        soundAndRest(marked, 300);   // from memory, the stream just used
        soundAndRest(marked, 1500);  // from memory, the stream just used
        soundAndRest(marked, 300);   // from memory, the stream corked
        soundAndRest(other, 300);    // decoded into the stream
        intoStream = gstmedia::soundsIntoServerStream() - before;
    });
    EXPECT_EQ(intoStream, 5);
    const std::vector<double> starts = markedStarts(got);
    ASSERT_EQ(starts.size(), 5u) << testing::PrintToString(starts);
    // The first sound after Load, decoded into a stream opened for it while its decoder loads
    // its parts for the first time, loses a few milliseconds (about 9 measured, placed to be
    // heard as soon as paplay); through a playbin it lost nearly all 40.
    EXPECT_GT(starts[0], kMarkSeconds / 2) << testing::PrintToString(starts);
    // The rest whole (the measure itself reads up to 0.7 ms short); a start at the server's read
    // position lost 1 to 2 ms (5 to 18 into a stream just opened), at the server's default
    // latency 15 to 20 ms.
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i], kMarkSeconds, 0.001) << i << ": " << testing::PrintToString(starts);
}

// A sound server that goes away while a sound plays into its stream: the sound ends (counted
// as one that could not be played), nothing hangs, and the next sound finds the server that
// answers now, through a stream opened anew.
TEST_F(PlaybackTest, ASoundServerThatGoesAwayMidSoundIsSurvived) {
    const std::string tone = dir / "tone.wav";
    writeTone(tone, 2.0, 440);
    auto first = std::make_unique<PrivateSoundServer>(dir.path() / "first");
    if (!first->started()) GTEST_SKIP() << "pulseaudio did not start";
    first->connect();
    loadWithSink("pulsesink device=nullsink");
    sound(tone);  // through a playbin; kept in memory after it
    ASSERT_TRUE(soundsEnd(mediaBindingBusy));
    usleep(300 * 1000);
    ASSERT_TRUE(gstmedia::waitIdle(15000));
    const int failedBefore = mediaBindingFailures();
    const int intoStreamBefore = gstmedia::soundsIntoServerStream();
    sound(tone);
    ASSERT_TRUE(gstmedia::waitIdle(15000));
    ASSERT_EQ(gstmedia::soundsIntoServerStream() - intoStreamBefore, 1);
    EXPECT_TRUE(mediaBindingBusy());
    kill(first->server.pid(), SIGKILL);
    EXPECT_TRUE(soundsEnd(mediaBindingBusy));
    EXPECT_EQ(mediaBindingFailures() - failedBefore, 1);
    first.reset();

    PrivateSoundServer second(dir.path() / "second");
    if (!second.started()) GTEST_SKIP() << "the second pulseaudio did not start";
    Capture got = recordWhile(second, dir.path(), [&] {
        sound(tone);
        ASSERT_TRUE(soundsEnd(mediaBindingBusy));
    });
    EXPECT_EQ(gstmedia::soundsIntoServerStream() - intoStreamBefore, 2);
    const std::vector<double> spans = loudSpans(got);
    ASSERT_EQ(spans.size(), 1u) << testing::PrintToString(spans);
    EXPECT_NEAR(spans[0], 2.0, 0.03);
}

}  // namespace
