// SPDX-License-Identifier: GPL-2.0-or-later
// The user as a front-end acts for them, and what a front-end or a test can read of the model.
// A user can only reach a control that is shown and enabled, with its dialog.
#include "layer.h"

namespace win32::detail {
namespace {

// Visibility is checked through the whole chain of parents, the enabled state only for the window
// and its direct parent. A window without a parent stands in for its own dialog, and a parent
// handle that is no longer live makes the control unreachable.
bool reachable(const Window& w) {
    return w.enabled && IsWindowVisible(w.handle) &&
           IsWindowEnabled(w.parent ? w.parent : w.handle);
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {

// The row of the control's kind supplies the handler. A null entry means the kind takes no text
// from a user, so a label gives false just as an unknown handle does.
bool userSetText(HWND control, const std::u16string& text) {
    auto w = findWindow(control);
    if (!w || !reachable(*w)) return false;
    const KindBehaviour& kind = behaviourOf(w->kind);
    return kind.userSetText && kind.userSetText(*w, text);
}

bool userTypeText(HWND control, const std::u16string& text) {
    auto w = findWindow(control);
    if (!w || !reachable(*w)) return false;
    const KindBehaviour& kind = behaviourOf(w->kind);
    return kind.userTypeText && kind.userTypeText(*w, text);
}

bool userPickItem(HWND combo, int index) {
    auto w = findWindow(combo);
    if (!w || !reachable(*w)) return false;
    const KindBehaviour& kind = behaviourOf(w->kind);
    return kind.userPick && kind.userPick(*w, index);
}

// Buttons and check boxes share one click handler; the other kinds have none and give false.
bool userClick(HWND button) {
    auto w = findWindow(button);
    if (!w || !reachable(*w)) return false;
    const KindBehaviour& kind = behaviourOf(w->kind);
    return kind.userClick && kind.userClick(*w);
}

bool userClose(HWND window) {
    auto w = findWindow(window);
    if (!w || w->isChild()) return false;
    // The window's own procedure decides what closing means, so true says that the message was
    // delivered, not that the window is gone.
    dispatch(window, WM_CLOSE, 0, 0, TextForm::Wide);
    return true;
}

bool windowInfo(HWND window, WindowInfo* info) {
    auto w = findWindow(window);
    if (!w || !info) return false;
    info->kind = w->kind;
    info->id = w->id;
    info->style = w->style;
    info->dialogUnits = w->dialogUnits;
    info->pixels = w->pixels;
    info->className = w->className;
    const KindBehaviour& kind = behaviourOf(w->kind);
    // A combo box works out its shown text itself; the other kinds show the stored text.
    info->text = kind.shownText ? kind.shownText(*w) : w->text;
    // Tells of the window's own style bit only: a shown control in a hidden dialog still reads as
    // visible here, unlike with IsWindowVisible.
    info->visible = (w->style & WS_VISIBLE) != 0;
    info->checked = kind.checked && kind.checked(*w);
    info->minimized = w->minimized;
    info->enabled = w->enabled;
    return true;
}

int childCount(HWND window) {
    auto w = findWindow(window);
    return w ? static_cast<int>(w->children.size()) : 0;
}

HWND childAt(HWND window, int index) {
    auto w = findWindow(window);
    // The index is checked as a signed number first, since a negative one would become a huge
    // size_t.
    if (!w || index < 0 || index >= static_cast<int>(w->children.size())) return nullptr;
    return w->children[static_cast<size_t>(index)];
}

int itemCount(HWND combo) {
    auto w = findWindow(combo);
    if (!w) return 0;
    const KindBehaviour& kind = behaviourOf(w->kind);
    return kind.itemCount ? kind.itemCount(*w) : 0;
}

std::u16string itemText(HWND combo, int index) {
    auto w = findWindow(combo);
    if (!w) return {};
    const KindBehaviour& kind = behaviourOf(w->kind);
    return kind.itemText ? kind.itemText(*w, index) : std::u16string();
}

int selection(HWND combo) {
    auto w = findWindow(combo);
    if (!w) return -1;
    const KindBehaviour& kind = behaviourOf(w->kind);
    // -1 stands for an unknown window and for a kind without items, because 0 is a valid index.
    return kind.selection ? kind.selection(*w) : -1;
}

// Newest first, as allWindows gives them. Owned windows are listed too, because they are not
// children.
std::vector<HWND> topLevelWindows() {
    std::vector<HWND> list;
    for (HWND h : allWindows()) {
        auto w = findWindow(h);
        if (w && !w->isChild()) list.push_back(h);
    }
    return list;
}

}  // namespace win32
