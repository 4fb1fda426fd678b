// SPDX-License-Identifier: GPL-2.0-or-later
// A freshly loaded plug-in for every test: a fake host, a scripted browser behind the driver's
// factory, a fake clock, captured message boxes and a host folder of its own, where the test
// may put an operator definitions file before it loads the plug-in.
#pragma once

#include <gtest/gtest.h>
#include <win32layer.h>

#include <filesystem>
#include <memory>
#include <string>

#include "parvel/Plugin.h"
#include "parvel/resource.h"
#include "tests/parvel/CapturingFrontEnd.h"
#include "tests/support/FakeHost.h"
#include "tests/support/ScriptedBrowser.h"
#include "tests/support/TempFolder.h"

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        parvel::resetModuleState();
        std::filesystem::create_directories(folder / "plugins");
        win32::setExecutablePath((folder / "miranda32.exe").string());
        script->clock = &clock;
    }

    void TearDown() override {
        if (loaded && !unloaded) parvel::unload();
        parvel::resetModuleState();
        // The plug-in passed the browser no handle of the wrong kind, and kept none.
        for (const std::string& m : script->misuse) ADD_FAILURE() << "misuse: " << m;
        EXPECT_EQ(script->liveHandles(), 0) << "handles left after the plug-in went";
    }

    void writeIni(const std::string& text);
    void load() {
        ASSERT_EQ(parvel::load(&host.link()), 0);
        loaded = true;
    }
    void unload() {
        EXPECT_EQ(parvel::unload(), 0);
        unloaded = true;
    }

    HWND window() const { return parvel::state.sendWindow; }
    HWND control(int id) const { return GetDlgItem(parvel::state.sendWindow, id); }
    std::u16string textOf(int id) const;
    bool visible(HWND w) const;

    testing_support::TempFolder temp{"parvel-test"};
    const std::filesystem::path folder = temp.path();
    FakeHost host;
    CapturingFrontEnd frontEnd;
    FakeClock clock{1000};
    std::shared_ptr<BrowserScript> script = std::make_shared<BrowserScript>();
    ScriptedBrowserFactory factory{script};
    bool loaded = false;
    bool unloaded = false;
};

// Narrow (UTF-8) view of a wide text, for messages of failed expectations.
std::string utf8(const std::u16string& text);
