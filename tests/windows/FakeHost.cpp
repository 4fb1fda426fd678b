// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/windows/FakeHost.h"

#include <cstring>

namespace fakehost {
namespace {

// Plays the host for plug-ins: the Host constructor fills the link table with plain functions,
// which keep hooks, services, settings and the log in the one instance that host() returns.
// callService picks the action by service name, trying the built-in names before those registered
// through createService. A settings write stores the value and then raises the change event to the
// hooks on it. Strings read from settings are heap copies, owned by lentTexts until the free
// service or reset() deletes them. A null name becomes "(null)" in the log and in the map keys.
std::string text(const char* s) {
    return s ? s : "(null)";
}

// The size comes from Record alone, so lParam must point to at least that many readable bytes. A
// null lParam gives an empty vector, which the callers still store, so the registration is
// counted.
template <class Record>
std::vector<BYTE> bytesOf(LPARAM lParam) {
    const BYTE* p = reinterpret_cast<const BYTE*>(lParam);
    return p ? std::vector<BYTE>(p, p + sizeof(Record)) : std::vector<BYTE>();
}

HANDLE hookEvent(const char* name, HostCallback callback) {
    Host& h = host();
    // Hooks and services draw from one counter that starts at 1, so a handle is never null, the
    // value hookFor returns for no hook.
    HANDLE handle = reinterpret_cast<HANDLE>(h.nextHandle++);
    h.hooks[handle] = Hook{text(name), callback};
    h.log.push_back("hook " + text(name));
    return handle;
}

int unhookEvent(HANDLE hook) {
    Host& h = host();
    auto it = h.hooks.find(hook);
    // The log line needs the event name, so it is built before the entry is erased. Unhooking the
    // same handle twice logs "(unknown)" and returns 1 the second time.
    h.log.push_back("unhook " +
                    (it == h.hooks.end() ? std::string("(unknown)") : it->second.event));
    if (it == h.hooks.end()) return 1;
    h.hooks.erase(it);
    return 0;
}

HANDLE createService(const char* name, HostCallback callback) {
    Host& h = host();
    // Registering a name again replaces its callback. The returned handle is not stored, so
    // unhookEvent would not know it.
    h.services[text(name)] = callback;
    h.log.push_back("service " + text(name));
    return reinterpret_cast<HANDLE>(h.nextHandle++);
}

INT_PTR getSetting(Host& h, LPARAM lParam) {
    auto* request = reinterpret_cast<SettingRequest*>(lParam);
    if (!request || !request->value) return 1;
    // Logged before the lookup, so a read of a missing setting shows up too. That read returns 1
    // and leaves the caller's value untouched.
    h.log.push_back("get " + text(request->module) + "/" + text(request->setting));
    const Setting* s = h.find(request->module, request->setting);
    if (!s) return 1;
    request->value->type = s->type;
    if (s->type == SettingString) {
        // The extra byte holds the NUL. The copy is separate from the stored setting, so a later
        // write or delete does not change text already lent.
        char* copy = new char[s->text.size() + 1];
        std::memcpy(copy, s->text.c_str(), s->text.size() + 1);
        h.lentTexts.insert(copy);
        request->value->stringValue = copy;
    } else {
        request->value->dwordValue = s->number;
    }
    return 0;
}

INT_PTR writeSetting(Host& h, LPARAM lParam) {
    auto* write = reinterpret_cast<SettingWrite*>(lParam);
    if (!write) return 1;
    Setting s;
    s.type = write->value.type;
    std::string shown;
    switch (s.type) {
        case SettingByte:
            s.number = write->value.byteValue;
            shown = "byte " + std::to_string(s.number);
            break;
        case SettingWord:
            s.number = write->value.wordValue;
            shown = "word " + std::to_string(s.number);
            break;
        case SettingDword:
            s.number = write->value.dwordValue;
            shown = "dword " + std::to_string(s.number);
            break;
        case SettingString:
            s.text = text(write->value.stringValue);
            shown = s.text;
            break;
        default:
            // A type not listed above is still stored, with number 0 and empty text, and still
            // raises the event.
            shown = "type " + std::to_string(s.type);
            break;
    }
    h.log.push_back("write " + text(write->module) + "/" + text(write->setting) + "=" + shown);
    h.settings[{text(write->module), text(write->setting)}] = s;
    // Raised after the store, so a callback that reads the setting back gets the new value. It
    // receives the caller's own SettingWrite through lParam.
    h.raise(EVENT_SETTING_CHANGED, 0, lParam);
    return 0;
}

INT_PTR callService(const char* name, WPARAM wParam, LPARAM lParam) {
    Host& h = host();
    std::string service = text(name);
    if (service == SERVICE_GET_SETTING) return getSetting(h, lParam);
    if (service == SERVICE_WRITE_SETTING) return writeSetting(h, lParam);
    if (service == SERVICE_DELETE_SETTING) {
        auto* request = reinterpret_cast<SettingRequest*>(lParam);
        if (!request) return 1;
        h.log.push_back("delete " + text(request->module) + "/" + text(request->setting));
        // erase returns the number of entries removed, 0 or 1, so deleting a missing setting
        // returns 1.
        return h.settings.erase({text(request->module), text(request->setting)}) ? 0 : 1;
    }
    if (service == SERVICE_FREE_VARIANT) {
        auto* value = reinterpret_cast<SettingValue*>(lParam);
        if (value && value->type == SettingString) {
            // Only pointers handed out by getSetting are deleted. Freeing clears the caller's
            // pointer, so a second free of the same value looks up null, logs "free (not lent)"
            // and returns 1.
            auto it = h.lentTexts.find(value->stringValue);
            if (it == h.lentTexts.end()) {
                h.log.push_back("free (not lent)");
                return 1;
            }
            delete[] * it;
            h.lentTexts.erase(it);
            value->stringValue = nullptr;
        }
        return 0;
    }
    // The settings and free services have returned by now, so "call" lines appear only for the
    // remaining names, including ones nobody registered.
    h.log.push_back("call " + service);
    if (service == SERVICE_ADD_MAIN_MENU_ITEM) {
        h.menuItems.push_back(bytesOf<MenuItemRecord>(lParam));
        return 0;
    }
    if (service == SERVICE_ADD_OPTIONS_PAGE) {
        h.optionPages.emplace_back(wParam, bytesOf<OptionsPageRecord>(lParam));
        return 0;
    }
    auto own = h.services.find(service);
    if (own != h.services.end()) return own->second(wParam, lParam);
    return 1;  // no such service
}

// The positions the plug-ins do not use fail, as a host's would for a bad handle.
HANDLE failName(const char*) {
    return nullptr;
}
int failHandle(HANDLE) {
    return 1;
}
int failNotify(HANDLE, WPARAM, LPARAM) {
    return 1;
}
HANDLE failWindowHook(const char*, HWND, UINT) {
    return nullptr;
}
int failHandleOnly(HANDLE) {
    return 1;
}
int failExists(const char*) {
    return 0;
}
INT_PTR failCall(const char*, WPARAM, LPARAM) {
    return 1;
}

}  // namespace

// Slots the fake does not model get functions that return a fixed failure value, so a call through
// them returns instead of jumping through null.
Host::Host() {
    link.reserved0 = failName;
    link.reserved1 = failHandle;
    link.reserved2 = failNotify;
    link.hookEvent = hookEvent;
    link.reserved4 = failWindowHook;
    link.unhookEvent = unhookEvent;
    link.createService = createService;
    link.reserved7 = createService;
    link.reserved8 = failHandleOnly;
    link.callService = callService;
    link.reserved10 = failExists;
    link.reserved11 = failCall;
}

// Seeds a setting directly: nothing is logged and no event is raised, unlike a write through the
// link.
void Host::setString(const char* module, const char* name, const std::string& value) {
    Setting s;
    s.type = SettingString;
    s.text = value;
    settings[{module, name}] = s;
}

void Host::setByte(const char* module, const char* name, BYTE value) {
    Setting s;
    s.type = SettingByte;
    s.number = value;
    settings[{module, name}] = s;
}

// The pointer leads into the map: it stays valid until that entry is erased or the host is reset,
// and a later write changes what it shows.
const Setting* Host::find(const char* module, const char* name) const {
    auto it = settings.find({text(module), text(name)});
    return it == settings.end() ? nullptr : &it->second;
}

int Host::raise(const char* event, WPARAM wParam, LPARAM lParam) {
    // A copy: a callback may hook or unhook while the event runs.
    std::vector<HostCallback> callbacks;
    for (const auto& [handle, hook] : hooks)
        if (hook.event == event) callbacks.push_back(hook.callback);
    // A hook removed by an earlier callback is still called in this round, and one added now waits
    // for the next. The callbacks' results are ignored.
    for (HostCallback callback : callbacks) callback(wParam, lParam);
    return static_cast<int>(callbacks.size());
}

HostCallback Host::service(const char* name) const {
    auto it = services.find(name);
    return it == services.end() ? nullptr : it->second;
}

HANDLE Host::hookFor(const char* event) const {
    for (const auto& [handle, hook] : hooks)
        if (hook.event == event) return handle;
    return nullptr;
}

void Host::reset() {
    // The texts must go first, because the assignment below replaces the set that holds their
    // pointers. Handles then start from 1 again, so one kept from before the reset can match a new
    // hook.
    for (char* text : lentTexts) delete[] text;
    *this = Host();
}

Host& host() {
    static Host instance;
    return instance;
}

}  // namespace fakehost
