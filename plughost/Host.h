// SPDX-License-Identifier: GPL-2.0-or-later
// The stand-in host's core: events with their hooks, services by name, the settings services
// over a SettingsStore, and the records plug-ins hand over (menu items, options pages). It also
// owns the HostLink table handed to each plug-in's Load.
//
// The table holds plain C function pointers with no context, so one Host is the process's
// current host at a time (the latest constructed); the table's functions reach it through
// Host::current().
#pragma once

#include "host/HostLink.h"
#include "plughost/SettingsStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace plughost {

// What callService gives for a name that no one offers.
constexpr INT_PTR CALLSERVICE_NOTFOUND = static_cast<INT_PTR>(0x80000000u);

// Who made a registration: a plug-in's index in the PluginSet, or the host itself.
using Owner = int;
constexpr Owner kHostOwner = -1;

struct MenuItem {
    std::string text;
    DWORD flags = 0;
    int position = 0;
    HICON icon = nullptr;
    std::string service;
    Owner owner = kHostOwner;
};

struct OptionsPage {
    std::string title;
    std::string group;
    WORD templateId = 0;       // a numbered template
    std::string templateText;  // or a named one
    // What CreateDialogParamA takes.
    LPCSTR templateName() const {
        return templateText.empty() ? MAKEINTRESOURCEA(templateId) : templateText.c_str();
    }
    HINSTANCE instance = nullptr;
    DLGPROC dialogProc = nullptr;
    Owner owner = kHostOwner;
};

// A setting a plug-in or the host wrote (or deleted) that the store did not keep.
struct FailedWrite {
    int64_t contact = 0;
    std::string module;
    std::string name;
    std::string reason;
};

class Host {
public:
    using Service = std::function<INT_PTR(WPARAM, LPARAM)>;

    // The settings services work on `settings`; without one they fail (return 1).
    explicit Host(SettingsStore* settings);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host* current();
    HostLink* link() { return &link_; }

    // ---- Events and hooks ----
    // Hooks of one event are called in the order they were made. A hook may unhook itself or
    // others while the event is being raised; those no longer there are skipped.
    HANDLE hookEvent(std::string_view event, HostCallback callback);
    bool unhookEvent(HANDLE hook);
    // Returns how many hooks were called.
    int raiseEvent(std::string_view event, WPARAM wParam, LPARAM lParam);
    bool hooked(std::string_view event) const;

    // The addresses of a function that loaded plug-ins export, as the plug-in set finds them
    // (the media binding's reports, say); the set installs the finder while it lives.
    using SymbolFinder = std::function<std::vector<void*>(const char* symbol)>;
    void setSymbolFinder(SymbolFinder finder) { symbolFinder_ = std::move(finder); }
    std::vector<void*> pluginSymbols(const char* symbol) const {
        return symbolFinder_ ? symbolFinder_(symbol) : std::vector<void*>{};
    }

    // ---- Services ----
    // A name is offered once; a second createService of it fails and keeps the first.
    HANDLE createService(std::string_view name, HostCallback callback);
    HANDLE createService(std::string_view name, Service service);
    bool hasService(std::string_view name) const;
    INT_PTR callService(std::string_view name, WPARAM wParam, LPARAM lParam);

    // ---- Who registered what ----
    // While a scope lives, new hooks, services, menu items and pages belong to `owner`. Hooks
    // and services run inside a scope of their own owner, so what a callback registers is
    // counted to the plug-in it belongs to.
    class OwnerScope {
    public:
        OwnerScope(Host& host, Owner owner) : host_(host), previous_(host.owner_) {
            host.owner_ = owner;
        }
        ~OwnerScope() { host_.owner_ = previous_; }
        OwnerScope(const OwnerScope&) = delete;
        OwnerScope& operator=(const OwnerScope&) = delete;

    private:
        Host& host_;
        Owner previous_;
    };
    // Drops every hook, service and menu item of an owner: its code is about to be gone.
    void removeOwnedBy(Owner owner);
    std::vector<std::string> servicesOf(Owner owner) const;
    std::vector<std::string> hooksOf(Owner owner) const;  // event names, in hook order

    // ---- Records the plug-ins handed over ----
    // Main menu items in position order (the order of adding among equal positions).
    std::vector<MenuItem> menuItems() const;

    // An options dialog collects pages between begin and end; "Opt/AddPage" accepts only the
    // handle that begin returned (it goes out as the wParam of "Opt/Initialise").
    WPARAM beginOptionsSession(std::vector<OptionsPage>* pages);
    void endOptionsSession();

    SettingsStore* settings() { return settings_; }
    // Runs one plug-in's Unload as one batch of the store (see SettingsStore::beginBatch).
    void beginSettingsBatch(int limitMs);
    void endSettingsBatch();
    // Runs one plug-in's Load with its settings read together (see SettingsStore::beginReads).
    void beginSettingsReads() {
        if (settings_) settings_->beginReads();
    }
    void endSettingsReads() {
        if (settings_) settings_->endReads();
    }
    // Every write that was not stored, in the order they happened, for the user to hear of.
    const std::vector<FailedWrite>& failedWrites() const { return failedWrites_; }
    // String copies handed out by "DB/Contact/GetSetting" and not yet freed.
    size_t outstandingCopies() const { return copies_.size(); }

private:
    struct Hook {
        std::string event;
        HostCallback callback;
        Owner owner;
    };
    struct ServiceEntry {
        Service service;
        Owner owner;
        uintptr_t id;
    };

    void addStandardServices();
    INT_PTR getSetting(WPARAM contact, LPARAM request);
    INT_PTR writeSetting(WPARAM contact, LPARAM write);
    INT_PTR deleteSetting(WPARAM contact, LPARAM request);
    INT_PTR freeVariant(LPARAM value);
    INT_PTR addMainMenuItem(LPARAM record);
    INT_PTR addOptionsPage(WPARAM session, LPARAM record);
    void noteWrite(bool stored, WPARAM contact, const char* module, const char* name);

    HostLink link_;
    Host* previousHost_;
    SettingsStore* settings_;
    Owner owner_ = kHostOwner;
    uintptr_t nextId_ = 1;
    SymbolFinder symbolFinder_;
    std::map<uintptr_t, Hook> hooks_;  // by handle; ids only grow, so this is hook order too
    std::map<std::string, ServiceEntry, std::less<>> services_;
    std::vector<MenuItem> menu_;
    std::set<void*> copies_;
    std::vector<OptionsPage>* sessionPages_ = nullptr;
    WPARAM sessionHandle_ = 0;
    std::vector<FailedWrite> failedWrites_;
    std::vector<FailedWrite> batchWrites_;  // stored only once the batch commits
};

}  // namespace plughost
