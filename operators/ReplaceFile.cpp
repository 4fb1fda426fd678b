// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/ReplaceFile.h"

#include <win32layer.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace operators {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows them
constexpr DWORD kLockPollMs = 20;
constexpr const char* kTemporaryMark = ".learn-";

std::string errorText(int error) {
    return std::strerror(error);
}

std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

FileRead notRegular(const fs::path& path, mode_t mode) {
    FileRead read;
    read.kind = FileKind::NotRegular;
    read.problem = path.string() + " is " + kindOf(mode) + ", not a regular file";
    return read;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The new file gets the old one's owner and group before its mode: a change of owner clears
// the set-user and set-group bits.
bool takeOwnerAndMode(int fd, const struct stat& like, std::string& problem) {
    if ((like.st_uid != geteuid() || like.st_gid != getegid()) &&
        fchown(fd, like.st_uid, like.st_gid) != 0) {
        problem = "cannot keep its owner and group (user " + std::to_string(like.st_uid) +
                  ", group " + std::to_string(like.st_gid) + "): " + errorText(errno);
        return false;
    }
    if (fchmod(fd, like.st_mode & 07777) != 0) {
        problem = "cannot keep its mode: " + errorText(errno);
        return false;
    }
    return true;
}

// "NAME.learn-PID": the temporary of NAME written by process PID.
bool isTemporaryOf(const std::string& entry, const std::string& name) {
    const std::string prefix = name + kTemporaryMark;
    if (!entry.starts_with(prefix) || entry.size() == prefix.size()) return false;
    return entry.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

}  // namespace

FileRead readRegularFile(const fs::path& path) {
    FileRead read;
    // Not blocking: opening a FIFO would wait for a writer, for ever.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (error == ENXIO && stat(path.c_str(), &st) == 0) return notRegular(path, st.st_mode);
        read.kind = error == ENOENT ? FileKind::Missing : FileKind::Unreadable;
        read.problem = "cannot read " + path.string() + ": " + errorText(error);
        return read;
    }
    // The status of what was opened, not of the name: nothing can be swapped in between.
    if (fstat(fd, &read.status) != 0 || !S_ISREG(read.status.st_mode)) {
        mode_t mode = read.status.st_mode;
        close(fd);
        return notRegular(path, mode);
    }
    read.kind = FileKind::Regular;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            read.kind = FileKind::Unreadable;
            read.problem = "cannot read " + path.string() + ": " + errorText(errno);
            break;
        }
        if (n == 0) break;
        read.bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return read;
}

bool followLinks(const fs::path& file, fs::path& target, std::string& problem) {
    std::error_code ec;
    fs::path at = fs::absolute(file, ec);
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hops == kMaxLinks) {
            problem = file.string() + " is a chain of more than " + std::to_string(kMaxLinks) +
                      " links (a loop?)";
            return false;
        }
        fs::path to = fs::read_symlink(at, ec);
        if (ec) {
            problem = "cannot follow the link " + at.string() + ": " + ec.message();
            return false;
        }
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    fs::path folder = fs::canonical(at.parent_path(), ec);
    if (ec || !fs::is_directory(folder, ec)) {
        problem = "the folder " + at.parent_path().lexically_normal().string() + " does not exist";
        return false;
    }
    target = folder / at.filename();
    return true;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) close(fd_);
}

bool FolderLock::take(const fs::path& folder, std::string& problem) {
    // The folder is what stays while its files are replaced; CLOEXEC: a browser that the tools
    // start must not inherit the lock.
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        problem = "cannot open the folder " + folder.string() + ": " + errorText(errno);
        return false;
    }
    const DWORD start = GetTickCount();
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) {
            problem = "cannot lock the folder " + folder.string() + ": " + errorText(error);
            return false;
        }
        if (GetTickCount() - start >= kLockWaitMs) {
            problem = "another learn is still writing in " + folder.string() + " after " +
                      std::to_string(kLockWaitMs / 1000) + " s; try again when it is done";
            return false;
        }
        Sleep(kLockPollMs);
    }
    return true;
}

bool FolderLock::syncFolder() const {
    return fd_ >= 0 && fsync(fd_) == 0;
}

fs::path temporaryFor(const fs::path& file) {
    fs::path temporary = file;
    temporary += kTemporaryMark + std::to_string(getpid());
    return temporary;
}

std::vector<fs::path> removeLeftovers(const fs::path& file) {
    std::vector<fs::path> removed;
    const std::string name = file.filename().string();
    const std::string backup = name + ".bak";
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (!isTemporaryOf(entry, name) && !isTemporaryOf(entry, backup)) continue;
        std::error_code gone;
        if (it->is_regular_file(gone) && fs::remove(it->path(), gone))
            removed.push_back(it->path());
    }
    return removed;
}

bool writeTemporary(const fs::path& temporary, const std::string& bytes, const struct stat* like,
                    std::string& problem) {
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  like ? 0600 : 0644);
    if (fd < 0) {
        problem = "cannot create " + temporary.string() + ": " + errorText(errno);
        return false;
    }
    bool ok = !like || takeOwnerAndMode(fd, *like, problem);
    if (ok && !(writeAll(fd, bytes) && fsync(fd) == 0)) {
        problem = "cannot write " + temporary.string() + ": " + errorText(errno);
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        problem = "cannot write " + temporary.string() + ": " + errorText(errno);
        ok = false;
    }
    if (!ok) unlink(temporary.c_str());
    return ok;
}

bool replaceWith(const fs::path& temporary, const fs::path& file, std::string& problem) {
    if (rename(temporary.c_str(), file.c_str()) == 0) return true;
    problem = "cannot replace " + file.string() + ": " + errorText(errno);
    unlink(temporary.c_str());
    return false;
}

}  // namespace operators
