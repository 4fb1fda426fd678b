// SPDX-License-Identifier: GPL-2.0-or-later
// The real browser road against the demo operator: how long the driver's steps take beyond
// the pauses they must make, one protocol round trip, the start, and the browser's memory.
// Run: bin/browser_bench [rounds]   (bin/demo-operator must sit beside it)
//
// With --no-pauses the driver's pauses take no time (a clock of this benchmark's own; the
// plug-in's build has none), and each road is set against the page's own load (Navigation
// Timing loadEventEnd): what is over it is the driver's and the binding's. --timeline also
// prints every call of the last round, with its time from the round's start (pauses at zero,
// unless --with-pauses). --stepped runs one round per line "round" on stdin, for
// compare-playwright.
#include "DemoProcess.h"
#include "parvel/webform/WebFormDriver.h"
#include "platform/chromium/ChromiumBrowser.h"

#include <win32layer.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never jumps when the system time is set, so a difference of two readings is a
// true duration; the fraction is kept.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The HTTP/1.0 request asks for no keep-alive, so the read loop runs until the server closes the
// connection. The result is what follows the first blank line; a failed connection or a reply
// without that line gives an empty string.
std::string httpGet(int port, const std::string& path) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return {};
    }
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!write(s, request.data(), request.size());
    std::string reply;
    char chunk[4096];
    for (ssize_t n; (n = read(s, chunk, sizeof chunk)) > 0;) reply.append(chunk, n);
    close(s);
    size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// Calls visit(pid, fields) for every process in the group, with the fields of its stat line
// after the command's name (the state first).
template <typename Visit>
void forEachInGroup(int group, Visit visit) {
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int parent, pgrp;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) != 3 ||
            pgrp != group) {
            continue;
        }
        visit(std::string(entry->d_name), line.c_str() + close + 1);
    }
    closedir(proc);
}

// Proportional set size and private memory of every process in the browser's group, in KiB.
// Pss shares each page among every process that maps it, other browsers on the machine
// included; private memory is the group's own.
struct PssFigures {
    long pssKiB = 0, privateKiB = 0;
};
PssFigures groupPss(int group) {
    PssFigures total;
    forEachInGroup(group, [&](const std::string& pid, const char*) {
        std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
        for (std::string field; std::getline(rollup, field);) {
            if (field.rfind("Pss:", 0) == 0) total.pssKiB += std::atol(field.c_str() + 4);
            if (field.rfind("Private_", 0) == 0)
                total.privateKiB += std::atol(field.c_str() + field.find(':') + 1);
        }
    });
    return total;
}

// CPU time (user and system) this process has used, in ms.
double ownCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU time (user and system) of every process in the browser's group, in ms.
double groupCpuMs(int group) {
    const double tickMs = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    forEachInGroup(group, [&](const std::string&, const char* fields) {
        unsigned long utime = 0, stime = 0;
        // utime and stime are the 12th and 13th fields after the name.
        if (std::sscanf(fields, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) == 2)
            total += static_cast<double>(utime + stime) * tickMs;
    });
    return total;
}

// Takes a copy because sorting would disturb the order of the rounds. An even count gives the
// upper of the two middle values: of 4 values, index 2, the third smallest. No values give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Widens each char to one UTF-16 unit, which is right for ASCII only.
std::u16string u16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Wall-clock milliseconds: the page's Navigation Timing is on the same clock.
double epochMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// The driver's pauses at zero, its time limits as they are.
class NoPauses : public win32::Clock {
public:
    // Time still runs here although sleep returns at once, so a limit measured in ticks can
    // expire. The cast wraps after 2^32 ms, about 49.7 days.
    DWORD tickCount() override {
        using namespace std::chrono;
        return static_cast<DWORD>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleep(DWORD) override {}
};

// Every call the driver makes, when and how long, on the way to the real binding.
class TimedBrowser : public Browser {
public:
    struct Call {
        const char* name;
        // The start is on the wall clock, so that printTimeline can set it beside the page's own
        // times.
        double start, ms;
    };
    // Public so that main can ask the browser directly; such calls leave no entry in the log.
    cdp::ChromiumBrowser inner;
    std::vector<Call> calls;

    // The call is logged once it has returned, whether it succeeded or failed, and its result goes
    // back unchanged.
    template <typename F>
    HRESULT timed(const char* name, F&& f) {
        const double start = epochMs();
        HRESULT hr = f();
        calls.push_back({name, start, epochMs() - start});
        return hr;
    }

// TIMED(load, url) becomes return timed("load", [&] { return inner.load(url); }). Capturing by
// reference lets output parameters such as `state` or `out` reach the driver's own variables.
#define TIMED(name, ...) return timed(#name, [&] { return inner.name(__VA_ARGS__); })
    HRESULT start() override {
        TIMED(start);
    }
    HRESULT quit() override {
        TIMED(quit);
    }
    HRESULT setVisible(bool v) override {
        TIMED(setVisible, v);
    }
    HRESULT load(const WCHAR* url) override {
        TIMED(load, url);
    }
    HRESULT location(WString& url) override {
        TIMED(location, url);
    }
    HRESULT readyState(LONG& state) override {
        TIMED(readyState, state);
    }
    HRESULT document(BrowserRef& d) override {
        TIMED(document, d);
    }
    HRESULT convert(const BrowserRef& o, BrowserKind k, BrowserRef& out) override {
        TIMED(convert, o, k, out);
    }
    HRESULT body(const BrowserRef& d, BrowserRef& b) override {
        TIMED(body, d, b);
    }
    HRESULT outerHtml(const BrowserRef& e, WString& m) override {
        TIMED(outerHtml, e, m);
    }
    HRESULT allElements(const BrowserRef& d, BrowserRef& l) override {
        TIMED(allElements, d, l);
    }
    HRESULT images(const BrowserRef& d, BrowserRef& l) override {
        TIMED(images, d, l);
    }
    HRESULT itemByName(const BrowserRef& l, const WCHAR* n, BrowserRef& o) override {
        TIMED(itemByName, l, n, o);
    }
    HRESULT tags(const BrowserRef& l, const WCHAR* t, BrowserRef& o) override {
        TIMED(tags, l, t, o);
    }
    HRESULT length(const BrowserRef& l, LONG& c) override {
        TIMED(length, l, c);
    }
    HRESULT itemAt(const BrowserRef& l, LONG i, BrowserRef& o) override {
        TIMED(itemAt, l, i, o);
    }
    HRESULT inputValue(const BrowserRef& i, WString& v, bool& p) override {
        TIMED(inputValue, i, v, p);
    }
    HRESULT setInputValue(const BrowserRef& i, const WCHAR* v) override {
        TIMED(setInputValue, i, v);
    }
    HRESULT setInputChecked(const BrowserRef& i, bool c) override {
        TIMED(setInputChecked, i, c);
    }
    HRESULT setTextAreaValue(const BrowserRef& t, const WCHAR* v) override {
        TIMED(setTextAreaValue, t, v);
    }
    HRESULT setSelectValue(const BrowserRef& s, const WCHAR* v) override {
        TIMED(setSelectValue, s, v);
    }
    HRESULT imageSource(const BrowserRef& i, WString& u) override {
        TIMED(imageSource, i, u);
    }
    HRESULT imageComplete(const BrowserRef& i, bool& c) override {
        TIMED(imageComplete, i, c);
    }
    HRESULT copyImage(const BrowserRef& t) override {
        TIMED(copyImage, t);
    }
    HRESULT click(const BrowserRef& e) override {
        TIMED(click, e);
    }
#undef TIMED
    // There is no HRESULT to hand back, so this goes straight through and does not appear in the
    // timeline.
    void limitCalls(DWORD remainingMs) override {
        inner.limitCalls(remainingMs);
    }
};

// Does not own the browser: the factory's caller gets the unique_ptr. It is set only once the
// factory has run, and is dead once that owner lets the browser go.
TimedBrowser* timedBrowser = nullptr;

std::unique_ptr<Browser> makeTimedBrowser() {
    auto browser = std::make_unique<TimedBrowser>();
    timedBrowser = browser.get();
    return browser;
}

// When the current page's load event ended, on the wall clock; 0 when unknown.
double pageLoadEnd(cdp::ChromiumBrowser& browser, double* duration) {
    cdp::Json value;
    // timeOrigin is in epoch milliseconds and loadEventEnd counts from it. With 1000000 and 80,
    // the duration is 80 and the function returns 1000080. Without a navigation entry the script
    // gives null, the array check fails, and `duration` is left as the caller set it.
    const char* expression =
        "(() => { const n = performance.getEntriesByType('navigation')[0];"
        " return n ? [performance.timeOrigin, n.loadEventEnd] : null; })()";
    if (FAILED(browser.pageValue(expression, value)) || !value.is_array() || value.size() != 2)
        return 0;
    *duration = value[1].get<double>();
    return value[0].get<double>() + value[1].get<double>();
}

void printTimeline(const std::vector<TimedBrowser::Call>& calls, double begin, double loadEnd,
                   double navigationStart) {
    std::printf("  %9s %8s  %s\n", "at ms", "took ms", "call (page: navigation start, load end)");
    // With the pauses kept the page's times are not read: no marks.
    bool startShown = loadEnd <= 0, endShown = loadEnd <= 0;
    for (const auto& call : calls) {
        if (!startShown && call.start >= navigationStart) {
            std::printf("  %9.2f %8s  -- page navigation starts\n", navigationStart - begin, "");
            startShown = true;
        }
        if (!endShown && call.start >= loadEnd) {
            std::printf("  %9.2f %8s  -- page load event ends\n", loadEnd - begin, "");
            endShown = true;
        }
        std::printf("  %9.2f %8.2f  %s\n", call.start - begin, call.ms, call.name);
    }
    if (!endShown) std::printf("  %9.2f %8s  -- page load event ends\n", loadEnd - begin, "");
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    bool noPauses = false, timeline = false, stepped = false, withPauses = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-pauses") {
            noPauses = true;
        } else if (arg == "--stepped") {
            stepped = true;
        } else if (arg == "--with-pauses") {
            withPauses = true;
        } else if (arg == "--timeline") {
            noPauses = timeline = true;
        } else {
            rounds = std::max(1, std::atoi(argv[i]));
        }
    }
    if (withPauses) noPauses = false;  // a timeline of the road as a user has it
    NoPauses noPauseClock;
    if (noPauses) win32::setClock(&noPauseClock);
    const double pauseMs = noPauses ? 0 : 1000, answerPauseMs = noPauses ? 0 : 3000;
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';
    std::string folder(self);
    folder.erase(folder.rfind('/'));
    const std::string demo = folder + "/demo-operator";
    bench::DemoProcess server(demo);
    if (server.port == 0) return 1;
    const int port = server.port;
    const std::string form = "http://127.0.0.1:" + std::to_string(port) + "/form";

    setBrowserFactory(makeTimedBrowser);
    auto startBegin = Clock::now();
    auto driver = std::make_unique<WebFormDriver>();
    const double startMs = msSince(startBegin);
    if (driver->lastResult < 0) {
        std::fprintf(stderr, "browser did not start: 0x%08x\n", unsigned(driver->lastResult));
        return 1;
    }
    cdp::ChromiumBrowser* chromium = &timedBrowser->inner;

    // One road per round: its time over the pause, the page's load, the last round's calls.
    struct Road {
        std::vector<double> taken, pageLoad, over, cpu, browserCpu;
        std::vector<TimedBrowser::Call> calls;
        double begin = 0, loadEnd = 0, navigationStart = 0, cpuAtStart = 0, browserAtStart = 0;
        Clock::time_point started;

        void start(cdp::ChromiumBrowser& browser) {
            timedBrowser->calls.clear();
            cpuAtStart = ownCpuMs();
            browserAtStart = groupCpuMs(browser.processId());
            begin = epochMs();
            started = Clock::now();
        }
        void end(double pause, cdp::ChromiumBrowser& browser, bool noPauses) {
            taken.push_back(msSince(started) - pause);
            cpu.push_back(ownCpuMs() - cpuAtStart);
            browserCpu.push_back(groupCpuMs(browser.processId()) - browserAtStart);
            calls = timedBrowser->calls;
            if (!noPauses) return;
            double load = 0;
            loadEnd = pageLoadEnd(browser, &load);
            navigationStart = loadEnd - load;
            pageLoad.push_back(load);
            over.push_back(taken.back() - load);
        }
    } open, send;
    int accepted = 0;
    if (stepped) std::printf("ready\n"), std::fflush(stdout);
    for (int round = 0; stepped || round < rounds; ++round) {
        // Stepped, a peer's rounds run between ours: one round per line "round", until
        // "quit", each round's figures as one line of JSON.
        if (stepped) {
            std::string line;
            if (!std::getline(std::cin, line) || line != "round") break;
            rounds = round + 1;
        }
        open.start(*chromium);
        HRESULT opened = driver->openForm(u16(form).c_str(), u"send", u"Send SMS", 1, true);
        HRESULT copied = driver->copyPicture(u"/picture");
        open.end(pauseMs, *chromium, noPauses);
        if (opened < 0 || copied < 0) {
            std::fprintf(stderr, "round %d: openForm 0x%08x copyPicture 0x%08x\n", round,
                         unsigned(opened), unsigned(copied));
            continue;
        }
        const std::string code = httpGet(port, "/api/latest-code");
        send.start(*chromium);
        driver->setField(u"prefix", u"901");
        driver->setField(u"phone", u"1234567");
        driver->setField(u"message", u"Benchmark message");
        driver->setField(u"piccode", u16(code).c_str());
        driver->clickButton();
        Sleep(3000);
        HRESULT success = driver->waitForSuccess(u"Your message has been accepted");
        send.end(answerPauseMs, *chromium, noPauses);
        if (success >= 0) ++accepted;
        if (stepped) {
            const bool over = noPauses;
            std::printf(
                "{\"open\": %.3f, \"send\": %.3f, \"openOver\": %.3f, \"sendOver\": %.3f,"
                " \"cpuOpen\": %.3f, \"cpuSend\": %.3f, \"accepted\": %s}\n",
                open.taken.back(), send.taken.back(), over ? open.over.back() : 0.0,
                over ? send.over.back() : 0.0, open.cpu.back(), send.cpu.back(),
                success >= 0 ? "true" : "false");
            std::fflush(stdout);
        }
    }
    if (stepped) {
        const PssFigures pss = groupPss(chromium->processId());
        std::printf("{\"pss\": %.1f, \"private\": %.1f}\n", pss.pssKiB / 1024.0,
                    pss.privateKiB / 1024.0);
        return accepted == rounds ? 0 : 2;
    }

    // One operation's round trip: a list length, a call into the page and back.
    BrowserRef document, all;
    chromium->document(document);
    chromium->allElements(document, all);
    const int trips = 1000;
    auto tripBegin = Clock::now();
    for (int i = 0; i < trips; ++i) {
        LONG count;
        chromium->length(all, count);
    }
    const double tripMs = msSince(tripBegin) / trips;
    auto locationBegin = Clock::now();
    for (int i = 0; i < trips; ++i) {
        WString location;
        chromium->location(location);
    }
    const double locationMs = msSince(locationBegin) / trips;
    const PssFigures pss = groupPss(chromium->processId());
    all.reset();
    document.reset();

    auto quitBegin = Clock::now();
    driver.reset();
    const double quitMs = msSince(quitBegin);

    std::printf("rounds                               %d (%d accepted)\n", rounds, accepted);
    std::printf("start (driver construction)          %.1f ms\n", startMs);
    if (noPauses) {
        std::printf("pauses                               none (benchmark's clock)\n");
        std::printf("openForm + copyPicture               %.1f ms (median)\n", median(open.taken));
        std::printf("  the form page's own load           %.1f ms (median loadEventEnd)\n",
                    median(open.pageLoad));
        std::printf("  over the page's load               %.1f ms (median of rounds)\n",
                    median(open.over));
        std::printf("fill + click + success               %.1f ms (median)\n", median(send.taken));
        std::printf("  the answer page's own load         %.1f ms (median loadEventEnd)\n",
                    median(send.pageLoad));
        std::printf("  over the page's load               %.1f ms (median of rounds)\n",
                    median(send.over));
    } else {
        std::printf("openForm + copyPicture - 1000 ms     %.1f ms (median)\n", median(open.taken));
        std::printf("fill + click + success - 3000 ms     %.1f ms (median)\n", median(send.taken));
    }
    auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (double v : values) sum += v;
        return values.empty() ? 0 : sum / static_cast<double>(values.size());
    };
    std::printf("CPU, ours, per openForm + copyPicture %.1f ms (mean)\n", mean(open.cpu));
    std::printf("CPU, ours, per send                  %.1f ms (mean)\n", mean(send.cpu));
    std::printf("CPU, browser, per openForm + copy    %.1f ms (mean)\n", mean(open.browserCpu));
    std::printf("CPU, browser, per send               %.1f ms (mean)\n", mean(send.browserCpu));
    std::printf("round trip, call into the page       %.3f ms\n", tripMs);
    std::printf("round trip, location                 %.3f ms\n", locationMs);
    std::printf("browser memory (Pss, whole group)    %.1f MiB (private %.1f MiB)\n",
                pss.pssKiB / 1024.0, pss.privateKiB / 1024.0);
    std::printf("quit (driver destruction)            %.1f ms\n", quitMs);
    if (timeline) {
        std::printf("\nlast round, openForm + copyPicture:\n");
        printTimeline(open.calls, open.begin, open.loadEnd, open.navigationStart);
        std::printf("\nlast round, fill + click + success:\n");
        printTimeline(send.calls, send.begin, send.loadEnd, send.navigationStart);
    }
    return accepted == rounds ? 0 : 2;
}
