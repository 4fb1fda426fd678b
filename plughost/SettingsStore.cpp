#include "plughost/SettingsStore.h"

#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

namespace plughost {

namespace fs = std::filesystem;

std::string_view settingTypeName(SettingType type) {
    switch (type) {
        case SettingType::Byte:
            return "byte";
        case SettingType::Word:
            return "word";
        case SettingType::Dword:
            return "dword";
        case SettingType::String:
            return "string";
    }
    return "?";
}

std::optional<SettingType> settingTypeFromName(std::string_view name) {
    for (SettingType t :
         {SettingType::Byte, SettingType::Word, SettingType::Dword, SettingType::String}) {
        if (settingTypeName(t) == name) return t;
    }
    return std::nullopt;
}

namespace {

std::optional<SettingType> typeFromCode(sqlite3_int64 code) {
    switch (code) {
        case 1:
            return SettingType::Byte;
        case 2:
            return SettingType::Word;
        case 4:
            return SettingType::Dword;
        case 255:
            return SettingType::String;
        default:
            return std::nullopt;
    }
}

uint32_t maskFor(SettingType type) {
    switch (type) {
        case SettingType::Byte:
            return 0xFF;
        case SettingType::Word:
            return 0xFFFF;
        case SettingType::Dword:
        case SettingType::String:
            return 0xFFFFFFFF;
    }
    return 0xFFFFFFFF;
}

// Resets a statement and its bindings when a call is done with it, whatever the way out.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~StatementUse() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* stmt_;
};

void bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* stmt, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    int size = sqlite3_column_bytes(stmt, column);
    return bytes ? std::string(bytes, static_cast<size_t>(size)) : std::string();
}

std::optional<Setting> rowValue(sqlite3_stmt* stmt, int typeColumn) {
    auto type = typeFromCode(sqlite3_column_int64(stmt, typeColumn));
    if (!type) return std::nullopt;  // a row some other tool wrote: not ours to interpret
    Setting value;
    value.type = *type;
    if (*type == SettingType::String) {
        value.text = columnText(stmt, typeColumn + 1);
    } else {
        value.number =
            static_cast<uint32_t>(sqlite3_column_int64(stmt, typeColumn + 1)) & maskFor(*type);
    }
    return value;
}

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
        int64_t left = wait->deadline - wait->clock->nowMs();
        if (left <= 0) return 0;
        wait->clock->sleepMs(static_cast<int>(std::min<int64_t>(left, 5)));
        return 1;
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

// Looks at an existing file without changing it: read-only, so SQLite neither checkpoints
// its WAL into a damaged file nor deletes the WAL at close. Returns false with the reason
// when the file is damaged or cannot be read.
bool checkExisting(const fs::path& file, const StoreClock& clock, OpenFailure* failure) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string value;
    // A settings read may run beside a host that holds a lock for a moment.
    BusyWait wait{&clock, clock.nowMs() + SettingsStore::BusyLimitMs};
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_handler(db, &BusyWait::onBusy, &wait);
        rc = execute(db, "PRAGMA quick_check", &value, &failure->message);
        if (rc == SQLITE_OK && value != "ok") {
            failure->message = "integrity check: " + value;
            rc = SQLITE_CORRUPT;
        }
    } else {
        failure->message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db) rc = sqlite3_extended_errcode(db);
    }
    sqlite3_close(db);
    failure->rc = rc;
    return rc == SQLITE_OK;
}

// Opens the file for use: WAL mode, synced commits, our table.
sqlite3* openForUse(const fs::path& file, OpenFailure* failure) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        failure->rc = db ? sqlite3_extended_errcode(db) : rc;
        failure->message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, SettingsStore::BusyLimitMs);  // until the store sets its own

    std::string value;
    auto fail = [&](int code) {
        failure->rc = code;
        sqlite3_close(db);
        return nullptr;
    };
    rc = execute(db, "PRAGMA journal_mode=WAL", &value, &failure->message);
    if (rc != SQLITE_OK) return fail(rc);
    // An in-memory store (":memory:", for commands that only look) has no file to log to.
    if (value != "wal" && !(value == "memory" && file == ":memory:")) {
        failure->message = "cannot switch to WAL mode (" + value + ")";
        return fail(SQLITE_ERROR);
    }
    // FULL: each commit is synced to the WAL before the write reports success, so a power
    // loss cannot take back a setting the plug-in was told is stored. Host writes are few
    // (an options apply, the recipients at unload), so the sync costs little.
    rc = execute(db, "PRAGMA synchronous=FULL", nullptr, &failure->message);
    if (rc != SQLITE_OK) return fail(rc);
    rc = execute(db,
                 "CREATE TABLE IF NOT EXISTS settings ("
                 " contact INTEGER NOT NULL,"
                 " module TEXT NOT NULL,"
                 " name TEXT NOT NULL,"
                 " type INTEGER NOT NULL,"
                 " value,"
                 " PRIMARY KEY (contact, module, name)) WITHOUT ROWID",
                 nullptr, &failure->message);
    if (rc != SQLITE_OK) return fail(rc);
    return db;
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

// Moves the damaged file and its WAL companions to a fresh name; never replaces anything.
bool moveAside(const fs::path& file, fs::path* movedTo, std::string* error) {
    std::string base = file.string() + ".corrupt-" + timestamp();
    fs::path target = base;
    for (int n = 2; fs::exists(fs::symlink_status(target)) || fs::exists(target.string() + "-wal");
         ++n) {
        target = base + "-" + std::to_string(n);
    }
    // The loop above made sure the name is free, so rename replaces nothing.
    if (std::rename(file.c_str(), target.c_str()) != 0) {
        *error = "cannot move " + file.string() + " aside: " + std::strerror(errno);
        return false;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::path companion = file.string() + suffix;
        std::error_code ec;
        if (fs::exists(companion, ec)) {
            // A stale WAL beside a fresh database would be replayed into it.
            if (std::rename(companion.c_str(), (target.string() + suffix).c_str()) != 0) {
                *error = "cannot move " + companion.string() + " aside: " + std::strerror(errno);
                return false;
            }
        }
    }
    *movedTo = target;
    return true;
}

}  // namespace

std::unique_ptr<SettingsStore> SettingsStore::open(const fs::path& file, std::string* notice,
                                                   std::string* error, StoreClock clock) {
    notice->clear();
    error->clear();
    clock = withDefaults(std::move(clock));
    OpenFailure failure;
    std::error_code ec;
    const bool present = fs::exists(fs::symlink_status(file, ec));
    if (present && fs::is_regular_file(fs::status(file, ec)) &&
        access(file.c_str(), R_OK | W_OK) != 0) {
        *error = "cannot open settings database " + file.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    if (present && !checkExisting(file, clock, &failure)) {
        if (!isDamage(failure.rc, file)) {
            *error = "cannot open settings database " + file.string() + ": " + failure.message;
            return nullptr;
        }
        fs::path movedTo;
        if (!moveAside(file, &movedTo, error)) {
            *error = "settings database " + file.string() + " is unusable (" + failure.message +
                     ") and " + *error;
            return nullptr;
        }
        *notice = "settings database " + file.string() + " is unusable (" + failure.message +
                  "); moved it to " + movedTo.string() + " and started a fresh one";
    }
    failure = {};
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

SettingsStore::SettingsStore(sqlite3* db, fs::path file, StoreClock clock)
    : db_(db), file_(std::move(file)), clock_(std::move(clock)) {
    // Our own handler instead of SQLite's timeout: a batch's calls share one deadline.
    sqlite3_busy_handler(db_, &SettingsStore::onBusy, this);
}

int SettingsStore::onBusy(void* self, int tries) {
    auto* store = static_cast<SettingsStore*>(self);
    BusyWait wait{&store->clock_, store->deadline_};
    return BusyWait::onBusy(&wait, tries);
}

void SettingsStore::startCall() const {
    lastError_.clear();
    if (!batch_) deadline_ = clock_.nowMs() + BusyLimitMs;
}

void SettingsStore::beginBatch(int limitMs) {
    if (batch_) return;
    batch_ = true;
    deadline_ = clock_.nowMs() + limitMs;
    // IMMEDIATE: the write lock is taken now, once, rather than at the first write.
    char* message = nullptr;
    transaction_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, &message) == SQLITE_OK;
    if (!transaction_) lastError_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
}

bool SettingsStore::endBatch() {
    if (!batch_) return true;
    // A write that failed was reported by its caller; the others commit.
    bool stored = true;
    if (transaction_) {
        // A failed statement may have rolled the whole transaction back already.
        if (sqlite3_get_autocommit(db_)) {
            stored = false;
        } else if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            lastError_ = sqlite3_errmsg(db_);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            stored = false;
        }
    }
    batch_ = false;
    transaction_ = false;
    return stored;
}

SettingsStore::~SettingsStore() {
    // A batch still open at close stores nothing: all or none.
    if (transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    for (sqlite3_stmt* stmt : {getStmt_, putStmt_, removeStmt_, listAllStmt_, listModuleStmt_}) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db_);
}

bool SettingsStore::prepare() {
    struct {
        sqlite3_stmt** stmt;
        const char* sql;
    } statements[] = {
        {&getStmt_,
         "SELECT type, value FROM settings WHERE contact = ?1 AND module = ?2 AND "
         "name = ?3"},
        {&putStmt_,
         "INSERT INTO settings (contact, module, name, type, value) VALUES (?1, ?2, ?3, ?4, ?5) "
         "ON CONFLICT (contact, module, name) DO UPDATE SET type = excluded.type, "
         "value = excluded.value"},
        {&removeStmt_, "DELETE FROM settings WHERE contact = ?1 AND module = ?2 AND name = ?3"},
        {&listAllStmt_,
         "SELECT contact, module, name, type, value FROM settings ORDER BY contact, module, "
         "name"},
        {&listModuleStmt_,
         "SELECT contact, module, name, type, value FROM settings WHERE module = ?1 ORDER BY "
         "contact, module, name"},
    };
    for (auto& s : statements) {
        if (sqlite3_prepare_v3(db_, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.stmt, nullptr) !=
            SQLITE_OK) {
            lastError_ = sqlite3_errmsg(db_);
            return false;
        }
    }
    return true;
}

std::optional<Setting> SettingsStore::get(int64_t contact, std::string_view module,
                                          std::string_view name) const {
    startCall();
    StatementUse use(getStmt_);
    sqlite3_bind_int64(getStmt_, 1, contact);
    bindText(getStmt_, 2, module);
    bindText(getStmt_, 3, name);
    int rc = sqlite3_step(getStmt_);
    if (rc == SQLITE_ROW) return rowValue(getStmt_, 0);
    if (rc != SQLITE_DONE) lastError_ = sqlite3_errmsg(db_);
    return std::nullopt;
}

bool SettingsStore::put(int64_t contact, std::string_view module, std::string_view name,
                        const Setting& value) {
    if (value.type == SettingType::String && value.text.find('\0') != std::string::npos) {
        // A plug-in reads the value back as a NUL-terminated text; it would come back cut.
        lastError_ = "a string setting cannot hold a NUL character";
        return false;
    }
    startCall();
    StatementUse use(putStmt_);
    sqlite3_bind_int64(putStmt_, 1, contact);
    bindText(putStmt_, 2, module);
    bindText(putStmt_, 3, name);
    sqlite3_bind_int(putStmt_, 4, static_cast<int>(value.type));
    if (value.type == SettingType::String) {
        bindText(putStmt_, 5, value.text);
    } else {
        sqlite3_bind_int64(putStmt_, 5, value.number & maskFor(value.type));
    }
    if (sqlite3_step(putStmt_) != SQLITE_DONE) {
        lastError_ = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

bool SettingsStore::remove(int64_t contact, std::string_view module, std::string_view name) {
    startCall();
    StatementUse use(removeStmt_);
    sqlite3_bind_int64(removeStmt_, 1, contact);
    bindText(removeStmt_, 2, module);
    bindText(removeStmt_, 3, name);
    if (sqlite3_step(removeStmt_) != SQLITE_DONE) {
        lastError_ = sqlite3_errmsg(db_);
        return false;
    }
    return sqlite3_changes(db_) > 0;
}

std::vector<StoredSetting> SettingsStore::list(std::string_view module) const {
    startCall();
    sqlite3_stmt* stmt = module.empty() ? listAllStmt_ : listModuleStmt_;
    StatementUse use(stmt);
    if (!module.empty()) bindText(stmt, 1, module);
    std::vector<StoredSetting> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto value = rowValue(stmt, 3);
        if (!value) continue;
        rows.push_back({sqlite3_column_int64(stmt, 0), columnText(stmt, 1), columnText(stmt, 2),
                        std::move(*value)});
    }
    if (rc != SQLITE_DONE) lastError_ = sqlite3_errmsg(db_);
    return rows;
}

}  // namespace plughost
