// SPDX-License-Identifier: GPL-2.0-or-later
#include "parvel/OptionsPage.h"

#include <cstring>

#include "host/Guard.h"
#include "host/HostLink.h"
#include "parvel/Plugin.h"
#include "parvel/resource.h"

namespace parvel {

namespace {

constexpr const char* kOptionsGroup = "Plugins";

void loadFlag(const char* setting, DWORD& flag) {
    SettingValue value{};
    SettingRequest request{kPluginInfo.shortName, setting, &value};
    if (state.link->callService(SERVICE_GET_SETTING, 0, reinterpret_cast<LPARAM>(&request)) != 0)
        return;
    // The low byte whatever the type says, as a byte setting keeps it there.
    flag = static_cast<BYTE>(value.word & 0xFF);
    state.link->callService(SERVICE_FREE_VARIANT, 0, reinterpret_cast<LPARAM>(&value));
}

void writeFlag(const char* setting, DWORD flag) {
    SettingWrite write{};
    write.module = kPluginInfo.shortName;
    write.setting = setting;
    write.value.type = SettingByte;
    write.value.byteValue = static_cast<BYTE>(flag & 0xFF);
    state.link->callService(SERVICE_WRITE_SETTING, 0, reinterpret_cast<LPARAM>(&write));
}

void showFlag(HWND page, int box, DWORD flag) {
    SendMessageA(GetDlgItem(page, box), BM_SETCHECK, flag != 0 ? 1 : 0, 0);
}

DWORD boxChecked(HWND page, int box) {
    // A box in the indeterminate state counts as off, like an unchecked one.
    return SendMessageA(GetDlgItem(page, box), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

void apply(HWND page) {
    // The state changes first and the settings are written from it, so the next send follows the
    // new notSend without a reload.
    state.showIE = boxChecked(page, IDC_SHOW_IE);
    state.notSend = boxChecked(page, IDC_NOT_SEND);
    writeFlag("showIE", state.showIE);
    writeFlag("notSend", state.notSend);
    SetWindowLongA(page, DWL_MSGRESULT, PSNRET_NOERROR);
}

void handlePageMessage(HWND page, UINT message, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            // The boxes follow the flags at every paint, the first one included; the page does
            // not handle WM_INITDIALOG.
            showFlag(page, IDC_SHOW_IE, state.showIE);
            showFlag(page, IDC_NOT_SEND, state.notSend);
            break;
        case WM_CLOSE:
            EndDialog(page, 1);
            break;
        case WM_NOTIFY: {
            const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header && header->code == static_cast<UINT>(PSN_APPLY)) apply(page);
            break;
        }
        case WM_COMMAND:
            // Tells the property sheet that this page has unsaved changes, which enables its Apply
            // button. Notifications are not told apart, so a command from either box does this.
            SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
            break;
        default:
            break;
    }
}

}  // namespace

void loadOptions() {
    loadFlag("showIE", state.showIE);
    loadFlag("notSend", state.notSend);
}

int onOptionsInitialise(WPARAM wParam, LPARAM) {
    return guarded(
        [&] {
            OptionsPageRecord page;
            std::memset(&page, 0, sizeof page);
            page.size = sizeof(OptionsPageRecord);
            page.title = kPluginInfo.shortName;
            page.dialogProc = optionsPageProc;
            page.templateId = MAKEINTRESOURCEA(IDD_OPTIONS);
            page.instance = state.moduleInstance;
            page.group = kOptionsGroup;
            state.link->callService(SERVICE_ADD_OPTIONS_PAGE, wParam,
                                    reinterpret_cast<LPARAM>(&page));
            return 0;
        },
        0);
}

// Returns 0 for each message, so the dialog manager still does its default work. WM_PAINT depends
// on this, as nothing here validates the painted region.
INT_PTR CALLBACK optionsPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
    return guarded(
        [&] {
            handlePageMessage(page, message, lParam);
            return INT_PTR{0};
        },
        INT_PTR{0});
}

}  // namespace parvel
