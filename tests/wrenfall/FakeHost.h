// The host as far as the sound plug-in uses it: hooks by name, and the settings services over
// a table of values. Reached through plain functions, so one fake is current at a time.
#pragma once

#include "host/HostLink.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

struct FakeHost {
    std::map<std::string, HostCallback> hooks;  // event name -> callback
    std::vector<std::string> handles;           // hook handle n names handles[n - 1]
    std::vector<std::string> unhooked;
    std::map<std::string, SettingValue> settings;  // "module/setting"
    std::map<std::string, std::string> texts;      // storage of string settings
    int freed = 0;
    std::vector<std::string>* journal = nullptr;  // also gets "unhook <event>", when set

    FakeHost() { current = this; }
    ~FakeHost() { current = nullptr; }

    inline static FakeHost* current = nullptr;

    void setString(const std::string& key, const std::string& text) {
        texts[key] = text;
        SettingValue v{};
        v.type = SettingString;
        v.stringValue = texts[key].data();
        settings[key] = v;
    }

    // Raises an event the plug-in hooked; false when nothing hooked it.
    bool raise(const char* event, WPARAM wParam, LPARAM lParam) {
        auto it = hooks.find(event);
        if (it == hooks.end()) return false;
        it->second(wParam, lParam);
        return true;
    }

    static HANDLE hookEvent(const char* name, HostCallback callback) {
        current->hooks[name] = callback;
        current->handles.push_back(name);
        return reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(current->handles.size()));
    }
    static int unhookEvent(HANDLE hook) {
        auto index = reinterpret_cast<UINT_PTR>(hook);
        if (index >= 1 && index <= current->handles.size()) {
            current->unhooked.push_back(current->handles[index - 1]);
            if (current->journal)
                current->journal->push_back("unhook " + current->handles[index - 1]);
            current->hooks.erase(current->handles[index - 1]);
        }
        return 0;
    }
    static INT_PTR callService(const char* name, WPARAM contact, LPARAM lParam) {
        if (std::strcmp(name, SERVICE_GET_SETTING) == 0) {
            // The table holds the host's own settings (contact 0); no contact has any.
            if (contact != 0) return 1;
            auto* request = reinterpret_cast<SettingRequest*>(lParam);
            auto it = current->settings.find(std::string(request->module) + "/" + request->setting);
            if (it == current->settings.end()) return 1;
            *request->value = it->second;
            return 0;
        }
        if (std::strcmp(name, SERVICE_FREE_VARIANT) == 0) ++current->freed;
        return 0;
    }

    HostLink link() const {
        HostLink l{};
        l.hookEvent = hookEvent;
        l.unhookEvent = unhookEvent;
        l.callService = callService;
        return l;
    }
};
