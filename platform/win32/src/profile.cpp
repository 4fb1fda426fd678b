// SPDX-License-Identifier: GPL-2.0-or-later
// Private-profile (INI) reading with the Win32 rules: sections and keys ignore case, values
// lose surrounding blanks and one pair of matching quotes, results are cut to the caller's
// buffer and never overrun it. A parsed file is cached, so many reads of one file parse it
// once; every read still sees a change made before it, as Win32's own cache does.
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
#include <span>

namespace win32::detail {
namespace {

// Names compared and hashed as if folded, without a folded copy of each.
bool sameFolded(WView a, WView b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

struct FoldedHash {
    size_t operator()(WView s) const {
        uint64_t h = 14695981039346656037ull;  // FNV-1a over the folded characters
        for (char16_t c : s) h = (h ^ foldCase(c)) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

struct FoldedEqual {
    bool operator()(WView a, WView b) const { return sameFolded(a, b); }
};

using FoldedIndex = std::unordered_map<WView, size_t, FoldedHash, FoldedEqual>;

// The parsed file keeps its decoded text; sections and entries are views into it, so that a
// parse makes a few allocations instead of some per line.
struct Entry {
    WView key;
    WView value;
};

struct Section {
    WView name;
    size_t first = 0, count = 0;  // its key lines in ProfileFile::entries, in file order
    FoldedIndex index;            // key -> its first entry, only for long sections
};

struct ProfileFile {
    WString text;
    std::vector<Entry> entries;  // every key line of the file, section after section
    std::vector<Section> sections;
    FoldedIndex index;  // name -> first section of that name

    std::span<const Entry> entriesOf(const Section& s) const {
        return std::span<const Entry>(entries).subspan(s.first, s.count);
    }
};

// A short section is searched from its start: its first line of a key wins, as in the index.
constexpr size_t kIndexedSection = 24;

constexpr size_t kMaxFileSize = 256u * 1024 * 1024;  // larger files are not read at all

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

WView trim(WView s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

enum class Encoding { Utf16Le, Utf16Be, Utf8Bom, Utf8, Cp1251 };

// UTF-16 with a byte-order mark, UTF-8 with or without one, and anything else as the
// operators' 8-bit code page, windows-1251.
Encoding detectEncoding(const std::string& bytes) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) return Encoding::Utf16Le;
    if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) return Encoding::Utf16Be;
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
        return Encoding::Utf8Bom;
    bool valid = true;
    fromUtf8Checked(bytes, &valid);
    return valid ? Encoding::Utf8 : Encoding::Cp1251;
}

WString decodeFile(const std::string& bytes) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() < 2 || !((byte(0) == 0xFF && byte(1) == 0xFE) ||
                              (byte(0) == 0xFE && byte(1) == 0xFF) || byte(0) == 0xEF)) {
        // No mark: decoded once, as UTF-8 when it is that and as windows-1251 when not.
        bool valid = true;
        WString text = fromUtf8Checked(bytes, &valid);
        return valid ? text : fromCodePage(bytes, 1251);
    }
    Encoding encoding = detectEncoding(bytes);
    if (encoding == Encoding::Utf16Le) {
        WString out((bytes.size() - 2) / 2, u'\0');
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char16_t>(byte(2 + 2 * i) | (byte(3 + 2 * i) << 8));
        return out;
    }
    if (encoding == Encoding::Utf16Be) {
        WString out((bytes.size() - 2) / 2, u'\0');
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char16_t>((byte(2 + 2 * i) << 8) | byte(3 + 2 * i));
        return out;
    }
    std::string_view body(bytes);
    if (encoding == Encoding::Utf8Bom) return fromUtf8(body.substr(3));
    if (encoding == Encoding::Utf8) return fromUtf8(body);
    return fromCodePage(body, 1251);
}

std::shared_ptr<ProfileFile> parse(WString decoded) {
    auto file = std::make_shared<ProfileFile>();
    file->text = std::move(decoded);
    const WString& text = file->text;
    // One allocation for all the key lines: there are no more of them than line ends.
    file->entries.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), u'\n')) + 1);
    // Keys before the first header belong to a section without a name, as do those of "[]".
    file->sections.emplace_back();
    file->index.emplace(WView(), 0);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        // A NUL ends a line too, so binary junk cannot hide text behind a terminator.
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r' && text[end] != 0)
            ++end;
        WView line = trim(WView(text).substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == u';') continue;
        if (line.front() == u'[') {
            size_t close = line.rfind(u']');
            if (close == WView::npos) continue;  // not a section header; ignored
            Section s;
            s.name = trim(line.substr(1, close - 1));
            s.first = file->entries.size();
            file->index.emplace(s.name, file->sections.size());
            file->sections.push_back(std::move(s));
            continue;
        }
        size_t eq = line.find(u'=');
        if (eq == WView::npos) continue;
        WView key = trim(line.substr(0, eq));
        file->entries.push_back({key, trim(line.substr(eq + 1))});
        ++file->sections.back().count;
    }
    for (Section& section : file->sections) {
        if (section.count < kIndexedSection) continue;
        // The first of a repeated key wins; the key list names each line.
        std::span<const Entry> entries = file->entriesOf(section);
        for (size_t i = 0; i < entries.size(); ++i) section.index.emplace(entries[i].key, i);
    }
    return file;
}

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
    std::shared_ptr<ProfileFile> file;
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
thread_local uint64_t threadSnapshot = 0;
thread_local int snapshotDepth = 0;
// The file the thread's snapshot read last, for the next read of it without the lock: a Load
// reads one file many times in a row.
thread_local WString snapshotName;
thread_local std::shared_ptr<ProfileFile> snapshotFile;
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

// Marks the entries whose files changed; on an overflowed queue, all of them.
void takeChangeEvents() {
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
    char buffer[65536];
    while (ok) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || bytes.size() + static_cast<size_t>(n) > kMaxFileSize) {
            ok = n == 0;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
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
const std::shared_ptr<ProfileFile>& keptForSnapshot(CacheEntry& entry) {
    if (threadSnapshot != 0) {
        entry.snapshot = threadSnapshot;
        snapshotName = entry.name;
        snapshotFile = entry.file;
    }
    return entry.file;
}

// The parsed file, or null when it cannot be read.
std::shared_ptr<ProfileFile> load(LPCWSTR fileName) {
    if (!fileName || !*fileName) return nullptr;
    WView name(fileName);
    if (threadSnapshot != 0 && snapshotFile && snapshotName == name) return snapshotFile;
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
    auto file = parse(decodeFile(bytes));
    cache.push_front(CacheEntry{WString(name), st.st_dev, st.st_ino, st.st_size, st.st_mtim,
                                st.st_ctim, modifiedJustNow(st.st_mtim), -1, -1, false, 0, file});
    keptForSnapshot(cache.front());
    if (cache.size() > kCacheSize) forget(std::prev(cache.end()));
    return file;
}

const Section* findSection(const ProfileFile& file, LPCWSTR name) {
    auto it = file.index.find(trim(name));
    return it == file.index.end() ? nullptr : &file.sections[it->second];
}

const WView* findValue(const ProfileFile& file, const Section& section, LPCWSTR key) {
    WView wanted = trim(key);
    std::span<const Entry> entries = file.entriesOf(section);
    if (!section.index.empty()) {
        auto it = section.index.find(wanted);
        return it == section.index.end() ? nullptr : &entries[it->second].value;
    }
    for (const Entry& e : entries)
        if (sameFolded(e.key, wanted)) return &e.value;
    return nullptr;
}

WView stripQuotes(WView v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Copies a value and its terminator, cut to size-1; returns the characters copied.
DWORD copyValue(WView value, LPWSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    size_t n = std::min<size_t>(value.size(), size - 1);
    std::char_traits<WCHAR>::copy(buffer, value.data(), n);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

// A list of names, each ended by a NUL, the list ended by an empty name. Names that do not
// fit are left out whole, and the result is then size-2, as Win32 reports a list that was
// cut. Win32 itself keeps the part of the last name that fits; the operator reader would take
// such a part for a section of its own, so the layer keeps every name it lists whole.
DWORD copyList(const std::vector<WView>& names, LPWSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    if (size == 1) {
        buffer[0] = 0;
        return 0;
    }
    size_t used = 0;
    bool cut = false;
    for (WView name : names) {
        // The name, its NUL, and room for the final NUL.
        if (used + name.size() + 2 > size) {
            cut = true;
            break;
        }
        std::char_traits<WCHAR>::copy(buffer + used, name.data(), name.size());
        used += name.size();
        buffer[used++] = 0;
    }
    buffer[used] = 0;
    if (used == 0) buffer[1] = 0;
    return cut ? size - 2 : static_cast<DWORD>(used);
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {

ProfileSnapshot::ProfileSnapshot() {
    if (snapshotDepth++ == 0) threadSnapshot = ++snapshotCount;
}

ProfileSnapshot::~ProfileSnapshot() {
    if (--snapshotDepth != 0) return;
    threadSnapshot = 0;
    snapshotName.clear();
    snapshotFile.reset();
}

std::string profileEncoding(LPCWSTR fileName) {
    if (!fileName || !*fileName) return {};
    std::string bytes;
    struct stat st {};
    if (!readRegular(posixPath(fileName), bytes, st)) return {};
    switch (detectEncoding(bytes)) {
        case Encoding::Utf16Le:
            return "UTF-16LE";
        case Encoding::Utf16Be:
            return "UTF-16BE";
        case Encoding::Utf8Bom:
            return "UTF-8 with BOM";
        case Encoding::Utf8:
            return "UTF-8";
        case Encoding::Cp1251:
            return "windows-1251";
    }
    return {};
}

}  // namespace win32

extern "C" {

DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize,
                                            LPCWSTR lpFileName) {
    auto file = load(lpFileName);
    std::vector<WView> names;
    // A section without a name cannot be listed: its empty name would end the list.
    if (file)
        for (const auto& s : file->sections)
            if (!s.name.empty()) names.push_back(s.name);
    return copyList(names, lpszReturnBuffer, nSize);
}

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                      LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    auto file = load(lpFileName);
    if (!lpAppName) return GetPrivateProfileSectionNamesW(lpReturnedString, nSize, lpFileName);
    const Section* section = file ? findSection(*file, lpAppName) : nullptr;
    if (!lpKeyName) {
        // The names of the section's keys.
        std::vector<WView> keys;
        if (section)
            for (const auto& e : file->entriesOf(*section)) keys.push_back(e.key);
        return copyList(keys, lpReturnedString, nSize);
    }
    const WView* value = section ? findValue(*file, *section, lpKeyName) : nullptr;
    if (value) return copyValue(stripQuotes(*value), lpReturnedString, nSize);
    // Win32 drops trailing blanks of the default.
    WView fallback = lpDefault ? WView(lpDefault) : WView();
    while (!fallback.empty() && fallback.back() == u' ') fallback.remove_suffix(1);
    return copyValue(fallback, lpReturnedString, nSize);
}

UINT WINAPI GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault,
                                  LPCWSTR lpFileName) {
    if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
    auto file = load(lpFileName);
    const Section* section = file ? findSection(*file, lpAppName) : nullptr;
    const WView* value = section ? findValue(*file, *section, lpKeyName) : nullptr;
    WView v = value ? stripQuotes(*value) : WView();
    if (v.empty()) return static_cast<UINT>(nDefault);  // an empty value counts as missing
    // Leading blanks, a sign, then decimal digits (hexadecimal after "0x") up to the first
    // other character; no digits read as 0. Large numbers wrap in 32 bits.
    size_t i = 0;
    while (i < v.size() && isBlank(v[i])) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) negative = v[i++] == u'-';
    uint32_t base = 10;
    if (i + 1 < v.size() && v[i] == u'0' && (v[i + 1] == u'x' || v[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    auto digit = [base](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (base == 16 && c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (base == 16 && c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    uint32_t n = 0;
    for (; i < v.size() && digit(v[i]) >= 0; ++i) n = n * base + static_cast<uint32_t>(digit(v[i]));
    return negative ? 0u - n : n;
}

}  // extern "C"
