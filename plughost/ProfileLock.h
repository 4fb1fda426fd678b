// SPDX-License-Identifier: GPL-2.0-or-later
// One host per profile: a lock file in the profile folder, held with flock for as long as the
// object lives. The kernel drops the lock when the process dies, however it dies, so a killed
// host never leaves its profile locked.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace plughost {

class ProfileLock {
public:
    ProfileLock() = default;
    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

    // Takes the lock without waiting. False with *error set when another process holds it
    // (naming that process when it wrote its pid) or when the lock file cannot be made.
    bool acquire(const std::filesystem::path& folder, std::string* error);
    bool held() const { return fd_ >= 0; }

    // The lock file's name inside the profile folder.
    static constexpr const char* kFileName = "plughost.lock";

private:
    int fd_ = -1;
};

}  // namespace plughost
