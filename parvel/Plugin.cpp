// SPDX-License-Identifier: GPL-2.0-or-later
#include "parvel/Plugin.h"

#include <cstring>

#include "parvel/OptionsPage.h"
#include "parvel/SendWindow.h"
#include "parvel/resource.h"
#include "parvel/webform/WebFormDriver.h"

namespace parvel {

// The record's shortName is also the settings module name of every read and write.
const PluginInfo kPluginInfo = {
    sizeof(PluginInfo),
    "Parvel",
    0x00030501,
    "Allows to send SMS via MTS, Beeline and Megafon",
    "Parvel developers",
    "",
    "Copyright (C) Parvel developers",
    "",
    0,
    0,
};

constinit ModuleState state;
OperatorList operators;

void readOperatorFile() {
    WCHAR path[kOperatorPathSize];
    operatorFilePath(path);
    readOperatorFile(path, operators, state.operatorList);
}
RecipientBook recipients;

ModuleState::~ModuleState() = default;
ModuleState& ModuleState::operator=(ModuleState&&) noexcept = default;

void resetModuleState() {
    HINSTANCE instance = state.moduleInstance;
    state.driver.reset();
    state = ModuleState{};
    state.moduleInstance = instance;
    operators.clear();
    std::memset(&recipients, 0, sizeof recipients);
}

int load(const HostLink* link) {
    state.link = link;

    state.sendWindow = CreateDialogParamA(state.moduleInstance, MAKEINTRESOURCEA(IDD_SEND), nullptr,
                                          sendWindowProc, 0);

    state.pictureControl = GetDlgItem(state.sendWindow, IDC_PICTURE);
    state.operatorList = GetDlgItem(state.sendWindow, IDC_OPERATOR);
    state.translitBox = GetDlgItem(state.sendWindow, IDC_TRANSLIT);
    state.nameList = GetDlgItem(state.sendWindow, IDC_NAME);
    state.sendButton = GetDlgItem(state.sendWindow, IDC_SEND);
    state.messageEdit = GetDlgItem(state.sendWindow, IDC_MESSAGE);

    state.pictureDc = GetDC(state.pictureControl);
    state.memoryDc = CreateCompatibleDC(state.pictureDc);
    state.blankBitmap = CreateCompatibleBitmap(state.pictureDc, 0, 0);

    SendMessageA(GetDlgItem(state.sendWindow, IDC_CODE), EM_LIMITTEXT, 3, 0);
    SendMessageA(GetDlgItem(state.sendWindow, IDC_PHONE), EM_LIMITTEXT, 7, 0);
    SendMessageA(GetDlgItem(state.sendWindow, IDC_PICTURE_CODE), EM_LIMITTEXT, 10, 0);
    SendMessageA(state.nameList, CB_LIMITTEXT, 50, 0);

    readOperatorFile();
    loadRecipients();
    loadOptions();

    RECT client{};
    GetClientRect(state.pictureControl, &client);
    state.pictureWidth = client.right - client.left;
    state.pictureHeight = client.bottom - client.top;

    state.optionsHook = link->hookEvent(EVENT_OPTIONS_INITIALISE, onOptionsInitialise);
    link->createService(kSendService, openSendWindow);

    MenuItemRecord item;
    std::memset(&item, 0, sizeof item);
    item.size = sizeof(MenuItemRecord);
    item.menuText = kMenuText;
    item.position = static_cast<int>(0x80000001u);
    item.icon = LoadIconA(state.moduleInstance, MAKEINTRESOURCEA(IDI_PARVEL));
    item.service = kSendService;
    link->callService(SERVICE_ADD_MAIN_MENU_ITEM, 0, reinterpret_cast<LPARAM>(&item));
    return 0;
}

int unload() {
    // Nothing was built without a host; there is nothing to save or take down.
    if (!state.link) return 0;
    saveRecipients();
    operators.clear();
    // The close handling ends the driver, and with it the browser, before the window goes.
    SendMessageA(state.sendWindow, WM_CLOSE, 0, 0);
    DestroyWindow(state.sendWindow);
    ReleaseDC(state.pictureControl, state.pictureDc);
    DeleteDC(state.memoryDc);
    // After the DC: the blank bitmap may still be selected into it.
    DeleteObject(state.blankBitmap);
    state.link->unhookEvent(state.optionsHook);
    return 0;
}

}  // namespace parvel

// The loader calls this for process and thread attach and detach alike; the handle is the
// same every time, and everything else waits for Load.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    parvel::state.moduleInstance = instance;
    return TRUE;
}
