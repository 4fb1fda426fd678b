// The Win32 test host: loads plugins\parvel.dll and plugins\Wrenfall.dll from its own folder
// as the messenger host would, and checks them (see ParvelChecks.cpp, WrenfallChecks.cpp).
// Runs on Windows or under Wine; exit code 0 when every check passed.
//
//   wintest [ie] [parvel] [wrenfall] [road-send] [road-fail] [road-ie] [road-ie-image]
//   (all when none is named)
//
// The two halves of parvel's send road against the page double take most of the time (their
// waits are real); each runs in a process of its own, so that they may run side by side.
#include <ole2.h>
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>

#include "tests/windows/Check.h"
#include "tests/windows/IeChecks.h"
#include "tests/windows/Tools.h"

void checkParvel(bool basics, const std::set<std::string>& road);
void checkWrenfall();

int main(int argc, char** argv) {
    std::set<std::string> asked(argv + 1, argv + argc);
    auto wanted = [&](const char* name) { return asked.empty() || asked.count(name) != 0; };
    std::set<std::string> road;
    for (const char* half : {"road-send", "road-fail", "road-ie", "road-ie-image"})
        if (wanted(half)) road.insert(half);
    // The host's thread has COM (and OLE, for the clipboard) before any plug-in loads.
    if (FAILED(OleInitialize(nullptr))) {
        std::printf("FAIL: OleInitialize\n");
        return 1;
    }
    tools::watchMessageBoxes();
    if (wanted("ie")) checkIeBinding();
    if (wanted("parvel") || !road.empty()) checkParvel(wanted("parvel"), road);
    if (wanted("wrenfall")) checkWrenfall();
    OleUninitialize();
    std::printf("%s: %d failed check(s)\n", check::failures ? "FAILED" : "PASSED", check::failures);
    return check::failures ? 1 : 0;
}
