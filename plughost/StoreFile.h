// SPDX-License-Identifier: GPL-2.0-or-later
// The settings database as files on disk, apart from what SQLite does inside them: what may
// stand at its name, who may read it, how a new one comes into place, and how a damaged one
// is set aside. A new database is built whole under a name of its own and renamed into place,
// so that a start killed at any moment leaves either no database or a usable one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace plughost::storefile {

// The names SQLite keeps beside a database: its WAL, the WAL's index, a rollback journal.
inline constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// What a store's files may be opened by: their owner alone, for they hold names and numbers.
inline constexpr unsigned kFileMode = 0600;
inline constexpr unsigned kFolderMode = 0700;

// Empty when the database and each companion is either absent or a regular file (or a link
// to one), else the reason, naming the file. Opening anything else (a FIFO, a device) could
// block for ever. A folder in the database's own place is not refused here: it is damage,
// which the store sets aside.
std::string checkKinds(const std::filesystem::path& file);

// Takes the group's and others' access from the database and its companions, where the
// process owns them. The folder is the user's and is left as it is.
void restrictModes(const std::filesystem::path& file);

// Creates `folder` (and the folders above it) when it is missing, the folder itself open to
// its owner alone. An existing folder keeps its mode. False with *error set on failure.
bool makeProfileFolder(const std::filesystem::path& folder, std::string* error);

// Builds a new database at `file` through `build`, which fills the file it is given (an empty
// file of mode 0600) and closes it. The build runs under a temporary name, and the result is
// renamed into place only when nothing is there yet; the folder is synced after. True when a
// database stands at `file` after it, ours or one another process made meanwhile. Temporary
// files of earlier starts that died are removed first.
bool create(const std::filesystem::path& file,
            const std::function<bool(const std::filesystem::path&, std::string*)>& build,
            std::string* error);

// Moves a damaged database and its companions to "<file>.corrupt-<timestamp>[-n]", a name that
// is free, so nothing is replaced. *movedTo names where the database went.
bool moveAside(const std::filesystem::path& file, std::filesystem::path* movedTo,
               std::string* error);

}  // namespace plughost::storefile
