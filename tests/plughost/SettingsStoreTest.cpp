// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/SettingsStore.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using plughost::Setting;
using plughost::SettingsStore;
using plughost::SettingType;

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { file = dir / "settings.db"; }

    std::unique_ptr<SettingsStore> open() {
        auto store = SettingsStore::open(file, &notice, &error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    static std::string readAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void writeAll(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::vector<fs::path> setAside() const {
        std::vector<fs::path> found;
        for (auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().starts_with("settings.db.corrupt-")) {
                found.push_back(entry.path());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    testing_support::TempFolder temp{"plughost-settings"};
    const fs::path dir = temp.path();
    fs::path file;
    std::string notice, error;
};

// Another process's connection that holds the write lock while it lives.
class ForeignWriter {
public:
    explicit ForeignWriter(const fs::path& file) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~ForeignWriter() { sqlite3_close(db_); }  // rolls back

private:
    sqlite3* db_ = nullptr;
};

// Time that passes only when the store pauses: a wait's length is counted, never waited.
struct FakeTime {
    int64_t now = 0;
    int pauses = 0;
    plughost::StoreClock clock() {
        return {[this] { return now; },
                [this](int ms) {
                    now += ms;
                    ++pauses;
                }};
    }
};

Setting number(SettingType type, uint32_t value) {
    return {type, value, {}};
}
Setting text(std::string value) {
    return {SettingType::String, 0, std::move(value)};
}

TEST_F(SettingsStoreTest, ValuesSurviveReopenAndNumbersAreCutToTheirType) {
    struct Case {
        const char* name;
        Setting written;
        Setting read;
    } cases[] = {
        {"byte", number(SettingType::Byte, 0x1FF), number(SettingType::Byte, 0xFF)},
        {"word", number(SettingType::Word, 0x12345), number(SettingType::Word, 0x2345)},
        {"dword", number(SettingType::Dword, 0xFFFFFFFF), number(SettingType::Dword, 0xFFFFFFFF)},
        {"empty", text(""), text("")},
        // Bytes as a plug-in hands them over: UTF-8, or windows-1251 that is not UTF-8.
        {"utf8", text("\xD0\x9F\xD1\x80\xD0\xB8"), text("\xD0\x9F\xD1\x80\xD0\xB8")},
        {"cp1251", text("\xCF\xF0\xE8"), text("\xCF\xF0\xE8")},
        {"quote", text("it's \"1|2|a|b\"; DROP TABLE settings"),
         text("it's \"1|2|a|b\"; DROP TABLE settings")},
    };
    {
        auto store = open();
        for (const Case& c : cases) ASSERT_TRUE(store->put(0, "Test", c.name, c.written));
    }
    auto store = open();
    for (const Case& c : cases) {
        auto value = store->get(0, "Test", c.name);
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(*value, c.read) << c.name;
    }
    EXPECT_TRUE(notice.empty()) << notice;
}

TEST_F(SettingsStoreTest, KeysAreContactModuleAndNameExactly) {
    auto store = open();
    ASSERT_TRUE(store->put(0, "Skin", "UseSound", number(SettingType::Byte, 1)));
    ASSERT_TRUE(store->put(7, "Skin", "UseSound", number(SettingType::Byte, 0)));
    ASSERT_TRUE(store->put(0, "skin", "UseSound", text("other module")));
    // A rewrite replaces value and type.
    ASSERT_TRUE(store->put(0, "Skin", "UseSound", text("on")));

    EXPECT_EQ(store->get(0, "Skin", "UseSound"), text("on"));
    EXPECT_EQ(store->get(7, "Skin", "UseSound"), number(SettingType::Byte, 0));
    EXPECT_FALSE(store->get(0, "Skin", "usesound"));

    auto skin = store->list("Skin");
    ASSERT_EQ(skin.size(), 2u);
    EXPECT_EQ(skin[0].contact, 0);
    EXPECT_EQ(skin[1].contact, 7);
    EXPECT_EQ(store->list().size(), 3u);

    EXPECT_TRUE(store->remove(7, "Skin", "UseSound"));
    EXPECT_FALSE(store->remove(7, "Skin", "UseSound"));
    EXPECT_FALSE(store->get(7, "Skin", "UseSound"));
}

TEST_F(SettingsStoreTest, StringWithNulIsRefusedAndNothingChanges) {
    auto store = open();
    ASSERT_TRUE(store->put(0, "M", "s", text("kept")));
    EXPECT_FALSE(store->put(0, "M", "s", text(std::string("a\0b", 3))));
    EXPECT_FALSE(store->lastError().empty());
    EXPECT_EQ(store->get(0, "M", "s"), text("kept"));
}

// Each write commits on its own: a process that dies right after a write reported success
// (no destructor, no close, no checkpoint) has still stored it, in a WAL-mode database.
TEST_F(SettingsStoreTest, WriteSurvivesProcessDeathInWalMode) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string n, e;
        auto store = SettingsStore::open(file, &n, &e);
        bool ok = store && store->put(0, "Parvel", "contact1", text("1|2|Ann|555")) &&
                  store->put(0, "Parvel", "showIE", number(SettingType::Byte, 1));
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(file.string() + "-wal"));
    // What the WAL and its index hold is the database's too: its owner's alone.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(stat((file.string() + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }

    auto store = open();
    EXPECT_EQ(store->get(0, "Parvel", "contact1"), text("1|2|Ann|555"));
    EXPECT_EQ(store->get(0, "Parvel", "showIE"), number(SettingType::Byte, 1));
    EXPECT_TRUE(notice.empty()) << notice;

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// A damaged file is reported in one line naming it, kept byte for byte under a new name, and
// replaced by a fresh, working database.
TEST_F(SettingsStoreTest, DamagedDatabaseIsSetAsideAndReplaced) {
    struct Case {
        const char* name;
        void (*damage)(const fs::path& file);
    } cases[] = {
        {"garbage",
         [](const fs::path& f) { writeAll(f, std::string(8192, '\x5A') + "not sqlite at all"); }},
        {"truncated",
         [](const fs::path& f) {
             {
                 std::string n, e;
                 auto store = SettingsStore::open(f, &n, &e);
                 for (int i = 0; i < 400; ++i) {
                     store->put(0, "Parvel", "contact" + std::to_string(i),
                                text(std::string(200, 'x')));
                 }
             }
             fs::resize_file(f, fs::file_size(f) / 2);
         }},
        {"unreadable (a folder in its place)", [](const fs::path& f) { fs::create_directory(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        c.damage(file);
        std::string before = fs::is_directory(file) ? "" : readAll(file);

        auto store = open();
        ASSERT_TRUE(store);
        EXPECT_NE(notice.find(file.string()), std::string::npos) << notice;
        EXPECT_NE(notice.find("moved it to"), std::string::npos) << notice;
        EXPECT_EQ(notice.find('\n'), std::string::npos);

        auto aside = setAside();
        std::erase_if(aside, [](const fs::path& p) {
            return p.string().ends_with("-wal") || p.string().ends_with("-shm");
        });
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(notice.find(aside[0].string()), std::string::npos);
        if (!before.empty()) {
            EXPECT_EQ(readAll(aside[0]), before);
        }

        EXPECT_TRUE(store->list().empty());
        EXPECT_TRUE(store->put(0, "Skin", "UseSound", number(SettingType::Byte, 1)));
    }
}

// Its WAL goes with it, and a second damaged file in the same second gets a name of its own.
TEST_F(SettingsStoreTest, SettingAsideKeepsTheWalAndNeverOverwrites) {
    for (int round = 0; round < 2; ++round) {
        writeAll(file, "garbage " + std::to_string(round));
        writeAll(file.string() + "-wal", "wal " + std::to_string(round));
        auto store = open();
        ASSERT_TRUE(store);
        store.reset();
        fs::remove(file.string() + "-wal");
        fs::remove(file.string() + "-shm");
    }
    auto aside = setAside();
    std::vector<std::string> contents;
    for (auto& p : aside) {
        if (!p.string().ends_with("-shm")) contents.push_back(readAll(p));
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"garbage 0", "garbage 1", "wal 0", "wal 1"}));
}

// Settings read together (a plug-in's Load) come from one query, yet a write through the
// store shows at the next get, and once the reads end every get asks the database again.
TEST_F(SettingsStoreTest, ReadsTogetherAnswerAsSeparateGetsWould) {
    auto store = open();
    ASSERT_TRUE(store->put(0, "Parvel", "contact1", text("1|2|Ann|Op")));
    ASSERT_TRUE(store->put(0, "Parvel", "showIE", number(SettingType::Byte, 1)));
    ASSERT_TRUE(store->put(5, "Parvel", "contact1", text("contact 5's")));
    ASSERT_TRUE(store->put(0, "Skin", "UseSound", number(SettingType::Byte, 0)));

    store->beginReads();
    EXPECT_EQ(store->get(0, "Parvel", "contact1"), text("1|2|Ann|Op"));
    EXPECT_FALSE(store->get(0, "Parvel", "contact2"));
    EXPECT_FALSE(store->get(0, "Parvel", "CONTACT1"));  // names are exact
    EXPECT_EQ(store->get(5, "Parvel", "contact1"), text("contact 5's"));
    EXPECT_EQ(store->get(0, "Skin", "UseSound"), number(SettingType::Byte, 0));
    ASSERT_TRUE(store->put(0, "Parvel", "contact2", text("new")));
    EXPECT_EQ(store->get(0, "Parvel", "contact2"), text("new"));
    ASSERT_TRUE(store->remove(0, "Parvel", "showIE"));
    EXPECT_FALSE(store->get(0, "Parvel", "showIE"));
    store->endReads();

    // Another program's write after the reads: the next get sees it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE settings SET value = 'theirs' WHERE name = 'contact2'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(store->get(0, "Parvel", "contact2"), text("theirs"));
}

// A writer of an earlier version killed while its database was still in rollback-journal
// mode leaves a hot journal, which a read-only look cannot play back. The store plays it back
// (the dead transaction is gone, what was committed stays) instead of refusing the file.
TEST_F(SettingsStoreTest, HotJournalOfAKilledWriterIsPlayedBack) {
    auto rollbackModeDatabase = [&](bool withRow) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, SettingsStore::kSchema, nullptr, nullptr, nullptr), SQLITE_OK);
        if (withRow) {
            ASSERT_EQ(sqlite3_exec(db, "INSERT INTO settings VALUES (0, 'M', 'kept', 255, 'yes')",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
        }
        sqlite3_close(db);
    };
    struct Case {
        const char* name;
        bool committedRow;
    } cases[] = {{"a database with a committed row", true}, {"the table of a first start", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        rollbackModeDatabase(c.committedRow);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A transaction too large for a one-page cache spills into the file itself.
            sqlite3* db = nullptr;
            sqlite3_open(file.c_str(), &db);
            sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN", nullptr, nullptr, nullptr);
            for (int i = 0; i < 300; ++i) {
                std::string sql = "INSERT INTO settings VALUES (0, 'M', 'lost" + std::to_string(i) +
                                  "', 255, '" + std::string(300, 'x') + "')";
                sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
            }
            _exit(0);  // killed before COMMIT
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(fs::exists(file.string() + "-journal"));
        {
            // The fixture holds what the fault needs: a journal only a writer can play back.
            sqlite3* db = nullptr;
            sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_extended_result_codes(db, 1);
            EXPECT_EQ(sqlite3_exec(db, "PRAGMA quick_check", nullptr, nullptr, nullptr),
                      SQLITE_READONLY_ROLLBACK);
            sqlite3_close(db);
        }

        auto store = open();
        ASSERT_TRUE(store) << error;
        EXPECT_TRUE(notice.empty()) << notice;
        std::vector<std::string> names;
        for (const auto& row : store->list()) names.push_back(row.name);
        EXPECT_EQ(names,
                  c.committedRow ? std::vector<std::string>{"kept"} : std::vector<std::string>{});
        EXPECT_TRUE(store->put(0, "M", "after", text("1")));
        EXPECT_FALSE(fs::exists(file.string() + "-journal"));
        EXPECT_TRUE(setAside().empty());
    }
}

// A WAL whose database is gone (deleted by hand) would be played into the new database, with
// rows the user did not give it: it is set aside and reported, and the new database is empty.
TEST_F(SettingsStoreTest, WalWithoutItsDatabaseIsSetAsideNotReplayed) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string n, e;
        auto store = SettingsStore::open(file, &n, &e);
        _exit(store && store->put(0, "Parvel", "contact1", text("1|2|Old|555")) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(fs::exists(file.string() + "-wal"));
    const std::string wal = readAll(file.string() + "-wal");
    fs::remove(file);

    auto store = open();
    ASSERT_TRUE(store) << error;
    EXPECT_NE(notice.find("without the database"), std::string::npos) << notice;
    EXPECT_TRUE(store->list().empty());
    auto aside = setAside();
    ASSERT_FALSE(aside.empty());
    EXPECT_TRUE(aside[0].string().ends_with("-shm") || aside[0].string().ends_with("-wal"));
    bool kept = false;
    for (const auto& p : aside) kept = kept || (p.string().ends_with("-wal") && readAll(p) == wal);
    EXPECT_TRUE(kept);
}

TEST_F(SettingsStoreTest, MissingFolderIsAnErrorNotASetAside) {
    std::string n, e;
    auto store = SettingsStore::open(dir / "no-such-folder" / "settings.db", &n, &e);
    EXPECT_FALSE(store);
    EXPECT_NE(e.find("no-such-folder"), std::string::npos) << e;
    EXPECT_TRUE(setAside().empty());
}

// Outside a batch each call waits its own limit for a foreign writer, then fails with the
// reason; a batch's calls share one deadline, so many writes cost one wait, not one each.
TEST_F(SettingsStoreTest, ForeignWriterCostsEachCallItsLimitAndABatchOneDeadline) {
    FakeTime time;
    std::string n, e;
    auto store = SettingsStore::open(file, &n, &e, time.clock());
    ASSERT_TRUE(store) << e;
    ASSERT_TRUE(store->put(0, "Parvel", "contact1", text("kept")));
    {
        ForeignWriter foreign(file);
        time.now = 0;
        EXPECT_FALSE(store->put(0, "Parvel", "contact1", text("new")));
        EXPECT_NE(store->lastError().find("locked"), std::string::npos) << store->lastError();
        EXPECT_GE(time.now, SettingsStore::kBusyLimitMs);
        EXPECT_LT(time.now, SettingsStore::kBusyLimitMs + 10);
        // Readers are not held by a writer in WAL mode.
        EXPECT_EQ(store->get(0, "Parvel", "contact1"), text("kept"));

        time.now = 0;
        store->beginBatch(5000);
        for (int i = 1; i <= 40; ++i) {
            EXPECT_FALSE(store->put(0, "Parvel", "contact" + std::to_string(i), text("x")));
        }
        EXPECT_FALSE(store->remove(0, "Parvel", "contact1"));
        EXPECT_FALSE(store->lastError().empty());
        EXPECT_TRUE(store->endBatch());  // nothing was begun, so nothing failed to commit
        EXPECT_GE(time.now, 5000);
        EXPECT_LT(time.now, 5010);
    }
    // Once the lock is gone the store works again, each call with a fresh limit.
    EXPECT_TRUE(store->put(0, "Parvel", "contact1", text("new")));
    EXPECT_EQ(store->get(0, "Parvel", "contact1"), text("new"));
}

// A batch commits all of its writes at once: a process that dies inside it has stored none
// of them, one that ends it has stored all.
TEST_F(SettingsStoreTest, BatchStoresAllOrNothingAcrossAProcessDeath) {
    {
        auto store = open();
        for (int i = 1; i <= 3; ++i)
            store->put(0, "Parvel", "contact" + std::to_string(i * 2), text("old"));
    }
    for (bool finish : {false, true}) {
        SCOPED_TRACE(finish);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string n, e;
            auto store = SettingsStore::open(file, &n, &e);
            if (!store) _exit(2);
            store->beginBatch(5000);
            for (int i = 1; i <= 3; ++i)
                store->put(0, "Parvel", "contact" + std::to_string(i), text("new"));
            store->remove(0, "Parvel", "contact4");
            store->remove(0, "Parvel", "contact6");
            if (finish && !store->endBatch()) _exit(1);
            _exit(0);  // no destructor: as if killed
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        auto store = open();
        std::vector<std::string> names;
        for (const auto& row : store->list("Parvel"))
            names.push_back(row.name + "=" + row.value.text);
        if (finish) {
            EXPECT_EQ(names,
                      (std::vector<std::string>{"contact1=new", "contact2=new", "contact3=new"}));
        } else {
            EXPECT_EQ(names,
                      (std::vector<std::string>{"contact2=old", "contact4=old", "contact6=old"}));
        }
    }
}

// Only damage moves a file aside. One the user may not read, or one another process holds
// exclusively, is an error naming the file, and the file stays as it was.
TEST_F(SettingsStoreTest, UnreadableOrBusyFileIsAnErrorAndNothingMoves) {
    {
        auto store = open();
        store->put(0, "Parvel", "contact1", text("kept"));
    }
    const std::string before = readAll(file);

    // As root permissions do not hold, so the open runs as an ordinary user.
    chmod(dir.c_str(), 0777);
    chmod(file.c_str(), 0600);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string n, e;
        auto store = SettingsStore::open(file, &n, &e);
        std::string report = (store ? "opened" : e) + "\n" + n;
        if (write(pipeFds[1], report.data(), report.size()) < 0) _exit(4);
        _exit(0);
    }
    close(pipeFds[1]);
    std::string report;
    char chunk[512];
    for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, got);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(report.find("cannot open settings database " + file.string()), std::string::npos)
        << report;
    EXPECT_NE(report.find("Permission denied"), std::string::npos) << report;
    EXPECT_TRUE(setAside().empty());
    EXPECT_EQ(readAll(file), before);

    // Held exclusively (a tool with its own locking mode): busy, not damaged.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    FakeTime time;
    std::string n, e;
    auto store = SettingsStore::open(file, &n, &e, time.clock());
    EXPECT_FALSE(store);
    EXPECT_GT(time.pauses, 0);  // it waited for the lock, on the injected clock
    EXPECT_NE(e.find(file.string()), std::string::npos) << e;
    EXPECT_TRUE(n.empty()) << n;
    EXPECT_TRUE(setAside().empty());
    sqlite3_close(db);
    store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->get(0, "Parvel", "contact1"), text("kept"));
}

}  // namespace
