// SPDX-License-Identifier: GPL-2.0-or-later
// How long one visitor waits for the demo operator while 100 others trickle their request
// heads in, a byte every 2 s, reconnecting whenever the server cuts them off. Compared with
// the same probe on an idle server.
#include "demo/src/DemoOperator.h"
#include "demo/src/Server.h"
#include "terminal/LocalHttp.h"
#include "tests/support/Loopback.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// One whole request and its answer; false when no answer came within 5 s.
bool probe(std::uint16_t port) {
    std::string error;
    auto reply = terminal::httpGetLocal({port, "/api/outbox"}, 5000, &error);
    return reply && reply->status == 200;
}

class Tricklers {
public:
    // Every slot starts at -1, so the first pass of run() opens all the connections; a count of 0
    // leaves the server idle.
    Tricklers(std::uint16_t port, int count) : port_(port), fds_(count, -1) {
        thread_ = std::thread([this] { run(); });
    }
    ~Tricklers() {
        stop_ = true;
        // The thread writes to fds_, so it must have ended before they are closed.
        thread_.join();
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }

private:
    void run() {
        while (!stop_) {
            for (int& fd : fds_) {
                if (fd >= 0 && ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) continue;
                if (fd >= 0) ::close(fd);
                // A head that never ends, which no HTTP client sends.
                fd = testing_support::connectLoopback(port_);
                const std::string head = "GET /form HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
                if (fd >= 0) ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            }
            for (int i = 0; i < 20 && !stop_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    std::uint16_t port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_ProbeWhileClientsTrickle(benchmark::State& state) {
    demo::DemoOperator op;
    demo::HttpServer server([&op](const demo::Request& r) { return op.handle(r); });
    std::string error;
    if (!server.listen(0, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Port 0 lets the system choose, so the number is known only after listen; the operator gets
    // it before requests are served.
    op.setPort(server.port());
    server.start();
    // Declared after the server, so the tricklers stop before it is destroyed.
    Tricklers tricklers(server.port(), static_cast<int>(state.range(0)));
    // Gives the tricklers time to connect before the first probe is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::int64_t served = 0, refused = 0;
    for (auto _ : state) {
        (probe(server.port()) ? served : refused) += 1;
    }
    state.counters["served"] = static_cast<double>(served);
    state.counters["unanswered"] = static_cast<double>(refused);
}
// 0 is the idle server to compare with.
BENCHMARK(BM_ProbeWhileClientsTrickle)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
