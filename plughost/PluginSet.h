// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-ins of one host run: found in a folder, asked for their information record, loaded
// in name order and unloaded in the reverse order.
#pragma once

#include "host/HostLink.h"
#include "plughost/Host.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plughost {

// A plug-in's information record as the host copied it (the plug-in's own memory is not kept).
struct PluginDetails {
    std::string shortName;
    DWORD version = 0;
    std::string description;
    std::string author;
    std::string authorEmail;
    std::string rightsNotice;
    std::string homepage;
    DWORD flags = 0;
    std::optional<PluginUuid> uuid;  // the extended record only
};

// "a.b.c.d", one byte per part, the first part in the most significant byte.
std::string formatVersion(DWORD version);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
std::string formatUuid(const PluginUuid& uuid);

struct Plugin {
    std::filesystem::path file;
    PluginDetails details;
    void* library = nullptr;
    int (*load)(HostLink*) = nullptr;
    int (*unload)() = nullptr;
    bool loaded = false;  // Load was called and Unload is still to come
};

// The longest one plug-in's Unload waits, over all of its writes, for a lock held by another
// process: past it the writes fail and are reported instead of holding the exit for minutes.
constexpr int kUnloadSettingsLimitMs = 5000;

class PluginSet {
public:
    explicit PluginSet(Host& host);
    ~PluginSet();  // unloads what is still loaded
    PluginSet(const PluginSet&) = delete;
    PluginSet& operator=(const PluginSet&) = delete;

    // Every *.so of the folder, in name order: first all information records, then each Load.
    // A file that is not a plug-in adds one line naming it to *problems and is skipped.
    void loadFolder(const std::filesystem::path& folder, std::vector<std::string>* problems);
    // Unload in the reverse order of Load. Whatever a plug-in left registered is dropped, since
    // its code must not be called after Unload.
    void unloadAll();
    // Unload of one plug-in, then Load of a fresh copy of its library, as at the host's start:
    // its module state starts anew (a second Load of the same library would find what the
    // first left). False with the reason when no copy could be opened (the plug-in then runs
    // on as it was) or the fresh Load failed.
    bool reload(size_t index, std::string* problem);

    const std::vector<Plugin>& plugins() const { return plugins_; }
    // The address of `symbol` in each plug-in that exports it.
    std::vector<void*> findSymbol(const char* symbol) const;

private:
    bool open(const std::filesystem::path& file, std::string* problem);
    bool openLibrary(const std::filesystem::path& file, Plugin* plugin, std::string* problem);
    bool loadOne(size_t index, std::string* problem);
    void unloadOne(size_t index);

    Host& host_;
    std::vector<Plugin> plugins_;
};

}  // namespace plughost
