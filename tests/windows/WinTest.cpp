// SPDX-License-Identifier: GPL-2.0-or-later
// The Win32 test host: loads plugins\parvel.dll and plugins\Wrenfall.dll from its own folder
// as the messenger host would, and checks them with GoogleTest. Runs on Windows or under Wine;
// exit code 0 when every case passed.
//
//   IeBinding       the IE binding alone against the page double (IeChecks.cpp)
//   Parvel          parvel.dll: counter, service, options page (ParvelChecks.cpp)
//   ParvelRoad      the send road against the page double (RoadChecks.cpp)
//   ParvelRoadAsIe  the road over each of the double's ways of answering as IE does
//   Wrenfall        Wrenfall.dll on real DirectShow graphs (WrenfallChecks.cpp)
//
// Each suite that needs a plug-in loads it before its first case and unloads it after its
// last, and checks both steps. The road's cases take most of the time (their waits are real):
// tests/dllcheck runs them in processes of their own, side by side, each given its cases with
// --gtest_filter.
#include <gtest/gtest.h>
#include <ole2.h>
#include <windows.h>

#include <cstdio>

#include "tests/windows/Tools.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The host's thread has COM (and OLE, for the clipboard) before any plug-in loads.
    if (FAILED(OleInitialize(nullptr))) {
        std::printf("FAIL: OleInitialize\n");
        return 1;
    }
    tools::watchMessageBoxes();
    int status = RUN_ALL_TESTS();
    OleUninitialize();
    // A filter that matches no case is a mistake of the caller, not a pass.
    if (status == 0 && testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::printf("FAIL: no case matched\n");
        return 1;
    }
    return status;
}
