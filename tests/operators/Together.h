// SPDX-License-Identifier: GPL-2.0-or-later
// Programs started at the same moment, as processes: each child waits on a pipe that is closed
// once all of them exist, so that none has a head start of a fork and an exec.
#pragma once

#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace optest {

struct Started {
    std::vector<std::string> argv;
    int status = -1;  // the exit status; -1 when it did not exit by itself
    std::string out, err;
};

inline void runTogether(std::vector<Started>& programs, std::vector<std::string> env,
                        const std::filesystem::path& scratch) {
    int gate[2];
    if (pipe(gate) != 0) return;
    auto envp = testing_support::pointers(env);
    std::vector<pid_t> pids;
    for (size_t i = 0; i < programs.size(); ++i) {
        auto argv = testing_support::pointers(programs[i].argv);
        const std::string base = (scratch / std::to_string(i)).string();
        int out = open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }
            dup2(out, 1);
            dup2(err, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out);
        close(err);
        pids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (size_t i = 0; i < programs.size(); ++i) {
        int status = 0;
        if (pids[i] > 0 && waitpid(pids[i], &status, 0) == pids[i] && WIFEXITED(status))
            programs[i].status = WEXITSTATUS(status);
        const std::string base = (scratch / std::to_string(i)).string();
        programs[i].out = testing_support::readFile(base + ".out");
        programs[i].err = testing_support::readFile(base + ".err");
    }
}

}  // namespace optest
