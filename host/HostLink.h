// SPDX-License-Identifier: GPL-2.0-or-later
// What the plug-ins rely on of the host: the table of functions handed to Load, the records
// exchanged with the settings services, and the service and event names.
#pragma once

#include <windows.h>

// A callback that the host calls for an event or a service.
typedef int (*HostCallback)(WPARAM wParam, LPARAM lParam);

// The host's table of functions. Only positions 3, 5, 6 and 9 are used by the plug-ins; the
// others are there so that those four sit where the host puts them.
struct HostLink {
    HANDLE (*reserved0)(const char* name);
    int (*reserved1)(HANDLE event);
    int (*reserved2)(HANDLE event, WPARAM wParam, LPARAM lParam);
    HANDLE (*hookEvent)(const char* name, HostCallback callback);
    HANDLE (*reserved4)(const char* name, HWND window, UINT message);
    int (*unhookEvent)(HANDLE hook);
    HANDLE (*createService)(const char* name, HostCallback callback);
    HANDLE (*reserved7)(const char* name, HostCallback callback);
    int (*reserved8)(HANDLE service);
    INT_PTR (*callService)(const char* name, WPARAM wParam, LPARAM lParam);
    int (*reserved10)(const char* name);
    INT_PTR (*reserved11)(const char* name, WPARAM wParam, LPARAM lParam);
};

// Setting value types.
enum : BYTE {
    SettingDeleted = 0,
    SettingByte = 1,
    SettingWord = 2,
    SettingDword = 4,
    SettingString = 255,
};

struct SettingValue {
    BYTE type;
    union {
        BYTE byteValue;
        WORD wordValue;
        DWORD dwordValue;
        char* stringValue;
        UINT_PTR word;
    };
    DWORD hostData;  // the host's own
};

struct SettingRequest {
    const char* module;
    const char* setting;
    SettingValue* value;
};

struct SettingWrite {
    const char* module;
    const char* setting;
    SettingValue value;
};

// Services the host offers.
#define SERVICE_GET_SETTING "DB/Contact/GetSetting"
#define SERVICE_WRITE_SETTING "DB/Contact/WriteSetting"
#define SERVICE_DELETE_SETTING "DB/Contact/DeleteSetting"
#define SERVICE_FREE_VARIANT "DB/Contact/FreeVariant"
#define SERVICE_ADD_MAIN_MENU_ITEM "CList/AddMainMenuItem"
#define SERVICE_ADD_OPTIONS_PAGE "Opt/AddPage"

// Events the host raises.
#define EVENT_OPTIONS_INITIALISE "Opt/Initialise"
#define EVENT_SOUND_PLAYING "Skin/Sounds/Playing"
#define EVENT_SETTING_CHANGED "DB/Contact/SettingChanged"
// EVENT_SOUND_PLAYING's first parameter for a sound the user asked to hear (a preview), which
// plays whatever the sound switch says; 0 for the host's own sounds.
#define SOUND_PLAYING_PREVIEW 1

// The host's main window and its sound switch.
#define HOST_WINDOW_CLASS "Miranda"
#define HOST_WINDOW_TITLE "Miranda IM"
#define HOST_SOUND_MODULE "Skin"
#define HOST_SOUND_SETTING "UseSound"

// Records a plug-in hands to the host. Words are 4 bytes where pointers are (the Windows
// build); the layout checks below prove it there.
struct PluginInfo {
    int size;
    const char* shortName;
    DWORD version;
    const char* description;
    const char* author;
    const char* authorEmail;
    const char* rightsNotice;
    const char* homepage;
    DWORD flags;
    int reserved;
};

struct PluginUuid {
    DWORD a;
    WORD b;
    WORD c;
    BYTE d[8];
};

struct PluginInfoEx {
    int size;
    const char* shortName;
    DWORD version;
    const char* description;
    const char* author;
    const char* authorEmail;
    const char* rightsNotice;
    const char* homepage;
    DWORD flags;
    int reserved;
    PluginUuid uuid;
};

struct MenuItemRecord {
    int size;
    const char* menuText;
    DWORD flags;
    int position;
    HICON icon;
    const char* service;
    INT_PTR reserved[4];
};

struct OptionsPageRecord {
    int size;
    int reserved1;
    const char* title;
    DLGPROC dialogProc;
    const char* templateId;  // a resource number in place of a name
    HINSTANCE instance;
    HICON reserved2;
    const char* group;
    INT_PTR reserved3[7];
};

#include <cstddef>
#include <cstdint>
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(HostLink) == 48 && offsetof(HostLink, hookEvent) == 12);
static_assert(offsetof(HostLink, unhookEvent) == 20 && offsetof(HostLink, createService) == 24);
static_assert(offsetof(HostLink, callService) == 36);
static_assert(sizeof(SettingValue) == 12 && offsetof(SettingValue, word) == 4);
static_assert(sizeof(SettingRequest) == 12);
static_assert(sizeof(SettingWrite) == 20 && offsetof(SettingWrite, value) == 8);
static_assert(sizeof(PluginInfo) == 40 && offsetof(PluginInfo, homepage) == 28);
static_assert(offsetof(PluginInfo, flags) == 32);
static_assert(sizeof(PluginInfoEx) == 56 && offsetof(PluginInfoEx, uuid) == 40);
static_assert(sizeof(MenuItemRecord) == 40 && offsetof(MenuItemRecord, icon) == 16);
static_assert(offsetof(MenuItemRecord, service) == 20 && offsetof(MenuItemRecord, position) == 12);
static_assert(sizeof(OptionsPageRecord) == 60 && offsetof(OptionsPageRecord, templateId) == 16);
static_assert(offsetof(OptionsPageRecord, instance) == 20 &&
              offsetof(OptionsPageRecord, group) == 28);
#endif
