// An in-memory host for the plug-in: settings by module and name, and a log of every hook,
// service, menu item, page and settings call in the order the plug-in made them. The host
// table holds plain function pointers, so one FakeHost is current at a time.
#pragma once

#include <win32layer.h>

#include <functional>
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
    };
    struct Hook {
        std::string event;
        HostCallback callback;
        bool removed = false;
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

    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    HostLink link{};

    std::map<std::string, Setting> settings;  // key "module/name"
    std::map<std::string, HostCallback> services;
    std::vector<Hook> hooks;
    std::vector<MenuItem> menuItems;
    std::vector<Page> pages;
    std::vector<std::string> log;  // "hook Opt/Initialise", "write Parvel/contact1=..." ...
    int unfreedValues = 0;         // gets that found a value not yet given back

    void setString(const std::string& name, const std::string& text);
    void setByte(const std::string& name, BYTE value);
    bool has(const std::string& name) const { return settings.count("Parvel/" + name) != 0; }
    std::string text(const std::string& name) const;

    // Calls a service the plug-in created, as the host's menu would.
    INT_PTR callOwnService(const std::string& name, WPARAM wParam = 0, LPARAM lParam = 0);
    // Raises an event to every live hook on it.
    void raise(const std::string& event, WPARAM wParam, LPARAM lParam);
    HANDLE hookHandle(const std::string& event) const;

    static FakeHost* current;

private:
    INT_PTR call(const char* name, WPARAM wParam, LPARAM lParam);
    static HANDLE hookEvent(const char* name, HostCallback callback);
    static int unhookEvent(HANDLE hook);
    static HANDLE createService(const char* name, HostCallback callback);
    static INT_PTR callService(const char* name, WPARAM wParam, LPARAM lParam);
};

// Captures message boxes (and window events) for a test, answering IDOK.
class CapturingFrontEnd : public win32::FrontEnd {
public:
    struct Box {
        HWND owner;
        std::string text;
        std::string caption;
        UINT type;
    };
    CapturingFrontEnd();
    ~CapturingFrontEnd() override;

    int messageBox(HWND owner, const std::string& text, const std::string& caption,
                   UINT type) override;
    void windowDestroyed(HWND window) override;

    std::vector<Box> boxes;
    std::vector<std::string>* log = nullptr;  // where destroyed windows are noted, if set
    // Runs while a box is up, as the user would act before pressing OK.
    std::function<void(const Box&)> onBox;
    std::function<void(HWND)> onDestroyed;

private:
    win32::FrontEnd* previous_;
};
