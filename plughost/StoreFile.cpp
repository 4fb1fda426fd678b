// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/StoreFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace plughost::storefile {

namespace fs = std::filesystem;

namespace {

// What a name holds, in words, when it is not a regular file.
const char* kindName(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a folder";
    return "not a file";
}

std::string withSuffix(const fs::path& file, const char* suffix) {
    return file.string() + suffix;
}

// The temporary name a new database is built under: one per process, so that starts that
// race each build their own.
constexpr std::string_view kCreatingMark = ".creating-";

fs::path creatingName(const fs::path& file) {
    return file.string() + std::string(kCreatingMark) + std::to_string(getpid());
}

void removeWithCompanions(const fs::path& file) {
    unlink(file.c_str());
    for (const char* suffix : kCompanionSuffixes) unlink(withSuffix(file, suffix).c_str());
}

// The pid in "<file>.creating-<pid>[-wal|-shm|-journal]", or 0 when the name is not one.
pid_t creatorOf(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return 0;
    name.remove_prefix(prefix.size());
    pid_t pid = 0;
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && digits < 9) {
        pid = pid * 10 + (name[digits] - '0');
        ++digits;
    }
    if (digits == 0) return 0;
    std::string_view rest = name.substr(digits);
    if (rest.empty()) return pid;
    for (const char* suffix : kCompanionSuffixes) {
        if (rest == suffix) return pid;
    }
    return 0;
}

// A killed start leaves its half-built database under its temporary name; nothing else
// will ever look at it. Files of a process still alive are its own business.
void removeStaleCreations(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string prefix = file.filename().string() + std::string(kCreatingMark);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        pid_t pid = creatorOf(entry.path().filename().string(), prefix);
        if (pid <= 0 || pid == getpid()) continue;
        if (kill(pid, 0) == 0 || errno == EPERM) continue;  // still running
        unlink(entry.path().c_str());
    }
}

// Makes the rename into place survive a power loss.
void syncFolder(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Some file systems cannot sync a folder; the database is in place all the same.
    fsync(fd);
    close(fd);
}

// Renames without replacing: false with errno EEXIST when something is there already.
bool renameNoReplace(const fs::path& from, const fs::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a second name, then the first one dropped.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

bool present(const fs::path& name) {
    struct stat st {};
    return lstat(name.c_str(), &st) == 0;
}

}  // namespace

std::string checkKinds(const fs::path& file) {
    for (int i = -1; i < static_cast<int>(std::size(kCompanionSuffixes)); ++i) {
        const fs::path name = i < 0 ? file : fs::path(withSuffix(file, kCompanionSuffixes[i]));
        struct stat link {};
        if (lstat(name.c_str(), &link) != 0) continue;
        struct stat target {};
        if (stat(name.c_str(), &target) != 0) {
            // A link to nothing in the database's place is damage; beside it, SQLite would
            // create whatever the link names.
            if (i < 0) continue;
            return name.string() + " is a link to nothing";
        }
        if (S_ISREG(target.st_mode) || (i < 0 && S_ISDIR(target.st_mode))) continue;
        return name.string() + " is " + kindName(target.st_mode) + ", not a regular file";
    }
    return {};
}

void restrictModes(const fs::path& file) {
    for (int i = -1; i < static_cast<int>(std::size(kCompanionSuffixes)); ++i) {
        const fs::path name = i < 0 ? file : fs::path(withSuffix(file, kCompanionSuffixes[i]));
        struct stat st {};
        if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_uid != geteuid() || (st.st_mode & 077) == 0) continue;
        // Not ours to change is not ours to refuse either: the file works as it is.
        chmod(name.c_str(), st.st_mode & 0700);
    }
}

bool makeProfileFolder(const fs::path& folder, std::string* error) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    auto failed = [&](const std::string& why) {
        *error = "cannot create the profile folder " + folder.string() + ": " + why;
        return false;
    };
    if (folder.has_parent_path()) {
        fs::create_directories(folder.parent_path(), ec);
        if (ec) return failed(ec.message());
    }
    if (mkdir(folder.c_str(), kFolderMode) != 0) {
        if (errno == EEXIST && fs::is_directory(folder, ec)) return true;  // made meanwhile
        return failed(std::strerror(errno));
    }
    // The umask may have taken more than the group's and others' access.
    chmod(folder.c_str(), kFolderMode);
    return true;
}

bool create(const fs::path& file, const std::function<bool(const fs::path&, std::string*)>& build,
            std::string* error) {
    removeStaleCreations(file);
    const fs::path temporary = creatingName(file);
    removeWithCompanions(temporary);  // an earlier process with the same pid
    int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) {
        *error = "cannot create " + temporary.string() + ": " + std::strerror(errno);
        return false;
    }
    // Whatever the umask: SQLite gives its WAL and index the database's own mode.
    fchmod(fd, kFileMode);
    close(fd);
    if (!build(temporary, error)) {
        removeWithCompanions(temporary);
        return false;
    }
    if (!renameNoReplace(temporary, file)) {
        const int why = errno;
        removeWithCompanions(temporary);
        // Another start made one meanwhile: that one is used.
        if (why == EEXIST) return true;
        *error = "cannot rename " + temporary.string() + " to " + file.string() + ": " +
                 std::strerror(why);
        return false;
    }
    syncFolder(file);
    return true;
}

bool moveAside(const fs::path& file, fs::path* movedTo, std::string* error) {
    std::string base = file.string() + ".corrupt-" + timestamp();
    fs::path target = base;
    auto taken = [](const fs::path& name) {
        if (present(name)) return true;
        for (const char* suffix : kCompanionSuffixes) {
            if (present(withSuffix(name, suffix))) return true;
        }
        return false;
    };
    for (int n = 2; taken(target); ++n) target = base + "-" + std::to_string(n);
    // The loop above made sure the names are free, so no rename replaces anything. The
    // database goes first; a companion left behind would be replayed into a fresh database.
    for (int i = -1; i < static_cast<int>(std::size(kCompanionSuffixes)); ++i) {
        const char* suffix = i < 0 ? "" : kCompanionSuffixes[i];
        const fs::path from = withSuffix(file, suffix);
        if (!present(from)) continue;
        if (std::rename(from.c_str(), withSuffix(target, suffix).c_str()) != 0) {
            *error = "cannot move " + from.string() + " aside: " + std::strerror(errno);
            return false;
        }
    }
    *movedTo = target;
    return true;
}

}  // namespace plughost::storefile
