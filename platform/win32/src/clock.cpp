// SPDX-License-Identifier: GPL-2.0-or-later
// The tick clock and sleep, behind a replaceable clock so that time limits can be tested
// without waiting.
#include "layer.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class RealClock : public win32::Clock {
public:
    DWORD tickCount() override {
        using namespace std::chrono;
        // Wraps after 49.7 days, as GetTickCount does; callers subtract in 32 bits.
        return static_cast<DWORD>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleep(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

RealClock& realClock() {
    static RealClock* c = new RealClock;
    return *c;
}

std::atomic<win32::Clock*> currentClock{nullptr};

win32::Clock& activeClock() {
    win32::Clock* c = currentClock.load();
    return c ? *c : realClock();
}

}  // namespace

namespace win32 {
Clock* setClock(Clock* c) {
    return currentClock.exchange(c);
}
}  // namespace win32

extern "C" {
DWORD WINAPI GetTickCount(void) {
    return activeClock().tickCount();
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    // A desktop front-end repaints while the plug-in blocks its thread.
    win32::detail::frontEnd().busy();
    activeClock().sleep(dwMilliseconds);
}
}
