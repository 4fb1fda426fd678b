// SPDX-License-Identifier: GPL-2.0-or-later
// Buttons: push buttons report clicks; check boxes and radio buttons keep a check state that
// the automatic kinds change themselves when clicked. Setting the state by code reports nothing.
#include "layer.h"

namespace win32::detail {
namespace {

// Hangs on Window::state. The value is 0 or 1, and 2 for the two three-state kinds.
struct ButtonState : ControlState {
    UINT check = BST_UNCHECKED;
};

// Creates the state on first use. The cast is unchecked, so a button window's state must not hold
// any other ControlState type.
ButtonState& state(Window& w) {
    if (!w.state) w.state = std::make_unique<ButtonState>();
    return static_cast<ButtonState&>(*w.state);
}

DWORD type(const Window& w) {
    return w.style & BS_TYPEMASK;
}

// Covers manual and automatic kinds alike; push buttons, group boxes and owner-drawn buttons have
// no check state to report.
bool isCheckable(const Window& w) {
    switch (type(w)) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_RADIOBUTTON:
        case 0x05:  // BS_3STATE
        case 0x06:  // BS_AUTO3STATE
        case BS_AUTORADIOBUTTON:
            return true;
        default:
            return false;
    }
}

// A group box shares the button class but becomes a Label, which is what makes buttonUserClick
// turn it down.
void onCreate(Window& w) {
    state(w);
    if (type(w) == BS_GROUPBOX)
        w.kind = ControlKind::Label;
    else
        w.kind = isCheckable(w) ? ControlKind::CheckBox : ControlKind::Button;
}

// Too large a value is clamped, not refused: 5 becomes 1 on a check box and 2 on a three-state
// one. Checking a radio button this way leaves its siblings as they are.
LRESULT onSetCheck(Window& w, WPARAM wParam) {
    if (!isCheckable(w)) return 0;
    UINT value = static_cast<UINT>(wParam);
    bool threeState = type(w) == 0x05 || type(w) == 0x06;
    if (value > (threeState ? 2u : 1u)) value = threeState ? 2u : 1u;
    state(w).check = value;
    notifyChanged(w);
    return 0;
}

// What a click does: the automatic kinds change their state first, then the parent hears it.
void click(Window& w) {
    switch (type(w)) {
        case BS_AUTOCHECKBOX:
            state(w).check = state(w).check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            notifyChanged(w);
            break;
        case 0x06:  // BS_AUTO3STATE cycles unchecked, checked, indeterminate
            state(w).check = (state(w).check + 1) % 3;
            notifyChanged(w);
            break;
        case BS_AUTORADIOBUTTON:
            if (auto parent = findWindow(w.parent)) {
                for (HWND sibling : parent->children) {
                    auto s = findWindow(sibling);
                    // The kind is tested before the style and state, because other classes give
                    // these style bits different meanings and state() would cast their data to
                    // ButtonState.
                    if (s && s.get() != &w && s->kind == ControlKind::CheckBox &&
                        type(*s) == BS_AUTORADIOBUTTON && state(*s).check != BST_UNCHECKED) {
                        state(*s).check = BST_UNCHECKED;
                        notifyChanged(*s);
                    }
                }
            }
            // Stands outside the parent lookup, so a radio button whose parent is not found still
            // becomes checked.
            state(w).check = BST_CHECKED;
            notifyChanged(w);
            break;
        default:
            break;
    }
    // Comes last so that a parent asking for BM_GETCHECK in its handler reads the new state.
    // Manual kinds get here unchanged, leaving the change to the parent.
    notifyParent(w, BN_CLICKED);
}

}  // namespace

LRESULT buttonProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form) {
    switch (msg) {
        case WM_CREATE:
            onCreate(w);
            return 0;
        case BM_GETCHECK:
            return isCheckable(w) ? state(w).check : BST_UNCHECKED;
        case BM_SETCHECK:
            return onSetCheck(w, wParam);
        case BM_GETSTATE:
            return isCheckable(w) ? state(w).check : 0;
        case BM_CLICK:
            if (w.enabled) click(w);
            return 0;
        default:
            return defaultWindowProc(w, msg, wParam, lParam, form);
    }
}

LRESULT buttonDialogCode(const Window& w, const MSG*) {
    return DLGC_BUTTON | (type(w) == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
}

LRESULT checkBoxDialogCode(const Window& w, const MSG*) {
    const bool radio = type(w) == BS_RADIOBUTTON || type(w) == BS_AUTORADIOBUTTON;
    return DLGC_BUTTON | (radio ? DLGC_RADIOBUTTON : 0);
}

// Does not look at w.enabled, unlike BM_CLICK. False means the click was not taken.
bool buttonUserClick(Window& w) {
    if (w.kind == ControlKind::Label) return false;
    click(w);
    return true;
}

// Cannot create a missing state as state() does, so it answers false then; the indeterminate value
// 2 also counts as not checked.
bool buttonChecked(const Window& w) {
    if (w.kind != ControlKind::CheckBox || !w.state) return false;
    return static_cast<const ButtonState&>(*w.state).check == BST_CHECKED;
}

}  // namespace win32::detail
