#include "tests/e2e/RoadFixture.h"

#include "plughost/send/LocalHttp.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& t : texts) list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd, int errFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = -1;
    auto args = pointers(argv);
    auto envp = pointers(env);
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      int timeoutMs) {
    ProgramRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
    pid_t pid = spawn(argv, env, out[1], err[1]);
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

ProgramRun runOnTerminal(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, int columns,
    const std::function<std::optional<std::string>(const std::string&)>& answer, int timeoutMs) {
    ProgramRun run;
    std::vector<std::string> args = argv, environment = env;
    auto argp = pointers(args);
    auto envp = pointers(environment);
    winsize size{};
    size.ws_row = 50;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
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

std::vector<std::string> quietEnvironment(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
            entry.starts_with("HOME=") || entry.starts_with("XDG_")) {
            continue;
        }
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.string());
    return env;
}

void SendRoad::SetUp() {
    char folder[] = "/tmp/send-road-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root = folder;
    fs::create_directories(root / "host" / "plugins");
    profile = root / "profile";
    // A copy, not a link: the plug-in finds its operator file beside the executable it runs in.
    hostExe = root / "host" / "plughost";
    fs::copy_file(PLUGHOST_EXE, hostExe);
    fs::create_symlink(WIN32_LIBRARY, root / "host" / fs::path(WIN32_LIBRARY).filename());
    fs::create_symlink(PARVEL_MODULE, root / "host" / "plugins" / "parvel.so");

    // Nothing of the user's: no display (Chromium runs headless), home and caches in here.
    fs::create_directories(root / "home");
    env = quietEnvironment(root / "home");

    fs::path portFile = root / "port";
    int log = open((root / "demo-operator.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    demoPid = spawn({DEMO_OPERATOR_EXE, "--port", "0", "--port-file", portFile.string(),
                     "--write-ini", (root / "host" / "plugins" / "parvel.ini").string()},
                    env, log, log);
    close(log);
    ASSERT_GT(demoPid, 0);
    for (int i = 0; i < 500 && port == 0; ++i) {
        std::ifstream in(portFile);
        unsigned value = 0;
        if (in >> value) port = static_cast<uint16_t>(value);
        if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(port, 0) << "the demo operator did not start";
}

void SendRoad::TearDown() {
    if (demoPid > 0) {
        kill(demoPid, SIGTERM);
        waitpid(demoPid, nullptr, 0);
    }
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
}

ProgramRun SendRoad::plughost(const std::vector<std::string>& args, int timeoutMs) {
    std::vector<std::string> argv = {hostExe.string(), "--profile", profile.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env, timeoutMs);
}

ProgramRun SendRoad::send(std::vector<std::string> args) {
    std::vector<std::string> all = {"send"};
    auto given = [&](const char* option) {
        return std::find(args.begin(), args.end(), option) != args.end();
    };
    if (!given("--recipient")) {
        if (!given("--operator")) all.insert(all.end(), {"--operator", "1"});
        if (!given("--code")) all.insert(all.end(), {"--code", "916"});
        if (!given("--phone")) all.insert(all.end(), {"--phone", "1234567"});
    }
    if (!given("--message")) all.insert(all.end(), {"--message", "Hello"});
    if (!given("--picture-code")) all.insert(all.end(), {"--picture-code-url", latestCodeUrl()});
    all.insert(all.end(), args.begin(), args.end());
    return plughost(all);
}

std::string SendRoad::demoGet(const std::string& target, int* status) {
    std::string error;
    auto reply = plughost::send::httpGetLocal({port, target}, 5000, &error);
    EXPECT_TRUE(reply) << error;
    if (status) *status = reply ? reply->status : 0;
    return reply ? reply->body : "";
}

std::string SendRoad::latestCodeUrl() const {
    return "http://127.0.0.1:" + std::to_string(port) + "/api/latest-code";
}

std::string SendRoad::printedCode(const std::string& out) {
    auto at = out.find("/api/latest-code): ");
    if (at == std::string::npos) return "";
    at += std::string_view("/api/latest-code): ").size();
    return out.substr(at, out.find('\n', at) - at);
}

}  // namespace e2e
