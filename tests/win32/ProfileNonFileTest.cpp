// SPDX-License-Identifier: GPL-2.0-or-later
// The profile reader on names that are no regular file: a FIFO, a link to one, a FIFO moved
// over a file that was read before, a folder, a device. Each reads as a missing file, at once:
// the reader never waits for a FIFO's writer, nor reads a device without end.
#include <win32layer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "ProfileFixture.h"

using namespace win32test;

namespace {

namespace fs = std::filesystem;

TEST_F(Profile, WhatIsNoRegularFileReadsAsNoFile) {
    const fs::path fifo = dir_ / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink(fifo, dir_ / "link.ini");
    fs::create_directory(dir_ / "folder.ini");
    // Read once as a file, so that the reader holds it; then a FIFO takes its name.
    WString replaced = write("[a]\nk=v\n", "replaced.ini");
    ASSERT_EQ(get(replaced, WIDE("a"), WIDE("k")), WIDE("v"));
    ASSERT_EQ(mkfifo((dir_ / "new-fifo").c_str(), 0644), 0);
    fs::rename(dir_ / "new-fifo", dir_ / "replaced.ini");

    const std::pair<const char*, WString> cases[] = {
        {"a FIFO", profilePath(fifo)},
        {"a link to a FIFO", profilePath(dir_ / "link.ini")},
        {"a FIFO moved over a file read before", replaced},
        {"a folder", profilePath(dir_ / "folder.ini")},
        {"a device", profilePath("/dev/zero")},
    };
    for (const auto& c : cases) {
        const char* name = c.first;
        const WString& file = c.second;
        SCOPED_TRACE(name);
        auto read = std::async(std::launch::async, [&file] {
            return std::make_pair(sectionNames(file, 100), win32::profileEncoding(file.c_str()));
        });
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A reader blocked in the FIFO's open goes on once a writer comes.
            int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            int other = open((dir_ / "replaced.ini").c_str(), O_WRONLY | O_NONBLOCK);
            read.wait();
            close(writer);
            close(other);
            ADD_FAILURE() << "the reader waited on " << name;
            continue;
        }
        auto [names, encoding] = read.get();
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(encoding, "");
        EXPECT_EQ(get(file, WIDE("a"), WIDE("k"), 500, WIDE("none")), WIDE("none"));
    }
}

// A FIFO and a file take turns under one name while it is read, so that a FIFO can come in
// between a look at the name and its open: the reader never waits on it.
TEST_F(Profile, AFifoThatTakesTheFilesPlaceWhileItIsReadIsNotWaitedOn) {
    constexpr int kSwaps = 20000;
    const fs::path name = dir_ / "swapped.ini", fifos = dir_ / "fifos";
    fs::create_directory(fifos);
    write("[a]\nk=v\n", "source.ini");
    fs::copy_file(dir_ / "source.ini", name);
    const WString file = profilePath(name);
    std::atomic<bool> stop{false};
    // Each FIFO keeps a name of its own, by which a reader caught in one can be let go.
    std::thread swapper([&] {
        for (int i = 0; i < kSwaps; ++i) {
            const fs::path fifo = fifos / std::to_string(i);
            mkfifo(fifo.c_str(), 0644);
            // A swap that fails only makes the race rarer; the reads are what is checked.
            [[maybe_unused]] int linked = link(fifo.c_str(), (dir_ / "next").c_str());
            rename((dir_ / "next").c_str(), name.c_str());
            linked = link((dir_ / "source.ini").c_str(), (dir_ / "next").c_str());
            rename((dir_ / "next").c_str(), name.c_str());
        }
        stop = true;
    });
    auto reads = std::async(std::launch::async, [&] {
        int found = 0;
        while (!stop) found += get(file, WIDE("a"), WIDE("k")) == WIDE("v");
        return found;
    });
    swapper.join();
    const bool waited = reads.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
    if (waited) {
        for (const auto& entry : fs::directory_iterator(fifos))
            close(open(entry.path().c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_FALSE(waited) << "the reader waited on a FIFO";
    EXPECT_GT(reads.get(), 0);
}

}  // namespace
