// SPDX-License-Identifier: GPL-2.0-or-later
// Opening the settings database: what stands at its name is looked at, played back, set aside
// or built new before the store uses it.
#include "plughost/SettingsStore.h"

#include "plughost/StoreFile.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace plughost {

namespace fs = std::filesystem;

namespace {

// The errors that mean the file itself is bad, so setting it aside is the cure. Anything else
// (busy, locked, no permission, out of space) is a passing condition of the machine or the
// user's to mend, and must not cost the user a database.
bool isDamage(int rc, const fs::path& file) {
    switch (rc & 0xFF) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return true;
        case SQLITE_CANTOPEN: {
            // Something that is no file at all (a folder) stands in its place.
            std::error_code ec;
            auto status = fs::symlink_status(file, ec);
            return !ec && fs::exists(status) && !fs::is_regular_file(fs::status(file, ec));
        }
        case SQLITE_IOERR:
            return rc == SQLITE_IOERR_READ || rc == SQLITE_IOERR_SHORT_READ;
        default:
            return false;
    }
}

// Waits for another process's lock until a deadline on the store's clock.
struct BusyWait {
    const StoreClock* clock;
    int64_t deadline;

    static int onBusy(void* self, int) {
        auto* wait = static_cast<BusyWait*>(self);
        return SettingsStore::waitForLock(*wait->clock, wait->deadline);
    }
};

StoreClock withDefaults(StoreClock clock) {
    if (!clock.nowMs) {
        clock.nowMs = [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        };
    }
    if (!clock.sleepMs) {
        clock.sleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    }
    return clock;
}

struct OpenFailure {
    int rc = SQLITE_OK;
    std::string message;
};

// One pragma or statement run to the end; the first result column of the first row is kept.
int execute(sqlite3* db, const char* sql, std::string* firstValue, std::string* message) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        *message = sqlite3_errmsg(db);
        return sqlite3_extended_errcode(db);
    }
    bool first = true;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (first && firstValue) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            *firstValue = text ? reinterpret_cast<const char*>(text) : "";
        }
        first = false;
    }
    if (rc != SQLITE_DONE) {
        *message = sqlite3_errmsg(db);
        rc = sqlite3_extended_errcode(db);
        sqlite3_finalize(stmt);
        return rc;
    }
    sqlite3_finalize(stmt);
    return SQLITE_OK;
}

// Runs one statement on a connection of its own, opened with `flags`, waiting as a settings
// read may beside a host that holds a lock for a moment.
int runAlone(const fs::path& file, int flags, const char* sql, const StoreClock& clock,
             std::string* firstValue, std::string* message) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    BusyWait wait{&clock, clock.nowMs() + SettingsStore::kBusyLimitMs};
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_handler(db, &BusyWait::onBusy, &wait);
        rc = execute(db, sql, firstValue, message);
    } else {
        *message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db) rc = sqlite3_extended_errcode(db);
    }
    sqlite3_close(db);
    return rc;
}

// Looks at an existing file without changing it: read-only, so SQLite neither checkpoints
// its WAL into a damaged file nor deletes the WAL at close. Returns false with the reason
// when the file is damaged or cannot be read.
bool checkExisting(const fs::path& file, const StoreClock& clock, OpenFailure* failure) {
    std::string value;
    int rc = runAlone(file, SQLITE_OPEN_READONLY, "PRAGMA quick_check", clock, &value,
                      &failure->message);
    if (rc == SQLITE_OK && value != "ok") {
        failure->message = "integrity check: " + value;
        rc = SQLITE_CORRUPT;
    }
    failure->rc = rc;
    return rc == SQLITE_OK;
}

// A rollback journal left by a writer that died (a start of an earlier version killed before
// its database was in WAL mode) can only be played back by a connection that may write.
// Reading once through one does that; SQLite plays it only when no live writer holds it.
bool rollBackHotJournal(const fs::path& file, const StoreClock& clock, OpenFailure* failure) {
    failure->rc = runAlone(file, SQLITE_OPEN_READWRITE, "SELECT count(*) FROM sqlite_schema", clock,
                           nullptr, &failure->message);
    return failure->rc == SQLITE_OK;
}

// How a connection's commits reach the disk.
enum class Syncs {
    EachCommit,  // the store in use: a write reported as done is on the disk
    None,        // a database being built under a temporary name, synced once at its end
};

// Opens the file for use: WAL mode, synced commits, our table.
sqlite3* openForUse(const fs::path& file, OpenFailure* failure, Syncs syncs = Syncs::EachCommit) {
    sqlite3* db = nullptr;
    // Never created here: a new database comes into place whole, through storefile::create.
    // No mutex of SQLite's own: a store is used on the host's thread alone, and the lock
    // costs every call (a hundred writes at Unload make some five hundred).
    int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        failure->rc = db ? sqlite3_extended_errcode(db) : rc;
        failure->message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, SettingsStore::kBusyLimitMs);  // until the store sets its own

    std::string value;
    auto fail = [&](int code) {
        failure->rc = code;
        sqlite3_close(db);
        return nullptr;
    };
    // FULL: each commit is synced to the WAL before the write reports success, so a power
    // loss cannot take back a setting the plug-in was told is stored. Host writes are few
    // (an options apply, the recipients at unload), so the sync costs little.
    rc = execute(db,
                 syncs == Syncs::EachCommit ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF",
                 nullptr, &failure->message);
    if (rc != SQLITE_OK) return fail(rc);
    rc = execute(db, "PRAGMA journal_mode=WAL", &value, &failure->message);
    if (rc != SQLITE_OK) return fail(rc);
    // An in-memory store (":memory:", for commands that only look) has no file to log to.
    if (value != "wal" && !(value == "memory" && file == ":memory:")) {
        failure->message = "cannot switch to WAL mode (" + value + ")";
        return fail(SQLITE_ERROR);
    }
    rc = execute(db, SettingsStore::kSchema, nullptr, &failure->message);
    if (rc != SQLITE_OK) return fail(rc);
    return db;
}

// Fills the empty file a new database is built in: WAL mode from its first page, the table,
// and all of it checkpointed into the file, which then stands whole without its WAL.
bool buildNew(const fs::path& file, std::string* error) {
    OpenFailure failure;
    sqlite3* db = openForUse(file, &failure, Syncs::None);
    if (!db) {
        *error = failure.message;
        return false;
    }
    std::string busy;
    int rc = execute(db, "PRAGMA wal_checkpoint(TRUNCATE)", &busy, &failure.message);
    sqlite3_close(db);
    if (rc != SQLITE_OK || busy != "0") {
        *error = rc != SQLITE_OK ? failure.message : "its first checkpoint did not complete";
        return false;
    }
    // Once, for everything above, before the rename makes it the database.
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || fsync(fd) != 0) {
        *error = "cannot sync " + file.string() + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

bool companionPresent(const fs::path& file) {
    std::error_code ec;
    for (const char* suffix : storefile::kCompanionSuffixes) {
        if (fs::exists(fs::symlink_status(file.string() + suffix, ec))) return true;
    }
    return false;
}

// Looks at the file that is there, playing back a journal a dead writer left. Damage is set
// aside (*setAside true, *notice saying where); anything else that stops its use is an error.
bool checkOrSetAside(const fs::path& file, const StoreClock& clock, bool* setAside,
                     std::string* notice, std::string* error) {
    OpenFailure failure;
    bool usable = checkExisting(file, clock, &failure);
    if (!usable && failure.rc == SQLITE_READONLY_ROLLBACK &&
        rollBackHotJournal(file, clock, &failure)) {
        usable = checkExisting(file, clock, &failure);
    }
    if (usable) return true;
    if (!isDamage(failure.rc, file)) {
        *error = "cannot open settings database " + file.string() + ": " + failure.message;
        return false;
    }
    fs::path movedTo;
    if (!storefile::moveAside(file, &movedTo, error)) {
        *error = "settings database " + file.string() + " is unusable (" + failure.message +
                 ") and " + *error;
        return false;
    }
    *notice = "settings database " + file.string() + " is unusable (" + failure.message +
              "); moved it to " + movedTo.string() + " and started a fresh one";
    *setAside = true;
    return true;
}

// A WAL or journal whose database is gone belongs to no database: beside a new one it would
// be played into it. It is kept aside, as damage is.
bool setOrphansAside(const fs::path& file, std::string* notice, std::string* error) {
    fs::path movedTo;
    if (!storefile::moveAside(file, &movedTo, error)) {
        *error = "cannot open settings database " + file.string() + ": " + *error;
        return false;
    }
    *notice = "found the journal of settings database " + file.string() +
              " without the database; moved it aside under " + movedTo.string();
    return true;
}

}  // namespace

std::unique_ptr<SettingsStore> SettingsStore::open(const fs::path& file, std::string* notice,
                                                   std::string* error, StoreClock clock) {
    notice->clear();
    error->clear();
    clock = withDefaults(std::move(clock));
    const bool inMemory = file == ":memory:";
    if (std::string kinds = inMemory ? "" : storefile::checkKinds(file); !kinds.empty()) {
        *error = "cannot open settings database " + file.string() + ": " + kinds;
        return nullptr;
    }
    std::error_code ec;
    bool present = fs::exists(fs::symlink_status(file, ec));
    if (present && fs::is_regular_file(fs::status(file, ec)) &&
        access(file.c_str(), R_OK | W_OK) != 0) {
        *error = "cannot open settings database " + file.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    if (present) {
        storefile::restrictModes(file);
        bool setAside = false;
        if (!checkOrSetAside(file, clock, &setAside, notice, error)) return nullptr;
        present = !setAside;
    } else if (!inMemory && companionPresent(file) && !setOrphansAside(file, notice, error)) {
        return nullptr;
    }
    std::string reason;
    if (!present && !inMemory && !storefile::create(file, buildNew, &reason)) {
        *error = "cannot create settings database " + file.string() + ": " + reason;
        return nullptr;
    }
    OpenFailure failure;
    sqlite3* db = openForUse(file, &failure);
    if (!db) {
        *error = "cannot open settings database " + file.string() + ": " + failure.message;
        return nullptr;
    }
    std::unique_ptr<SettingsStore> store(new SettingsStore(db, file, std::move(clock)));
    if (!store->prepare()) {
        *error = "cannot use settings database " + file.string() + ": " + store->lastError();
        return nullptr;
    }
    return store;
}

}  // namespace plughost
