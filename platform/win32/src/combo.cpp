// SPDX-License-Identifier: GPL-2.0-or-later
// Combo boxes: a list of UTF-16 items with one selection, and for CBS_SIMPLE and
// CBS_DROPDOWN an edit part whose text is the window's text. Code that changes the selection
// or the list hears no notification; only the user's picking and typing are reported.
#include "layer.h"

#include <algorithm>

namespace win32::detail {
namespace {

// Keeps a combo box's list, selection and edit caret in a state object hung on the window, while
// the edit part's text is the window's own text. comboProc maps each message to a handler, and
// handlers that alter the list, the selection or the text finish with notifyChanged. The comboUser
// functions take the user's typing and picking instead, and they alone also tell the parent
// through CBN_ codes. The state is made at WM_CREATE, or on first use by state(), and the
// functions on a const window read it without making it.
struct ComboState : ControlState {
    std::vector<WString> items;
    // Runs parallel to items: insert, delete and reset change both vectors together, so one index
    // means the same item in each.
    std::vector<LPARAM> itemData;
    // An index into items, or -1 for none. Inserting and deleting adjust it so that it never
    // points past the list or slides to another item.
    int selection = -1;
    // Applied only in userReplace; lowering it does not cut text that is already there.
    size_t limit = kLargeTextLimit;
    // Offsets into the window's text in UTF-16 units. CB_SETEDITSEL may store them in either
    // order, so readers take the lower and the higher of the two.
    size_t editSelStart = 0;
    size_t editSelEnd = 0;
};

// The cast is unchecked, so this may be called only for a combo box window; other state hung on
// the window would be misread.
ComboState& state(Window& w) {
    if (!w.state) w.state = std::make_unique<ComboState>();
    return static_cast<ComboState&>(*w.state);
}

// Checks the kind before casting and creates nothing. Null means either another kind of control or
// a combo box that has no state yet.
const ComboState* stateOf(const Window& w) {
    return w.kind == ControlKind::ComboBox ? static_cast<const ComboState*>(w.state.get())
                                           : nullptr;
}

bool hasEdit(const Window& w) {
    return (w.style & CBS_TYPEMASK) != CBS_DROPDOWNLIST;
}
bool sorted(const Window& w) {
    return (w.style & CBS_SORT) != 0;
}
int count(ComboState& s) {
    return static_cast<int>(s.items.size());
}

// The edit part shows the selected item; with no selection it is cleared.
void showSelectionInEdit(Window& w) {
    auto& s = state(w);
    if (!hasEdit(w)) return;
    w.text = s.selection >= 0 ? s.items[static_cast<size_t>(s.selection)] : WString();
    s.editSelStart = 0;
    s.editSelEnd = w.text.size();
}

// The index must already be within 0 to the item count; the count itself appends. With item 2
// selected, an insert at 2 moves the selection to 3 and an insert at 3 leaves it. A selection of
// -1 is below every index and stays -1.
LRESULT insertItem(Window& w, size_t index, WString text) {
    auto& s = state(w);
    s.items.insert(s.items.begin() + static_cast<ptrdiff_t>(index), std::move(text));
    s.itemData.insert(s.itemData.begin() + static_cast<ptrdiff_t>(index), 0);
    if (s.selection >= static_cast<int>(index)) ++s.selection;  // the same item stays selected
    notifyChanged(w);
    return static_cast<LRESULT>(index);
}

LRESULT onAddString(Window& w, LPARAM lParam, TextForm form) {
    auto& s = state(w);
    WString text = textArg(lParam, form);
    size_t index = s.items.size();
    // The binary search relies on the items already being in this order. Adding "pear" to "apple",
    // "Pear" gives index 1, ahead of "Pear".
    if (sorted(w)) {
        // Before any equal items, ignoring case.
        auto it = std::lower_bound(
            s.items.begin(), s.items.end(), text,
            [](const WString& a, const WString& b) { return compareNoCase(a, b) < 0; });
        index = static_cast<size_t>(it - s.items.begin());
    }
    return insertItem(w, index, std::move(text));
}

LRESULT onInsertString(Window& w, WPARAM wParam, LPARAM lParam, TextForm form) {
    auto& s = state(w);
    int index = static_cast<int>(wParam);
    // -1 appends, as does an index equal to the count. The position is taken as given, even with
    // CBS_SORT.
    if (index == -1) index = count(s);
    if (index < 0 || index > count(s)) return CB_ERR;
    return insertItem(w, static_cast<size_t>(index), textArg(lParam, form));
}

LRESULT onDeleteString(Window& w, WPARAM wParam) {
    auto& s = state(w);
    int index = static_cast<int>(wParam);
    if (index < 0 || index >= count(s)) return CB_ERR;
    s.items.erase(s.items.begin() + index);
    s.itemData.erase(s.itemData.begin() + index);
    // The selection follows its item: with item 3 selected, deleting item 1 makes it 2, and
    // deleting item 5 changes nothing.
    if (s.selection == index)
        s.selection = -1;  // the edit part keeps its text
    else if (s.selection > index)
        --s.selection;
    notifyChanged(w);
    return count(s);
}

// An index outside the list, -1 included, clears the selection and returns CB_ERR. That result
// therefore does not mean that nothing changed.
LRESULT onSetCurSel(Window& w, WPARAM wParam) {
    auto& s = state(w);
    int index = static_cast<int>(wParam);
    LRESULT result = CB_ERR;
    if (index >= 0 && index < count(s)) {
        s.selection = index;
        result = index;
    } else {
        s.selection = -1;
    }
    // Must follow the assignment above, because it copies whichever item is selected now.
    showSelectionInEdit(w);
    notifyChanged(w);
    return result;
}

LRESULT onGetLbText(Window& w, WPARAM wParam, LPARAM lParam, TextForm form) {
    auto& s = state(w);
    int index = static_cast<int>(wParam);
    if (index < 0 || index >= count(s) || !lParam) return CB_ERR;
    const WString& item = s.items[static_cast<size_t>(index)];
    // The caller's buffer holds CB_GETLBTEXTLEN units and the terminator.
    return copyTextOut(item, lParam, static_cast<size_t>(textLengthIn(item, form)) + 1, form);
}

// Counts in the caller's text form and leaves out the terminator, which is why onGetLbText adds
// one.
LRESULT onGetLbTextLen(Window& w, WPARAM wParam, TextForm form) {
    auto& s = state(w);
    int index = static_cast<int>(wParam);
    if (index < 0 || index >= count(s)) return CB_ERR;
    return textLengthIn(s.items[static_cast<size_t>(index)], form);
}

// Searches after `start` to the end, then from the top round to `start`, as Win32 does.
LRESULT find(Window& w, WPARAM wParam, LPARAM lParam, TextForm form, bool exact) {
    auto& s = state(w);
    int n = count(s);
    if (n == 0 || !lParam) return CB_ERR;
    int start = static_cast<int>(wParam);
    if (start < -1 || start >= n) start = -1;
    WString text = textArg(lParam, form);
    if (!exact && text.empty()) return CB_ERR;  // an empty prefix finds nothing
    for (int k = 1; k <= n; ++k) {
        // With four items and start 2 the order is 3, 0, 1, 2, so the start item is tried last.
        // With start -1 it is 0, 1, 2, 3.
        int i = (start + k) % n;
        const WString& item = s.items[static_cast<size_t>(i)];
        if (exact ? equalNoCase(item, text) : startsWithNoCase(item, text)) return i;
    }
    return CB_ERR;
}

// Matches by prefix, then selects through onSetCurSel so that the edit part follows the new
// selection.
LRESULT onSelectString(Window& w, WPARAM wParam, LPARAM lParam, TextForm form) {
    LRESULT found = find(w, wParam, lParam, form, false);
    if (found == CB_ERR) return CB_ERR;  // the selection stays
    return onSetCurSel(w, static_cast<WPARAM>(found));
}

LRESULT onResetContent(Window& w) {
    auto& s = state(w);
    s.items.clear();
    s.itemData.clear();
    s.selection = -1;
    // With the selection already -1 this empties the edit part, whereas deleting the selected item
    // leaves its text standing.
    showSelectionInEdit(w);
    notifyChanged(w);
    return CB_OKAY;
}

LRESULT onSetText(Window& w, LPARAM lParam, TextForm form) {
    if (!hasEdit(w)) return CB_ERR;  // a drop-down list shows its selection, nothing else
    // Text set by code is not cut by CB_LIMITTEXT and is not reported.
    w.text = textArg(lParam, form);
    auto& s = state(w);
    // The caret goes to the start of the new text. The list selection stays as it was, unlike
    // after typing, which clears it.
    s.editSelStart = s.editSelEnd = 0;
    notifyChanged(w);
    return TRUE;
}

// Returns a reference into the window or the list, so it holds only until either changes. The
// empty string is static because the reference must outlive the call.
const WString& displayedText(Window& w) {
    static const WString kEmpty;
    auto& s = state(w);
    if (hasEdit(w)) return w.text;
    return s.selection >= 0 ? s.items[static_cast<size_t>(s.selection)] : kEmpty;
}

LRESULT onGetEditSel(Window& w, WPARAM wParam, LPARAM lParam) {
    auto& s = state(w);
    if (!hasEdit(w)) return CB_ERR;
    size_t lo = std::min(s.editSelStart, s.editSelEnd);
    size_t hi = std::max(s.editSelStart, s.editSelEnd);
    if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(lo);
    if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(hi);
    // The packed result has 16 bits for each end, so larger offsets are held at 65535; the two
    // pointers receive the full values. A selection from 10 to 70000 returns 10 and 65535.
    return MAKELONG(std::min<size_t>(lo, 0xFFFF), std::min<size_t>(hi, 0xFFFF));
}

LRESULT onSetEditSel(Window& w, LPARAM lParam) {
    auto& s = state(w);
    if (!hasEdit(w)) return CB_ERR;
    // Both ends arrive as signed 16-bit halves of lParam. A negative one means the end of the
    // text, and larger ones stop there: in a text of 5 units, 0 and -1 select 0 to 5.
    auto start = static_cast<short>(LOWORD(lParam));
    auto end = static_cast<short>(HIWORD(lParam));
    size_t length = w.text.size();
    s.editSelStart = start < 0 ? length : std::min<size_t>(static_cast<size_t>(start), length);
    s.editSelEnd = end < 0 ? length : std::min<size_t>(static_cast<size_t>(end), length);
    return TRUE;
}

}  // namespace

LRESULT comboProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form) {
    switch (msg) {
        case WM_CREATE:
            w.kind = ControlKind::ComboBox;
            state(w);
            return 0;
        case CB_ADDSTRING:
            return onAddString(w, lParam, form);
        case CB_INSERTSTRING:
            return onInsertString(w, wParam, lParam, form);
        case CB_DELETESTRING:
            return onDeleteString(w, wParam);
        case CB_GETCOUNT:
            return count(state(w));
        case CB_GETCURSEL:
            // No selection is -1, which is also CB_ERR, so it needs no translation.
            return state(w).selection;
        case CB_SETCURSEL:
            return onSetCurSel(w, wParam);
        case CB_GETLBTEXT:
            return onGetLbText(w, wParam, lParam, form);
        case CB_GETLBTEXTLEN:
            return onGetLbTextLen(w, wParam, form);
        case CB_FINDSTRING:
            return find(w, wParam, lParam, form, false);
        case CB_FINDSTRINGEXACT:
            return find(w, wParam, lParam, form, true);
        case CB_SELECTSTRING:
            return onSelectString(w, wParam, lParam, form);
        case CB_RESETCONTENT:
            return onResetContent(w);
        case CB_LIMITTEXT:
            // Always TRUE; without an edit part there is nothing to limit.
            if (!hasEdit(w)) return TRUE;
            state(w).limit = wParam == 0 ? kLargeTextLimit : static_cast<size_t>(wParam);
            return TRUE;
        case CB_GETEDITSEL:
            return onGetEditSel(w, wParam, lParam);
        case CB_SETEDITSEL:
            return onSetEditSel(w, lParam);
        case CB_SHOWDROPDOWN:
            return TRUE;
        case WM_SETTEXT:
            return onSetText(w, lParam, form);
        case WM_GETTEXT:
            return copyTextOut(displayedText(w), lParam, wParam, form);
        case WM_GETTEXTLENGTH:
            // Measures the same text that WM_GETTEXT copies, so the two agree for combo boxes with
            // and without an edit part.
            return textLengthIn(displayedText(w), form);
        default:
            return defaultWindowProc(w, msg, wParam, lParam, form);
    }
}

// Asks the dialog for characters and arrow keys only; Tab, Enter and Escape stay with the dialog.
LRESULT comboDialogCode(const Window&, const MSG*) {
    return DLGC_WANTCHARS | DLGC_WANTARROWS;
}

namespace {

enum class Replace { Selection, WholeText };

// Returns false only when there is no edit part; input that changes nothing still counts as
// accepted.
bool userReplace(Window& w, WView text, Replace what) {
    const bool wholeText = what == Replace::WholeText;
    if (!hasEdit(w)) return false;
    auto& s = state(w);
    EditBuffer b{&w.text, wholeText ? 0 : std::min(s.editSelStart, s.editSelEnd),
                 wholeText ? w.text.size() : std::max(s.editSelStart, s.editSelEnd), s.limit};
    // Edits the window's text in place through the pointer in b. Style 0 is passed because the
    // combo's style bits are not ES_ bits. Without ES_MULTILINE, typing stops at the first line
    // break, so "ab\ncd" inserts "ab".
    EditResult r = replaceSelection(b, text, 0, InputKind::Typing);
    // replaceSelection moves the caret in b only, so it has to be copied back.
    s.editSelStart = b.selStart;
    s.editSelEnd = b.selEnd;
    if (!r.changed) return true;
    // Typing into the edit part leaves the closed list without a selection.
    s.selection = -1;
    notifyChanged(w);
    notifyParent(w, CBN_EDITUPDATE);
    notifyParent(w, CBN_EDITCHANGE);
    return true;
}

}  // namespace

bool comboUserSetText(Window& w, WView text) {
    return userReplace(w, text, Replace::WholeText);
}

// The whole string goes in as one edit, unlike editUserType, which handles and reports one
// character at a time.
bool comboUserType(Window& w, WView text) {
    return userReplace(w, text, Replace::Selection);
}

// A drop-down list has no text of its own: it shows its selected item.
WString comboShownText(const Window& w) {
    if ((w.style & CBS_TYPEMASK) != CBS_DROPDOWNLIST) return w.text;
    // Both calls go through stateOf, so a window without state reads as having no selection.
    int sel = comboSelection(w);
    return sel >= 0 ? comboItem(w, sel) : WString();
}

bool comboUserPick(Window& w, int index) {
    auto& s = state(w);
    if (index < 0 || index >= count(s)) return false;
    s.selection = index;
    showSelectionInEdit(w);
    notifyChanged(w);
    // The parent may destroy the combo box while handling CBN_SELCHANGE. The handle is saved
    // first, and CBN_SELENDOK goes out only if it still finds a window.
    HWND h = w.handle;
    notifyParent(w, CBN_SELCHANGE);
    if (findWindow(h)) notifyParent(w, CBN_SELENDOK);
    return true;
}

int comboCount(const Window& w) {
    auto* s = stateOf(w);
    return s ? static_cast<int>(s->items.size()) : 0;
}

// Returns a copy. An index out of range gives an empty string, just as an empty item does, so
// callers that must tell them apart check comboCount.
WString comboItem(const Window& w, int index) {
    auto* s = stateOf(w);
    if (!s || index < 0 || index >= static_cast<int>(s->items.size())) return {};
    return s->items[static_cast<size_t>(index)];
}

int comboSelection(const Window& w) {
    auto* s = stateOf(w);
    return s ? s->selection : -1;
}

}  // namespace win32::detail
