// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/Host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace plughost {

namespace {

// Keeps a plug-in host's registrations in maps and serves them through a table of plain C
// functions. A call from a plug-in enters a link function, which finds the host in currentHost and
// forwards to the matching method; the settings, menu and options services are ordinary entries in
// the service map, reached by name through callService. The shared owner_ ties this together:
// registrations are stamped with it, plug-in callbacks run with it switched to their own owner,
// and removeOwnedBy drops entries by it. Ids from the single counter nextId_ serve as handles and
// record the order of creation.
Host* currentHost = nullptr;

// A handle is an id cast to a pointer type; the host looks it up as a number and does not
// dereference it. nextId_ starts at 1, so no registration gets the null handle that means failure.
HANDLE handleFromId(uintptr_t id) {
    return reinterpret_cast<HANDLE>(id);
}
uintptr_t idFromHandle(HANDLE handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// Texts from a plug-in's record: a null pointer reads as empty.
std::string copyText(const char* text) {
    return text ? std::string(text) : std::string();
}

// The table's functions. None lets an exception out into plug-in code.
HANDLE linkHookEvent(const char* name, HostCallback callback) {
    try {
        Host* host = Host::current();
        // A null name is stopped here, because a std::string_view cannot be built from a null
        // pointer.
        return host && name ? host->hookEvent(name, callback) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

int linkUnhookEvent(HANDLE hook) {
    Host* host = Host::current();
    // A stale or unknown handle gives 1, since there is then nothing to erase.
    return host && host->unhookEvent(hook) ? 0 : 1;
}

HANDLE linkCreateService(const char* name, HostCallback callback) {
    try {
        Host* host = Host::current();
        return host && name ? host->createService(name, callback) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

INT_PTR linkCallService(const char* name, WPARAM wParam, LPARAM lParam) {
    try {
        Host* host = Host::current();
        return host && name ? host->callService(name, wParam, lParam) : CALLSERVICE_NOTFOUND;
    } catch (...) {
        // An exception thrown inside a service, such as a failed allocation, looks to the plug-in
        // like a name that no one offers.
        return CALLSERVICE_NOTFOUND;
    }
}

// Positions the plug-ins do not use: callable, and each reports failure.
HANDLE unusedCreate(const char*) {
    return nullptr;
}
int unusedDestroy(HANDLE) {
    return 1;
}
int unusedNotify(HANDLE, WPARAM, LPARAM) {
    return -1;
}
HANDLE unusedHookMessage(const char*, HWND, UINT) {
    return nullptr;
}
HANDLE unusedTransient(const char*, HostCallback) {
    return nullptr;
}
int unusedExists(const char*) {
    return 0;
}
INT_PTR unusedCallSync(const char*, WPARAM, LPARAM) {
    return CALLSERVICE_NOTFOUND;
}

// writeSetting calls this before it casts the byte to SettingType. Its switch has no default, so
// any other value would reach the store with number 0 and empty text.
bool validType(BYTE type) {
    return type == SettingByte || type == SettingWord || type == SettingDword ||
           type == SettingString;
}

}  // namespace

// previousHost_ takes the old currentHost before the body overwrites it, so that the destructor
// can put it back.
Host::Host(SettingsStore* settings) : previousHost_(currentHost), settings_(settings) {
    link_.reserved0 = unusedCreate;
    link_.reserved1 = unusedDestroy;
    link_.reserved2 = unusedNotify;
    link_.hookEvent = linkHookEvent;
    link_.reserved4 = unusedHookMessage;
    link_.unhookEvent = linkUnhookEvent;
    link_.createService = linkCreateService;
    link_.reserved7 = unusedTransient;
    link_.reserved8 = unusedDestroy;
    link_.callService = linkCallService;
    link_.reserved10 = unusedExists;
    link_.reserved11 = unusedCallSync;
    currentHost = this;
    addStandardServices();
}

Host::~Host() {
    // Copies a plug-in never gave back are the host's to free; nobody can free them later.
    for (void* copy : copies_) std::free(copy);
    // With host A made before host B, destroying B makes A current again. previousHost_ is a bare
    // pointer, so nested hosts have to go newest first.
    if (currentHost == this) currentHost = previousHost_;
}

Host* Host::current() {
    return currentHost;
}

HANDLE Host::hookEvent(std::string_view event, HostCallback callback) {
    if (!callback) return nullptr;
    // Ids are not reused, so a handle kept after unhooking cannot hit a later hook.
    uintptr_t id = nextId_++;
    hooks_.emplace(id, Hook{std::string(event), callback, owner_});
    return handleFromId(id);
}

bool Host::unhookEvent(HANDLE hook) {
    return hooks_.erase(idFromHandle(hook)) > 0;
}

// Collects the ids of the matching hooks first, then looks each one up again just before calling
// it. Callbacks can therefore add or remove hooks without breaking the loop, and a hook added
// during the raise waits for the next one.
int Host::raiseEvent(std::string_view event, WPARAM wParam, LPARAM lParam) {
    std::vector<uintptr_t> order;
    for (const auto& [id, hook] : hooks_) {
        if (hook.event == event) order.push_back(id);
    }
    int called = 0;
    for (uintptr_t id : order) {
        auto it = hooks_.find(id);
        if (it == hooks_.end()) continue;  // unhooked by an earlier hook of this event
        // A copy, because the callback may erase its own map entry while it runs.
        Hook hook = it->second;
        OwnerScope scope(*this, hook.owner);
        hook.callback(wParam, lParam);
        ++called;
    }
    return called;
}

HANDLE Host::createService(std::string_view name, HostCallback callback) {
    // This check has to come before the wrapping: a lambda around a null pointer makes a non-empty
    // Service, which the other overload would accept.
    if (!callback) return nullptr;
    return createService(name,
                         [callback](WPARAM w, LPARAM l) -> INT_PTR { return callback(w, l); });
}

HANDLE Host::createService(std::string_view name, Service service) {
    if (!service || services_.find(name) != services_.end()) return nullptr;
    uintptr_t id = nextId_++;
    services_.emplace(std::string(name), ServiceEntry{std::move(service), owner_, id});
    return handleFromId(id);
}

bool Host::hasService(std::string_view name) const {
    return services_.find(name) != services_.end();
}

INT_PTR Host::callService(std::string_view name, WPARAM wParam, LPARAM lParam) {
    auto it = services_.find(name);
    if (it == services_.end()) return CALLSERVICE_NOTFOUND;
    // A copy: the service may create or remove services while it runs.
    ServiceEntry entry = it->second;
    // The host's own services act for their caller: a menu item added through one belongs
    // to the plug-in that added it.
    std::optional<OwnerScope> scope;
    // If owner_ is 2 and a service of plug-in 5 is called, owner_ is 5 until the service returns.
    // For one of the host's services it stays 2, and so does the owner of a menu item added there.
    if (entry.owner != kHostOwner) scope.emplace(*this, entry.owner);
    return entry.service(wParam, lParam);
}

// Matches the stamp set at registration, so no handles are needed. Passing kHostOwner would remove
// the standard services as well.
void Host::removeOwnedBy(Owner owner) {
    std::erase_if(hooks_, [owner](const auto& entry) { return entry.second.owner == owner; });
    std::erase_if(services_, [owner](const auto& entry) { return entry.second.owner == owner; });
    std::erase_if(menu_, [owner](const MenuItem& item) { return item.owner == owner; });
}

std::vector<std::string> Host::servicesOf(Owner owner) const {
    std::vector<std::pair<uintptr_t, std::string>> found;
    for (const auto& [name, entry] : services_) {
        if (entry.owner == owner) found.emplace_back(entry.id, name);
    }
    // The map is in name order, so sorting by id brings back the order of creation: "b" with id 3
    // comes before "a" with id 9.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& f : found) names.push_back(std::move(f.second));
    return names;
}

bool Host::hooked(std::string_view event) const {
    return std::any_of(hooks_.begin(), hooks_.end(),
                       [&](const auto& entry) { return entry.second.event == event; });
}

std::vector<std::string> Host::hooksOf(Owner owner) const {
    std::vector<std::string> events;
    for (const auto& [id, hook] : hooks_) {
        // An event that the owner hooked twice is listed twice.
        if (hook.owner == owner) events.push_back(hook.event);
    }
    return events;
}

std::vector<MenuItem> Host::menuItems() const {
    std::vector<MenuItem> items = menu_;
    // Sorting a copy leaves menu_ in the order of adding, which the stable sort relies on for
    // equal positions.
    std::stable_sort(items.begin(), items.end(),
                     [](const MenuItem& a, const MenuItem& b) { return a.position < b.position; });
    return items;
}

// The vector stays the caller's and must outlive the session: addOptionsPage pushes into it
// through this pointer until endOptionsSession clears it.
WPARAM Host::beginOptionsSession(std::vector<OptionsPage>* pages) {
    sessionPages_ = pages;
    // Opaque and different per dialog, so a handle kept from an old dialog is refused.
    sessionHandle_ = static_cast<WPARAM>(0x4F500000u + (nextId_++ & 0xFFFF));
    return sessionHandle_;
}

void Host::endOptionsSession() {
    sessionPages_ = nullptr;
    sessionHandle_ = 0;
}

// ---- The standard services ----

void Host::addStandardServices() {
    // callService recognises these entries by kHostOwner and leaves owner_ alone for them, which
    // addMainMenuItem and addOptionsPage depend on.
    OwnerScope scope(*this, kHostOwner);
    createService(SERVICE_GET_SETTING, [this](WPARAM w, LPARAM l) { return getSetting(w, l); });
    createService(SERVICE_WRITE_SETTING, [this](WPARAM w, LPARAM l) { return writeSetting(w, l); });
    createService(SERVICE_DELETE_SETTING,
                  [this](WPARAM w, LPARAM l) { return deleteSetting(w, l); });
    createService(SERVICE_FREE_VARIANT, [this](WPARAM, LPARAM l) { return freeVariant(l); });
    createService(SERVICE_ADD_MAIN_MENU_ITEM,
                  [this](WPARAM, LPARAM l) { return addMainMenuItem(l); });
    createService(SERVICE_ADD_OPTIONS_PAGE,
                  [this](WPARAM w, LPARAM l) { return addOptionsPage(w, l); });
}

// Returns 0 with the value filled in, or 1 with the caller's record untouched. A string result is
// a heap copy that the caller gives back through freeVariant.
INT_PTR Host::getSetting(WPARAM contact, LPARAM lParam) {
    auto* request = reinterpret_cast<SettingRequest*>(lParam);
    if (!settings_ || !request || !request->module || !request->setting || !request->value) {
        return 1;
    }
    auto found = settings_->get(static_cast<int64_t>(contact), request->module, request->setting);
    if (!found) return 1;
    SettingValue* value = request->value;
    if (found->type == SettingType::String) {
        // The extra byte holds the terminating null, so "abc" takes 4 bytes. malloc pairs with the
        // free in freeVariant and in the destructor.
        char* copy = static_cast<char*>(std::malloc(found->text.size() + 1));
        if (!copy) return 1;
        std::memcpy(copy, found->text.c_str(), found->text.size() + 1);
        copies_.insert(copy);
        value->word = 0;
        value->stringValue = copy;
    } else {
        // The whole word, so a reader of its low byte sees the value and nothing stale.
        value->word = found->number;
    }
    value->type = static_cast<BYTE>(found->type);
    value->hostData = 0;
    return 0;
}

INT_PTR Host::writeSetting(WPARAM contact, LPARAM lParam) {
    auto* write = reinterpret_cast<SettingWrite*>(lParam);
    if (!settings_ || !write || !write->module || !write->setting || !*write->module ||
        !*write->setting || !validType(write->value.type)) {
        return 1;
    }
    const auto type = static_cast<SettingType>(write->value.type);
    uint32_t number = 0;
    std::string_view text;
    switch (type) {
        case SettingType::Byte:
            number = write->value.byteValue;
            break;
        case SettingType::Word:
            number = write->value.wordValue;
            break;
        case SettingType::Dword:
            number = write->value.dwordValue;
            break;
        case SettingType::String:
            // Tested before the assignment below, which would read through the pointer to find the
            // text's length.
            if (!write->value.stringValue) return 1;
            text = write->value.stringValue;
            break;
    }
    bool stored = settings_->put(static_cast<int64_t>(contact), write->module, write->setting, type,
                                 number, text);
    noteWrite(stored, contact, write->module, write->setting);
    if (!stored) return 1;
    // Hooks are not told of writes that failed, and they get the caller's own record as lParam.
    // Inside a batch they run before the commit.
    raiseEvent(EVENT_SETTING_CHANGED, contact, lParam);
    return 0;
}

INT_PTR Host::deleteSetting(WPARAM contact, LPARAM lParam) {
    auto* request = reinterpret_cast<SettingRequest*>(lParam);
    if (!settings_ || !request || !request->module || !request->setting) return 1;
    bool removed =
        settings_->remove(static_cast<int64_t>(contact), request->module, request->setting);
    // Nothing to delete is no failure of the store; an error is.
    if (removed || !settings_->lastError().empty()) {
        noteWrite(removed, contact, request->module, request->setting);
    }
    // Gives 1 both for a setting that was not there and for a store error; only the latter is also
    // noted as a failed write.
    return removed ? 0 : 1;
}

void Host::noteWrite(bool stored, WPARAM contact, const char* module, const char* name) {
    FailedWrite write{static_cast<int64_t>(contact), module, name, {}};
    if (!stored) {
        write.reason = settings_->lastError();
        failedWrites_.push_back(std::move(write));
    } else if (settings_->inBatch()) {
        batchWrites_.push_back(std::move(write));
    }
}

void Host::beginSettingsBatch(int limitMs) {
    if (!settings_) return;
    // Drops leftovers, so that a failed commit reports only the writes of its own batch.
    batchWrites_.clear();
    settings_->beginBatch(limitMs);
}

void Host::endSettingsBatch() {
    if (!settings_ || !settings_->inBatch()) return;
    // When the commit fails, the writes accepted one by one are lost together: three of them add
    // three entries to failedWrites_, all with the same reason.
    if (!settings_->endBatch()) {
        std::string reason =
            settings_->lastError().empty() ? "not committed" : settings_->lastError();
        for (FailedWrite& write : batchWrites_) {
            write.reason = reason;
            failedWrites_.push_back(std::move(write));
        }
    }
    batchWrites_.clear();
}

INT_PTR Host::freeVariant(LPARAM lParam) {
    auto* value = reinterpret_cast<SettingValue*>(lParam);
    if (!value) return 1;
    if (value->type != SettingString) return 0;  // numbers own nothing
    auto it = copies_.find(value->stringValue);
    // Only what a get handed out is freed: a second free of the same copy, or a pointer the
    // host never gave, is refused instead of corrupting the heap.
    if (it == copies_.end()) return 1;
    std::free(*it);
    copies_.erase(it);
    // The type still says string, so a second free of this record looks up null, which copies_
    // does not hold, and gets 1.
    value->stringValue = nullptr;
    return 0;
}

INT_PTR Host::addMainMenuItem(LPARAM lParam) {
    auto* record = reinterpret_cast<const MenuItemRecord*>(lParam);
    if (!record) return 0;
    if (record->size != 40 && record->size != static_cast<int>(sizeof(MenuItemRecord))) return 0;
    MenuItem item;
    item.text = copyText(record->menuText);
    item.flags = record->flags;
    item.position = record->position;
    item.icon = record->icon;
    item.service = copyText(record->service);
    item.owner = owner_;
    menu_.push_back(std::move(item));
    // The count after adding, so the first item gives 1 and 0 is left to mean refusal.
    return static_cast<INT_PTR>(menu_.size());
}

INT_PTR Host::addOptionsPage(WPARAM session, LPARAM lParam) {
    auto* record = reinterpret_cast<const OptionsPageRecord*>(lParam);
    // Outside a session sessionHandle_ is 0 and a session argument of 0 would match it; the test
    // of sessionPages_ is what refuses that call.
    if (!sessionPages_ || session != sessionHandle_ || !record) return 1;
    if (record->size != 60 && record->size != static_cast<int>(sizeof(OptionsPageRecord))) {
        return 1;
    }
    if (!record->dialogProc || !record->title || !record->templateId) return 1;
    OptionsPage page;
    page.title = record->title;
    page.group = copyText(record->group);
    // A template is either a number carried in the pointer or a name. MAKEINTRESOURCEA(101) sets
    // templateId to 101 and leaves templateText empty, which is how templateName() tells the two
    // apart.
    if (IS_INTRESOURCE(record->templateId)) {
        page.templateId = LOWORD(record->templateId);
    } else {
        page.templateText = record->templateId;
    }
    page.instance = record->instance;
    page.dialogProc = record->dialogProc;
    page.owner = owner_;
    sessionPages_->push_back(std::move(page));
    return 0;
}

}  // namespace plughost
