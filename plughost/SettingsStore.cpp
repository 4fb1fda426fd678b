// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/SettingsStore.h"

#include <sqlite3.h>

#include <algorithm>

namespace plughost {

namespace fs = std::filesystem;

// Reads and writes typed settings in SQLite through statements that prepare compiles once and
// later calls reuse. A call runs startCall, which clears the last error and, outside a batch, sets
// the deadline onBusy waits against; it then binds its key, steps the statement and leaves the
// reset to StatementUse. Between beginReads and endReads, get answers from the module rows cached
// in readRows_, which put and remove drop. prepare must have succeeded before any of this, and
// SQLite's errors are kept as text in lastError_.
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

// Searches through settingTypeName, so the two directions cannot disagree. The match is exact:
// "word" is found, "Word" gives nullopt.
std::optional<SettingType> settingTypeFromName(std::string_view name) {
    for (SettingType t :
         {SettingType::Byte, SettingType::Word, SettingType::Dword, SettingType::String}) {
        if (settingTypeName(t) == name) return t;
    }
    return std::nullopt;
}

namespace {

// Compares the full 64-bit code instead of casting it: 257 cast to the enum's uint8_t would become
// 1 and pass for a byte.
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
// Whether a statement's values are cleared after it: not needed where every use binds all.
enum class Bindings { Clear, AllRebound };

class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* stmt, Bindings bindings = Bindings::Clear)
        : stmt_(stmt), bindings_(bindings) {}
    // The reset ends the statement's run, so it holds no lock between calls and can be bound
    // again. It runs after the return value is computed, so callers read sqlite3_errmsg and
    // sqlite3_changes before it.
    ~StatementUse() {
        sqlite3_reset(stmt_);
        if (bindings_ == Bindings::Clear) sqlite3_clear_bindings(stmt_);
    }
    // A copy would reset the same statement a second time, possibly while it is being stepped.
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* stmt_;
    Bindings bindings_;
};

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call. The size
// is passed because a string_view need not end in NUL.
void bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* stmt, int column) {
    // The blob is fetched before its size, the order SQLite advises, since fetching may convert
    // the value. A zero-length blob comes back as a null pointer, hence the check below.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    int size = sqlite3_column_bytes(stmt, column);
    return bytes ? std::string(bytes, static_cast<size_t>(size)) : std::string();
}

// Expects the value in the column right after the type, an order the SELECTs in prepare must keep.
std::optional<Setting> rowValue(sqlite3_stmt* stmt, int typeColumn) {
    auto type = typeFromCode(sqlite3_column_int64(stmt, typeColumn));
    if (!type) return std::nullopt;  // a row some other tool wrote: not ours to interpret
    Setting value;
    value.type = *type;
    if (*type == SettingType::String) {
        value.text = columnText(stmt, typeColumn + 1);
    } else {
        // Cuts the number to its type's width, so a Setting never holds more than its type allows:
        // 300 in a byte row reads as 300 & 0xFF = 44.
        value.number =
            static_cast<uint32_t>(sqlite3_column_int64(stmt, typeColumn + 1)) & maskFor(*type);
    }
    return value;
}

}  // namespace

SettingsStore::SettingsStore(sqlite3* db, fs::path file, StoreClock clock)
    : db_(db), file_(std::move(file)), clock_(std::move(clock)) {
    // Our own handler instead of SQLite's timeout: a batch's calls share one deadline.
    sqlite3_busy_handler(db_, &SettingsStore::onBusy, this);
}

// Sleeps at most 5 ms at a time and never past the deadline: with 12 ms left it pauses 5, with 3
// left it pauses 3, and with none left it returns 0, which makes SQLite give up with a busy error.
int SettingsStore::waitForLock(const StoreClock& clock, int64_t deadline) {
    int64_t left = deadline - clock.nowMs();
    if (left <= 0) return 0;
    clock.sleepMs(static_cast<int>(std::min<int64_t>(left, 5)));
    return 1;
}

// SQLite hands back the pointer registered in the constructor. Its count of tries is ignored, as
// the deadline alone decides.
int SettingsStore::onBusy(void* self, int) {
    auto* store = static_cast<SettingsStore*>(self);
    return waitForLock(store->clock_, store->deadline_);
}

void SettingsStore::startCall() const {
    lastError_.clear();
    // Inside a batch the deadline from beginBatch stays, so many calls that each meet a lock
    // cannot add up their waits.
    if (!batch_) deadline_ = clock_.nowMs() + kBusyLimitMs;
}

void SettingsStore::beginBatch(int limitMs) {
    // A second begin changes nothing: the first deadline and transaction stay, and the first
    // endBatch ends them.
    if (batch_) return;
    batch_ = true;
    // Set before BEGIN runs, because onBusy already measures that statement's wait against it.
    deadline_ = clock_.nowMs() + limitMs;
    // IMMEDIATE: the write lock is taken now, once, rather than at the first write.
    char* message = nullptr;
    transaction_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, &message) == SQLITE_OK;
    // The batch stays open without a transaction, and transaction_ being false keeps endBatch and
    // the destructor from ending one that never began.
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
            // The message is copied before ROLLBACK, which would replace it. A COMMIT that fails
            // as busy leaves the transaction open, so without the rollback later writes would land
            // in it.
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
    // Statements go before the connection, since sqlite3_close refuses while any is left.
    // Finalizing null does nothing, so a store whose prepare stopped halfway closes the same way.
    for (sqlite3_stmt* stmt : {getStmt_, updateStmt_, putStmt_, removeStmt_, listAllStmt_,
                               listModuleStmt_, moduleRowsStmt_}) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db_);
}

// Stops at the first statement that fails, leaving the later ones null. The update and the insert
// number their parameters alike, ?1 to ?3 for the key, ?4 type and ?5 value, because put binds
// both with the same code.
bool SettingsStore::prepare() {
    struct {
        sqlite3_stmt** stmt;
        const char* sql;
    } statements[] = {
        {&getStmt_,
         "SELECT type, value FROM settings WHERE contact = ?1 AND module = ?2 AND "
         "name = ?3"},
        {&updateStmt_,
         "UPDATE settings SET type = ?4, value = ?5 WHERE contact = ?1 AND module = ?2 AND "
         "name = ?3"},
        {&putStmt_,
         "INSERT INTO settings (contact, module, name, type, value) VALUES (?1, ?2, ?3, ?4, ?5) "
         "ON CONFLICT (contact, module, name) DO UPDATE SET type = excluded.type, "
         "value = excluded.value"},
        {&removeStmt_, "DELETE FROM settings WHERE contact = ?1 AND module = ?2 AND name = ?3"},
        {&listAllStmt_,
         "SELECT contact, module, name, type, value FROM settings ORDER BY contact, module, "
         "name"},
        {&moduleRowsStmt_,
         "SELECT name, type, value FROM settings WHERE contact = ?1 AND module = ?2"},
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

// The pointer leads into readRows_, so it holds only until the next module is added or the cache
// is cleared; get copies the value out at once.
const SettingsStore::ModuleRows* SettingsStore::rowsOf(int64_t contact,
                                                       std::string_view module) const {
    for (const ModuleRows& rows : readRows_) {
        if (rows.contact == contact && rows.module == module) return &rows;
    }
    StatementUse use(moduleRowsStmt_);
    sqlite3_bind_int64(moduleRowsStmt_, 1, contact);
    bindText(moduleRowsStmt_, 2, module);
    ModuleRows rows{contact, std::string(module), {}};
    int rc;
    while ((rc = sqlite3_step(moduleRowsStmt_)) == SQLITE_ROW) {
        // Rows of an unknown type are left out, so a cached get reports them as not set, just as a
        // direct one does.
        if (auto value = rowValue(moduleRowsStmt_, 1)) {
            rows.settings.emplace(columnText(moduleRowsStmt_, 0), std::move(*value));
        }
    }
    // Half a list would answer "not set" for what is there: each get asks on its own then.
    if (rc != SQLITE_DONE) return nullptr;
    // A module without rows is cached too, so repeated gets of absent names cost no further query.
    readRows_.push_back(std::move(rows));
    return &readRows_.back();
}

std::optional<Setting> SettingsStore::get(int64_t contact, std::string_view module,
                                          std::string_view name) const {
    startCall();
    if (reads_) {
        // Null means the rows could not be read whole; the single query below then answers.
        if (const ModuleRows* rows = rowsOf(contact, module)) {
            auto it = rows->settings.find(std::string(name));
            if (it == rows->settings.end()) return std::nullopt;
            return it->second;
        }
    }
    StatementUse use(getStmt_);
    sqlite3_bind_int64(getStmt_, 1, contact);
    bindText(getStmt_, 2, module);
    bindText(getStmt_, 3, name);
    int rc = sqlite3_step(getStmt_);
    if (rc == SQLITE_ROW) return rowValue(getStmt_, 0);
    // SQLITE_DONE is simply no such row: nullopt with an empty lastError_. Other codes are
    // failures and leave their text there.
    if (rc != SQLITE_DONE) lastError_ = sqlite3_errmsg(db_);
    return std::nullopt;
}

bool SettingsStore::put(int64_t contact, std::string_view module, std::string_view name,
                        const Setting& value) {
    return put(contact, module, name, value.type, value.number, value.text);
}

bool SettingsStore::put(int64_t contact, std::string_view module, std::string_view name,
                        SettingType type, uint32_t number, std::string_view text) {
    if (type == SettingType::String && text.find('\0') != std::string_view::npos) {
        // A plug-in reads the value back as a NUL-terminated text; it would come back cut.
        lastError_ = "a string setting cannot hold a NUL character";
        return false;
    }
    startCall();
    // Dropped before the write is tried, so no later get sees the old value, whether or not the
    // write succeeds.
    readRows_.clear();
    // A setting is mostly rewritten (a plug-in saves its state at Unload): one seek for the
    // row that is there, the insert only when none was.
    for (sqlite3_stmt* stmt : {updateStmt_, putStmt_}) {
        // Static: the texts outlive the statement's run, which ends in this scope; each put
        // binds all five values again, so none is left pointing at an old one.
        StatementUse use(stmt, Bindings::AllRebound);
        sqlite3_bind_int64(stmt, 1, contact);
        sqlite3_bind_text(stmt, 2, module.data(), static_cast<int>(module.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 3, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_int(stmt, 4, static_cast<int>(type));
        if (type == SettingType::String) {
            sqlite3_bind_text(stmt, 5, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        } else {
            // Keeps the stored number within its type: 70000 as a word becomes 70000 & 0xFFFF =
            // 4464.
            sqlite3_bind_int64(stmt, 5, number & maskFor(type));
        }
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            lastError_ = sqlite3_errmsg(db_);
            return false;
        }
        // An UPDATE counts the rows it matched, even when the values are the same, so zero means
        // the key is absent. For a new key the update reports 0 and the loop goes on to the
        // insert, whose ON CONFLICT covers a row another process added in between.
        if (sqlite3_changes(db_) > 0) return true;
    }
    return true;
}

bool SettingsStore::remove(int64_t contact, std::string_view module, std::string_view name) {
    startCall();
    readRows_.clear();
    StatementUse use(removeStmt_);
    sqlite3_bind_int64(removeStmt_, 1, contact);
    bindText(removeStmt_, 2, module);
    bindText(removeStmt_, 3, name);
    if (sqlite3_step(removeStmt_) != SQLITE_DONE) {
        lastError_ = sqlite3_errmsg(db_);
        return false;
    }
    // No matching row gives false with lastError_ empty, which is how a caller knows it from a
    // failure.
    return sqlite3_changes(db_) > 0;
}

std::vector<StoredSetting> SettingsStore::list(std::string_view module) const {
    startCall();
    // The listing of all modules has no parameter, so the module is bound only for the other
    // statement. Both select the same columns in the same order, which lets one loop read either.
    sqlite3_stmt* stmt = module.empty() ? listAllStmt_ : listModuleStmt_;
    StatementUse use(stmt);
    if (!module.empty()) bindText(stmt, 1, module);
    std::vector<StoredSetting> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto value = rowValue(stmt, 3);
        // A row whose type code is unknown is skipped without an error, and the rest are still
        // listed.
        if (!value) continue;
        rows.push_back({sqlite3_column_int64(stmt, 0), columnText(stmt, 1), columnText(stmt, 2),
                        std::move(*value)});
    }
    // The rows read so far are returned even on failure, so a caller must look at lastError() to
    // know whether the list is complete.
    if (rc != SQLITE_DONE) lastError_ = sqlite3_errmsg(db_);
    return rows;
}

}  // namespace plughost
