// SPDX-License-Identifier: GPL-2.0-or-later
// Replacing a file so that whoever reads it, and whatever kills the writer, finds one whole
// version: the new text is written and synced under a temporary name beside the file, then
// renamed over it. Writers of one folder take turns through a lock on the folder itself, which
// a rename does not replace and which the kernel drops when its holder dies.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace operators {

enum class FileKind { Regular, Missing, NotRegular, Unreadable };

// A file opened without blocking (a FIFO or a device in its place is told, not waited on)
// and read only when it is a regular one.
struct FileRead {
    FileKind kind = FileKind::Missing;
    std::string bytes;
    struct stat status {};
    std::string problem;  // for NotRegular and Unreadable: what the user is told
};

FileRead readRegularFile(const std::filesystem::path& path);

// Where a chain of links ends, the last of them possibly pointing at a file still to be made;
// a path that is no link comes back absolute. False with the reason when the chain cannot be
// followed (a loop, a folder that is missing).
bool followLinks(const std::filesystem::path& file, std::filesystem::path& target,
                 std::string& problem);

// The turn of one writer in a folder; waits up to kLockWaitMs for another writer to finish.
class FolderLock {
public:
    static constexpr unsigned kLockWaitMs = 10000;

    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    bool take(const std::filesystem::path& folder, std::string& problem);
    // Makes the renames done under the lock durable.
    bool syncFolder() const;

private:
    int fd_ = -1;
};

// The temporary name this process writes `file`'s new text under.
std::filesystem::path temporaryFor(const std::filesystem::path& file);

// Removes the temporary files that writers of `file` (its new text, its backup) left when they
// were killed; under the folder's lock none of them can still be in use. Returns what it removed.
std::vector<std::filesystem::path> removeLeftovers(const std::filesystem::path& file);

// Writes `bytes` to `temporary` and syncs them. With `like`, the file gets its owner, group and
// mode, or is not written at all; without, it is a new file of this user.
bool writeTemporary(const std::filesystem::path& temporary, const std::string& bytes,
                    const struct stat* like, std::string& problem);

// Renames a synced temporary file over `file`; the temporary is removed when that fails.
bool replaceWith(const std::filesystem::path& temporary, const std::filesystem::path& file,
                 std::string& problem);

}  // namespace operators
