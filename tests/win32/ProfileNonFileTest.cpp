// The profile reader on names that are no regular file: a FIFO, a link to one, a FIFO moved
// over a file that was read before, a folder, a device. Each reads as a missing file, at once:
// the reader never waits for a FIFO's writer, nor reads a device without end.
#include <win32layer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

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

}  // namespace
