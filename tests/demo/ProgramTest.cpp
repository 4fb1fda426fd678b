// SPDX-License-Identifier: GPL-2.0-or-later
// The demo-operator program as scripts start it: its first line, its files, its port errors.
#include "demo/src/DemoOperator.h"
#include "tests/demo/HttpClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace demotest {
namespace {

namespace fs = std::filesystem;

using testing_support::ChildProcess;
using testing_support::readFile;

// The program with its stdout and stderr on pipes.
class Program {
public:
    // The arguments exclude the program's own path, which withProgram puts in front.
    explicit Program(std::vector<std::string> args)
        : child_(withProgram(std::move(args)), {}, ChildProcess::Output::pipes) {}

    // One line of stdout, waiting up to timeoutMs for it.
    std::string firstLine(int timeoutMs = 10000) {
        std::string line;
        char c;
        pollfd p{child_.outFd(), POLLIN, 0};
        // Reads one byte at a time so that nothing after the newline is taken from the pipe. A
        // timeout or the end of output returns what has come so far.
        while (::poll(&p, 1, timeoutMs) > 0 && ::read(child_.outFd(), &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }
    std::string stderrText() {
        std::string text;
        char buf[512];
        ssize_t n;
        // Reads until the pipe's writing end is closed, so on a program that is still running this
        // blocks. Call it after wait(), as the busy-port test does; the text stays in the pipe
        // after the exit.
        while ((n = ::read(child_.errFd(), buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<size_t>(n));
        }
        return text;
    }
    // The exit code, or -1 when it did not end normally.
    int wait() { return child_.wait(); }
    // Only sends the signal; wait() then collects the exit code.
    void terminate() { ::kill(child_.pid(), SIGTERM); }

private:
    static std::vector<std::string> withProgram(std::vector<std::string> args) {
        args.insert(args.begin(), DEMO_OPERATOR_PROGRAM);
        return args;
    }
    ChildProcess child_;
};

class DemoProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep the folders of tests running side by side apart.
        dir = fs::temp_directory_path() /
              ("demo-operator-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(DemoProgram, AnnouncesTheChosenPortAndWritesItsFiles) {
    // Port 0 lets the system pick a free port, so the number has to be learned from the program's
    // first line.
    Program program({"--port", "0", "--port-file", (dir / "port").string(), "--write-ini",
                     (dir / "parvel.ini").string()});
    std::smatch m;
    std::string line = program.firstLine();
    // regex_match needs the whole line to fit. It is an ASSERT because the port is read from the
    // captured digits below, which don't exist without a match.
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)")))
        << line;
    int port = std::stoi(m[1]);
    EXPECT_NE(port, 0);
    // The port file holds the number and a newline, nothing else.
    EXPECT_EQ(readFile(dir / "port"), std::to_string(port) + "\n");
    std::string ini = readFile(dir / "parvel.ini");
    EXPECT_EQ(ini, demo::operatorIni(static_cast<std::uint16_t>(port)));
    EXPECT_THAT(ini,
                ::testing::HasSubstr("url=http://127.0.0.1:" + std::to_string(port) + "/form"));

    EXPECT_EQ(get(static_cast<std::uint16_t>(port), "/form").status, 200);
    // The program has to be still serving for the request above, so it is stopped only now;
    // SIGTERM must lead to a normal exit with code 0.
    program.terminate();
    EXPECT_EQ(program.wait(), 0);
}

TEST_F(DemoProgram, BusyPortIsAClearError) {
    // Listens until the test ends, so the port is still taken when the program tries it.
    testing_support::LoopbackListener holder;
    ASSERT_TRUE(holder.listening());

    Program program({"--port", std::to_string(holder.port())});
    EXPECT_EQ(program.wait(), 1);
    EXPECT_THAT(program.stderrText(), ::testing::HasSubstr("already in use"));
}

TEST_F(DemoProgram, RefusesBadArguments) {
    // A port above 65535, a number with trailing letters, an option without its value and an
    // unknown option. They exit with 2, while a busy port exits with 1. The first entry spells out
    // its type so that the list's type can be deduced.
    for (std::vector<std::string> args : {std::vector<std::string>{"--port", "70000"},
                                          {"--port", "12ab"},
                                          {"--port"},
                                          {"--colour"}}) {
        Program program(args);
        EXPECT_EQ(program.wait(), 2) << args[0];
    }
}

TEST(DemoIni, ShippedFileIsTheOneForTheDefaultPort) {
    // A change to the default port or to the text operatorIni produces must be made in the shipped
    // file too.
    EXPECT_EQ(readFile(fs::path(DEMO_SOURCE_DIR) / "parvel.ini"),
              demo::operatorIni(demo::kDefaultPort));
}

}  // namespace
}  // namespace demotest
