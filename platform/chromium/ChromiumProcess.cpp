// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/chromium/ChromiumProcess.h"

#include "platform/chromium/SocketPipe.h"

#include <win32layer.h>

#include "host/Debug.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cdp {

namespace {

constexpr const char* kInstalledChromium = "/usr/lib/chromium/chromium";
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): what COM says for a server that is not installed.
constexpr HRESULT kNotInstalled = static_cast<HRESULT>(0x80070002u);

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

constexpr const char* kProfilePrefix = "parvel-chromium-";

void removeTree(const std::string& path);

// What /proc/PID/stat tells of a process: its state letter and its process group.
struct ProcessStat {
    char state = 0;
    int group = 0;
};

std::optional<ProcessStat> readProcessStat(const std::string& pid) {
    int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[512];
    ssize_t got = ::read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return std::nullopt;
    text[got] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
    const char* after = std::strrchr(text, ')');
    ProcessStat stat;
    int parent = 0;
    if (!after || std::sscanf(after + 1, " %c %d %d", &stat.state, &parent, &stat.group) != 3)
        return std::nullopt;
    return stat;
}

// A process that no longer exists, or has ended and waits only to be reaped.
bool hostGone(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::optional<ProcessStat> stat = readProcessStat(std::to_string(pid));
    return stat && stat->state == 'Z';
}

// A host that is killed cannot remove its browser's profile folder (the browser itself dies
// with it). The next start removes such folders: ours by owner, named after a host process
// that no longer exists.
void removeAbandonedProfiles(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const std::string prefix = kProfilePrefix;
    std::vector<std::string> abandoned;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind(prefix, 0) != 0) continue;
        std::string rest = name.substr(prefix.size());
        size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash)
            continue;
        long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0 || pid == getpid() || !hostGone(static_cast<pid_t>(pid))) continue;
        std::string path = folder;
        path.append("/").append(name);
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
            continue;
        abandoned.push_back(path);
    }
    closedir(dir);
    for (const std::string& path : abandoned) {
        debug::log(debug::Topic::Cdp, "removing the profile folder of a host that is gone: %s",
                   path.c_str());
        removeTree(path);
    }
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Whether a process of the group is still running. Its zombies do not count: they can no
// longer touch the profile, and init reaps them in its own time (slowly in some containers).
bool groupHasLiveMembers(pid_t group) {
    DIR* proc = opendir("/proc");
    if (!proc) return kill(-group, 0) == 0;
    bool live = false;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::optional<ProcessStat> stat = readProcessStat(entry->d_name);
        if (stat && stat->group == group && stat->state != 'Z' && stat->state != 'X') {
            live = true;
            break;
        }
    }
    closedir(proc);
    return live;
}

int moveHigh(int fd) {
    return fcntl(fd, F_DUPFD, 10);
}

// Downloads are refused over the protocol as soon as the page is attached; before that, and
// should a page get one through all the same, the browser's download folder is inside the
// profile rather than the user's home.
void writeProfilePreferences(const std::string& profile, const std::string& downloads) {
    const std::string folder = profile + "/Default";
    mkdir(folder.c_str(), 0700);
    Json preferences = {
        {"download",
         {{"default_directory", downloads},
          {"prompt_for_download", false},
          {"directory_upgrade", true}}},
        {"savefile", {{"default_directory", downloads}}},
    };
    std::FILE* file = std::fopen((folder + "/Preferences").c_str(), "w");
    if (!file) return;
    const std::string text = preferences.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Whether there is a program to run at that path.
bool executableUsable(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The browser's command line. Everything the child needs is built before fork: after it only
// async-signal-safe calls.
std::vector<std::string> browserArguments(const LaunchOptions& options,
                                          const std::string& profile) {
    std::vector<std::string> args = {
        options.executable,
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile,
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--no-default-browser-check",
        "--disable-quic",
        "--disable-gpu",
        "--mute-audio",
        "--password-store=basic",
        // Less memory for one small form, the pages unchanged: no spare renderer kept warm
        // for a navigation to another site, no page kept alive in the back-forward cache (the
        // driver never goes back; each send leaves a form behind), the network service in the
        // browser's own process instead of one more.
        "--disable-features=SpareRendererForSitePerProcess,BackForwardCache",
        "--enable-features=NetworkServiceInProcess2",
    };
    // As root the sandbox cannot start. --no-sandbox alone puts a warning bar about an
    // unsupported flag on the window a user may be shown; --test-type leaves it off.
    if (options.noSandbox) args.insert(args.end(), {"--no-sandbox", "--test-type"});
    // Headless draws in software anyway: no GPU process beside it.
    if (options.headless) args.insert(args.end(), {"--headless", "--in-process-gpu"});
    args.push_back("about:blank");
    return args;
}

// The child's environment: the host's, with every folder the browser writes to inside the
// profile.
std::vector<std::string> browserEnvironment(const std::string& profile) {
    // Nothing outside the profile: its own temporary folders (which a killed browser would
    // leave behind) and the download folder go inside it, and are removed with it.
    const std::string tmpInside = profile + "/tmp";
    const std::string downloads = profile + "/downloads";
    // The browser puts a socket in a folder of its own under TMPDIR and refuses to start when
    // that path is longer than a socket address holds; then the inherited TMPDIR stays.
    const bool tmpFits =
        tmpInside.size() + std::strlen("/org.chromium.Chromium.XXXXXX/SingletonSocket") <
        sizeof(sockaddr_un::sun_path);
    if (tmpFits) mkdir(tmpInside.c_str(), 0700);
    writeProfilePreferences(profile, downloads);
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "XDG_CONFIG_HOME=", 16) == 0 ||
            std::strncmp(*entry, "XDG_CACHE_HOME=", 15) == 0 ||
            std::strncmp(*entry, "XDG_DOWNLOAD_DIR=", 17) == 0 ||
            (tmpFits && std::strncmp(*entry, "TMPDIR=", 7) == 0)) {
            continue;
        }
        env.emplace_back(*entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + profile + "/config");
    env.push_back("XDG_CACHE_HOME=" + profile + "/cache");
    env.push_back("XDG_DOWNLOAD_DIR=" + downloads);
    if (tmpFits) {
        env.push_back("TMPDIR=" + tmpInside);
    } else {
        debug::log(debug::Topic::Cdp,
                   "profile path too long for the browser's own temporary folder inside it");
    }
    return env;
}

// The NULL-ended array execve takes, pointing into the strings.
std::vector<char*> execArray(std::vector<std::string>& strings) {
    std::vector<char*> array;
    array.reserve(strings.size() + 1);
    for (std::string& s : strings) array.push_back(s.data());
    array.push_back(nullptr);
    return array;
}

}  // namespace

std::string defaultExecutable() {
    const char* configured = std::getenv("PARVEL_CHROMIUM");
    if (configured && *configured) return configured;
    // Debian's own binary first: its /usr/bin wrapper adds flags of its own. Other systems
    // install the browser elsewhere, so the usual names on PATH come next.
    if (access(kInstalledChromium, X_OK) == 0) return kInstalledChromium;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (const char* name : {"chromium", "chromium-browser"}) {
        size_t start = 0;
        while (start <= folders.size()) {
            size_t end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            std::string folder = folders.substr(start, end - start);
            if (!folder.empty()) {
                std::string candidate = folder + "/" + name;
                if (access(candidate.c_str(), X_OK) == 0) return candidate;
            }
            start = end + 1;
        }
    }
    return kInstalledChromium;  // fails at start with a clear "not installed"
}

bool displayPresent() {
    // A stale DISPLAY would make a headed browser fail to start; headless works anyway.
    return win32::displayAvailable();
}

ChromiumProcess::~ChromiumProcess() {
    terminate(0);
}

HRESULT ChromiumProcess::launch(const LaunchOptions& options, std::unique_ptr<Pipe>& pipe) {
    terminate(0);
    if (!executableUsable(options.executable)) {
        debug::step(debug::Topic::Cdp, "no executable browser at \"%s\"",
                    options.executable.c_str());
        return kNotInstalled;
    }
    if (HRESULT hr = createProfile(); FAILED(hr)) return hr;
    std::vector<std::string> args = browserArguments(options, profile_);
    std::vector<std::string> env = browserEnvironment(profile_);
    if (HRESULT hr = spawn(args, env, options.logStderr, pipe); FAILED(hr)) return hr;
    debug::log(debug::Topic::Cdp, "started %s (pid %d, profile %s)", options.executable.c_str(),
               static_cast<int>(pid_), profile_.c_str());
    return S_OK;
}

HRESULT ChromiumProcess::createProfile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    removeAbandonedProfiles(folder);
    // The host's pid in the name lets a later start tell a folder whose host was killed.
    std::string pattern = folder + "/" + kProfilePrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        debug::step(debug::Topic::Cdp, "cannot create a profile folder under %s: %s",
                    pattern.c_str(), strerror(errno));
        return E_FAIL;
    }
    profile_ = pattern;
    return S_OK;
}

HRESULT ChromiumProcess::spawn(std::vector<std::string>& args, std::vector<std::string>& env,
                               bool logStderr, std::unique_ptr<Pipe>& pipe) {
    std::vector<char*> argv = execArray(args);
    std::vector<char*> envp = execArray(env);

    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        debug::log(debug::Topic::Cdp, "socketpair: %s", strerror(errno));
        removeTree(profile_);
        profile_.clear();
        return E_FAIL;
    }
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int errorOut = devNull;
    if (logStderr) {
        std::string logPath = profile_ + "/chromium.log";
        int file = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file >= 0) errorOut = file;
    }

    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the host died before the line above
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGCHLD, SIG_DFL);
        int channel = moveHigh(sockets[1]);
        int nullHigh = moveHigh(devNull);
        int errHigh = moveHigh(errorOut);
        if (channel < 0 || nullHigh < 0 || errHigh < 0) _exit(127);
        if (dup2(nullHigh, 0) < 0 || dup2(nullHigh, 1) < 0 || dup2(errHigh, 2) < 0 ||
            dup2(channel, 3) < 0 || dup2(channel, 4) < 0) {
            _exit(127);
        }
        syscall(SYS_close_range, 5u, ~0u, 0u);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(sockets[1]);
    if (errorOut != devNull && errorOut >= 0) close(errorOut);
    if (devNull >= 0) close(devNull);
    if (child < 0) {
        debug::step(debug::Topic::Cdp, "cannot start the browser: %s", strerror(errno));
        close(sockets[0]);
        removeTree(profile_);
        profile_.clear();
        return E_FAIL;
    }
    pid_ = child;
    // Set from this side as well, so that the group exists before anyone signals it.
    setpgid(child, child);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (pidfd_ >= 0) fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
    int watch = pidfd_ >= 0 ? fcntl(pidfd_, F_DUPFD_CLOEXEC, 0) : -1;
    pipe = makeSocketPipe(sockets[0], watch);
    return S_OK;
}

void ChromiumProcess::terminate(int graceMs) {
    if (pid_ > 0) {
        const int64_t begin = steadyMs();
        if (graceMs > 0) {
            if (pidfd_ >= 0) {
                pollfd exited = {pidfd_, POLLIN, 0};
                poll(&exited, 1, graceMs);
            } else {
                const int64_t deadline = steadyMs() + graceMs;
                while (kill(pid_, 0) == 0 && steadyMs() < deadline) {
                    int status;
                    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        }
        const int64_t ended = steadyMs();
        // The whole group: the browser's zygote and renderers are not our children.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // The profile waits for the rest of the group to be dead, so that nothing writes into
        // it while it is removed.
        const int64_t deadline = steadyMs() + 2000;
        while (groupHasLiveMembers(pid_) && steadyMs() < deadline) {
            kill(-pid_, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        debug::log(debug::Topic::Cdp,
                   "browser %d ended: %lld ms to exit, %lld ms for the rest of its group",
                   static_cast<int>(pid_), static_cast<long long>(ended - begin),
                   static_cast<long long>(steadyMs() - ended));
        pid_ = -1;
    }
    if (pidfd_ >= 0) {
        close(pidfd_);
        pidfd_ = -1;
    }
    if (!profile_.empty()) {
        removeTree(profile_);
        profile_.clear();
    }
}

}  // namespace cdp
