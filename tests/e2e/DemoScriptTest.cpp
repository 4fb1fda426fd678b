// What ./run ends in, scripts/demo, when another program already holds the demo's port.
#include "tests/e2e/RoadFixture.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

TEST(DemoScript, TakesAFreePortWhenTheDemosPortIsHeldAndSaysSo) {
    // Held here for the whole run. Another program that holds it now may let it go halfway
    // (another checkout's test run, say), so the case needs it for its own.
    testing_support::LoopbackListener holder(47110);
    if (!holder.listening()) GTEST_SKIP() << "cannot hold 127.0.0.1:47110 for the run";

    // A host folder of its own: the script writes the operator file beside the host.
    testing_support::TempFolder temp("demo-script");
    const fs::path dir = temp.path(), bin = dir / "bin";
    fs::create_directories(bin / "plugins");
    fs::copy_file(PLUGHOST_EXE, bin / "plughost");
    fs::create_symlink(WIN32_LIBRARY, bin / fs::path(WIN32_LIBRARY).filename());
    fs::create_symlink(PARVEL_MODULE, bin / "plugins" / "parvel.so");
    fs::create_symlink(DEMO_OPERATOR_EXE, bin / "demo-operator");
    std::vector<std::string> env = e2e::quietEnvironment(dir);
    env.push_back("PARVEL_DEMO_BIN=" + bin.string());
    env.push_back("PARVEL_DEMO_PROFILE=" + (dir / "profile").string());
    e2e::ProgramRun run = e2e::runProgram({"/bin/bash", DEMO_SCRIPT}, env, 120000);
    holder.close();

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Port 47110 is taken: the demo operator listens on port "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("[Parvel] SMS was successfully sent."), std::string::npos) << run.out;
    std::ifstream in(bin / "plugins" / "parvel.ini");
    std::string ini{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(ini.find("127.0.0.1:47110"), std::string::npos) << ini;
}

}  // namespace
