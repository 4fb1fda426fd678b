// SPDX-License-Identifier: GPL-2.0-or-later
// The whole send road as a user has it: a host folder of its own (a copy of plughost, the real
// plug-in linked into plugins/, the demo operator's definitions for its port), a fresh profile,
// and a demo operator process, all under one temporary folder per test.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// The exit status (-1 when killed at the time limit) and the output.
using ProgramRun = testing_support::TimedRun;

// The exit status and both outputs, for a failure's message.
std::string describe(const ProgramRun& run);

// Runs a program with no terminal (stdin from /dev/null) and the given environment,
// killing it after timeoutMs.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      int timeoutMs);

// Runs a program on a pseudo-terminal of `columns` columns. Each time its output ends with a
// prompt for which answer() gives a text, that text and a line break are typed; answer()
// returns nullopt to wait for more output. The output is what the terminal showed.
ProgramRun runOnTerminal(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, int columns,
    const std::function<std::optional<std::string>(const std::string&)>& answer, int timeoutMs);

// This process's environment without a display, a home or XDG folders of the user's, and
// HOME set to `home`: Chromium then runs headless and writes nothing of the user's.
std::vector<std::string> quietEnvironment(const std::filesystem::path& home);

class SendRoad : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // plughost --profile PROFILE ARGS..., in the test's own host folder.
    ProgramRun plughost(const std::vector<std::string>& args, int timeoutMs = 120000);
    // `send` with the usual code, phone and message unless the test gives its own.
    ProgramRun send(std::vector<std::string> args);

    std::string demoGet(const std::string& target, int* status = nullptr);
    std::string latestCodeUrl() const;
    // The picture code printed by `send` when it read it from the demo.
    static std::string printedCode(const std::string& out);

    testing_support::TempFolder temp{"send-road"};
    const std::filesystem::path root = temp.path();
    std::filesystem::path hostExe;
    std::filesystem::path profile;
    std::vector<std::string> env;
    uint16_t port = 0;
    pid_t demoPid = -1;
};

}  // namespace e2e
