// SPDX-License-Identifier: GPL-2.0-or-later
// The executable's own fsync and fdatasync come before the C library's in symbol lookup, so
// SQLite's syncs pass through here on their way to the real calls.
#include "SyncCounter.h"

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<uint64_t> syncs{0};

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace bench {

uint64_t syncCount() {
    return syncs.load();
}

}  // namespace bench

extern "C" int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    ++syncs;
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    ++syncs;
    return real(fd);
}
