// SPDX-License-Identifier: GPL-2.0-or-later
// The host's settings database: one SQLite file, keyed by (contact, module, name), each row with
// its type and value. Every write is its own synced transaction, so a crash loses nothing that
// a write already reported as done; a batch (a plug-in's Unload) is one transaction, so a crash
// leaves all of its writes or none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace plughost {

// The types the host stores; the numbers are those of SettingValue.type.
enum class SettingType : uint8_t { Byte = 1, Word = 2, Dword = 4, String = 255 };

std::string_view settingTypeName(SettingType type);
std::optional<SettingType> settingTypeFromName(std::string_view name);

struct Setting {
    SettingType type = SettingType::Byte;
    uint32_t number = 0;  // byte, word and dword values
    std::string text;     // string values: bytes as the plug-in gave them, no NUL inside

    bool operator==(const Setting&) const = default;
};

struct StoredSetting {
    int64_t contact = 0;
    std::string module;
    std::string name;
    Setting value;
};

// How long a call waits for a lock another process holds, and how it waits. Tests replace both.
struct StoreClock {
    std::function<int64_t()> nowMs;    // monotonic milliseconds
    std::function<void(int)> sleepMs;  // one pause between tries
};

// One thread uses a store: the host's.
class SettingsStore {
public:
    // What one call outside a batch waits at most for another writer.
    static constexpr int kBusyLimitMs = 2000;

    // The one table, as every database of the host has it.
    static constexpr const char* kSchema =
        "CREATE TABLE IF NOT EXISTS settings ("
        " contact INTEGER NOT NULL,"
        " module TEXT NOT NULL,"
        " name TEXT NOT NULL,"
        " type INTEGER NOT NULL,"
        " value,"
        " PRIMARY KEY (contact, module, name)) WITHOUT ROWID";

    // Opens (or creates) the database file. A new file is built whole under a temporary name
    // and renamed into place, so a process killed meanwhile leaves no database or a usable one;
    // a rollback journal a killed writer left is played back. Only regular files are opened:
    // a FIFO or device at the name (or a companion's) is an error naming it. A file that SQLite
    // cannot open, or that fails its integrity check, is moved aside to
    // "<file>.corrupt-<timestamp>" (with its -wal and -shm companions) and a fresh database takes
    // its place; *notice then holds one line saying so. Returns null, with the reason in *error,
    // when no usable database can be had at all (for example when the damaged file cannot be moved
    // aside: it is never overwritten). A file the user may not read or write, or one that is busy,
    // is an error naming it, and nothing is moved.
    static std::unique_ptr<SettingsStore> open(const std::filesystem::path& file,
                                               std::string* notice, std::string* error,
                                               StoreClock clock = {});
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    std::optional<Setting> get(int64_t contact, std::string_view module,
                               std::string_view name) const;
    // Both return false (with lastError() set) when the database refused the change.
    bool put(int64_t contact, std::string_view module, std::string_view name, const Setting& value);
    // The same without a Setting to build: `number` for numbers, `text` for strings.
    bool put(int64_t contact, std::string_view module, std::string_view name, SettingType type,
             uint32_t number, std::string_view text);
    // False when there was nothing to delete or the database refused.
    bool remove(int64_t contact, std::string_view module, std::string_view name);
    // Sorted by contact, module and name; an empty module lists every module.
    std::vector<StoredSetting> list(std::string_view module = {}) const;

    // A batch: every call until endBatch shares one deadline, limitMs from now, for locks held
    // by others, and the writes go into one transaction committed (and synced) by endBatch.
    // When the transaction cannot be begun the calls still run, each on its own, under the
    // same deadline. endBatch returns false when the batch's transaction did not commit.
    void beginBatch(int limitMs);
    bool endBatch();
    bool inBatch() const { return batch_; }

    // Reads: until endReads, a get answers from all the rows of its contact and module, read
    // in one query at the first get of them, until a write through this store drops them. A
    // plug-in's Load reads its settings one by one (a hundred recipients): one query then
    // instead of a hundred, each with its locks. Outside, every get asks the database.
    void beginReads() { reads_ = true; }
    void endReads() {
        reads_ = false;
        readRows_.clear();
    }

    const std::filesystem::path& file() const { return file_; }

    // One pause of a wait for another process's lock: 1 to try again, 0 when the deadline
    // (on `clock`) has passed.
    static int waitForLock(const StoreClock& clock, int64_t deadline);
    const std::string& lastError() const { return lastError_; }

private:
    SettingsStore(sqlite3* db, std::filesystem::path file, StoreClock clock);
    bool prepare();
    // The rows of one contact and module, read at their first get inside beginReads.
    struct ModuleRows {
        int64_t contact;
        std::string module;
        std::unordered_map<std::string, Setting> settings;
    };
    const ModuleRows* rowsOf(int64_t contact, std::string_view module) const;
    // Starts the wait of one call: outside a batch each call has its own limit.
    void startCall() const;
    static int onBusy(void* store, int tries);

    sqlite3* db_;
    std::filesystem::path file_;
    sqlite3_stmt* getStmt_ = nullptr;
    sqlite3_stmt* updateStmt_ = nullptr;
    sqlite3_stmt* putStmt_ = nullptr;
    sqlite3_stmt* removeStmt_ = nullptr;
    sqlite3_stmt* listAllStmt_ = nullptr;
    sqlite3_stmt* listModuleStmt_ = nullptr;
    sqlite3_stmt* moduleRowsStmt_ = nullptr;
    mutable std::string lastError_;
    StoreClock clock_;
    mutable int64_t deadline_ = 0;
    bool batch_ = false;
    bool transaction_ = false;  // the batch's transaction is open
    bool reads_ = false;
    mutable std::vector<ModuleRows> readRows_;
};

}  // namespace plughost
