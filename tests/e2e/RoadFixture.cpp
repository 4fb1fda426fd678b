// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/e2e/RoadFixture.h"

#include "terminal/LocalHttp.h"
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

// Runs programs for the end-to-end tests and gives each SendRoad test a host folder, profile and
// demo operator process of its own. SetUp lays out the folder, starts the demo and waits until its
// port can be read from a file. The environment and port it stores feed plughost, send and
// demoGet, so these work only once SetUp has passed. send fills in a command line and hands it to
// plughost, which runs it through runProgram; demoGet then asks the same demo over HTTP. TearDown
// ends the process.
extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

std::string describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" +
           run.err;
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      int timeoutMs) {
    return testing_support::runCaptured(argv, env, timeoutMs);
}

ProgramRun runOnTerminal(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, int columns,
    const std::function<std::optional<std::string>(const std::string&)>& answer, int timeoutMs) {
    return testing_support::runOnTerminal(argv, env, columns, answer, timeoutMs);
}

std::vector<std::string> quietEnvironment(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        // The "=" makes the first three match whole names only, so HOMEPAGE=x would stay; "XDG_"
        // has none and drops the whole family.
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
            entry.starts_with("HOME=") || entry.starts_with("XDG_")) {
            continue;
        }
        env.emplace_back(entry);
    }
    // The loop dropped the inherited HOME, so this is the only one in the list.
    env.push_back("HOME=" + home.string());
    return env;
}

void SendRoad::SetUp() {
    fs::create_directories(root / "host" / "plugins");
    profile = root / "profile";
    // A copy, not a link: the plug-in finds its operator file beside the executable it runs in.
    hostExe = root / "host" / "plughost";
    fs::copy_file(PLUGHOST_EXE, hostExe);
    fs::copy_file(PLUGHOST_TOOLS_EXE, root / "host" / "plughost-tools");  // runs send, operators
    fs::create_symlink(WIN32_LIBRARY, root / "host" / fs::path(WIN32_LIBRARY).filename());
    fs::create_symlink(PARVEL_MODULE, root / "host" / "plugins" / "parvel.so");

    // Nothing of the user's: no display (Chromium runs headless), home and caches in here.
    fs::create_directories(root / "home");
    env = quietEnvironment(root / "home");

    fs::path portFile = root / "port";
    // Close-on-exec keeps this descriptor itself out of programs started later.
    int log = open((root / "demo-operator.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    demoPid = testing_support::spawnProgram(
        {DEMO_OPERATOR_EXE, "--port", "0", "--port-file", portFile.string(), "--write-ini",
         (root / "host" / "plugins" / "parvel.ini").string()},
        env, -1, log, log);
    close(log);
    ASSERT_GT(demoPid, 0);
    // Up to 500 tries 10 ms apart, about five seconds. A missing or still empty file fails the
    // read and leaves port at 0, which means not ready yet.
    for (int i = 0; i < 500 && port == 0; ++i) {
        std::ifstream in(portFile);
        unsigned value = 0;
        if (in >> value) port = static_cast<uint16_t>(value);
        if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(port, 0) << "the demo operator did not start";
}

void SendRoad::TearDown() {
    // demoPid stays -1 when SetUp stopped before the spawn, and kill(-1, ...) would signal every
    // process this user may signal.
    if (demoPid > 0) {
        kill(demoPid, SIGTERM);
        // Waiting reaps the child and makes sure it has ended before the fixture's temporary
        // folder object is destroyed.
        waitpid(demoPid, nullptr, 0);
    }
}

ProgramRun SendRoad::plughost(const std::vector<std::string>& args, int timeoutMs) {
    std::vector<std::string> argv = {hostExe.string(), "--profile", profile.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env, timeoutMs);
}

ProgramRun SendRoad::send(std::vector<std::string> args) {
    std::vector<std::string> all = {"send"};
    // Compares whole arguments, so a test must write "--code", "926" as two words: "--code=926" is
    // not seen here, and the default --code would be added beside it.
    auto given = [&](const char* option) {
        return std::find(args.begin(), args.end(), option) != args.end();
    };
    // A recipient brings its own code and number, so none of these three defaults is added beside
    // one.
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
    auto reply = terminal::httpGetLocal({port, target}, 5000, &error);
    // Records a failure without ending the test; the caller then gets an empty body and status 0.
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
    // For "/api/latest-code): 5821" and a line break this gives "5821". With no line break the
    // count is huge and substr stops at the end of the output.
    return out.substr(at, out.find('\n', at) - at);
}

}  // namespace e2e
