// SPDX-License-Identifier: GPL-2.0-or-later
// What a settings write costs the host: the recipients a plug-in saves at unload (up to 100
// string settings) go one by one through "DB/Contact/WriteSetting", each its own synced
// transaction and each raising "DB/Contact/SettingChanged". Compared with the floor: the same
// 100 upserts straight into SQLite in one transaction. Every round writes values that differ
// from the stored ones (a round counter in the value), and each figure says how many syncs a
// round made, so that what is timed is a write that reaches the disk.
#include "SyncCounter.h"
#include "plughost/Host.h"
#include "plughost/SettingsStore.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// On disk, not tmpfs: the sync is what is being measured.
fs::path benchFolder() {
    char pattern[] = "/var/tmp/plughost-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return pattern;
}

// The 100 recipient-like settings of one round; `round` makes every value new.
std::vector<std::pair<std::string, std::string>> recipients(int round) {
    std::vector<std::pair<std::string, std::string>> list;
    for (int i = 1; i <= 100; ++i) {
        char value[96];
        std::snprintf(value, sizeof value, "%d|%d|Recipient number %d round %d|%07d", i % 3, i % 7,
                      i, round, 5550000 + i);
        list.emplace_back("contact" + std::to_string(i), value);
    }
    return list;
}

int onChanged(WPARAM, LPARAM) {
    return 0;
}

// state.range(0) 1: the writes of one Unload, which go into one transaction (one sync).
void BM_HostWriteSetting100(benchmark::State& state) {
    fs::path folder = benchFolder();
    std::string notice, error;
    auto store = plughost::SettingsStore::open(folder / "settings.db", &notice, &error);
    if (!store) {
        state.SkipWithError(error.c_str());
        return;
    }
    plughost::Host host(store.get());
    HostLink* link = host.link();
    link->hookEvent(EVENT_SETTING_CHANGED, onChanged);  // as Wrenfall listens
    const bool asUnload = state.range(0) == 1;
    int round = 0;
    bench::SyncReport report{state};
    for (auto _ : state) {
        state.PauseTiming();
        auto list = recipients(++round);
        state.ResumeTiming();
        if (asUnload) host.beginSettingsBatch(5000);
        for (auto& [name, value] : list) {
            SettingWrite write{};
            write.module = "Parvel";
            write.setting = name.c_str();
            write.value.type = SettingString;
            write.value.stringValue = value.data();
            link->callService(SERVICE_WRITE_SETTING, 0, reinterpret_cast<LPARAM>(&write));
        }
        if (asUnload) host.endSettingsBatch();
    }
    state.SetItemsProcessed(state.iterations() * 100);
    fs::remove_all(folder);
}
BENCHMARK(BM_HostWriteSetting100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Plain SQLite on the host's schema and journal: `perTransaction` writes per commit.
void plainUpserts(benchmark::State& state, const char* synchronous, bool oneTransaction) {
    fs::path folder = benchFolder();
    sqlite3* db = nullptr;
    sqlite3_open((folder / "plain.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, (std::string("PRAGMA synchronous=") + synchronous).c_str(), nullptr, nullptr,
                 nullptr);
    // The host's own table, from the one place that defines it.
    sqlite3_exec(db, plughost::SettingsStore::kSchema, nullptr, nullptr, nullptr);
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO settings VALUES (0, 'Parvel', ?1, 255, ?2) ON CONFLICT "
                       "(contact, module, name) DO UPDATE SET type = excluded.type, value = "
                       "excluded.value",
                       -1, &upsert, nullptr);
    int round = 0;
    bench::SyncReport report{state};
    for (auto _ : state) {
        state.PauseTiming();
        auto list = recipients(++round);
        state.ResumeTiming();
        if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (auto& [name, value] : list) {
            sqlite3_bind_text(upsert, 1, name.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(upsert, 2, value.c_str(), -1, SQLITE_STATIC);
            sqlite3_step(upsert);
            sqlite3_reset(upsert);
        }
        if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * 100);
    sqlite3_finalize(upsert);
    sqlite3_close(db);
    fs::remove_all(folder);
}

void BM_SqliteUpsert100OneTransaction(benchmark::State& state) {
    plainUpserts(state, "FULL", true);
}
BENCHMARK(BM_SqliteUpsert100OneTransaction)->Unit(benchmark::kMillisecond);

// For the choice of synchronous: the host's one-commit-per-write pattern without the host,
// synced (FULL, the host's setting) and not (NORMAL, which may lose the last writes on a power
// loss).
void BM_SqliteUpsert100EachCommitFull(benchmark::State& state) {
    plainUpserts(state, "FULL", false);
}
BENCHMARK(BM_SqliteUpsert100EachCommitFull)->Unit(benchmark::kMillisecond);

void BM_SqliteUpsert100EachCommitNormal(benchmark::State& state) {
    plainUpserts(state, "NORMAL", false);
}
BENCHMARK(BM_SqliteUpsert100EachCommitNormal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
