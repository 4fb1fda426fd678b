// SPDX-License-Identifier: GPL-2.0-or-later
// The parsed INI files, kept so that many reads of one file parse it once; every read still
// sees a change made before it, as Win32's own cache does.
#include "layer.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <list>
#include <mutex>

namespace win32::detail {
namespace {

constexpr size_t kMaxFileSize = 256u * 1024 * 1024;  // larger files are not read at all

struct CacheEntry {
    WString name;  // as the caller gave it, so that a hit needs no conversion
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec mtime;
    struct timespec ctime;  // changes with every write, whatever the file's times are set to
    bool racy;      // read so soon after a change that a further change could keep the same time
    int watch;      // the change watch on the file, or -1: then every read compares its status
    int linkWatch;  // the watch on the name itself when it is a symbolic link, else -1
    bool changed = false;   // an event for the watch arrived since the file was read
    uint64_t snapshot = 0;  // the snapshot in which it was last found current, or 0
    std::shared_ptr<const ProfileFile> file;
};

// File times come from a coarse clock (a few milliseconds). A file read within that time of its
// modification could change again without its time changing, so such an entry is trusted only
// after one more read, made later.
bool modifiedJustNow(const struct timespec& mtime) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    long long ms = (static_cast<long long>(now.tv_sec) - mtime.tv_sec) * 1000 +
                   (now.tv_nsec - mtime.tv_nsec) / 1000000;
    return ms > -50 && ms < 50;
}

std::mutex cacheMutex;

// The thread's snapshot (see ProfileSnapshot): numbered process-wide, so that an entry found
// current in one snapshot is not taken for current in a later one.
std::atomic<uint64_t> snapshotCount{0};
// Initial-exec and trivial, so that each of a Load's reads finds them without a call: the
// layer is loaded with the program, or by a plug-in into the room the loader keeps for that.
[[gnu::tls_model("initial-exec")]] constinit thread_local uint64_t threadSnapshot = 0;
[[gnu::tls_model("initial-exec")]] constinit thread_local int snapshotDepth = 0;
// The file the thread's snapshot read last, for the next read of it without the lock: a Load
// reads one file many times in a row. The two views are of the two owners below them.
[[gnu::tls_model("initial-exec")]] constinit thread_local const WString* snapshotNameSeen = nullptr;
[[gnu::tls_model("initial-exec")]] constinit thread_local const ProfileFile* snapshotFileSeen =
    nullptr;
thread_local WString snapshotName;
thread_local std::shared_ptr<const ProfileFile> snapshotFile;
std::list<CacheEntry> cache;  // most recently used first
constexpr size_t kCacheSize = 8;

// A status call per read costs about a microsecond here, and the plug-in makes some 1,700 reads
// at Load. A change watch is cheaper to ask: the kernel queues its event before the write that
// caused it returns, so an empty queue proves that nothing changed since the file was read.
// Without watches (none left, or a file system that has none) every read compares the status.
// A file gets its watch at its second read, not its first: the reads of one Load come from one
// look (a snapshot), and a process that has watched anything waits several milliseconds at its
// exit for the kernel to take the watches down, which a terminal command would pay for nothing.
int changeQueue() {
    static int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd;
}

constexpr uint32_t kChangeEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;

// Marks the entries whose files changed; on an overflowed queue, all of them. Without a
// watched entry there is nothing to mark: the queue is not even made (a first read in a
// process, and every read of a terminal command, make none).
void takeChangeEvents() {
    if (std::none_of(cache.begin(), cache.end(),
                     [](const CacheEntry& e) { return e.watch >= 0 || e.linkWatch >= 0; }))
        return;
    int fd = changeQueue();
    if (fd < 0) return;
    // Asking how much is queued is the cheapest question the kernel answers here, and the
    // answer is nearly always nothing.
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) == 0 && queued == 0) return;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            for (auto& e : cache)
                if (e.watch == event->wd || e.linkWatch == event->wd ||
                    (event->mask & IN_Q_OVERFLOW)) {
                    e.changed = true;
                }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// Watches the file, and the link itself when the name is a symbolic link, so that pointing
// the link elsewhere is a change too. False when no watch could be made.
bool watchFile(const std::string& path, int& watch, int& linkWatch) {
    watch = linkWatch = -1;
    int fd = changeQueue();
    if (fd < 0) return false;
    watch = inotify_add_watch(fd, path.c_str(), kChangeEvents);
    struct stat link {};
    if (watch >= 0 && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        linkWatch = inotify_add_watch(fd, path.c_str(), kChangeEvents | IN_DONT_FOLLOW);
        if (linkWatch < 0) watch = -1;
    }
    return watch >= 0;
}

// Watches belong to files, not names: one that another entry still uses stays.
void dropWatch(int watch) {
    if (watch < 0) return;
    for (const auto& e : cache)
        if (e.watch == watch || e.linkWatch == watch) return;
    inotify_rm_watch(changeQueue(), watch);
}

void forget(std::list<CacheEntry>::iterator it) {
    int watch = it->watch, linkWatch = it->linkWatch;
    cache.erase(it);
    dropWatch(watch);
    dropWatch(linkWatch);
}

// The bytes of a regular file of at most kMaxFileSize, and its status; false for anything else.
// The open does not block, so a FIFO put in the file's place is refused, not waited on, and the
// check is of what was opened, so nothing can be swapped in between.
bool readRegular(const std::string& path, std::string& bytes, struct stat& st) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<unsigned long long>(st.st_size) <= kMaxFileSize;
    // Straight into the string, sized by the status and grown if the file grows meanwhile.
    size_t used = 0;
    if (ok) bytes.resize(static_cast<size_t>(st.st_size) + 1);
    while (ok) {
        if (used == bytes.size()) bytes.resize(std::min(2 * used, kMaxFileSize + 1));
        ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || used + static_cast<size_t>(n) > kMaxFileSize) {
            ok = n == 0;
            break;
        }
        used += static_cast<size_t>(n);
    }
    bytes.resize(used);
    close(fd);
    return ok;
}

std::string posixPath(LPCWSTR fileName) {
    std::string path = toUtf8(fileName);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameStatus(const CacheEntry& entry, const struct stat& st) {
    return entry.device == st.st_dev && entry.inode == st.st_ino && entry.size == st.st_size &&
           sameTime(entry.mtime, st.st_mtim) && sameTime(entry.ctime, st.st_ctim);
}

// Watches an entry just found current by its status. Watch first, then look again: a change
// made between the two looks shows in the second, and any later one queues its event.
void watchFrom(CacheEntry& entry, const std::string& path) {
    int watch, linkWatch;
    if (!watchFile(path, watch, linkWatch)) return;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && sameStatus(entry, st)) {
        entry.watch = watch;
        entry.linkWatch = linkWatch;
        return;
    }
    dropWatch(watch);
    dropWatch(linkWatch);
}

// An entry just found current: inside a snapshot it stays the answer for the snapshot.
const std::shared_ptr<const ProfileFile>& keptForSnapshot(CacheEntry& entry) {
    if (threadSnapshot != 0) {
        entry.snapshot = threadSnapshot;
        snapshotName = entry.name;
        snapshotFile = entry.file;
        snapshotNameSeen = &snapshotName;
        snapshotFileSeen = snapshotFile.get();
    }
    return entry.file;
}

// Whether a NUL-terminated name is `kept`, in one pass: a Load's reads all name one file.
bool isName(const WString& kept, LPCWSTR name) {
    // A shorter name stops at its NUL; four at a time, each read only after the one before
    // it matched, so nothing past the NUL is read.
    const size_t n = kept.size();
    const char16_t* k = kept.data();
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        if (name[i] != k[i] || name[i + 1] != k[i + 1] || name[i + 2] != k[i + 2] ||
            name[i + 3] != k[i + 3])
            return false;
    for (; i < n; ++i)
        if (name[i] != k[i]) return false;
    return name[n] == 0;
}

// The cache's answer for a name, under its lock.
std::shared_ptr<const ProfileFile> lookUp(LPCWSTR fileName) {
    WView name(fileName);
    std::lock_guard lock(cacheMutex);
    if (threadSnapshot != 0) {
        for (auto& e : cache)
            if (e.snapshot == threadSnapshot && e.name == name) return e.file;
    }
    takeChangeEvents();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        // A watched file needs no time check: any later change has queued its event.
        if (it->name == name && it->watch >= 0 && !it->changed) {
            cache.splice(cache.begin(), cache, it);
            return keptForSnapshot(cache.front());
        }
    }
    std::string path = posixPath(fileName);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileSize) return nullptr;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->name == name && sameStatus(*it, st) && !it->racy && !it->changed) {
            if (it->watch < 0) watchFrom(*it, path);
            cache.splice(cache.begin(), cache, it);
            return keptForSnapshot(cache.front());
        }
    }
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->name == name) {
            forget(it);
            break;
        }
    std::string bytes;
    if (!readRegular(path, bytes, st)) return nullptr;
    auto file = parseProfile(std::move(bytes));
    cache.push_front(CacheEntry{WString(name), st.st_dev, st.st_ino, st.st_size, st.st_mtim,
                                st.st_ctim, modifiedJustNow(st.st_mtim), -1, -1, false, 0, file});
    keptForSnapshot(cache.front());
    if (cache.size() > kCacheSize) forget(std::prev(cache.end()));
    return file;
}

}  // namespace

const ProfileFile* loadProfile(LPCWSTR fileName, std::shared_ptr<const ProfileFile>& held) {
    if (!fileName || !*fileName) return nullptr;
    if (snapshotFileSeen && isName(*snapshotNameSeen, fileName)) return snapshotFileSeen;
    held = lookUp(fileName);
    return held.get();
}

bool readProfileBytes(LPCWSTR fileName, std::string& bytes) {
    struct stat st {};
    return fileName && *fileName && readRegular(posixPath(fileName), bytes, st);
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {

ProfileSnapshot::ProfileSnapshot() {
    if (snapshotDepth++ == 0) threadSnapshot = ++snapshotCount;
}

ProfileSnapshot::~ProfileSnapshot() {
    if (--snapshotDepth != 0) return;
    threadSnapshot = 0;
    snapshotNameSeen = nullptr;
    snapshotFileSeen = nullptr;
    snapshotName.clear();
    snapshotFile.reset();
}

}  // namespace win32
