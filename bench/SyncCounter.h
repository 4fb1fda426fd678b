// SPDX-License-Identifier: GPL-2.0-or-later
// Counts the file syncs this process makes, so that a settings benchmark can show that its
// writes reach the disk. An upsert of a value that is already stored changes no page, and
// SQLite then commits without writing or syncing anything: such a figure is not a write.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

// fsync and fdatasync calls made by anything in the process (SQLite included) so far.
uint64_t syncCount();

// Reports the syncs per round of a benchmark beside its time, counted from construction.
struct SyncReport {
    benchmark::State& state;
    uint64_t start = syncCount();
    ~SyncReport() {
        state.counters["syncs"] = benchmark::Counter(static_cast<double>(syncCount() - start),
                                                     benchmark::Counter::kAvgIterations);
    }
};

}  // namespace bench
