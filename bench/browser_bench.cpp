// The real browser road against the demo operator: how long the driver's steps take beyond
// the pauses they must make, one protocol round trip, the start, and the browser's memory.
// Run: bin/browser_bench [rounds]   (bin/demo-operator must sit beside it)
#include "parvel/webform/WebFormDriver.h"
#include "platform/chromium/ChromiumBrowser.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

// Proportional set size of every process in the browser's group, in KiB.
long groupPssKiB(int group) {
    long total = 0;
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
        std::ifstream rollup(std::string("/proc/") + entry->d_name + "/smaps_rollup");
        for (std::string field; std::getline(rollup, field);) {
            if (field.rfind("Pss:", 0) == 0) total += std::atol(field.c_str() + 4);
        }
    }
    closedir(proc);
    return total;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::u16string u16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';
    std::string folder(self);
    folder.erase(folder.rfind('/'));
    const std::string demo = folder + "/demo-operator";
    const std::string portFile = "/tmp/browser_bench_port_" + std::to_string(getpid());

    pid_t server = fork();
    if (server == 0) {
        execl(demo.c_str(), demo.c_str(), "--port", "0", "--port-file", portFile.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
        std::ifstream(portFile) >> port;
        if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    unlink(portFile.c_str());
    if (port == 0) {
        std::fprintf(stderr, "no demo operator at %s\n", demo.c_str());
        kill(server, SIGTERM);
        return 1;
    }
    const std::string form = "http://127.0.0.1:" + std::to_string(port) + "/form";

    setBrowserFactory(createPlatformBrowser);
    auto startBegin = Clock::now();
    auto driver = std::make_unique<WebFormDriver>();
    const double startMs = msSince(startBegin);
    if (driver->lastResult < 0) {
        std::fprintf(stderr, "browser did not start: 0x%08x\n", unsigned(driver->lastResult));
        kill(server, SIGTERM);
        return 1;
    }
    auto* chromium = static_cast<cdp::ChromiumBrowser*>(driver->browser.get());

    std::vector<double> openCopy, sendWait;
    int accepted = 0;
    for (int round = 0; round < rounds; ++round) {
        auto begin = Clock::now();
        HRESULT opened = driver->openForm(u16(form).c_str(), u"send", u"Send SMS", 1, true);
        HRESULT copied = driver->copyPicture(u"/picture");
        openCopy.push_back(msSince(begin) - 1000);
        if (opened < 0 || copied < 0) {
            std::fprintf(stderr, "round %d: openForm 0x%08x copyPicture 0x%08x\n", round,
                         unsigned(opened), unsigned(copied));
            continue;
        }
        const std::string code = httpGet(port, "/api/latest-code");
        begin = Clock::now();
        driver->setField(u"prefix", u"901");
        driver->setField(u"phone", u"1234567");
        driver->setField(u"message", u"Benchmark message");
        driver->setField(u"piccode", u16(code).c_str());
        driver->clickButton();
        Sleep(3000);
        HRESULT success = driver->waitForSuccess(u"Your message has been accepted");
        sendWait.push_back(msSince(begin) - 3000);
        if (success >= 0) ++accepted;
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
    const long pss = groupPssKiB(chromium->processId());
    all.reset();
    document.reset();

    auto quitBegin = Clock::now();
    driver.reset();
    const double quitMs = msSince(quitBegin);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    std::printf("rounds                               %d (%d accepted)\n", rounds, accepted);
    std::printf("start (driver construction)          %.1f ms\n", startMs);
    std::printf("openForm + copyPicture - 1000 ms     %.1f ms (median)\n", median(openCopy));
    std::printf("fill + click + success - 3000 ms     %.1f ms (median)\n", median(sendWait));
    std::printf("round trip, call into the page       %.3f ms\n", tripMs);
    std::printf("round trip, location                 %.3f ms\n", locationMs);
    std::printf("browser memory (Pss, whole group)    %.1f MiB\n", pss / 1024.0);
    std::printf("quit (driver destruction)            %.1f ms\n", quitMs);
    return accepted == rounds ? 0 : 2;
}
