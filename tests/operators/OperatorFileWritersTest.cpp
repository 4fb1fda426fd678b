// SPDX-License-Identifier: GPL-2.0-or-later
// Writers of the operator file as processes: several started at the same moment, one killed at
// each of its writes, syncs and renames, one run by a user who cannot keep the file's owner,
// and the host and learn with a FIFO in the file's place.
#include "operators/IniAppend.h"
#include "tests/operators/Together.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <win32layer.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing_support::readFile;

const std::string kOlder = "[Older]\nname=Older\n";
const std::string kOld = "[Old]\nname=Old\n";

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> sectionsIn(const fs::path& file) {
    std::vector<std::string> names;
    for (const auto& n : operators::decodeIni(readFile(file)).sections)
        names.push_back(win32::narrow(n));
    return names;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Without the leak checker, which cannot run under strace, and without a display.
std::vector<std::string> quietEnvironment() {
    return testing_support::environmentWith(
        {"ASAN_OPTIONS=detect_leaks=0", "DISPLAY=", "WAYLAND_DISPLAY="});
}

testing_support::TimedRun appendSection(const fs::path& file, const std::string& name) {
    return testing_support::runCaptured({APPEND_SECTION_EXE, file.string(), name},
                                        quietEnvironment(), 60000);
}

bool straceWorks() {
    return system("strace -V > /dev/null 2>&1") == 0;
}

// Writers started at the same moment on one file take turns: each that says "Added" has its
// section in the file, and every one of them says it.
TEST(OperatorFileWriters, WritersStartedTogetherLoseNoSection) {
    constexpr int kRounds = 8, kWriters = 8;
    int added = 0, lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testing_support::TempFolder folder("learn-together"), scratch("learn-together-out");
        const fs::path file = folder / "parvel.ini";
        writeBytes(file, kOld);
        std::vector<optest::Started> writers(kWriters);
        for (int i = 0; i < kWriters; ++i) {
            writers[i].argv = {APPEND_SECTION_EXE, file.string(),
                               "W" + std::to_string(round) + "-" + std::to_string(i)};
        }
        optest::runTogether(writers, quietEnvironment(), scratch.path());
        const std::vector<std::string> in = sectionsIn(file);
        for (const optest::Started& w : writers) {
            const std::string& section = w.argv[2];
            const bool said = w.out.find("Added [" + section + "]") != std::string::npos;
            const bool there = std::find(in.begin(), in.end(), section) != in.end();
            EXPECT_EQ(w.status, 0) << section << ": " << w.err;
            EXPECT_EQ(said, w.status == 0) << w.out;
            added += said;
            lost += said && !there;
        }
        EXPECT_EQ(in.size(), static_cast<size_t>(kWriters + 1));
        // The backup is the version before the last: every version begins with the one before.
        const std::string backup = readFile(folder / "parvel.ini.bak");
        EXPECT_EQ(readFile(file).rfind(backup, 0), 0u);
        EXPECT_EQ(sectionsIn(folder / "parvel.ini.bak").size(), static_cast<size_t>(kWriters));
        EXPECT_EQ(entries(folder.path()),
                  (std::vector<std::string>{"parvel.ini", "parvel.ini.bak"}));
    }
    std::cout << kRounds * kWriters << " writers in rounds of " << kWriters << ": " << added
              << " added, " << lost << " lost\n";
    EXPECT_EQ(lost, 0);
}

// A kill at each open, write, sync, mode change and rename of a writer: the file is as before
// or as after, the backup holds one whole earlier version, and the next writer removes what
// the killed one left and says so.
TEST(OperatorFileWriters, AKillAtAnyStepLeavesTheFileAndItsBackupWhole) {
    if (!straceWorks()) GTEST_SKIP() << "strace is not installed";
    testing_support::TempFolder clean("learn-kill-clean");
    writeBytes(clean / "parvel.ini", kOld);
    ASSERT_EQ(appendSection(clean / "parvel.ini", "New").status, 0);
    const std::string after = readFile(clean / "parvel.ini");

    int kills = 0, damaged = 0, lostBackups = 0, leftBehind = 0, removed = 0;
    std::string perCall;
    for (const char* call : {"openat", "write", "fsync", "fchmod", "rename"}) {
        bool completed = false;
        const int before = kills;
        for (int when = 1; when <= 300 && !completed; ++when) {
            SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(when));
            testing_support::TempFolder folder("learn-kill");
            const fs::path file = folder / "parvel.ini";
            writeBytes(file, kOld);
            writeBytes(folder / "parvel.ini.bak", kOlder);
            const std::string inject =
                std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(when);
            testing_support::TimedRun run =
                testing_support::runCaptured({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null",
                                              "-e", std::string("trace=") + call, "-e", inject,
                                              APPEND_SECTION_EXE, file.string(), "New"},
                                             quietEnvironment(), 60000);
            completed = run.status == 0;
            kills += !completed;
            const std::string now = readFile(file), backup = readFile(folder / "parvel.ini.bak");
            const bool whole = now == kOld || now == after;
            damaged += !whole;
            EXPECT_TRUE(whole) << now;
            // Once the new file is in place the backup is the file it replaced.
            const bool backupWhole =
                now == after ? backup == kOld : backup == kOld || backup == kOlder;
            lostBackups += !backupWhole;
            EXPECT_TRUE(backupWhole) << backup;
            if (completed) {
                EXPECT_EQ(now, after);
            }

            const size_t temporaries = entries(folder.path()).size() - 2;
            testing_support::TimedRun next = appendSection(file, "Next");
            EXPECT_EQ(next.status, 0) << next.err;
            const bool told =
                next.out.find(", left by a learn that was stopped") != std::string::npos;
            EXPECT_EQ(told, temporaries > 0) << next.out;
            removed += static_cast<int>(temporaries);
            const std::vector<std::string> left = entries(folder.path());
            leftBehind += static_cast<int>(left.size()) - 2;
            EXPECT_EQ(left, (std::vector<std::string>{"parvel.ini", "parvel.ini.bak"}));
            EXPECT_THAT(sectionsIn(file), ::testing::Contains("Next"));
        }
        EXPECT_TRUE(completed) << call;
        perCall +=
            std::string(perCall.empty() ? "" : ", ") + call + " " + std::to_string(kills - before);
    }
    std::cout << kills << " kills (" << perCall << "): " << damaged << " damaged files, "
              << lostBackups << " lost backups, " << removed
              << " leftover temporaries removed by the next "
              << "run, " << leftBehind << " left after it\n";
    EXPECT_GT(kills, 0);
}

// A writer that is not root cannot give the new file another user's owner: it refuses and
// leaves the file and the folder as they were.
TEST(OperatorFileWriters, AWriterThatCannotKeepTheOwnerRefuses) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    testing_support::TempFolder folder("learn-other-user");
    ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
    const fs::path file = folder / "parvel.ini";
    writeBytes(file, kOld);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    testing_support::TimedRun run =
        testing_support::runCaptured({"/usr/bin/setpriv", "--reuid=65533", "--regid=65533",
                                      "--clear-groups", APPEND_SECTION_EXE, file.string(), "New"},
                                     quietEnvironment(), 60000);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("cannot keep its owner and group (user 65534, group 65534)"));
    EXPECT_THAT(run.err, HasSubstr("nothing was written"));
    EXPECT_EQ(run.out.find("Added"), std::string::npos);
    EXPECT_EQ(readFile(file), kOld);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"parvel.ini"});
}

// A FIFO as the operator file: the host reads it as no file at all, learn names it and stops,
// and neither waits for a writer that never comes.
TEST(OperatorFileWriters, AFifoAsTheOperatorFileHangsNeitherTheHostNorLearn) {
    testing_support::TempFolder root("learn-fifo-host");
    fs::create_directories(root / "host" / "plugins");
    const fs::path host = root / "host" / "plughost";
    fs::copy_file(PLUGHOST_EXE, host);
    fs::create_symlink(WIN32_LIBRARY, root / "host" / fs::path(WIN32_LIBRARY).filename());
    fs::create_symlink(PARVEL_MODULE, root / "host" / "plugins" / "parvel.so");
    const fs::path fifo = root / "host" / "plugins" / "parvel.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string profile = (root / "profile").string();

    testing_support::TimedRun show = testing_support::runCaptured(
        {host.string(), "--profile", profile, "show"}, quietEnvironment(), 30000);
    EXPECT_EQ(show.status, 0) << show.out << show.err;
    EXPECT_THAT(show.out, HasSubstr("Send Parvel"));

    testing_support::TimedRun learn =
        testing_support::runCaptured({host.string(), "--profile", profile, "operators", "learn",
                                      "http://127.0.0.1:9/form", "--yes"},
                                     quietEnvironment(), 30000);
    EXPECT_EQ(learn.status, 1) << learn.out << learn.err;
    EXPECT_EQ(learn.err, "plughost: " + fifo.string() +
                             " is a FIFO, not a regular file; nothing was written\n");
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

}  // namespace
