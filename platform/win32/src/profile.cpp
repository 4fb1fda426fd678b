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

using win32::ProfileEncoding;

struct Decoded {
    ProfileEncoding encoding;
    WString text;
};

WString fromUtf16(std::string_view bytes, bool little) {
    WString out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) {
        auto first = static_cast<unsigned char>(bytes[2 * i]);
        auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second);
    }
    return out;
}

// UTF-16 with a byte-order mark, UTF-8 with or without one, and anything else as the
// operators' 8-bit code page, windows-1251.
Decoded decode(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE"))
        return {ProfileEncoding::Utf16Le, fromUtf16(bytes.substr(2), true)};
    if (bytes.starts_with("\xFE\xFF"))
        return {ProfileEncoding::Utf16Be, fromUtf16(bytes.substr(2), false)};
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return {ProfileEncoding::Utf8Bom, fromUtf8(bytes.substr(3))};
    // Decoded once, as UTF-8 when it is that and as windows-1251 when not.
    bool valid = true;
    WString text = fromUtf8Checked(bytes, &valid);
    if (valid) return {ProfileEncoding::Utf8, std::move(text)};
    return {ProfileEncoding::Cp1251, fromCodePage(bytes, 1251)};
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
        if (it->name == name && it->device == st.st_dev && it->inode == st.st_ino &&
            it->size == st.st_size && it->mtime.tv_sec == st.st_mtim.tv_sec &&
            it->mtime.tv_nsec == st.st_mtim.tv_nsec && !it->racy && !it->changed) {
            cache.splice(cache.begin(), cache, it);
            return keptForSnapshot(cache.front());
        }
    }
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->name == name) {
            forget(it);
            break;
        }
    // Watch first, then read: a change made meanwhile then shows at the next read.
    int watch, linkWatch;
    watchFile(path, watch, linkWatch);
    std::string bytes;
    if (!readRegular(path, bytes, st)) {
        dropWatch(watch);
        dropWatch(linkWatch);
        return nullptr;
    }
    auto file = parse(decode(bytes).text);
    cache.push_front(CacheEntry{WString(name), st.st_dev, st.st_ino, st.st_size, st.st_mtim,
                                modifiedJustNow(st.st_mtim), watch, linkWatch, false, 0, file});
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
    switch (decode(bytes).encoding) {
        case ProfileEncoding::Utf16Le:
            return "UTF-16LE";
        case ProfileEncoding::Utf16Be:
            return "UTF-16BE";
        case ProfileEncoding::Utf8Bom:
            return "UTF-8 with BOM";
        case ProfileEncoding::Utf8:
            return "UTF-8";
        case ProfileEncoding::Cp1251:
            return "windows-1251";
    }
    return {};
}

ProfileText decodeProfile(std::string_view bytes) {
    Decoded decoded = decode(bytes);
    ProfileText result{decoded.encoding, decoded.text, {}};
    auto file = parse(std::move(decoded.text));
    // The first section is the one without a header, for the keys above the first header.
    for (size_t i = 1; i < file->sections.size(); ++i)
        result.sections.emplace_back(file->sections[i].name);
    return result;
}

bool encodeProfile(std::u16string_view text, ProfileEncoding encoding, std::string& bytes) {
    bytes.clear();
    switch (encoding) {
        case ProfileEncoding::Utf16Le:
        case ProfileEncoding::Utf16Be: {
            bool little = encoding == ProfileEncoding::Utf16Le;
            bytes = little ? "\xFF\xFE" : "\xFE\xFF";
            for (char16_t c : text) {
                char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
                bytes += little ? lo : hi;
                bytes += little ? hi : lo;
            }
            break;
        }
        case ProfileEncoding::Utf8Bom:
            bytes = "\xEF\xBB\xBF" + toUtf8(text);
            break;
        case ProfileEncoding::Utf8:
            bytes = toUtf8(text);
            break;
        case ProfileEncoding::Cp1251:
            if (!toCodePage(text, 1251, &bytes)) return false;
            break;
    }
    // Whatever the encoding could not hold, or bytes that the reader would take for another
    // encoding, show in the text read back.
    Decoded back = decode(bytes);
    return back.encoding == encoding && back.text == text;
}

std::u16string_view profileTrim(std::u16string_view text) {
    return trim(text);
}

bool sameProfileName(std::u16string_view a, std::u16string_view b) {
    return sameFolded(trim(a), trim(b));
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
