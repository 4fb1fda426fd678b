// SPDX-License-Identifier: GPL-2.0-or-later
// Every driver test runs against a scripted browser under a fake clock that starts wherever
// the test likes; afterwards no handle may be left and the driver may have passed no handle
// of the wrong kind.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parvel/webform/WebFormDriver.h"
#include "tests/support/ScriptedBrowser.h"

inline std::string narrowText(const WString& text) {
    std::string out;
    for (WCHAR c : text) out += (c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

class DriverTest : public ::testing::Test {
protected:
    static constexpr DWORD kStartTime = 5000;

    explicit DriverTest(DWORD start = kStartTime) : clock(start) {}

    void SetUp() override {
        script->clock = &clock;
        // Without a replaceable clock every wait would run in real time.
        ASSERT_EQ(GetTickCount(), clock.now) << "the layer's clock is not the fake one";
    }

    void TearDown() override {
        driver.reset();
        EXPECT_EQ(script->liveHandles(), 0) << "handles left after destruction";
        for (const std::string& m : script->misuse) ADD_FAILURE() << "misuse: " << m;
    }

    WebFormDriver& startDriver() {
        driver = std::make_unique<WebFormDriver>();
        return *driver;
    }

    // Runs `step` and gives the fake time it took.
    template <typename Step>
    DWORD timed(Step&& step) {
        const DWORD before = clock.now;
        step();
        return static_cast<DWORD>(clock.now - before);
    }

    // The calls of `op` from position `from` of the log on.
    int countSince(size_t from, BrowserOp op) const {
        int n = 0;
        for (size_t i = from; i < script->calls.size(); ++i)
            if (script->calls[i].op == op) ++n;
        return n;
    }

    FakeClock clock;
    std::shared_ptr<BrowserScript> script = std::make_shared<BrowserScript>();
    ScriptedBrowserFactory factory{script};
    std::unique_ptr<WebFormDriver> driver;
};
