// SPDX-License-Identifier: GPL-2.0-or-later
// The shared library as the host loads it: its exports, the output chosen through the host's
// setting, the busy flag the host polls, and a clean unload.
#include "tests/gstreamer/Capture.h"
#include "tests/gstreamer/Support.h"
#include "tests/wrenfall/FakeHost.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <fstream>

namespace {

TEST(WrenfallModule, PlaysThroughTheConfiguredSinkAndUnloadsCleanly) {
    void* module = dlopen(WRENFALL_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using InfoFn = const PluginInfoEx* (*)(DWORD);
    using LoadFn = int (*)(const HostLink*);
    using UnloadFn = int (*)();
    using BusyFn = int (*)();
    auto info = reinterpret_cast<InfoFn>(dlsym(module, "MirandaPluginInfoEx"));
    auto load = reinterpret_cast<LoadFn>(dlsym(module, "Load"));
    auto unload = reinterpret_cast<UnloadFn>(dlsym(module, "Unload"));
    auto busy = reinterpret_cast<BusyFn>(dlsym(module, "mediaBindingBusy"));
    ASSERT_TRUE(info && load && unload && busy);
    EXPECT_NE(dlsym(module, "MirandaPluginInterfaces"), nullptr);
    // The core and the binding stay private to the module.
    EXPECT_EQ(dlsym(module, "_ZN8wrenfall4loadEPK8HostLink"), nullptr);
    EXPECT_EQ(dlsym(module, "_Z19createPlatformMediav"), nullptr);
    EXPECT_STREQ(info(0)->shortName, "Wrenfall (Unicode)");

    TempDir dir;
    FakeHost host;
    std::string out = dir / "out.wav";
    host.setString("Wrenfall/audioSink", wavSink(out));
    HostLink link = host.link();
    ASSERT_EQ(load(&link), 0);
    EXPECT_EQ(host.freed, 1);  // the sink description was handed back

    std::string path = sampleSound("opus");
    ASSERT_TRUE(host.raise(EVENT_SOUND_PLAYING, 0, reinterpret_cast<LPARAM>(path.c_str())));
    EXPECT_TRUE(busy());  // at once, before the worker has even started it
    ASSERT_TRUE(eventually([&] { return !busy(); }));
    EXPECT_EQ(unload(), 0);
    EXPECT_TRUE(host.hooks.empty());

    Capture got = readCapture(out);
    ASSERT_TRUE(got.present);
    EXPECT_NEAR(got.seconds, readCapture(sampleSound("wav")).seconds, 0.1);

    EXPECT_EQ(dlclose(module), 0);
    // GStreamer keeps threads of its own (clock, idle pool); the binding's worker is gone.
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string n;
            std::getline(comm, n);
            EXPECT_NE(n, "wrenfall-media");
        }
        closedir(d);
    }
}

// Whether GStreamer was started in this process (each test runs in a process of its own).
bool gstreamerStarted() {
    void* gst = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!gst) return false;
    auto initialised = reinterpret_cast<int (*)()>(dlsym(gst, "gst_is_initialized"));
    bool started = initialised && initialised() != 0;
    dlclose(gst);
    return started;
}

// A host that lists its plug-ins loads and unloads them at once; the sound plug-in must not make
// it wait for GStreamer's start. One that runs on gets it started without a sound.
TEST(WrenfallModule, StartsGStreamerOnlyForAHostThatStays) {
    for (bool stays : {false, true}) {
        SCOPED_TRACE(stays ? "the host stays" : "the host unloads at once");
        void* module = dlopen(WRENFALL_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto load = reinterpret_cast<int (*)(const HostLink*)>(dlsym(module, "Load"));
        auto unload = reinterpret_cast<int (*)()>(dlsym(module, "Unload"));
        ASSERT_TRUE(load && unload);
        FakeHost host;
        HostLink link = host.link();
        ASSERT_EQ(load(&link), 0);
        if (stays) {
            EXPECT_TRUE(eventually(gstreamerStarted));
        }
        EXPECT_EQ(unload(), 0);
        EXPECT_EQ(gstreamerStarted(), stays);
        EXPECT_TRUE(host.hooks.empty());
        dlclose(module);
    }
}

}  // namespace
