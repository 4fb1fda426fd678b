/*
 * Stands in for the host by answering the plug-in's calls from memory and writing them to a log
 * that tests can compare. The constructor fills the link table with static functions, which reach
 * the object through the shared current pointer, so a FakeHost must be alive whenever the plug-in
 * calls. Service calls meet in call(), which picks the branch by service name and reads the record
 * behind lParam. Tests work from the other side: they preset settings, raise events and run the
 * services the plug-in registered. CapturingFrontEnd does the same for message boxes and destroyed
 * windows.
 */
#include "tests/parvel/FakeHost.h"

#include <cstdlib>
#include <cstring>

FakeHost* FakeHost::current = nullptr;

namespace {

// Building a std::string from a null pointer is undefined, so a null part becomes the text
// "(null)" and shows in the log.
std::string key(const char* module, const char* setting) {
    return std::string(module ? module : "(null)") + "/" + (setting ? setting : "(null)");
}

}  // namespace

FakeHost::FakeHost() {
    current = this;
    link.hookEvent = &FakeHost::hookEvent;
    link.unhookEvent = &FakeHost::unhookEvent;
    link.createService = &FakeHost::createService;
    link.callService = &FakeHost::callService;
}

FakeHost::~FakeHost() {
    // If a newer host has taken over, it stays current when this one goes.
    if (current == this) current = nullptr;
}

// Presets bypass the log, which therefore holds the plug-in's own calls. The whole entry is
// replaced, type included.
void FakeHost::setString(const std::string& name, const std::string& text) {
    Setting s;
    s.type = SettingString;
    s.text = text;
    settings["Parvel/" + name] = s;
}

void FakeHost::setByte(const std::string& name, BYTE value) {
    Setting s;
    s.type = SettingByte;
    s.number = value;
    settings["Parvel/" + name] = s;
}

std::string FakeHost::text(const std::string& name) const {
    auto it = settings.find("Parvel/" + name);
    // "(absent)" tells a missing setting from an empty one. A numeric setting gives an empty text.
    return it == settings.end() ? std::string("(absent)") : it->second.text;
}

INT_PTR FakeHost::callOwnService(const std::string& name, WPARAM wParam, LPARAM lParam) {
    auto it = services.find(name);
    if (it == services.end()) return -1;
    return it->second(wParam, lParam);
}

void FakeHost::raise(const std::string& event, WPARAM wParam, LPARAM lParam) {
    for (const Hook& hook : hooks) {
        // Callback results are ignored, so one hook cannot stop the ones after it.
        if (hook.event == event && !hook.removed) hook.callback(wParam, lParam);
    }
}

HANDLE FakeHost::hookHandle(const std::string& event) const {
    for (size_t i = 0; i < hooks.size(); ++i) {
        // Handles are positions plus one, so the first hook has handle 1 and null can mean not
        // found.
        if (hooks[i].event == event) return reinterpret_cast<HANDLE>(i + 1);
    }
    return nullptr;
}

HANDLE FakeHost::hookEvent(const char* name, HostCallback callback) {
    current->hooks.push_back({name, callback});
    current->log.push_back(std::string("hook ") + name);
    return reinterpret_cast<HANDLE>(current->hooks.size());
}

int FakeHost::unhookEvent(HANDLE hook) {
    size_t index = reinterpret_cast<size_t>(hook);
    current->log.push_back("unhook " + std::to_string(index));
    if (index == 0 || index > current->hooks.size()) return 1;
    // The hook is marked and not erased because handles are positions: erasing hook 1 would leave
    // handle 2 pointing at the hook that had handle 3.
    current->hooks[index - 1].removed = true;
    return 0;
}

HANDLE FakeHost::createService(const char* name, HostCallback callback) {
    // Registering a name again replaces its callback.
    current->services[name] = callback;
    current->log.push_back(std::string("service ") + name);
    return reinterpret_cast<HANDLE>(current->services.size());
}

INT_PTR FakeHost::callService(const char* name, WPARAM wParam, LPARAM lParam) {
    return current->call(name, wParam, lParam);
}

INT_PTR FakeHost::call(const char* name, WPARAM wParam, LPARAM lParam) {
    const std::string service = name;
    if (service == SERVICE_GET_SETTING) {
        auto* request = reinterpret_cast<SettingRequest*>(lParam);
        const std::string k = key(request->module, request->setting);
        log.push_back("get " + k);
        auto it = settings.find(k);
        // The read is logged before this check, so failed reads show too. On failure the caller's
        // value is left untouched.
        if (wParam != 0 || it == settings.end()) return 1;
        request->value->type = it->second.type;
        if (it->second.type == SettingString) {
            // The caller gets its own malloc copy, which the free service below releases with
            // std::free.
            request->value->stringValue = strdup(it->second.text.c_str());
        } else {
            request->value->word = it->second.number;
        }
        // Numbers count as well as strings: each successful read owes one call to the free
        // service, and a balance of 0 means all were given back.
        ++unfreedValues;
        return 0;
    }
    if (service == SERVICE_FREE_VARIANT) {
        auto* value = reinterpret_cast<SettingValue*>(lParam);
        log.push_back("free");
        if (value->type == SettingString) std::free(value->stringValue);
        // Clearing the pointer keeps the caller from using the freed text.
        value->stringValue = nullptr;
        --unfreedValues;
        return 0;
    }
    if (service == SERVICE_WRITE_SETTING) {
        auto* write = reinterpret_cast<SettingWrite*>(lParam);
        const std::string k = key(write->module, write->setting);
        Setting s;
        s.type = write->value.type;
        if (s.type == SettingString) {
            // The text is copied, so the plug-in's buffer may go after the call. It must not be
            // null.
            s.text = write->value.stringValue;
            log.push_back("write " + k + "=" + s.text);
        } else {
            s.number = write->value.byteValue;
            log.push_back("write " + k + "=" + std::to_string(s.number) + " type " +
                          std::to_string(s.type));
        }
        settings[k] = s;
        return 0;
    }
    if (service == SERVICE_DELETE_SETTING) {
        auto* request = reinterpret_cast<SettingRequest*>(lParam);
        const std::string k = key(request->module, request->setting);
        log.push_back("delete " + k);
        // Erasing a name that is not there does nothing, and the answer is still 0.
        settings.erase(k);
        return 0;
    }
    if (service == SERVICE_ADD_MAIN_MENU_ITEM) {
        auto* item = reinterpret_cast<MenuItemRecord*>(lParam);
        bool zero = true;
        // A single non-zero word makes the result false for good, and a non-zero wParam does the
        // same below.
        for (INT_PTR word : item->reserved) zero = zero && word == 0;
        menuItems.push_back({item->size, item->menuText ? item->menuText : "(null)", item->flags,
                             item->position, item->icon, item->service ? item->service : "",
                             zero && wParam == 0});
        log.push_back(std::string("menu ") + (item->menuText ? item->menuText : ""));
        return 0;
    }
    if (service == SERVICE_ADD_OPTIONS_PAGE) {
        auto* record = reinterpret_cast<OptionsPageRecord*>(lParam);
        // Title and group are copied as strings, because the pointers inside the copied record may
        // not outlive the call.
        pages.push_back({wParam, *record, record->title ? record->title : "",
                         record->group ? record->group : ""});
        log.push_back("page");
        return 0;
    }
    log.push_back("call " + service);
    return 1;
}

// The earlier front end is kept and put back by the destructor, so nested captures must end in
// reverse order.
CapturingFrontEnd::CapturingFrontEnd() : previous_(win32::setFrontEnd(this)) {}

CapturingFrontEnd::~CapturingFrontEnd() {
    win32::setFrontEnd(previous_);
}

int CapturingFrontEnd::messageBox(HWND owner, const std::string& text, const std::string& caption,
                                  UINT type) {
    // The box is stored and logged before onBox runs, so the callback already finds it in both.
    boxes.push_back({owner, text, caption, type});
    if (log) log->push_back("box " + text);
    if (onBox) onBox(boxes.back());
    return IDOK;
}

void CapturingFrontEnd::windowDestroyed(HWND window) {
    if (log) log->push_back("destroyed " + std::to_string(reinterpret_cast<uintptr_t>(window)));
    if (onDestroyed) onDestroyed(window);
}
