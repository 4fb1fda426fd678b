// SPDX-License-Identifier: GPL-2.0-or-later
// An in-memory host for either plug-in: settings by module and name, the hooks by event name,
// services, menu items and pages, and a log of every call in the order the plug-in made it.
// The host table holds plain function pointers, so one FakeHost is current at a time.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/HostLink.h"

class FakeHost {
public:
    struct Setting {
        BYTE type = SettingString;
        std::string text;  // string settings
        DWORD number = 0;  // byte, word and dword settings

        Setting() = default;
        // Implicit, so that a test stores a value as a plug-in hands it over (any type, even
        // deleted).
        Setting(const SettingValue& value) : type(value.type) {
            if (type == SettingString)
                text = value.stringValue ? value.stringValue : "";
            else
                number = static_cast<DWORD>(value.word);
        }
    };
    struct MenuItem {
        int size;
        std::string text;
        DWORD flags;
        int position;
        HICON icon;
        std::string service;
        bool reservedZero;
    };
    struct Page {
        WPARAM wParam;
        OptionsPageRecord record;
        std::string title;
        std::string group;
    };

    FakeHost() {
        current = this;
        link_.hookEvent = &FakeHost::hookEvent;
        link_.unhookEvent = &FakeHost::unhookEvent;
        link_.createService = &FakeHost::createService;
        link_.callService = &FakeHost::callService;
    }
    ~FakeHost() {
        if (current == this) current = nullptr;
    }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // The table handed to Load; it lives as long as the host.
    const HostLink& link() const { return link_; }

    // Names given without "module/" belong to this module.
    std::string module = "Parvel";
    std::map<std::string, Setting> settings;  // key "module/name"

    std::map<std::string, HostCallback> hooks;  // live hooks: event name -> callback
    std::vector<std::string> handles;           // hook handle n names handles[n - 1]
    std::vector<std::string> unhooked;          // the event of every unhook, in order
    std::map<std::string, HostCallback> services;
    std::vector<MenuItem> menuItems;
    std::vector<Page> pages;

    std::vector<std::string> log;  // "hook Opt/Initialise", "write Parvel/contact1=..." ...
    // A test's own record that also gets "unhook <event>", when set: the hooks in order with
    // what else the test records.
    std::vector<std::string>* journal = nullptr;
    int unfreedValues = 0;  // gets that found a value not yet given back
    int freed = 0;          // values given back

    void setString(const std::string& name, const std::string& text) {
        Setting s;
        s.type = SettingString;
        s.text = text;
        settings[key(name)] = s;
    }
    void setByte(const std::string& name, BYTE value) {
        Setting s;
        s.type = SettingByte;
        s.number = value;
        settings[key(name)] = s;
    }
    bool has(const std::string& name) const { return settings.count(key(name)) != 0; }
    std::string text(const std::string& name) const {
        auto it = settings.find(key(name));
        return it == settings.end() ? std::string("(absent)") : it->second.text;
    }

    // Calls a service the plug-in created, as the host's menu would; -1 when there is none.
    INT_PTR callOwnService(const std::string& name, WPARAM wParam = 0, LPARAM lParam = 0) {
        auto it = services.find(name);
        if (it == services.end()) return -1;
        return it->second(wParam, lParam);
    }
    // Raises an event the plug-in hooked; false when nothing hooked it.
    bool raise(const std::string& event, WPARAM wParam, LPARAM lParam) {
        auto it = hooks.find(event);
        if (it == hooks.end()) return false;
        it->second(wParam, lParam);
        return true;
    }
    // The handle of the first hook made on the event, or null.
    HANDLE hookHandle(const std::string& event) const {
        for (size_t i = 0; i < handles.size(); ++i) {
            if (handles[i] == event) return reinterpret_cast<HANDLE>(i + 1);
        }
        return nullptr;
    }

    inline static FakeHost* current = nullptr;

private:
    HostLink link_{};

    std::string key(const std::string& name) const {
        return name.find('/') == std::string::npos ? module + "/" + name : name;
    }
    static std::string key(const char* module, const char* setting) {
        return std::string(module ? module : "(null)") + "/" + (setting ? setting : "(null)");
    }

    static HANDLE hookEvent(const char* name, HostCallback callback) {
        current->hooks[name] = callback;
        current->handles.push_back(name);
        current->log.push_back(std::string("hook ") + name);
        return reinterpret_cast<HANDLE>(current->handles.size());
    }
    static int unhookEvent(HANDLE hook) {
        const size_t index = reinterpret_cast<size_t>(hook);
        current->log.push_back("unhook " + std::to_string(index));
        if (index == 0 || index > current->handles.size()) return 1;
        const std::string& event = current->handles[index - 1];
        current->unhooked.push_back(event);
        if (current->journal) current->journal->push_back("unhook " + event);
        current->hooks.erase(event);
        return 0;
    }
    static HANDLE createService(const char* name, HostCallback callback) {
        current->services[name] = callback;
        current->log.push_back(std::string("service ") + name);
        return reinterpret_cast<HANDLE>(current->services.size());
    }
    static INT_PTR callService(const char* name, WPARAM wParam, LPARAM lParam) {
        return current->call(name, wParam, lParam);
    }

    INT_PTR call(const std::string& service, WPARAM wParam, LPARAM lParam) {
        if (service == SERVICE_GET_SETTING)
            return getSetting(wParam, *reinterpret_cast<SettingRequest*>(lParam));
        if (service == SERVICE_FREE_VARIANT) {
            auto* value = reinterpret_cast<SettingValue*>(lParam);
            log.push_back("free");
            if (value->type == SettingString) std::free(value->stringValue);
            value->stringValue = nullptr;
            --unfreedValues;
            ++freed;
            return 0;
        }
        if (service == SERVICE_WRITE_SETTING) {
            writeSetting(*reinterpret_cast<SettingWrite*>(lParam));
            return 0;
        }
        if (service == SERVICE_DELETE_SETTING) {
            auto* request = reinterpret_cast<SettingRequest*>(lParam);
            const std::string k = key(request->module, request->setting);
            log.push_back("delete " + k);
            settings.erase(k);
            return 0;
        }
        if (service == SERVICE_ADD_MAIN_MENU_ITEM) {
            auto* item = reinterpret_cast<MenuItemRecord*>(lParam);
            bool zero = true;
            for (INT_PTR word : item->reserved) zero = zero && word == 0;
            menuItems.push_back({item->size, item->menuText ? item->menuText : "(null)",
                                 item->flags, item->position, item->icon,
                                 item->service ? item->service : "", zero && wParam == 0});
            log.push_back(std::string("menu ") + (item->menuText ? item->menuText : ""));
            return 0;
        }
        if (service == SERVICE_ADD_OPTIONS_PAGE) {
            auto* record = reinterpret_cast<OptionsPageRecord*>(lParam);
            pages.push_back({wParam, *record, record->title ? record->title : "",
                             record->group ? record->group : ""});
            log.push_back("page");
            return 0;
        }
        log.push_back("call " + service);
        return 1;
    }

    // The table holds the host's own settings (contact 0); no contact has any.
    INT_PTR getSetting(WPARAM contact, SettingRequest& request) {
        const std::string k = key(request.module, request.setting);
        log.push_back("get " + k);
        auto it = settings.find(k);
        if (contact != 0 || it == settings.end()) return 1;
        request.value->type = it->second.type;
        if (it->second.type == SettingString)
            request.value->stringValue = strdup(it->second.text.c_str());
        else
            request.value->word = it->second.number;
        ++unfreedValues;
        return 0;
    }

    void writeSetting(const SettingWrite& write) {
        const std::string k = key(write.module, write.setting);
        Setting s;
        s.type = write.value.type;
        if (s.type == SettingString) {
            s.text = write.value.stringValue;
            log.push_back("write " + k + "=" + s.text);
        } else {
            s.number = write.value.byteValue;
            log.push_back("write " + k + "=" + std::to_string(s.number) + " type " +
                          std::to_string(s.type));
        }
        settings[k] = s;
    }
};
