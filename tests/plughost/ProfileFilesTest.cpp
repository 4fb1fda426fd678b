// SPDX-License-Identifier: GPL-2.0-or-later
// The profile on disk as plughost leaves it: a first start killed at any moment, names that are
// no regular file, and who may read the settings.
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing_support::Outcome;

namespace {

class ProfileFilesTest : public ::testing::Test {
protected:
    void SetUp() override { profile = dir / "profile"; }

    Outcome plughost(std::vector<std::string> args) {
        args.insert(args.begin(), {"--profile", profile.string(), "--plugins", FIXTURE_PLUGINS});
        return testing_support::runProgram(PLUGHOST_EXE, std::move(args), dir,
                                           {{"ASAN_OPTIONS", "detect_leaks=0"}});
    }

    // A hang guard, not a timing: a command that blocks on a FIFO is killed and fails.
    testing_support::TimedRun plughostGuarded(std::vector<std::string> args) {
        std::vector<std::string> argv{PLUGHOST_EXE, "--profile", profile.string(), "--plugins",
                                      FIXTURE_PLUGINS};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing_support::runCaptured(
            argv, testing_support::environmentWith({"ASAN_OPTIONS=detect_leaks=0"}), 20000);
    }

    // What of the profile is left over from a build that never came into place.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(profile, ec)) {
            std::string name = entry.path().filename().string();
            if (name.find(".creating-") != std::string::npos ||
                name.find("corrupt") != std::string::npos)
                names.push_back(name);
        }
        return names;
    }

    static unsigned modeOf(const fs::path& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    testing_support::TempFolder temp{"plughost-profile"};
    const fs::path dir = temp.path();
    fs::path profile;
};

// A first start killed before each of its syncs, and before the rename that puts the new
// database in place: each time the next command works on the profile with no complaint,
// holds the first value when the first start reported it stored, and leaves nothing behind.
TEST_F(ProfileFilesTest, FirstStartKilledAtEachStepLeavesAUsableProfile) {
    if (system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    struct Step {
        std::string calls;
        int when;
    };
    std::vector<Step> steps{{"renameat2,rename,link", 1}};
    for (int sync = 1; sync <= 12; ++sync) steps.push_back({"fdatasync,fsync", sync});
    int killed = 0, completed = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("killed at " + step.calls + " number " + std::to_string(step.when));
        fs::remove_all(profile);
        Outcome first = testing_support::runProgram(
            "/usr/bin/env",
            {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + step.calls, "-e",
             "inject=" + step.calls + ":signal=KILL:when=" + std::to_string(step.when),
             PLUGHOST_EXE, "--profile", profile.string(), "settings", "set", "First", "k", "v"},
            dir, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        (first.status == 0 ? completed : killed) += 1;

        Outcome next = plughost({"settings", "set", "Next", "k", "w"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(next.err, "");
        // A write killed after its commit may be there; one reported as stored must be.
        Outcome list = plughost({"settings", "list"});
        const std::string both = "First/k = \"v\" (string)\nNext/k = \"w\" (string)\n";
        if (first.status == 0) {
            EXPECT_EQ(list.out, both) << list.err;
        } else if (list.out != both) {
            EXPECT_EQ(list.out, "Next/k = \"w\" (string)\n") << list.err;
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        if (step.calls.starts_with("fdatasync") && first.status == 0) break;  // no later sync
    }
    EXPECT_GE(killed, 4);  // the build's sync, the folder's, the write's: all reached
    EXPECT_EQ(completed, 1);
}

// A FIFO (or socket, or a link to one) at the database's name or at a companion's is an error
// that names it, at once, for a command on the settings and for one that loads the plug-ins;
// nothing is moved or replaced.
TEST_F(ProfileFilesTest, NamesThatAreNoRegularFileAreRefusedAndKept) {
    struct Case {
        const char* name;
        const char* file;  // what stands in the profile
        const char* kind;  // fifo, socket, or a link to a fifo
        const char* said;
    } cases[] = {
        {"FIFO as the database", "settings.db", "fifo", "is a FIFO"},
        {"link to a FIFO", "settings.db", "link", "is a FIFO"},
        {"socket as the database", "settings.db", "socket", "is a socket"},
        {"FIFO as its WAL", "settings.db-wal", "fifo", "is a FIFO"},
        {"FIFO as its journal", "settings.db-journal", "fifo", "is a FIFO"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& command :
             std::vector<std::vector<std::string>>{{"settings", "list"}, {"show"}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command[0]);
            fs::remove_all(profile);
            ASSERT_EQ(plughost({"settings", "set", "Skin", "UseSound", "1"}).status, 0);
            const fs::path at = profile / c.file;
            fs::remove(at);
            const std::string kind = c.kind;
            if (kind == "fifo") {
                ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
            } else if (kind == "link") {
                ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
                fs::create_symlink(dir / "pipe", at);
            } else {
                using testing_support::LocalSocket;
                ASSERT_TRUE(LocalSocket(at, LocalSocket::Mode::bound).ready());
            }
            auto run = plughostGuarded(command);
            EXPECT_EQ(run.status, 1) << run.err;  // -1: it hung and was killed
            EXPECT_NE(run.err.find(at.string() + " " + c.said), std::string::npos) << run.err;
            EXPECT_TRUE(fs::is_symlink(at) || fs::status(at).type() != fs::file_type::regular);
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            fs::remove(dir / "pipe");
        }
    }
}

// A new profile is its owner's alone, whatever the umask; a folder the user made keeps its
// mode, and a store written by an earlier version loses the group's and others' access.
TEST_F(ProfileFilesTest, SettingsAreReadableByTheirOwnerAlone) {
    const mode_t umaskBefore = umask(022);
    struct Case {
        const char* name;
        int folderMode;    // the existing folder's, or -1 for none
        int databaseMode;  // an existing database's, or -1 for none
        unsigned folderAfter;
    } cases[] = {
        {"new profile", -1, -1, 0700},
        {"folder the user made group-readable", 0750, -1, 0750},
        {"folder the user made stricter", 0711, -1, 0711},
        {"database of an earlier version", 0755, 0644, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(profile);
        if (c.folderMode >= 0) {
            fs::create_directory(profile);
            chmod(profile.c_str(), static_cast<mode_t>(c.folderMode));
        }
        if (c.databaseMode >= 0) {
            ASSERT_EQ(plughost({"settings", "set", "Skin", "UseSound", "0"}).status, 0);
            for (const char* name : {"settings.db", "settings.db-wal", "settings.db-shm"})
                chmod((profile / name).c_str(), static_cast<mode_t>(c.databaseMode));
        }
        ASSERT_EQ(plughost({"settings", "set", "Parvel", "contact1", "916|1234567|Ann|Op"}).status,
                  0);
        EXPECT_EQ(modeOf(profile), c.folderAfter);
        // The WAL and its index go at a clean close; while they live they have the
        // database's mode (see the store's own test).
        for (const char* name : {"settings.db", "plughost.lock"}) {
            EXPECT_EQ(modeOf(profile / name), 0600u) << name;
        }
    }
    umask(umaskBefore);
}

}  // namespace
