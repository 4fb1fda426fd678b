// SPDX-License-Identifier: GPL-2.0-or-later
// A tiny HTTP server on 127.0.0.1 (port chosen by the system) for the real-browser tests.
// Each path answers with a fixed page, a picture, a status, or never (the connection is
// held open until the server stops), and every request is counted per path.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Loopback.h"

class TestServer {
public:
    struct Route {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body{};
        bool never = false;     // accept the request, answer nothing
        std::string headers{};  // more header lines, each ended by CRLF
    };

    TestServer();
    ~TestServer();

    void route(const std::string& path, Route answer);
    void page(const std::string& path, const std::string& html) {
        route(path, {200, "text/html; charset=utf-8", html});
    }
    std::string url(const std::string& path) const;
    int hits(const std::string& path);

private:
    void serve();
    void answer(int client);

    testing_support::LoopbackListener listener_{0, 64};
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> hits_;
    std::vector<int> held_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

// A PNG of the given pixels (0xAARRGGBB), for pictures the tests serve.
std::string encodePng(int width, int height, const std::vector<unsigned int>& pixels);
