// SPDX-License-Identifier: GPL-2.0-or-later
// Modules: each plug-in's embedded resource file, its instance handle and its entry point;
// and the paths that GetModuleFileName reports in Windows form.
#include "layer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace win32::detail {
namespace {

// Keeps one process-wide table of modules and answers lookups by handle, name, resource and path
// from it. Registration parses the resource bytes, stores the module, then calls its entry point;
// unregistration calls the entry point first and removes the module afterwards. One mutex guards
// the handle table, the order list and the path override, and it is released before an entry point
// runs. Path queries go from a handle to a file on disk, then to backslashes, then into the
// caller's buffer.
struct ModuleRegistry {
    std::mutex mutex;
    HandleTable<Module> modules;
    std::vector<uintptr_t> order;  // registration order, for lookups by name
    std::string executableOverride;
};

ModuleRegistry& registry() {
    static ModuleRegistry* r = new ModuleRegistry;  // outlives every module's static destructor
    return *r;
}

std::string toWindowsPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Copies a path into a caller's buffer as GetModuleFileName does: cut to nSize-1 and terminated,
// returning nSize when cut.
template <class Char>
DWORD copyPath(const std::basic_string<Char>& path, Char* buffer, DWORD nSize) {
    if (!buffer || nSize == 0) return 0;
    // Equality counts as too long because the terminator needs a place: a 10-character path with
    // nSize 10 copies 9 characters and returns 10, while nSize 11 holds it whole.
    if (path.size() >= nSize) {
        std::char_traits<Char>::copy(buffer, path.data(), nSize - 1);
        buffer[nSize - 1] = 0;
        return nSize;
    }
    std::char_traits<Char>::copy(buffer, path.data(), path.size());
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

std::string modulePath(HMODULE module) {
    if (!module) return executablePath();
    auto m = findModule(module);
    // An unknown handle gives an empty path, which the exported functions report as 0; only a null
    // handle means the executable.
    if (!m) return {};
    Dl_info info{};
    // The address of the resource bytes identifies the binary they were loaded with, so dladdr can
    // name that file.
    if (m->res && dladdr(m->res, &info) && info.dli_fname) {
        char resolved[PATH_MAX];
        if (realpath(info.dli_fname, resolved)) return resolved;
        return info.dli_fname;
    }
    return executablePath();
}

}  // namespace

uintptr_t newHandleValue() {
    // Start high and step by 4 so handles look like Win32's and never collide with small ids.
    static std::atomic<uintptr_t> next{0x10000};
    // Yields 0x10000, then 0x10004; the atomic add keeps values distinct across threads without
    // the registry lock.
    return next.fetch_add(4);
}

std::shared_ptr<Module> findModule(HINSTANCE instance) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.modules.find(instance);
}

// The result points into the module's own resource list, so it must not be used after the module
// is unregistered.
const ResourceEntry* findResource(HINSTANCE instance, WORD type, const ResourceId& name) {
    auto m = findModule(instance);
    if (!m) return nullptr;
    for (const auto& e : m->resources) {
        if (!e.type.isNumber || e.type.number != type) continue;
        if (e.name.isNumber != name.isNumber) continue;
        if (name.isNumber ? e.name.number == name.number : e.name.name == name.name) return &e;
    }
    return nullptr;
}

std::string executablePath() {
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (!r.executableOverride.empty()) return r.executableOverride;
    }
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink writes no terminator, so the length must come from its result.
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {

HINSTANCE registerModule(const char* name, const unsigned char* res, size_t resSize,
                         DllEntry entry) {
    auto m = std::make_shared<Module>();
    m->name = name ? name : "";
    m->res = res;
    m->resSize = res ? resSize : 0;
    m->entry = entry;
    m->resources = parseResFile(m->res, m->resSize);
    HINSTANCE instance;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        uintptr_t value = r.modules.add(m);
        r.order.push_back(value);
        instance = reinterpret_cast<HINSTANCE>(value);
    }
    // The mutex is not recursive, so it must be free here for an entry point that looks up its own
    // handle.
    if (entry) entry(instance, DLL_PROCESS_ATTACH, nullptr);
    return instance;
}

void unregisterModule(HINSTANCE instance) {
    auto m = findModule(instance);
    if (!m) return;
    if (m->entry) m->entry(instance, DLL_PROCESS_DETACH, nullptr);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.modules.remove(instance);
    // The order list must lose the value together with the table.
    std::erase(r.order, reinterpret_cast<uintptr_t>(instance));
}

HINSTANCE moduleByName(const char* name) {
    if (!name) return nullptr;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Of modules sharing a name, the earliest still registered wins.
    for (uintptr_t value : r.order) {
        auto m = r.modules.find(reinterpret_cast<void*>(value));
        if (m && m->name == name) return reinterpret_cast<HINSTANCE>(value);
    }
    return nullptr;
}

void setExecutablePath(const std::string& posixPath) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // An empty path restores the lookup through /proc/self/exe.
    r.executableOverride = posixPath;
}

}  // namespace win32

extern "C" {

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    std::string path = modulePath(hModule);
    if (path.empty()) return 0;
    return copyPath(fromUtf8(toWindowsPath(path)), lpFilename, nSize);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path = modulePath(hModule);
    if (path.empty()) return 0;
    // Sizes here count bytes, not UTF-16 units as in the wide form: "é" takes two here and one
    // there.
    return copyPath(toWindowsPath(path), lpFilename, nSize);
}

}  // extern "C"
