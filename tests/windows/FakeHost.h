// SPDX-License-Identifier: GPL-2.0-or-later
// The host as the plug-ins see it, for the Win32 test host: the HostLink table, services and
// events by name, and settings kept in memory. Every call a plug-in makes is logged in order,
// and every text handed out by a settings read is tracked until "DB/Contact/FreeVariant".
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/HostLink.h"

namespace fakehost {

struct Setting {
    BYTE type = SettingByte;
    DWORD number = 0;
    std::string text;
};

struct Hook {
    std::string event;
    HostCallback callback;
};

struct Host {
    HostLink link{};
    std::vector<std::string> log;  // "hook Opt/Initialise", "write Parvel/contact1=...", ...
    std::map<std::pair<std::string, std::string>, Setting> settings;
    std::map<std::string, HostCallback> services;
    std::map<HANDLE, Hook> hooks;  // live hooks by handle
    std::set<char*> lentTexts;     // texts of string reads not yet freed
    uintptr_t nextHandle = 1;
    // What the plug-ins passed to the two registration services, copied out of the call.
    std::vector<std::vector<BYTE>> menuItems;
    std::vector<std::pair<WPARAM, std::vector<BYTE>>> optionPages;

    Host();
    void setString(const char* module, const char* name, const std::string& value);
    void setByte(const char* module, const char* name, BYTE value);
    const Setting* find(const char* module, const char* name) const;
    // Raises an event to every hook on it, as the host does; returns how many were called.
    int raise(const char* event, WPARAM wParam, LPARAM lParam);
    HostCallback service(const char* name) const;
    HANDLE hookFor(const char* event) const;  // the first live hook on an event, or null
    void clearLog() { log.clear(); }
    // Back to a host that has seen no plug-in: each suite loads its plug-in into a fresh one.
    void reset();
};

// The one host of the process; the HostLink functions are plain C functions that reach it.
Host& host();

}  // namespace fakehost
