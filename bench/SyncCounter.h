// Counts the file syncs this process makes, so that a settings benchmark can show that its
// writes reach the disk. An upsert of a value that is already stored changes no page, and
// SQLite then commits without writing or syncing anything: such a figure is not a write.
#pragma once

#include <cstdint>

namespace bench {

// fsync and fdatasync calls made by anything in the process (SQLite included) so far.
uint64_t syncCount();

}  // namespace bench
