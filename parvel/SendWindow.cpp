// SPDX-License-Identifier: GPL-2.0-or-later
// The send window.
//
// The window is created hidden at Load and destroyed at Unload; in between it is either
// closed or open, and it counts as open exactly while a WebFormDriver (and so a browser
// instance) exists:
//
//   state              event                          action                        next
//   -----------------  -----------------------------  ----------------------------  --------
//   hidden, no driver  "Parvel/SendSMS", browser ok   new driver, clear, show       open
//   hidden, no driver  "Parvel/SendSMS", no browser   "Error creating IE instance."  hidden
//   hidden, no driver  WM_CLOSE (Unload)              hide                          hidden
//   open               "Parvel/SendSMS"               show, nothing else            open
//   open               WM_CLOSE (close box, Unload)   hide, end driver              hidden
//
// Within the open state Send is hidden at opening and at the start of every operator
// choice, and shown once that choice has loaded the form and taken its picture.
#include "parvel/SendWindow.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/Guard.h"
#include "parvel/Plugin.h"
#include "parvel/SendProcedure.h"
#include "parvel/resource.h"
#include "parvel/webform/WebFormDriver.h"

namespace parvel {

namespace {

constexpr int kMessageBufferSize = 500;
constexpr int kNameFieldSize = 51;  // the name list's edit takes 50 characters

// The text of a list item; items may be longer than any buffer the caller has in mind. The
// narrow form reads through SendMessageA, which converts to the ANSI code page.
template <typename Char, decltype(&SendMessageA) send>
std::basic_string<Char> itemText(HWND list, int index) {
    LRESULT length = send(list, CB_GETLBTEXTLEN, index, 0);
    if (length <= 0) return {};
    std::vector<Char> buffer(static_cast<size_t>(length) + 1, 0);
    send(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer.data()));
    buffer.back() = 0;
    return buffer.data();
}
std::basic_string<WCHAR> itemTextW(HWND list, int index) {
    return itemText<WCHAR, &SendMessageW>(list, index);
}
std::string itemTextA(HWND list, int index) {
    return itemText<char, &SendMessageA>(list, index);
}

void runCommand(int control, int notification, HWND from) {
    SendMessageA(state.sendWindow, WM_COMMAND, MAKEWPARAM(control, notification),
                 reinterpret_cast<LPARAM>(from));
}

void repaintPicture() {
    ShowWindow(state.pictureControl, SW_HIDE);
    ShowWindow(state.pictureControl, SW_SHOW);
    SendMessageA(state.sendWindow, WM_PAINT, 0, 0);
}

void paint() {
    PAINTSTRUCT paint{};
    BeginPaint(state.pictureControl, &paint);
    if (state.memoryDc) {
        BitBlt(state.pictureDc, 0, 0, state.pictureWidth, state.pictureHeight, state.memoryDc, 0, 0,
               SRCCOPY);
    }
    EndPaint(state.pictureControl, &paint);
}

void close() {
    EndDialog(state.sendWindow, 1);
    if (state.hostWindow) SetActiveWindow(state.hostWindow);
    state.driver.reset();
}

void operatorChosen() {
    ShowWindow(state.sendButton, SW_HIDE);
    const SmsOperator* op = operators.at(selectedIndex(state.operatorList));
    if (!op) return;
    WebFormDriver* driver = state.driver.get();
    if (!driver) {
        // The window is closed; an operator chosen then has no browser to load into.
    } else if (driver->openForm(op->url, op->buttonName, op->buttonText, op->buttonType,
                                op->refreshAfterSend != 0) < 0) {
        showError("Error opening SMS form (possible reason: server is busy).");
    } else if (op->picName[0] == 0) {
        showBlankPicture();
        ShowWindow(state.sendButton, SW_SHOW);
    } else if (driver->copyPicture(op->picName) < 0) {
        showError("Error loading code picture (possible reason: server is busy).");
    } else {
        showClipboardPicture();
        ShowWindow(state.sendButton, SW_SHOW);
    }
    runCommand(IDC_MESSAGE, EN_CHANGE, state.messageEdit);
    // The nested message change ran; read the position again, as it stored its own.
    op = operators.at(selectedIndex(state.operatorList));
    // As the file gives it: the edit takes a negative limit as a large unsigned one.
    if (op) SendMessageA(state.messageEdit, EM_LIMITTEXT, static_cast<WPARAM>(op->maxChars), 0);
}

void messageChanged() {
    const SmsOperator* op = operators.at(selectedIndex(state.operatorList));
    if (!op) return;
    WCHAR message[kMessageBufferSize] = {};
    GetDlgItemTextW(state.sendWindow, IDC_MESSAGE, message, kMessageBufferSize);
    int length = static_cast<int>(std::char_traits<WCHAR>::length(message));
    int limit = op->maxChars;
    char counter[30];
    std::snprintf(counter, sizeof counter, "Chars limit: %d", limit - length);
    SetDlgItemTextA(state.sendWindow, IDC_COUNTER, counter);
    if (length > limit) {
        // The end goes, wherever the user was typing. The cut raises EN_CHANGE once more. A
        // negative limit selects from the end to the end: nothing is cut, and nothing repeats.
        SendMessageW(state.messageEdit, EM_SETSEL, length, limit);
        SendMessageW(state.messageEdit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(WIDE("")));
    }
}

// The first operator from the top whose name begins with `stored`, in any case. Add stored
// each "|" of an operator's name as "/", so where `stored` has "/" the name may have either:
// each item is then asked with the key spelled as that item spells it.
int findOperator(const char* stored) {
    auto findFrom = [](int after, const char* key) {
        LRESULT found = SendMessageA(state.operatorList, CB_FINDSTRING, static_cast<WPARAM>(after),
                                     reinterpret_cast<LPARAM>(key));
        return found < 0 ? -1 : static_cast<int>(found);
    };
    if (!std::strchr(stored, '/')) return findFrom(-1, stored);
    LRESULT count = SendMessageA(state.operatorList, CB_GETCOUNT, 0, 0);
    for (int index = 0; index < count; ++index) {
        std::string item = itemTextA(state.operatorList, index);
        std::string key = stored;
        for (size_t k = 0; k < key.size() && k < item.size(); ++k) {
            if (key[k] == '/' && item[k] == '|') key[k] = '|';
        }
        if (findFrom(index - 1, key.c_str()) == index) return index;
    }
    return -1;
}

void recipientChosen() {
    int index = selectedIndex(state.nameList);
    if (index < 0) return;
    std::string name = itemTextA(state.nameList, index);
    int slot = recipients.find(name.c_str());
    if (slot < 0) return;

    char number[16];
    std::snprintf(number, sizeof number, "%.3d", recipients.areaCodes[slot]);
    SetDlgItemTextA(state.sendWindow, IDC_CODE, number);
    std::snprintf(number, sizeof number, "%.7d", recipients.phoneNumbers[slot]);
    SetDlgItemTextA(state.sendWindow, IDC_PHONE, number);

    const char* operatorName = recipients.operatorNames[slot];
    if (operatorName[0] == 0) return;
    state.selectedIndex = findOperator(operatorName);
    if (state.selectedIndex < 0) return;
    SendMessageA(state.operatorList, CB_SETCURSEL, state.selectedIndex, 0);
    // Also when that operator was already selected: the form and picture load afresh.
    runCommand(IDC_OPERATOR, CBN_SELENDOK, state.operatorList);
}

void addRecipient() {
    if (SendMessageA(state.nameList, CB_GETCOUNT, 0, 0) >= kMaxRecipients) return;
    int index = selectedIndex(state.operatorList);
    std::string operatorName;
    if (index >= 0) {
        operatorName =
            recipientText(itemTextW(state.operatorList, index).c_str(), kRecipientTextChars);
    }
    WCHAR nameField[kNameFieldSize] = {};
    GetDlgItemTextW(state.sendWindow, IDC_NAME, nameField, kNameFieldSize);
    std::string name = recipientText(nameField, kRecipientTextChars);
    int areaCode = static_cast<int>(GetDlgItemInt(state.sendWindow, IDC_CODE, nullptr, FALSE));
    int phoneNumber = static_cast<int>(GetDlgItemInt(state.sendWindow, IDC_PHONE, nullptr, FALSE));

    // An empty or repeated name is stored like any other.
    recipients.add(name.c_str(), areaCode, phoneNumber, operatorName.c_str());
    SendMessageA(state.nameList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
}

void deleteRecipient() {
    int index = selectedIndex(state.nameList);
    if (index < 0) return;
    std::string name = itemTextA(state.nameList, index);
    SendMessageA(state.nameList, CB_DELETESTRING, index, 0);
    recipients.remove(name.c_str());
    // Selecting sends no notification: the fields keep the deleted recipient's numbers.
    SendMessageA(state.nameList, CB_SETCURSEL, index > 0 ? index - 1 : 0, 0);
}

void command(int control, int notification) {
    switch (control) {
        case IDC_OPERATOR:
            if (notification == CBN_SELENDOK) operatorChosen();
            break;
        case IDC_NAME:
            if (notification == CBN_SELENDOK) recipientChosen();
            break;
        case IDC_ADD:
            addRecipient();
            break;
        case IDC_DELETE:
            deleteRecipient();
            break;
        case IDC_MESSAGE:
            if (notification == EN_CHANGE) messageChanged();
            break;
        case IDC_SEND:
            sendSms();
            break;
        default:
            break;
    }
}

}  // namespace

int selectedIndex(HWND list) {
    LRESULT selection = SendMessageA(list, CB_GETCURSEL, 0, 0);
    state.selectedIndex = selection < 0 ? -1 : static_cast<int>(selection);
    return state.selectedIndex;
}

std::string recipientText(const WCHAR* text, size_t maxChars) {
    if (!text || text[0] == 0) return {};
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::vector<char> buffer(static_cast<size_t>(size), 0);
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer.data(), size, nullptr, nullptr);
    buffer.back() = 0;
    std::string converted(buffer.data());
    // The stored form separates its fields by "|" and has no escape for it.
    for (char& c : converted) {
        if (c == '|') c = '/';
    }
    converted.resize(ansiPrefixLength(converted, maxChars));
    return converted;
}

void showError(const char* text) {
    MessageBoxA(state.sendWindow, text, "Parvel", MB_OK | MB_ICONERROR);
}

void showBlankPicture() {
    SelectObject(state.memoryDc, state.blankBitmap);
    repaintPicture();
}

void showClipboardPicture() {
    if (OpenClipboard(state.sendWindow)) {
        // The bitmap stays the clipboard's; the window never deletes it.
        HANDLE bitmap = GetClipboardData(CF_BITMAP);
        // No bitmap: a copy that could not be finished left the clipboard empty, and the
        // picture shown before (the clipboard's, its code spent) is not shown again.
        SelectObject(state.memoryDc, bitmap ? static_cast<HBITMAP>(bitmap) : state.blankBitmap);
        CloseClipboard();
    }
    repaintPicture();
}

int openSendWindow(WPARAM, LPARAM) {
    return guarded(
        [] {
            if (state.driver) {
                ShowWindow(state.sendWindow, SW_SHOW);
                return 0;
            }
            state.hostWindow = FindWindowA(HOST_WINDOW_CLASS, HOST_WINDOW_TITLE);
            state.driver.reset(new (std::nothrow) WebFormDriver());
            if (!state.driver || state.driver->lastResult < 0) {
                // Left closed, so that the next use of the menu item tries again.
                state.driver.reset();
                showError("Error creating IE instance.");
                return 1;
            }
            state.driver->setVisible(state.showIE != 0);
            SendMessageA(state.operatorList, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
            SendMessageA(state.nameList, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
            ShowWindow(state.sendButton, SW_HIDE);
            showBlankPicture();
            SetDlgItemTextA(state.sendWindow, IDC_CODE, "");
            SetDlgItemTextA(state.sendWindow, IDC_PHONE, "");
            SetDlgItemTextA(state.sendWindow, IDC_MESSAGE, "");
            SetDlgItemTextA(state.sendWindow, IDC_PICTURE_CODE, "");
            ShowWindow(state.sendWindow, SW_RESTORE);
            SetForegroundWindow(state.sendWindow);
            return 0;
        },
        1);
}

INT_PTR CALLBACK sendWindowProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    return guarded(
        [&] {
            switch (message) {
                case WM_PAINT:
                    paint();
                    break;
                case WM_CLOSE:
                    close();
                    break;
                case WM_COMMAND:
                    command(LOWORD(wParam), HIWORD(wParam));
                    break;
                default:
                    break;
            }
            // Never handled: the platform's default dialog handling runs as well.
            return INT_PTR{0};
        },
        INT_PTR{0});
}

}  // namespace parvel
