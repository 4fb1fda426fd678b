// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/ProfileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plughost {

ProfileLock::~ProfileLock() {
    // The file stays: removing it would let a third process lock a new file while a second
    // still waits on the old one.
    if (fd_ >= 0) close(fd_);
}

bool ProfileLock::acquire(const std::filesystem::path& folder, std::string* error) {
    if (fd_ >= 0) return true;
    const std::filesystem::path file = folder / kFileName;
    // CLOEXEC: a browser or player the plug-ins start must not inherit the lock.
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        *error = "cannot open the lock file " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    int rc;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int why = errno;
        if (why != EWOULDBLOCK) {
            *error = "cannot lock " + file.string() + ": " + std::strerror(why);
            close(fd);
            return false;
        }
        char text[32] = {};
        ssize_t got = pread(fd, text, sizeof text - 1, 0);
        close(fd);
        long pid = got > 0 ? std::strtol(text, nullptr, 10) : 0;
        *error = "the profile " + folder.string() + " is in use by " +
                 (pid > 0 ? "process " + std::to_string(pid) : std::string("another process")) +
                 "; one plughost at a time can use a profile";
        return false;
    }
    // Who holds it, for the message of the next one that tries.
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock holds all the same; only the name in a refusal is missing.
    }
    fd_ = fd;
    return true;
}

}  // namespace plughost
