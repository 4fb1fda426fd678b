// SPDX-License-Identifier: GPL-2.0-or-later
// `plughost operators check` of the demo operators: how long each operator's check takes beyond
// the pauses the driver itself must make (the second after a load) and beyond starting its
// browser. Goal: the pauses plus under 100 ms per operator.
// Run: bin/operators_bench [rounds]   (bin/demo-operator must sit beside it)
#include "DemoProcess.h"
#include "operators/Check.h"
#include "operators/OperatorFile.h"
#include "operators/PageFacts.h"

#include <win32layer.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The real clock, counting what each thread slept: the driver's own pauses.
class CountingClock : public win32::Clock {
public:
    DWORD tickCount() override {
        using namespace std::chrono;
        return static_cast<DWORD>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleep(DWORD ms) override {
        slept() += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    static long long& slept() {
        thread_local long long total = 0;
        return total;
    }
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char self[4096] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : ".";
    folder = folder.substr(0, folder.rfind('/'));
    const std::string demo = folder + "/demo-operator";
    const std::string ini = "/tmp/operators_bench_" + std::to_string(getpid()) + ".ini";
    bench::DemoProcess server(demo, ini);
    if (server.port == 0) return 1;

    CountingClock clock;
    win32::setClock(&clock);
    setBrowserFactory(operators::headlessBrowser);
    auto file = operators::readOperators(ini);
    std::printf("%d demo operators, %d rounds\n", file->list.count, rounds);

    // One operator at a time: each check's own cost.
    std::vector<double> beyond, starts, quits, totals;
    bool allPassed = true;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < file->list.count; ++i) {
            std::vector<operators::CheckLine> lines;
            CountingClock::slept() = 0;
            operators::BrowserTimes times;
            auto begin = std::chrono::steady_clock::now();
            operators::checkInBrowser(*file->list.at(i), lines, &times);
            double total =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                    .count();
            for (const auto& line : lines)
                allPassed = allPassed && line.verdict != operators::Verdict::Fault;
            totals.push_back(total);
            starts.push_back(static_cast<double>(times.startMs));
            quits.push_back(static_cast<double>(times.quitMs));
            beyond.push_back(total - static_cast<double>(CountingClock::slept()) -
                             static_cast<double>(times.startMs + times.quitMs));
        }
    }
    std::printf(
        "per operator, median of %zu: %.0f ms in all, of which %.0f ms starting the "
        "browser and %.0f ms quitting it; the check itself %.1f ms beyond the driver's "
        "pauses (goal: under 100)\n",
        totals.size(), median(totals), median(starts), median(quits), median(beyond));

    // Side by side, as `check` runs them: the wall time of the whole file.
    operators::CheckOptions options;
    std::vector<double> walls;
    for (int round = 0; round < rounds; ++round) {
        auto begin = std::chrono::steady_clock::now();
        operators::checkOperators(*file, {}, options, nullptr);
        walls.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count());
    }
    std::printf("the whole file side by side (%d at a time): median %.0f ms\n", options.jobs,
                median(walls));
    if (!allPassed) std::printf("note: a demo operator did not pass its check\n");

    win32::setClock(nullptr);
    file.reset();
    unlink(ini.c_str());
    return 0;
}
