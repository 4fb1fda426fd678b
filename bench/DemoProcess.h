// SPDX-License-Identifier: GPL-2.0-or-later
// The demo operator as a child of a benchmark: started on a free port, found through its port
// file, stopped with the benchmark.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

struct DemoProcess {
    pid_t pid = -1;
    int port = 0;  // 0 when it did not start

    // `ini`, when given, receives the operator file for the port it took.
    explicit DemoProcess(const std::string& program, const std::string& ini = {}) {
        const std::string portFile = "/tmp/bench_demo_port_" + std::to_string(getpid());
        pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stdout)) _exit(127);
            if (ini.empty()) {
                execl(program.c_str(), program.c_str(), "--port", "0", "--port-file",
                      portFile.c_str(), static_cast<char*>(nullptr));
            } else {
                execl(program.c_str(), program.c_str(), "--port", "0", "--port-file",
                      portFile.c_str(), "--write-ini", ini.c_str(), static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        for (int i = 0; i < 500 && port == 0; ++i) {
            std::ifstream(portFile) >> port;
            if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        unlink(portFile.c_str());
        if (port == 0) std::fprintf(stderr, "no demo operator at %s\n", program.c_str());
    }
    ~DemoProcess() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    DemoProcess(const DemoProcess&) = delete;
    DemoProcess& operator=(const DemoProcess&) = delete;
};

}  // namespace bench
