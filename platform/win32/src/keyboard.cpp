// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard as a dialog manager gives it to a modeless dialog: the focus, the state of the
// keys, what each control wants of the keyboard (WM_GETDLGCODE), the tab order and
// IsDialogMessage, which turns Tab, Enter and Escape into focus moves and commands.
#include "layer.h"

#include <algorithm>
#include <cstring>

namespace win32::detail {
namespace {

HWND focus = nullptr;
BYTE keys[256] = {};

DWORD buttonType(const Window& w) {
    return w.style & BS_TYPEMASK;
}

// A control the Tab key can reach: a tab stop shown and enabled by its own style.
bool tabReachable(const Window& w) {
    return (w.style & WS_TABSTOP) && (w.style & WS_VISIBLE) && w.enabled;
}

// Whether `control` is `dlg` or lies inside it.
bool within(HWND dlg, HWND control) {
    for (auto w = findWindow(control); w; w = w->isChild() ? findWindow(w->parent) : nullptr)
        if (w->handle == dlg) return true;
    return false;
}

UINT codeOf(HWND control, const MSG* msg) {
    return static_cast<UINT>(
        SendMessageW(control, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg)));
}

// Enter and Escape: WM_COMMAND with the button's id and handle, as if it were clicked. A
// disabled button takes neither; a hidden one still answers for its id.
void command(HWND dlg, int id) {
    HWND button = GetDlgItem(dlg, id);
    if (button && !IsWindowEnabled(button)) return;
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

bool isPushButton(const Window& w) {
    return w.kind == ControlKind::Button &&
           (buttonType(w) == BS_PUSHBUTTON || buttonType(w) == BS_DEFPUSHBUTTON);
}

// The focused push button looks like the default while it has the focus; elsewhere the
// dialog's own default button does.
void showDefault(Window& dlg, HWND focused) {
    auto f = findWindow(focused);
    HWND shown = (f && isPushButton(*f)) ? focused
                 : dlg.defaultId         ? GetDlgItem(dlg.handle, dlg.defaultId)
                                         : nullptr;
    std::vector<HWND> children = dlg.children;
    for (HWND c : children) {
        auto w = findWindow(c);
        if (!w || !isPushButton(*w)) continue;
        DWORD want = c == shown ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        if (buttonType(*w) == want) continue;
        w->style = (w->style & ~static_cast<DWORD>(0x0F)) | want;
        notifyChanged(*w);
    }
}

void enter(HWND dlg) {
    HWND focused = GetFocus();
    // A push button that has the focus and shows as the default takes Enter itself.
    if (focused && within(dlg, focused) && focused != dlg &&
        (codeOf(focused, nullptr) & DLGC_DEFPUSHBUTTON)) {
        command(dlg, GetDlgCtrlID(focused));
        return;
    }
    LRESULT def = SendMessageW(dlg, DM_GETDEFID, 0, 0);
    command(dlg, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
}

void tab(HWND dlg) {
    SendMessageW(dlg, WM_NEXTDLGCTL, GetKeyState(VK_SHIFT) < 0 ? 1 : 0, FALSE);
}

BOOL dialogMessage(HWND dlg, MSG* msg, TextForm form) {
    if (!msg || !findWindow(dlg) || !within(dlg, msg->hwnd)) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        UINT code = codeOf(msg->hwnd, msg);
        switch (msg->wParam) {
            case VK_TAB:
                if (code & DLGC_WANTTAB) break;
                tab(dlg);
                return TRUE;
            case VK_RETURN:
                if (code & DLGC_WANTALLKEYS) break;
                enter(dlg);
                return TRUE;
            case VK_ESCAPE:
                if (code & DLGC_WANTALLKEYS) break;
                command(dlg, IDCANCEL);
                return TRUE;
            default:
                break;
        }
    }
    // Every other message for the dialog is delivered here, as the caller must not, and a
    // key left to its control also gives the character it types (the keys of a layout-free
    // keyboard: Enter, Backspace).
    HWND target = msg->hwnd;
    dispatch(target, msg->message, msg->wParam, msg->lParam, form);
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_BACK))
        dispatch(target, WM_CHAR, msg->wParam == VK_RETURN ? u'\r' : u'\b', msg->lParam, form);
    return TRUE;
}

}  // namespace

LRESULT dialogCode(const Window& w, const MSG* msg) {
    return behaviourOf(w.kind).dialogCode(w, msg);
}

int templateDefaultId(const Window& dlg) {
    for (HWND c : dlg.children) {
        auto child = findWindow(c);
        if (child && child->kind == ControlKind::Button && buttonType(*child) == BS_DEFPUSHBUTTON)
            return child->id;
    }
    return 0;
}

void nextDialogControl(Window& dlg, WPARAM wParam, LPARAM lParam) {
    HWND target = nullptr;
    if (LOWORD(lParam)) {
        target = reinterpret_cast<HWND>(wParam);
    } else {
        HWND focused = GetFocus();
        target = GetNextDlgTabItem(dlg.handle, within(dlg.handle, focused) ? focused : nullptr,
                                   wParam != 0);
    }
    if (!target || target == dlg.handle || !within(dlg.handle, target)) return;
    HWND dlgHandle = dlg.handle;
    showDefault(dlg, target);
    SetFocus(target);
    // An edit reached this way has all its text selected, ready to be typed over.
    if (findWindow(dlgHandle) && (codeOf(target, nullptr) & DLGC_HASSETSEL))
        SendMessageW(target, EM_SETSEL, 0, -1);
}

}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

HWND WINAPI GetFocus(void) {
    return findWindow(focus) ? focus : nullptr;
}

HWND WINAPI SetFocus(HWND hWnd) {
    HWND previous = GetFocus();
    if (hWnd && !findWindow(hWnd)) return nullptr;
    if (hWnd == previous) return previous;
    focus = hWnd;
    if (previous) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    if (hWnd) {
        SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
        // The focus activates its window, once that is shown (a dialog being made is not).
        HWND top = hWnd;
        while (HWND parent = (GetWindowLongA(top, GWL_STYLE) & WS_CHILD) ? GetParent(top) : nullptr)
            top = parent;
        if (IsWindowVisible(top) && GetActiveWindow() != top) SetActiveWindow(top);
    }
    return previous;
}

SHORT WINAPI GetKeyState(int nVirtKey) {
    if (nVirtKey < 0 || nVirtKey > 255) return 0;
    BYTE k = keys[nVirtKey];
    return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 1));
}

BOOL WINAPI GetKeyboardState(LPBYTE lpKeyState) {
    if (!lpKeyState) return FALSE;
    std::memcpy(lpKeyState, keys, sizeof keys);
    return TRUE;
}

BOOL WINAPI SetKeyboardState(LPBYTE lpKeyState) {
    if (!lpKeyState) return FALSE;
    std::memcpy(keys, lpKeyState, sizeof keys);
    return TRUE;
}

HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    auto dlg = findWindow(hDlg);
    if (!dlg) return nullptr;
    const std::vector<HWND>& items = dlg->children;
    auto n = static_cast<ptrdiff_t>(items.size());
    if (n == 0) return nullptr;
    // Without a control to start from, the search starts past the end it moves away from.
    ptrdiff_t start = bPrevious ? 0 : n - 1;
    if (hCtl) {
        auto at = std::find(items.begin(), items.end(), hCtl);
        if (at == items.end()) return nullptr;
        start = at - items.begin();
    }
    ptrdiff_t step = bPrevious ? -1 : 1;
    for (ptrdiff_t k = 1; k <= n; ++k) {
        HWND candidate = items[static_cast<size_t>(((start + step * k) % n + n) % n)];
        auto w = findWindow(candidate);
        if (w && tabReachable(*w)) return candidate;
    }
    return nullptr;
}

BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
    return dialogMessage(hDlg, lpMsg, TextForm::Ansi);
}

BOOL WINAPI IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
    return dialogMessage(hDlg, lpMsg, TextForm::Wide);
}

}  // extern "C"
