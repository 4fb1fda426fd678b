// SPDX-License-Identifier: GPL-2.0-or-later
// Where and how learn writes the operator file: through links but only into operator files,
// beside the link's target, never into a FIFO or a device, with the owner, group and mode of
// the file it replaces, one writer at a time, and with no control character in what it writes.
#include "operators/IniAppend.h"
#include "operators/ReplaceFile.h"
#include "terminal/Arguments.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"

#include <win32layer.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using operators::AppendOutcome;
using operators::SectionToAdd;
using ::testing::HasSubstr;

const std::string kOld = "[Old]\nname=Old\n";

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

SectionToAdd section(const std::string& name = "Learned") {
    return {name,
            {{"name", name},
             {"url", "http://127.0.0.1:9/form"},
             {"buttonName", "send"},
             {"buttonText", "Send"},
             {"buttonType", "1"}}};
}

// Every name in the folder, links and all, so that a stray temporary or backup shows.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// GetTickCount and Sleep for the lock's wait: time passes only when the code sleeps.
class FakeClock : public win32::Clock {
public:
    FakeClock() : previous_(win32::setClock(this)) {}
    ~FakeClock() override { win32::setClock(previous_); }
    DWORD tickCount() override { return now_; }
    void sleep(DWORD ms) override {
        now_ += ms;
        ++sleeps;
        if (onSleep) onSleep(sleeps);
    }
    int sleeps = 0;
    std::function<void(int)> onSleep;

private:
    win32::Clock* previous_;
    DWORD now_ = 1000;
};

struct LinkCase {
    const char* name;
    std::string target;  // what the link leads to
    bool written;
    const char* message;  // when not written
};

// A link is followed, but only to a file the plug-in would read as operators (or one that is
// empty or holds only comments); anything else is named and left alone.
TEST(OperatorFileWrite, ALinkLeadsOnlyIntoAnOperatorFile) {
    const LinkCase cases[] = {
        {"an operator file", kOld, true, nullptr},
        {"an empty file", "", true, nullptr},
        {"blank lines and comments", "\n; operators\n\n", true, nullptr},
        {"a system file", "root:x:0:0:root:/root:/bin/bash\n", false,
         "is not an operator file (it is not empty and holds no section)"},
        {"a program that holds a bracketed line",
         std::string("\x7F"
                     "ELF\0\0\n[x]\n",
                     11),
         false, "is not an operator file (it holds NUL characters"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempFolder links("learn-links"), elsewhere("learn-target");
        const fs::path target = elsewhere / "target.conf";
        writeBytes(target, c.target);
        const fs::path link = links / "parvel.ini";
        fs::create_symlink(target, link);

        EXPECT_EQ(operators::checkTarget(link).empty(), c.written) << operators::checkTarget(link);
        AppendOutcome outcome = operators::appendSection(link, section());
        EXPECT_EQ(outcome.ok, c.written) << outcome.message;
        EXPECT_TRUE(fs::is_symlink(link));
        // Nothing is ever written beside the link: the temporary and the backup go with the
        // target.
        EXPECT_EQ(entries(links.path()), std::vector<std::string>{"parvel.ini"});
        if (c.written) {
            EXPECT_EQ(outcome.written, fs::canonical(target));
            EXPECT_THAT(readBytes(target), HasSubstr("[Learned]\nname=Learned\n"));
            EXPECT_EQ(readBytes(target).substr(0, c.target.size()), c.target);
            EXPECT_EQ(entries(elsewhere.path()),
                      (std::vector<std::string>{"target.conf", "target.conf.bak"}));
        } else {
            EXPECT_THAT(outcome.message, HasSubstr(target.string() + " " + c.message));
            EXPECT_THAT(outcome.message, HasSubstr("nothing was written"));
            EXPECT_EQ(readBytes(target), c.target);
            EXPECT_EQ(entries(elsewhere.path()), std::vector<std::string>{"target.conf"});
        }
    }
}

// A relative link through a second one, and a link whose file is still to be made: the file
// written is the one at the end, and the links stay links.
TEST(OperatorFileWrite, ChainsOfLinksAndALinkToAFileStillToBeMade) {
    testing_support::TempFolder folder("learn-chain");
    fs::create_directories(folder / "etc");
    fs::create_directories(folder / "plugins");
    writeBytes(folder / "etc" / "parvel.ini", kOld);
    fs::create_symlink("../etc/parvel.ini", folder / "plugins" / "middle.ini");
    fs::create_symlink("middle.ini", folder / "plugins" / "parvel.ini");
    AppendOutcome chained = operators::appendSection(folder / "plugins" / "parvel.ini", section());
    ASSERT_TRUE(chained.ok) << chained.message;
    EXPECT_EQ(chained.written, fs::canonical(folder / "etc" / "parvel.ini"));
    EXPECT_EQ(readBytes(folder / "etc" / "parvel.ini.bak"), kOld);
    EXPECT_TRUE(fs::is_symlink(folder / "plugins" / "parvel.ini"));
    EXPECT_TRUE(fs::is_symlink(folder / "plugins" / "middle.ini"));

    fs::create_symlink(folder / "etc" / "new.ini", folder / "dangling.ini");
    AppendOutcome created = operators::appendSection(folder / "dangling.ini", section());
    ASSERT_TRUE(created.ok) << created.message;
    EXPECT_TRUE(fs::is_symlink(folder / "dangling.ini"));
    EXPECT_EQ(readBytes(folder / "etc" / "new.ini").rfind("[Learned]\n", 0), 0u);

    fs::create_symlink("loop.ini", folder / "loop.ini");
    AppendOutcome loop = operators::appendSection(folder / "loop.ini", section());
    EXPECT_FALSE(loop.ok);
    EXPECT_THAT(loop.message, HasSubstr("links (a loop?)"));
}

// A backup that is a link is replaced, not written through.
TEST(OperatorFileWrite, TheBackupIsAFileOfItsOwnNeverWrittenThroughALink) {
    testing_support::TempFolder folder("learn-backup");
    writeBytes(folder / "parvel.ini", kOld);
    writeBytes(folder / "precious", "keep me\n");
    fs::create_symlink(folder / "precious", folder / "parvel.ini.bak");
    ASSERT_TRUE(operators::appendSection(folder / "parvel.ini", section()).ok);
    EXPECT_EQ(readBytes(folder / "precious"), "keep me\n");
    EXPECT_FALSE(fs::is_symlink(folder / "parvel.ini.bak"));
    EXPECT_EQ(readBytes(folder / "parvel.ini.bak"), kOld);
}

// A FIFO, a folder, a socket or a device in the file's place is named at once, read not at all.
TEST(OperatorFileWrite, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    testing_support::TempFolder folder("learn-fifo");
    const fs::path fifo = folder / "fifo.ini", dir = folder / "dir.ini",
                   socketPath = folder / "socket.ini", toFifo = folder / "link.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(dir);
    fs::create_symlink(fifo, toFifo);
    testing_support::LocalSocket socketFile(socketPath, testing_support::LocalSocket::Mode::bound);
    ASSERT_TRUE(socketFile.ready());
    const std::pair<fs::path, std::string> cases[] = {
        {fifo, fifo.string() + " is a FIFO, not a regular file"},
        {toFifo, fifo.string() + " is a FIFO, not a regular file"},
        {dir, dir.string() + " is a folder, not a regular file"},
        {socketPath, socketPath.string() + " is a socket, not a regular file"},
        {"/dev/zero", "/dev/zero is a device, not a regular file"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(operators::checkTarget(path), message);
        AppendOutcome outcome = operators::appendSection(path, section());
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, message + "; nothing was written");
    }
    socketFile.close();
    EXPECT_EQ(entries(folder.path()),
              (std::vector<std::string>{"dir.ini", "fifo.ini", "link.ini", "socket.ini"}));
}

// Run by root on another user's file, the new file and the backup are still that user's, with
// the file's group and mode.
TEST(OperatorFileWrite, TheReplacedFileKeepsItsOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own a file as another user";
    testing_support::TempFolder folder("learn-owner");
    const fs::path file = folder / "parvel.ini";
    writeBytes(file, kOld);
    ASSERT_EQ(chown(file.c_str(), 65534, 65533), 0);
    ASSERT_EQ(chmod(file.c_str(), 0620), 0);
    AppendOutcome outcome = operators::appendSection(file, section());
    ASSERT_TRUE(outcome.ok) << outcome.message;
    for (const fs::path& path : {file, outcome.backup}) {
        SCOPED_TRACE(path.string());
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65533u);
        EXPECT_EQ(st.st_mode & 07777, 0620u);
    }
}

// Tab, ESC, BEL and the C1 controls reach the file as the "?" that learn prints for them; a
// line break is still refused.
TEST(OperatorFileWrite, ControlCharactersAreWrittenAsTheyArePrinted) {
    testing_support::TempFolder folder("learn-controls");
    const fs::path file = folder / "parvel.ini";
    writeBytes(file, kOld);
    const std::string caption =
        "Send\tnow\x1B[31m\x07 \xC2\x9B"
        "2J \xC2\x85 end \xD0\xAF";
    SectionToAdd s = section();
    s.keys[3].second = caption;
    AppendOutcome outcome = operators::appendSection(file, s);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    const std::string shown = terminal::printable(caption);
    EXPECT_EQ(shown, "Send?now?[31m? ?2J ? end \xD0\xAF");
    std::string bytes = readBytes(file);
    EXPECT_THAT(bytes, HasSubstr("\nbuttonText=" + shown + "\n"));
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        EXPECT_TRUE(c >= 0x20 || c == '\n') << "control byte " << int(c) << " at " << i;
        EXPECT_FALSE(c == 0xC2 && i + 1 < bytes.size() &&
                     static_cast<unsigned char>(bytes[i + 1]) < 0xA0)
            << "C1 control at " << i;
    }
    EXPECT_THAT(outcome.notes, ::testing::Contains(HasSubstr("buttonText held control")));

    s.keys[3].second = "Send\n[Injected]";
    s.name = "Other";
    AppendOutcome broken = operators::appendSection(file, s);
    EXPECT_FALSE(broken.ok);
    EXPECT_THAT(broken.message, HasSubstr("line break"));
}

// The temporaries of a writer that was killed, its file's and its backup's, go at the next
// write, which says so; other files that only look alike stay.
TEST(OperatorFileWrite, LeftoversOfAKilledWriterAreRemovedAndReported) {
    testing_support::TempFolder folder("learn-leftovers");
    const fs::path file = folder / "parvel.ini";
    writeBytes(file, kOld);
    for (const char* name : {"parvel.ini.learn-4242", "parvel.ini.bak.learn-77",
                             "parvel.ini.learn-notes", "other.ini.learn-5", "parvel.ini.learn-"})
        writeBytes(folder / name, "half a fi");
    AppendOutcome outcome = operators::appendSection(file, section());
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(entries(folder.path()),
              (std::vector<std::string>{"other.ini.learn-5", "parvel.ini", "parvel.ini.bak",
                                        "parvel.ini.learn-", "parvel.ini.learn-notes"}));
    std::vector<std::string> expected;
    for (const char* name : {"parvel.ini.bak.learn-77", "parvel.ini.learn-4242"})
        expected.push_back("Removed " + (folder / name).string() +
                           ", left by a learn that was stopped before it finished");
    std::sort(outcome.notes.begin(), outcome.notes.end());
    EXPECT_EQ(outcome.notes, expected);
}

// One writer at a time in a folder: the next waits for the lock a bounded time, and refuses
// when it is not released, leaving the file as it was.
TEST(OperatorFileWrite, ASecondWriterWaitsForTheFirstAndGivesUpAfterItsTime) {
    testing_support::TempFolder folder("learn-lock");
    const fs::path file = folder / "parvel.ini";
    writeBytes(file, kOld);
    std::string problem;
    std::optional<operators::FolderLock> other;
    other.emplace();
    ASSERT_TRUE(other->take(folder.path(), problem)) << problem;
    {
        FakeClock clock;
        AppendOutcome refused = operators::appendSection(file, section());
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.message, "another learn is still writing in " + folder.path().string() +
                                       " after 10 s; try again when it is done; nothing was "
                                       "written");
        EXPECT_GE(clock.sleeps * 20, 10000);
        EXPECT_EQ(readBytes(file), kOld);
        EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"parvel.ini"});
    }
    {
        FakeClock clock;
        clock.onSleep = [&](int sleeps) {
            if (sleeps == 5) other.reset();
        };
        AppendOutcome waited = operators::appendSection(file, section());
        EXPECT_TRUE(waited.ok) << waited.message;
        EXPECT_EQ(clock.sleeps, 5);
    }
}

}  // namespace
