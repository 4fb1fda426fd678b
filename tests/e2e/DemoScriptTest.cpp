// SPDX-License-Identifier: GPL-2.0-or-later
// What ./run ends in, scripts/demo, when another program already holds the demo's port.
#include "terminal/LocalHttp.h"
#include "tests/e2e/RoadFixture.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Holds the demo's port 47110 for a test's whole run, as another program would, and gives
// scripts/demo a host folder of its own (the script writes the operator file beside the host).
class DemoScript : public ::testing::Test {
protected:
    void SetUp() override {
        // Another program that holds it now may let it go halfway (another checkout's test
        // run, say), so the case needs it for its own.
        // The other case of this file holds it for a few seconds when both run at once.
        for (int attempt = 0; attempt < 300; ++attempt) {
            holder = std::make_unique<testing_support::LoopbackListener>(47110);
            if (holder->listening()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!holder->listening()) GTEST_SKIP() << "cannot hold 127.0.0.1:47110 for the run";
        fs::create_directories(bin / "plugins");
        fs::copy_file(PLUGHOST_EXE, bin / "plughost");
        fs::copy_file(PLUGHOST_TOOLS_EXE, bin / "plughost-tools");
        fs::create_symlink(WIN32_LIBRARY, bin / fs::path(WIN32_LIBRARY).filename());
        fs::create_symlink(PARVEL_MODULE, bin / "plugins" / "parvel.so");
        fs::create_symlink(DEMO_OPERATOR_EXE, bin / "demo-operator");
        // The file of the build, as the script finds it.
        std::ofstream(bin / "plugins" / "parvel.ini") << original;
        env = e2e::quietEnvironment(dir);
        env.push_back("PARVEL_DEMO_BIN=" + bin.string());
        env.push_back("PARVEL_DEMO_PROFILE=" + (dir / "profile").string());
    }
    std::string operatorFile() const {
        std::ifstream in(bin / "plugins" / "parvel.ini");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    const std::string original =
        "; the build's operator file\n[Demo]\nname=Demo operator\n"
        "url=http://127.0.0.1:47110/form\n";
    std::unique_ptr<testing_support::LoopbackListener> holder;
    testing_support::TempFolder temp{"demo-script"};
    const fs::path dir = temp.path(), bin = dir / "bin";
    std::vector<std::string> env;
};

TEST_F(DemoScript, FallsBackToAFreePortAndRestoresTheFile) {
    e2e::ProgramRun run = e2e::runProgram({"/bin/bash", DEMO_SCRIPT}, env, 120000);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Port 47110 is taken: the demo operator listens on port "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("[Parvel] SMS was successfully sent."), std::string::npos) << run.out;
    // Once the script has ended, plughost on its own reads the build's file again, not a
    // port nobody listens on any more.
    EXPECT_EQ(operatorFile(), original);
}

// On a terminal the script asks, as plughost does, and shows the outbox's entry before it
// stops the demo operator (the outbox goes with it).
TEST_F(DemoScript, OnATerminalShowsTheOutboxBeforeItEnds) {
    uint16_t port = 0;
    auto answer = [&](const std::string& shown) -> std::optional<std::string> {
        const std::string_view said = "the demo operator listens on port ";
        if (size_t at = shown.find(said); at != std::string::npos && port == 0) {
            port = static_cast<uint16_t>(std::stoi(shown.substr(at + said.size())));
        }
        if (shown.ends_with("(7 digits): ")) return "1234567";
        if (shown.ends_with("characters): ")) return "Typed into ./run";
        if (shown.ends_with("Picture code: ")) {
            std::string error;
            auto code = terminal::httpGetLocal({port, "/api/latest-code"}, 5000, &error);
            return code ? code->body : "";
        }
        if (shown.ends_with("): ") && shown.rfind("Code (") != std::string::npos) return "916";
        return std::nullopt;
    };
    e2e::ProgramRun run = e2e::runOnTerminal({"/bin/bash", DEMO_SCRIPT}, env, 100, answer, 120000);
    EXPECT_EQ(run.status, 0) << run.out;
    size_t sent = run.out.find("[Parvel] SMS was successfully sent.");
    ASSERT_NE(sent, std::string::npos) << run.out;
    size_t entry = run.out.find("Latest entry of the demo outbox", sent);
    ASSERT_NE(entry, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"message\": \"Typed into ./run\"", entry), std::string::npos)
        << run.out;
    EXPECT_EQ(operatorFile(), original);
}

}  // namespace
