// SPDX-License-Identifier: GPL-2.0-or-later
// One private Chromium: its process group, its profile folder, its end of the protocol pipe.
// Nothing outlives the object: the destructor kills the whole group (the browser's zygote and
// renderers with it) and removes the profile. The child also dies with the host (SIGKILL on
// the parent's death), so a crashed host leaves no browser behind either.
#pragma once

#include "platform/chromium/CdpClient.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace cdp {

struct LaunchOptions {
    std::string executable;  // checked before anything is created
    bool headless = true;
    bool noSandbox = false;
    bool logStderr = false;  // stderr into chromium.log in the profile instead of /dev/null
};

// The executable to run: env PARVEL_CHROMIUM, else the fixed install path.
std::string defaultExecutable();
// Whether a browser window could be shown (DISPLAY or WAYLAND_DISPLAY set).
bool displayPresent();

class ChromiumProcess {
public:
    ChromiumProcess() = default;
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    // Starts the browser; on success `pipe` is the protocol channel. A negative result says
    // why it did not start, and nothing is left behind.
    HRESULT launch(const LaunchOptions& options, std::unique_ptr<Pipe>& pipe);
    // Waits at most graceMs for the browser to end by itself (after Browser.close), then kills
    // the group, reaps the child and removes the profile. Safe to call more than once.
    void terminate(int graceMs);

    pid_t pid() const { return pid_; }
    const std::string& profileDir() const { return profile_; }
    bool running() const { return pid_ > 0; }

private:
    // A new, empty profile folder in profile_.
    HRESULT createProfile();
    // Forks and runs the browser on the prepared command line and environment.
    HRESULT spawn(std::vector<std::string>& args, std::vector<std::string>& env, bool logStderr,
                  std::unique_ptr<Pipe>& pipe);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::string profile_;
};

}  // namespace cdp
