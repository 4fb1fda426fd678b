// SPDX-License-Identifier: GPL-2.0-or-later
// Child processes for the tests: a program run to the end with its output captured, as a script
// would run it, a program run on a pseudo-terminal, and a program left running in the background
// for as long as a test needs it. All of them start through spawnProgram().
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace testing_support {

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

// What a timed run captured; status is -1 when the program was killed at the time limit.
struct TimedRun {
    int status = -1;
    std::string out, err;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// This process's environment with `additions` ("NAME=value") set over it.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& additions) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        bool replaced = false;
        for (const std::string& a : additions) {
            auto name = a.substr(0, a.find('=') + 1);
            replaced = replaced || entry.starts_with(name);
        }
        if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), additions.begin(), additions.end());
    return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (auto& t : texts) list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

// Where argv[0] is found: as given (a path), or looked up on PATH.
enum class Lookup { AsGiven, OnPath };

// Starts argv[0] with exactly `env` and the given descriptors as stdin, stdout and stderr; -1
// stands for /dev/null. Returns the pid, or -1.
inline pid_t spawnProgram(std::vector<std::string> argv, std::vector<std::string> env, int inFd,
                          int outFd, int errFd, Lookup lookup = Lookup::AsGiven) {
    const bool searchPath = lookup == Lookup::OnPath;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[3] = {inFd, outFd, errFd};
    for (int target = 0; target < 3; ++target) {
        if (fds[target] < 0) {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                             target == 0 ? O_RDONLY : O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, fds[target], target);
        }
    }
    pid_t pid = -1;
    auto args = pointers(argv);
    auto envp = pointers(env);
    int failed = searchPath
                     ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data())
                     : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// Output goes through files in `scratch`; `environment` is added to this process's own.
inline Outcome runProgram(const std::string& program, std::vector<std::string> args,
                          const std::filesystem::path& scratch,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
    std::filesystem::path outFile = scratch / "stdout", errFile = scratch / "stderr";
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> additions, argv{program};
    for (const auto& [name, value] : environment) additions.push_back(name + "=" + value);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t child = spawnProgram(argv, environmentWith(additions), 0, out, err);
    close(out);
    close(err);
    Outcome outcome;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (child < 0) {
        outcome.status = 127;
    }
    outcome.out = readFile(outFile);
    outcome.err = readFile(errFile);
    return outcome;
}

// Runs a program with no terminal (stdin from /dev/null) and exactly `env`, its stdout and
// stderr on pipes, killing it after timeoutMs.
inline TimedRun runCaptured(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, int timeoutMs) {
    TimedRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
    pid_t pid = spawnProgram(argv, env, -1, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool killed = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = pid > 0 ? 2 : 0;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (poll(fds, 2, left > 0 ? static_cast<int>(left) : 100) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && !killed) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

// Runs a program on a pseudo-terminal of `columns` columns. Each time its output ends with a
// prompt for which answer() gives a text, that text and a line break are typed; answer()
// returns nullopt to wait for more output. The output is what the terminal showed.
inline TimedRun runOnTerminal(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, int columns,
    const std::function<std::optional<std::string>(const std::string&)>& answer, int timeoutMs) {
    TimedRun run;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1, terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, &size) != 0) return run;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    std::string name = ttyname(terminal) ? ttyname(terminal) : "";
    pid_t pid = -1;
    {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In a session of its own, the first terminal the child opens becomes its controlling one.
        for (int target = 0; target < 3; ++target) {
            posix_spawn_file_actions_addopen(&actions, target, name.c_str(), O_RDWR, 0);
        }
        std::vector<std::string> a = argv, e = env;
        auto argp = pointers(a);
        auto envp = pointers(e);
        if (posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    close(terminal);
    if (pid < 0) {
        close(master);
        return run;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t answeredUpTo = 0;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has closed the terminal
        run.out.append(buffer, static_cast<size_t>(n));
        if (run.out.size() > answeredUpTo) {
            if (auto text = answer(run.out.substr(answeredUpTo))) {
                std::string line = *text + "\n";
                if (write(master, line.data(), line.size()) < 0) break;
                answeredUpTo = run.out.size();
            }
        }
    }
    close(master);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// A program in the background (found on PATH) with `environment` ("NAME=value") added to this
// process's own. Its output is thrown away, or with `Output::pipes` left on outFd() and errFd()
// for the test to read. It is ended with SIGTERM when it goes out of scope, unless a test ended
// it first.
class ChildProcess {
public:
    enum class Output { discarded, pipes };

    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 Output output = Output::discarded) {
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        if (output == Output::pipes && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)) {
            return;
        }
        pid_ = spawnProgram(argv, environmentWith(environment), -1, out[1], err[1], Lookup::OnPath);
        if (output == Output::pipes) {
            close(out[1]);
            close(err[1]);
            out_ = out[0];
            err_ = err[0];
        }
    }
    ~ChildProcess() {
        end(SIGTERM);
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    int outFd() const { return out_; }
    int errFd() const { return err_; }
    // Sends the signal and waits for the program to end.
    void end(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        wait();
    }
    // Waits for the program to end: its exit code, or -1 when it did not end normally.
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

}  // namespace testing_support
