// SPDX-License-Identifier: GPL-2.0-or-later
// What start-up and shut-down of the SMS plug-in cost with a full configuration: Load reading
// 100 operators from the INI file and 100 saved recipients from the host's SQLite settings, and
// Unload writing the 100 recipients back through the host. The Load a host pays is the first
// one in its process: BM_ParvelFirstLoad starts a fresh process of this program per round and
// times its one Load (and, in other fresh processes, the operator file's reading alone, the
// recipients' reading alone and the operator records' fresh memory alone, to show where the
// time goes, with the page faults of each). Unload is timed with every recipient
// changed since Load (a round counter in the number), so each round writes for real; the syncs
// per round are reported beside the time. Every round leaves the layer as it found it: no send
// window outlives its round. Its peer, interleaved round by round, is plain SQLite writing the
// same values into the host's own table (the store's schema) in one transaction on the same
// disk.
#include "SyncCounter.h"
#include "parvel/Plugin.h"
#include "parvel/Recipients.h"
#include "plughost/Host.h"
#include "plughost/PluginSet.h"
#include "plughost/SettingsStore.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <win32layer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// On disk, not tmpfs: the syncs are part of what is measured.
fs::path benchFolder() {
    char pattern[] = "/var/tmp/parvel-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return pattern;
}

void writeOperators(const fs::path& hostFolder) {
    fs::create_directories(hostFolder / "plugins");
    std::ofstream ini(hostFolder / "plugins" / "parvel.ini");
    for (int i = 0; i < 100; ++i) {
        ini << "[op" << i << "]\nname=Operator " << i << "\nphoneNums=901, 902, 903\n"
            << "url=http://127.0.0.1:1/form" << i << "\nrefreshAfterSend=1\nbuttonName=send\n"
            << "buttonText=Send\nbuttonType=1\npicName=/picture\ncodeFieldName=prefix\n"
            << "combineFormula=$\nphoneFieldName=phone\ntextFieldName=message\nmaxChars=140\n"
            << "translitFieldName=translit\nboxEnablesTranslit=1\npicCodeFieldName=piccode\n"
            << "successStr=Your message has been accepted\n\n";
    }
}

void storeRecipients(plughost::Host& host) {
    for (int k = 1; k <= 100; ++k) {
        char name[16], value[96];
        std::snprintf(name, sizeof name, "contact%d", k);
        std::snprintf(value, sizeof value, "916|%d|Recipient %d|Operator %d", 1000000 + k, k,
                      k % 100);
        SettingWrite write{};
        write.module = "Parvel";
        write.setting = name;
        write.value.type = SettingString;
        write.value.stringValue = value;
        host.callService(SERVICE_WRITE_SETTING, 0, reinterpret_cast<LPARAM>(&write));
    }
}

// A full Unload outside the timing: the window, its DCs and the hook go, as in the host.
void tearDown() {
    parvel::unload();
    parvel::resetModuleState();
}

struct Setup {
    fs::path folder = benchFolder();
    std::unique_ptr<plughost::SettingsStore> store;
    Setup() {
        writeOperators(folder);
        win32::setExecutablePath((folder / "plughost").string());
        std::string notice, error;
        store = plughost::SettingsStore::open(folder / "settings.db", &notice, &error);
        if (!store) std::abort();
    }
    ~Setup() { fs::remove_all(folder); }
};

// ---- The first Load in a process ----

constexpr std::string_view kFirstLoadChild = "--first-load-child";
std::string selfPath;

// What one fresh process times: the whole Load, one of its two readings alone, or the
// kernel's part of the operators' reading: its 100 records created (zeroed) as the reader
// creates them, and nothing read into them. Each record is 13 kB of memory new to the
// process, and every one of its pages is written (by the zeroing, or by the reads, which
// write into each of its fields): the first touch of each page is the kernel's work.
enum class FirstPart { Load, Operators, Recipients, Records };
constexpr FirstPart kFirstParts[] = {FirstPart::Load, FirstPart::Operators, FirstPart::Recipients,
                                     FirstPart::Records};

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The page faults of the process so far (all minor here: fresh memory, or file pages in the
// cache).
long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// In the child: argv[2] the prepared folder, argv[3] the part. Prints nanoseconds and the
// page faults in them.
int firstLoadChild(char** argv) {
    const fs::path folder = argv[2];
    const auto part = static_cast<FirstPart>(std::atoi(argv[3]));
    win32::setExecutablePath((folder / "plughost").string());
    std::string notice, error;
    auto store = plughost::SettingsStore::open(folder / "settings.db", &notice, &error);
    if (!store) return 2;
    plughost::Host host(store.get());
    int64_t start = 0, end = 0;
    long faults = pageFaults();
    switch (part) {
        case FirstPart::Load:
            start = nowNs();
            {
                // As PluginSet runs a Load.
                win32::ProfileSnapshot files;
                host.beginSettingsReads();
                parvel::load(host.link());
                host.endSettingsReads();
            }
            end = nowNs();
            break;
        case FirstPart::Operators: {
            WCHAR path[parvel::kOperatorPathSize];
            parvel::operatorFilePath(path);
            parvel::OperatorList list;
            start = nowNs();
            {
                win32::ProfileSnapshot files;
                parvel::readOperatorFile(path, list, nullptr);
            }
            end = nowNs();
            list.clear();
            break;
        }
        case FirstPart::Recipients:
            parvel::state.link = host.link();
            start = nowNs();
            host.beginSettingsReads();
            parvel::loadRecipients();
            host.endSettingsReads();
            end = nowNs();
            break;
        case FirstPart::Records: {
            parvel::SmsOperator* records[parvel::kMaxOperators];
            start = nowNs();
            for (auto*& record : records) record = new parvel::SmsOperator{};
            end = nowNs();
            for (auto* record : records) delete record;
            break;
        }
    }
    faults = pageFaults() - faults;
    std::printf("%lld %ld\n", static_cast<long long>(end - start), faults);
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct ChildRun {
    double ms = -1;  // negative on failure
    long faults = 0;
};

// Runs the child once and returns what it timed, in milliseconds, and its page faults.
ChildRun runFirstLoad(const fs::path& folder, FirstPart part) {
    std::string command = "'" + selfPath + "' " + std::string(kFirstLoadChild) + " '" +
                          folder.string() + "' " + std::to_string(static_cast<int>(part));
    std::FILE* child = popen(command.c_str(), "r");
    if (!child) return {};
    long long ns = -1;
    long faults = 0;
    if (std::fscanf(child, "%lld %ld", &ns, &faults) != 2) ns = -1;
    if (pclose(child) != 0 || ns < 0) return {};
    return {static_cast<double>(ns) / 1e6, faults};
}

// Each round: one fresh process for each part, interleaved, so that load beside the bench
// falls on all of them alike. The time is the whole Load's; the parts are medians beside it,
// and so are the page faults of the whole Load and of the records alone.
void BM_ParvelFirstLoad(benchmark::State& state) {
    Setup setup;
    {
        plughost::Host host(setup.store.get());
        storeRecipients(host);
    }
    setup.store.reset();  // the children open it, as a host does
    std::vector<double> parts[std::size(kFirstParts)], faults[std::size(kFirstParts)];
    for (auto _ : state) {
        for (FirstPart part : kFirstParts) {
            ChildRun run = runFirstLoad(setup.folder, part);
            if (run.ms < 0) {
                state.SkipWithError("the child failed");
                return;
            }
            parts[static_cast<int>(part)].push_back(run.ms);
            faults[static_cast<int>(part)].push_back(static_cast<double>(run.faults));
            if (part == FirstPart::Load) state.SetIterationTime(run.ms / 1000);
        }
    }
    auto of = [](const std::vector<double>* values, FirstPart part) {
        return median(values[static_cast<int>(part)]);
    };
    state.counters["median_ms"] = of(parts, FirstPart::Load);
    state.counters["operators_ms"] = of(parts, FirstPart::Operators);
    state.counters["recipients_ms"] = of(parts, FirstPart::Recipients);
    state.counters["records_ms"] = of(parts, FirstPart::Records);
    state.counters["load_faults"] = of(faults, FirstPart::Load);
    state.counters["records_faults"] = of(faults, FirstPart::Records);
}
BENCHMARK(BM_ParvelFirstLoad)->UseManualTime()->Iterations(41)->Unit(benchmark::kMillisecond);

// ---- Load and Unload again and again in one process ----

void BM_ParvelLoad(benchmark::State& state) {
    Setup setup;
    plughost::Host host(setup.store.get());
    storeRecipients(host);
    for (auto _ : state) {
        win32::ProfileSnapshot files;
        host.beginSettingsReads();
        parvel::load(host.link());
        host.endSettingsReads();
        state.PauseTiming();
        tearDown();  // only the load is timed
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ParvelLoad)->Unit(benchmark::kMillisecond);

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double wallMs() {
    return static_cast<double>(nowNs()) / 1e6;
}

// The thread's CPU time of the three steps of a batch of writes: its begin, its writes and its
// commit (with the sync).
struct Steps {
    double at[4] = {};
    int next = 0;
    void mark() { at[next++] = threadCpuMs(); }
    double of(int step) const { return at[step + 1] - at[step]; }
};

// The raw peer: plain SQLite on a database of the host's own table (the store's schema, WAL,
// synced commits), the same 100 upserts of the same values in one transaction.
class RawPeer {
public:
    explicit RawPeer(const fs::path& file) {
        sqlite3_open(file.c_str(), &db_);
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(db_, plughost::SettingsStore::kSchema, nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_,
                           "INSERT INTO settings (contact, module, name, type, value) VALUES (0, "
                           "'Parvel', ?1, 255, ?2) ON CONFLICT (contact, module, name) DO UPDATE "
                           "SET type = excluded.type, value = excluded.value",
                           -1, &upsert_, nullptr);
    }
    ~RawPeer() {
        sqlite3_finalize(upsert_);
        sqlite3_close(db_);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // The book as the plug-in stores it, with the phone numbers of `round`.
    void write(int round, Steps& steps) {
        steps.mark();
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        steps.mark();
        for (int k = 1; k <= 100; ++k) {
            char name[16], value[96];
            std::snprintf(name, sizeof name, "contact%d", k);
            std::snprintf(value, sizeof value, "916|%d|Recipient %d|Operator %d",
                          phoneOf(round, k - 1), k, k % 100);
            sqlite3_bind_text(upsert_, 1, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(upsert_, 2, value, -1, SQLITE_TRANSIENT);
            sqlite3_step(upsert_);
            sqlite3_reset(upsert_);
        }
        steps.mark();
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        steps.mark();
    }

    static int phoneOf(int round, int slot) { return 1000000 + (round * 101 + slot) % 9000000; }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
};

// What one side of a round took: wall, CPU, and the CPU of each step.
struct Side {
    std::vector<double> wall, cpu, steps[3];
    uint64_t syncs = 0;

    template <class Run>
    void measure(Run run) {
        uint64_t before = bench::syncCount();
        double wall0 = wallMs(), cpu0 = threadCpuMs();
        Steps marks;
        run(marks);
        wall.push_back(wallMs() - wall0);
        cpu.push_back(threadCpuMs() - cpu0);
        for (int i = 0; i < 3; ++i) steps[i].push_back(marks.of(i));
        syncs += bench::syncCount() - before;
    }
};

// Unload writing 100 changed recipients as the host runs it (one transaction of the store),
// and the raw peer writing the same values, interleaved round by round on the same disk, each
// first in every other round (the second to commit finds the disk's journal warm). The time is
// ours; the medians of both, wall and CPU, their ratios and the CPU of each step are beside it.
void BM_ParvelUnloadBesideRawSqlite(benchmark::State& state) {
    Setup setup;
    plughost::Host host(setup.store.get());
    storeRecipients(host);
    RawPeer peer(setup.folder / "raw.db");
    Steps unused;
    peer.write(0, unused);
    Side ours, raw;
    int round = 0;
    auto runOurs = [&] {
        ours.measure([&](Steps& steps) {
            steps.mark();
            host.beginSettingsBatch(plughost::kUnloadSettingsLimitMs);
            steps.mark();
            parvel::unload();
            steps.mark();
            host.endSettingsBatch();
            steps.mark();
        });
        state.SetIterationTime(ours.wall.back() / 1000);
        parvel::resetModuleState();
    };
    auto runRaw = [&] { raw.measure([&](Steps& steps) { peer.write(round, steps); }); };
    for (auto _ : state) {
        parvel::load(host.link());
        ++round;
        for (int k = 0; k < parvel::recipients.count; ++k)
            parvel::recipients.phoneNumbers[k] = RawPeer::phoneOf(round, k);
        if (round % 2) {
            runOurs();
            runRaw();
        } else {
            runRaw();
            runOurs();
        }
    }
    const double rounds = static_cast<double>(std::max(round, 1));
    state.counters["ours_cpu_ms"] = median(ours.cpu);
    state.counters["raw_cpu_ms"] = median(raw.cpu);
    state.counters["cpu_ratio"] = median(ours.cpu) / median(raw.cpu);
    state.counters["ours_wall_ms"] = median(ours.wall);
    state.counters["raw_wall_ms"] = median(raw.wall);
    state.counters["wall_ratio"] = median(ours.wall) / median(raw.wall);
    state.counters["ours_syncs"] = static_cast<double>(ours.syncs) / rounds;
    state.counters["raw_syncs"] = static_cast<double>(raw.syncs) / rounds;
    const char* stepNames[] = {"begin", "writes", "commit"};
    for (int i = 0; i < 3; ++i) {
        state.counters[std::string("ours_") + stepNames[i] + "_cpu_ms"] = median(ours.steps[i]);
        state.counters[std::string("raw_") + stepNames[i] + "_cpu_ms"] = median(raw.steps[i]);
    }
}
BENCHMARK(BM_ParvelUnloadBesideRawSqlite)
    ->UseManualTime()
    ->Iterations(201)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == kFirstLoadChild) return firstLoadChild(argv);
    selfPath = argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
