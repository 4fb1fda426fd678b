// The Win32 test host: loads plugins\parvel.dll and plugins\Wrenfall.dll from its own folder
// as the messenger host would, and checks them (see parvel_checks.cpp, wrenfall_checks.cpp).
// Runs on Windows or under Wine; exit code 0 when every check passed.
//
//   wintest [ie|parvel|wrenfall]   (all when no argument is given)
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cstring>

#include "tests/windows/check.h"
#include "tests/windows/ie_checks.h"
#include "tests/windows/tools.h"

void checkParvel();
void checkWrenfall();

int main(int argc, char** argv) {
    bool ie = argc < 2 || std::strcmp(argv[1], "ie") == 0;
    bool parvel = argc < 2 || std::strcmp(argv[1], "parvel") == 0;
    bool wrenfall = argc < 2 || std::strcmp(argv[1], "wrenfall") == 0;
    // The host's thread has COM (and OLE, for the clipboard) before any plug-in loads.
    if (FAILED(OleInitialize(nullptr))) {
        std::printf("FAIL: OleInitialize\n");
        return 1;
    }
    tools::watchMessageBoxes();
    if (ie) checkIeBinding();
    if (parvel) checkParvel();
    if (wrenfall) checkWrenfall();
    OleUninitialize();
    std::printf("%s: %d failed check(s)\n", check::failures ? "FAILED" : "PASSED", check::failures);
    return check::failures ? 1 : 0;
}
