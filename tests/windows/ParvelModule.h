// SPDX-License-Identifier: GPL-2.0-or-later
// parvel.dll as the host loads it, for the suites whose cases need it loaded (ParvelChecks.cpp,
// RoadChecks.cpp). Each such suite loads it afresh into a fresh host before its first case and
// unloads it after its last, and checks both steps every time: the operator file written
// beside the DLL, its exports and information record byte by byte, Load against in-memory
// settings, the send window as Windows builds it from template 103; then Unload with the
// recipients written back. A failure there is the suite's (GoogleTest names it "SetUpTestSuite
// or TearDownTestSuite"); the trace says which step.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

namespace parvelmodule {

// "Show IE window" as the stored option gives it to Load.
enum class ShowIe { Off, On };

struct Loaded {
    HMODULE module = nullptr;  // null when the DLL or its exports are missing
    HWND window = nullptr;     // the send window Load made, if any
    ShowIe showIe = ShowIe::On;
};

void load(ShowIe showIe);
void unload();
const Loaded& loaded();

// The base of each such suite: `shown` is the option Load reads.
template <ShowIe shown>
class Suite : public testing::Test {
protected:
    static void SetUpTestSuite() { load(shown); }
    static void TearDownTestSuite() { unload(); }
    void SetUp() override {
        if (!loaded().module) GTEST_SKIP() << "parvel.dll did not load (see the suite's set-up)";
    }
    static HMODULE dll() { return loaded().module; }
    static HWND sendWindow() { return loaded().window; }
};

}  // namespace parvelmodule
