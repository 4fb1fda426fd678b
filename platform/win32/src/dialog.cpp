// SPDX-License-Identifier: GPL-2.0-or-later
// Dialogs: built from a template (one window per item, in template order), the dialog
// procedure in front of the default dialog handling, and the dialog-item helpers.
#include "layer.h"

#include "host/Debug.h"

#include <climits>
#include <cmath>

namespace win32::detail {
namespace {

// Turns a dialog template into a window with child controls, then runs the dialog's messages and
// the calls that address a control by id. createDialog serves both the A and W entry points: it
// registers the dialog first, then each control, then calls the dialog procedure with
// WM_INITDIALOG, and only then sets focus and shows the window. Later messages pass through
// dialogProc, which asks the dialog procedure first and falls back to defaultDialogProc. The item
// helpers find the child by id and forward to the ordinary window calls.
int baseX = 6;
// baseX pixels make 4 horizontal dialog units and baseY pixels make 8 vertical ones. createDialog
// stores the converted pixels in each window, so a change here does not reach those stored values.
int baseY = 13;

// The template's style, position and size become the window's; dialog units become pixels
// as MapDialogRect maps them.
RECT toPixels(short x, short y, short cx, short cy) {
    int left = mulDiv(x, baseX, 4);
    int top = mulDiv(y, baseY, 8);
    // The size is scaled on its own, not as the difference of two scaled edges, so equal widths
    // stay equal at any position. With baseX 6, x 1 and cx 1 give left 2 and right 4, while
    // scaling the right edge itself would give 3.
    return RECT{left, top, left + mulDiv(cx, baseX, 4), top + mulDiv(cy, baseY, 8)};
}

std::string classNameOf(const DialogItemTemplate& item) {
    // Atom 0 means the template gives the class as a string; any other atom is looked up among the
    // built-in classes.
    if (item.classAtom == 0) return toUtf8(item.className);
    const BuiltInClass* builtIn = builtInClassByAtom(item.classAtom);
    return builtIn ? builtIn->name : std::string();  // list boxes and scroll bars are not provided
}

HWND createDialog(HINSTANCE instance, const ResourceId& name, HWND parent, DLGPROC proc,
                  LPARAM initParam) {
    // A missing or malformed template returns here, before any window exists, so there is nothing
    // to undo.
    const ResourceEntry* res = findDialogTemplate(instance, name);
    if (!res) return nullptr;
    DialogTemplate t;
    if (!parseDialogTemplate(res->data, res->size, &t)) return nullptr;

    auto dlg = std::make_shared<Window>();
    initBuiltInControl(*dlg, "#32770");
    dlg->dlgProc = proc;
    dlg->instance = instance;
    // The dialog is shown only after WM_INITDIALOG, as Win32 does.
    dlg->style = t.style & ~static_cast<DWORD>(WS_VISIBLE);
    dlg->exStyle = t.exStyle;
    dlg->enabled = !(t.style & WS_DISABLED);
    // A parent handle that finds no window is dropped, and the dialog is made without a parent.
    dlg->parent = findWindow(parent) ? parent : nullptr;
    dlg->text = t.caption;
    dlg->dialogUnits = RECT{t.x, t.y, t.cx, t.cy};
    dlg->pixels = toPixels(t.x, t.y, t.cx, t.cy);
    // The controls below need this handle as their parent, so the dialog is registered before
    // them.
    HWND hdlg = addWindow(dlg);
    frontEnd().windowCreated(hdlg);

    for (const auto& item : t.items) {
        auto c = std::make_shared<Window>();
        if (!initBuiltInControl(*c, classNameOf(item))) {
            // Win32 fails the whole dialog when one of its controls cannot be made.
            DestroyWindow(hdlg);
            return nullptr;
        }
        c->style = item.style | WS_CHILD;
        c->exStyle = item.exStyle;
        c->enabled = !(item.style & WS_DISABLED);
        c->parent = hdlg;
        c->instance = instance;
        c->id = item.id;
        c->text = item.text;
        c->dialogUnits = RECT{item.x, item.y, item.cx, item.cy};
        c->pixels = toPixels(item.x, item.y, item.cx, item.cy);
        HWND hc = addWindow(c);
        // Sent once style, id and text are in place, so the control's own procedure can rely on
        // them; a combo box makes its state here. The front-end hears of the control only
        // afterwards.
        dispatch(hc, WM_CREATE, 0, 0, TextForm::Wide);
        frontEnd().windowCreated(hc);
    }

    // Needs the controls in place, and comes before WM_INITDIALOG so that the procedure can
    // already ask for the default id.
    dlg->defaultId = templateDefaultId(*dlg);
    // The procedure's TRUE asks for the focus on the first control Tab would reach.
    HWND firstTabStop = GetNextDlgTabItem(hdlg, nullptr, FALSE);
    bool setFocus =
        proc && proc(hdlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), initParam);
    if (!findWindow(hdlg)) return nullptr;  // the procedure destroyed it
    debug::log(debug::Topic::Win32, "created dialog %p from template %s, %zu controls", hdlg,
               name.isNumber ? std::to_string(name.number).c_str() : "(named)", t.items.size());
    // A FALSE from the procedure, or no procedure at all, leaves the focus alone.
    if (setFocus && firstTabStop) SetFocus(firstTabStop);
    // Tests the template's style, because WS_VISIBLE was removed from the window's own.
    if (t.style & WS_VISIBLE) ShowWindow(hdlg, SW_SHOWNORMAL);
    return hdlg;
}

// Messages whose dialog-procedure result is the message's result itself, not DWL_MSGRESULT.
bool returnsDirectly(UINT msg) {
    // For these the return value carries the answer, such as a brush for the colour messages. For
    // other messages it says only whether the procedure handled them.
    switch (msg) {
        case WM_INITDIALOG:
        case 0x0019:  // WM_CTLCOLOR
        case 0x0132:  // WM_CTLCOLORMSGBOX ... WM_CTLCOLORSTATIC
        case 0x0133:
        case 0x0134:
        case 0x0135:
        case 0x0136:
        case 0x0137:
        case 0x0138:
        case 0x0039:  // WM_COMPAREITEM
        case 0x002E:  // WM_VKEYTOITEM
        case 0x002F:  // WM_CHARTOITEM
        case 0x0037:  // WM_QUERYDRAGICON
            return true;
        default:
            return false;
    }
}

HWND item(HWND dlg, int id) {
    return GetDlgItem(dlg, id);
}

}  // namespace

// Returns -1 for a zero denominator or a result outside int, which a caller cannot tell from a
// true -1. The product is formed in 64 bits, where two ints cannot overflow it.
int mulDiv(int value, int numerator, int denominator) {
    if (denominator == 0) return -1;
    long long product = static_cast<long long>(value) * numerator;
    // Rounds half away from zero, as MulDiv does.
    long long half = std::llabs(denominator) / 2;
    // Division drops the fraction, so half is added away from zero first: 7 * 6 / 4 becomes (42 +
    // 2) / 4 = 11, and -7 gives -11.
    long long result =
        product >= 0 ? (product + half) / denominator : (product - half) / denominator;
    if (result > INT_MAX || result < INT_MIN) return -1;
    return static_cast<int>(result);
}

LRESULT dialogProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form) {
    if (w.dlgProc) {
        // The procedure may destroy its own dialog, so the handle is kept and looked up again
        // before the window is used.
        HWND h = w.handle;
        INT_PTR handled = w.dlgProc(h, msg, wParam, lParam);
        if (handled) {
            if (returnsDirectly(msg)) return handled;
            auto still = findWindow(h);
            return still ? still->msgResult : 0;
        }
        // An unhandled message must not reach the default handling once the window is gone.
        if (!findWindow(h)) return 0;
    }
    return defaultDialogProc(w, msg, wParam, lParam, form);
}

LRESULT defaultDialogProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form) {
    switch (msg) {
        case WM_CLOSE:
            // A dialog's close box does nothing unless its procedure acts on it.
            return 0;
        case DM_GETDEFID:
            // The low word holds the id, cut to 16 bits, and the high word DC_HASDEFID. An id of 0
            // stands for no default button.
            return w.defaultId ? MAKELONG(static_cast<WORD>(w.defaultId), DC_HASDEFID) : 0;
        case WM_NEXTDLGCTL:
            nextDialogControl(w, wParam, lParam);
            return 0;
        case WM_SETTEXT:
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH:
        case WM_PAINT:
            // Text and painting work as for ordinary windows; other messages not listed here end
            // with 0.
            return defaultWindowProc(w, msg, wParam, lParam, form);
        default:
            return 0;
    }
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {
// Each axis is set on its own, and a value of 0 or less leaves that axis unchanged.
void setDialogBaseUnits(int x, int y) {
    if (x > 0) baseX = x;
    if (y > 0) baseY = y;
}
}  // namespace win32

extern "C" {

HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    if (!lpTemplateName) return nullptr;
    return createDialog(hInstance, resourceIdA(lpTemplateName), hWndParent, lpDialogFunc,
                        dwInitParam);
}

HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    if (!lpTemplateName) return nullptr;
    return createDialog(hInstance, resourceIdW(lpTemplateName), hWndParent, lpDialogFunc,
                        dwInitParam);
}

BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    auto w = findWindow(hDlg);
    if (!w) return FALSE;
    // A modeless dialog is only hidden; it lives until DestroyWindow.
    debug::log(debug::Topic::Win32, "EndDialog %p with %ld", hDlg, static_cast<long>(nResult));
    // The result and the flag are stored before hiding, so code that runs during ShowWindow
    // already sees the dialog as ended.
    w->dialogResult = nResult;
    w->dialogEnded = true;
    ShowWindow(hDlg, SW_HIDE);
    return TRUE;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    auto w = findWindow(hDlg);
    if (!w) return nullptr;
    // Looks at direct children only, and the first match wins when ids repeat. Handles that no
    // longer find a window are skipped.
    for (HWND c : w->children) {
        auto child = findWindow(c);
        if (child && child->id == nIDDlgItem) return c;
    }
    return nullptr;
}

LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                   LPARAM lParam) {
    HWND c = item(hDlg, nIDDlgItem);
    // A missing control gives 0, the same as a control that answers 0.
    return c ? SendMessageA(c, Msg, wParam, lParam) : 0;
}

LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                   LPARAM lParam) {
    HWND c = item(hDlg, nIDDlgItem);
    return c ? SendMessageW(c, Msg, wParam, lParam) : 0;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
    if (!lpString || cchMax <= 0) return 0;
    // Ends the buffer first, so a missing control leaves an empty string and not the caller's old
    // contents.
    lpString[0] = 0;
    HWND c = item(hDlg, nIDDlgItem);
    return c ? static_cast<UINT>(GetWindowTextA(c, lpString, cchMax)) : 0;
}

UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
    if (!lpString || cchMax <= 0) return 0;
    lpString[0] = 0;
    HWND c = item(hDlg, nIDDlgItem);
    return c ? static_cast<UINT>(GetWindowTextW(c, lpString, cchMax)) : 0;
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    HWND c = item(hDlg, nIDDlgItem);
    return c ? SetWindowTextA(c, lpString) : FALSE;
}

BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    HWND c = item(hDlg, nIDDlgItem);
    return c ? SetWindowTextW(c, lpString) : FALSE;
}

UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    // Set to FALSE up front so that each early return below reports failure. A result of 0 is a
    // real zero only when this ends up TRUE.
    if (lpTranslated) *lpTranslated = FALSE;
    HWND c = item(hDlg, nIDDlgItem);
    if (!c) return 0;
    WCHAR buffer[64];
    int n = GetWindowTextW(c, buffer, 64);
    WView s(buffer, static_cast<size_t>(n));
    size_t i = 0;
    while (i < s.size() && s[i] == u' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    // Digits up to the first character that is not one; what follows them is ignored.
    size_t digitsAt = i;
    unsigned long long value = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
        value = value * 10 + static_cast<unsigned>(s[i] - u'0');
        // Checking after each digit also keeps the 64-bit value from overflowing, however many
        // digits follow.
        if (value > 0xFFFFFFFFull) return 0;  // out of range
        ++i;
    }
    if (i == digitsAt) return 0;
    if (bSigned) {
        // The negative range reaches one further: "-2147483648" is accepted and "2147483648" is
        // refused.
        if (negative ? value > 0x80000000ull : value > 0x7FFFFFFFull) return 0;
        if (lpTranslated) *lpTranslated = TRUE;
        long long signedValue =
            negative ? -static_cast<long long>(value) : static_cast<long long>(value);
        // The signed value travels as its 32-bit pattern, so "-5" returns 0xFFFFFFFB and the
        // caller casts it back to int.
        return static_cast<UINT>(static_cast<int>(signedValue));
    }
    // An unsigned reading takes a minus sign too, and wraps in 32 bits.
    if (lpTranslated) *lpTranslated = TRUE;
    // "-1" read as unsigned gives 4294967295.
    return negative ? 0u - static_cast<UINT>(value) : static_cast<UINT>(value);
}

BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    // bSigned chooses how the same bits are written: 0xFFFFFFFF becomes "-1" or "4294967295".
    std::string text = bSigned ? std::to_string(static_cast<int>(uValue)) : std::to_string(uValue);
    return SetDlgItemTextA(hDlg, nIDDlgItem, text.c_str());
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND c = item(hDlg, nIDButton);
    // A missing button reads as 0, the same as an unchecked one.
    return c ? static_cast<UINT>(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND c = item(hDlg, nIDButton);
    if (!c) return FALSE;
    // Changes this one button only. The reply is ignored, so TRUE says just that the control
    // exists.
    SendMessageA(c, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

}  // extern "C"
