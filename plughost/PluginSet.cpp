// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/PluginSet.h"

#include <win32layer.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace plughost {

namespace fs = std::filesystem;

namespace {

// The host version passed to the information functions; plug-ins may ignore it.
constexpr DWORD kHostVersion = 0x00080000;

using InfoFunction = void* (*)(DWORD);

// A record's text, copied at once: the plug-in owns the memory. Overlong texts are cut so that
// a text missing its NUL cannot send the host reading through the plug-in's memory for long.
std::string copyRecordText(const char* text) {
    if (!text) return {};
    return std::string(text, strnlen(text, 4096));
}

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Reads the record by its own size field: the base record or the extended one with a UUID.
bool readDetails(const void* record, PluginDetails* details, std::string* problem) {
    if (!record) {
        *problem = "its information function returned no record";
        return false;
    }
    int size;
    std::memcpy(&size, record, sizeof size);
    bool extended;
    if (size == 40 || size == static_cast<int>(sizeof(PluginInfo))) {
        extended = false;
    } else if (size == 56 || size == static_cast<int>(sizeof(PluginInfoEx))) {
        extended = true;
    } else {
        *problem =
            "its information record has size " + std::to_string(size) + " (expected 40 or 56)";
        return false;
    }
    const auto* info = static_cast<const PluginInfo*>(record);
    details->shortName = copyRecordText(info->shortName);
    details->version = info->version;
    details->description = copyRecordText(info->description);
    details->author = copyRecordText(info->author);
    details->authorEmail = copyRecordText(info->authorEmail);
    details->rightsNotice = copyRecordText(info->rightsNotice);
    details->homepage = copyRecordText(info->homepage);
    details->flags = info->flags;
    if (extended) details->uuid = static_cast<const PluginInfoEx*>(record)->uuid;
    return true;
}

}  // namespace

std::string formatVersion(DWORD version) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (version >> 24) & 0xFF, (version >> 16) & 0xFF,
                  (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

std::string formatUuid(const PluginUuid& u) {
    char text[48];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", u.a, u.b,
                  u.c, u.d[0], u.d[1], u.d[2], u.d[3], u.d[4], u.d[5], u.d[6], u.d[7]);
    return text;
}

PluginSet::PluginSet(Host& host) : host_(host) {
    host_.setSymbolFinder([this](const char* symbol) { return findSymbol(symbol); });
}

PluginSet::~PluginSet() {
    unloadAll();
    host_.setSymbolFinder({});
}

bool PluginSet::openLibrary(const fs::path& file, Plugin* plugin, std::string* problem) {
    dlerror();
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        *problem = "not a loadable library (" + oneLine(why ? why : "unknown error") + ")";
        return false;
    }
    auto infoEx = reinterpret_cast<InfoFunction>(dlsym(library, "MirandaPluginInfoEx"));
    auto info = reinterpret_cast<InfoFunction>(dlsym(library, "MirandaPluginInfo"));
    auto load = reinterpret_cast<int (*)(HostLink*)>(dlsym(library, "Load"));
    auto unload = reinterpret_cast<int (*)()>(dlsym(library, "Unload"));
    InfoFunction infoFunction = infoEx ? infoEx : info;
    if (!infoFunction || !load || !unload) {
        std::vector<const char*> missing;
        if (!infoFunction) missing.push_back("MirandaPluginInfo");
        if (!load) missing.push_back("Load");
        if (!unload) missing.push_back("Unload");
        *problem = "not a plug-in (missing export";
        *problem += missing.size() > 1 ? "s " : " ";
        for (size_t i = 0; i < missing.size(); ++i) {
            *problem += (i ? ", " : "") + std::string(missing[i]);
        }
        *problem += ")";
        dlclose(library);
        return false;
    }
    if (!readDetails(infoFunction(kHostVersion), &plugin->details, problem)) {
        dlclose(library);
        return false;
    }
    plugin->library = library;
    plugin->load = load;
    plugin->unload = unload;
    return true;
}

bool PluginSet::open(const fs::path& file, std::string* problem) {
    Plugin plugin;
    plugin.file = file;
    if (!openLibrary(file, &plugin, problem)) return false;
    plugins_.push_back(std::move(plugin));
    return true;
}

bool PluginSet::loadOne(size_t index, std::string* problem) {
    Plugin& plugin = plugins_[index];
    if (!plugin.load) {
        *problem = plugin.file.string() + ": not opened";
        return false;
    }
    Owner owner = static_cast<Owner>(index);
    int result;
    {
        Host::OwnerScope scope(host_, owner);
        // A Load reads its settings and INI files one value at a time: each from one look.
        win32::ProfileSnapshot files;
        host_.beginSettingsReads();
        result = plugin.load(host_.link());
        host_.endSettingsReads();
    }
    if (result != 0) {
        // A plug-in that failed to load gets no Unload; what it registered goes with it.
        host_.removeOwnedBy(owner);
        *problem = plugin.file.string() + ": Load failed (returned " + std::to_string(result) + ")";
        return false;
    }
    plugin.loaded = true;
    return true;
}

void PluginSet::loadFolder(const fs::path& folder, std::vector<std::string>* problems) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".so") files.push_back(it->path());
    }
    if (ec) {
        problems->push_back("cannot read the plug-in folder " + folder.string() + ": " +
                            ec.message());
        return;
    }
    std::sort(files.begin(), files.end());

    size_t first = plugins_.size();
    for (const fs::path& file : files) {
        std::string problem;
        if (!open(file, &problem)) problems->push_back("skipped " + file.string() + ": " + problem);
    }
    for (size_t i = first; i < plugins_.size(); ++i) {
        std::string problem;
        if (!loadOne(i, &problem)) problems->push_back(problem);
    }
}

void PluginSet::unloadOne(size_t index) {
    Plugin& plugin = plugins_[index];
    if (!plugin.loaded) return;
    plugin.loaded = false;
    Owner owner = static_cast<Owner>(index);
    // All of what the plug-in writes while it unloads (its whole address book) or none:
    // a crash in the middle must not leave half of it.
    host_.beginSettingsBatch(kUnloadSettingsLimitMs);
    {
        Host::OwnerScope scope(host_, owner);
        plugin.unload();
    }
    host_.endSettingsBatch();
    host_.removeOwnedBy(owner);
}

void PluginSet::unloadAll() {
    for (size_t i = plugins_.size(); i-- > 0;) unloadOne(i);
    // The libraries stay mapped: a plug-in's media or browser binding may still have threads
    // of its libraries running, and unmapping code under them would crash the exit.
}

namespace {

// A folder for a copy of a library that the loader may map: the user's runtime folder first
// (a /tmp mounted noexec refuses to map code), then the usual temporary ones.
std::vector<fs::path> copyFolders() {
    std::vector<fs::path> folders;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value == '/') folders.emplace_back(value);
    }
    folders.emplace_back("/tmp");
    return folders;
}

}  // namespace

bool PluginSet::reload(size_t index, std::string* problem) {
    if (index >= plugins_.size()) {
        *problem = "no such plug-in";
        return false;
    }
    // The loader gives back the library already mapped for the same file, with the state the
    // plug-in's first Load left in it; a copy under another name is mapped afresh. The copy is
    // opened before the running plug-in goes, so a copy that cannot be made leaves it as it
    // was. The old library stays mapped, as at exit; the copy's file goes once it is mapped.
    Plugin fresh;
    fresh.file = plugins_[index].file;
    *problem = "no folder takes a copy of " + fresh.file.string();
    bool opened = false;
    for (const fs::path& base : copyFolders()) {
        std::string pattern = (base / "plughost-reload-XXXXXX").string();
        if (!mkdtemp(pattern.data())) continue;
        fs::path folder = pattern;
        std::error_code ec;
        fs::copy_file(fresh.file, folder / fresh.file.filename(), ec);
        if (ec)
            *problem = "cannot copy " + fresh.file.string() + ": " + ec.message();
        else
            opened = openLibrary(folder / fresh.file.filename(), &fresh, problem);
        fs::remove_all(folder, ec);
        if (opened) break;
    }
    if (!opened) return false;
    unloadOne(index);
    plugins_[index] = std::move(fresh);
    return loadOne(index, problem);
}

std::vector<void*> PluginSet::findSymbol(const char* symbol) const {
    std::vector<void*> found;
    for (const Plugin& plugin : plugins_) {
        if (void* address = dlsym(plugin.library, symbol)) found.push_back(address);
    }
    return found;
}

}  // namespace plughost
