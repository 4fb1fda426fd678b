// SPDX-License-Identifier: GPL-2.0-or-later
// Windows: the handle table, message dispatch, the default window procedure and the window
// functions that every kind shares (visibility, activation, text, geometry, destruction).
#include "layer.h"

#include "host/Debug.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>

namespace win32::detail {
namespace {

// The table owns the windows, while order keeps just their handles for walks by age. Both change
// together in addWindow and destroyTree. The foreground and active handles may be null, and their
// getters check them again before handing them out.
struct WindowRegistry {
    HandleTable<Window> table;
    std::vector<HWND> order;  // creation order
    HWND foreground = nullptr;
    HWND active = nullptr;
};

WindowRegistry& windows() {
    // Allocated once and not deleted, so that code running during static destruction can still
    // look up a window.
    static WindowRegistry* r = new WindowRegistry;
    return *r;
}

struct RegisteredClass {
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
};

// Keyed by the name after lowerAscii; a lookup with any other spelling misses the entry.
std::map<std::string, RegisteredClass>& classes() {
    static std::map<std::string, RegisteredClass> c;
    return c;
}

// Folds A to Z only, whatever the locale: 'E' (69) becomes 'e' (101), and the bytes of a
// multi-byte UTF-8 character stay as they are.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Climbs from child to parent and stops at the first window that is not a child, so an owned
// dialog is its own top level and its owner is not reached. Null for an unknown handle.
HWND topLevelOf(HWND hwnd) {
    auto w = findWindow(hwnd);
    while (w && w->isChild() && w->parent) {
        auto p = findWindow(w->parent);
        if (!p) break;
        w = p;
    }
    return w ? w->handle : nullptr;
}

// The caller must hold its own shared_ptr, because the last step takes the window out of the
// table. The destroying flag is set before any message goes out: a WM_DESTROY handler that calls
// DestroyWindow on the same window gets FALSE instead of starting a second pass.
void destroyTree(const std::shared_ptr<Window>& w) {
    if (w->destroying || w->destroyed) return;
    w->destroying = true;
    debug::log(debug::Topic::Win32, "destroying %p (%s %d)", w->handle, w->className.c_str(),
               w->id);
    // Owned top-level windows go first (the newest first), then the window itself, then its
    // children. The owner keeps their list, so that this costs nothing per other window.
    std::vector<HWND> owned(w->owned.rbegin(), w->owned.rend());
    for (HWND other : owned)
        if (auto o = findWindow(other)) destroyTree(o);
    // The children still exist at this point, so a handler can read its controls one last time.
    dispatch(w->handle, WM_DESTROY, 0, 0, TextForm::Wide);
    // Copied after WM_DESTROY, so that windows the handler has removed or added are accounted for,
    // and copied at all because each child erases itself from w->children.
    std::vector<HWND> children = w->children;
    for (HWND c : children)
        if (auto child = findWindow(c)) destroyTree(child);
    // Comes before the destroyed flag is set, so the front-end can still look the handle up during
    // this call.
    frontEnd().windowDestroyed(w->handle);
    // From here on findWindow no longer returns the window and dispatch ignores it.
    w->destroyed = true;
    auto& r = windows();
    if (r.foreground == w->handle) r.foreground = nullptr;
    if (r.active == w->handle) r.active = nullptr;
    // A parent or owner that is being destroyed itself is still found here, since its own flag is
    // set only after its children and owned windows are gone.
    if (auto p = findWindow(w->parent))
        std::erase(w->isChild() ? p->children : p->owned, w->handle);
    std::erase(r.order, w->handle);
    r.table.remove(w->handle);
}

}  // namespace

// A window in the middle of its destruction is still found; only a finished one is not. Holding
// the result keeps the object in memory, but not its handle valid, across a dispatch.
std::shared_ptr<Window> findWindow(HWND handle) {
    if (!handle) return nullptr;
    auto w = windows().table.find(handle);
    return (w && !w->destroyed) ? w : nullptr;
}

// A snapshot, newest first, so the caller may create or destroy windows while walking it. Each
// handle must be looked up again, as it may have died in the meantime.
std::vector<HWND> allWindows() {
    std::vector<HWND> list(windows().order.rbegin(), windows().order.rend());
    return list;
}

// The parent and the style must be set beforehand, because they decide whether the handle goes
// into the parent's children or into its owned windows.
HWND addWindow(std::shared_ptr<Window> window) {
    auto& r = windows();
    // Taken before the move empties the pointer; the table then keeps the object alive.
    auto* raw = window.get();
    HWND h = reinterpret_cast<HWND>(r.table.add(std::move(window)));
    raw->handle = h;
    r.order.push_back(h);
    if (auto p = findWindow(raw->parent)) (raw->isChild() ? p->children : p->owned).push_back(h);
    return h;
}

// Delivers at once, on the caller's stack, and returns the procedure's answer. A registered
// class's procedure comes first, then a built-in one, then the default. The text form reaches only
// the last two; an application procedure gets the bare lParam. An unknown or destroyed window
// answers 0.
LRESULT dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form) {
    auto w = windows().table.find(hwnd);  // kept alive while its procedure runs
    if (!w || w->destroyed) return 0;
    if (w->userProc) return w->userProc(hwnd, msg, wParam, lParam);
    if (w->classProc) return w->classProc(*w, msg, wParam, lParam, form);
    return defaultWindowProc(*w, msg, wParam, lParam, form);
}

void notifyParent(Window& control, WORD code) {
    if (!control.parent) return;
    debug::log(debug::Topic::Win32, "WM_COMMAND to %p: control %d, code 0x%X", control.parent,
               control.id, code);
    // The id goes into the low word and the code into the high word: control 5 with code 0x300
    // arrives as 0x03000005. Only the low 16 bits of the id survive.
    dispatch(control.parent, WM_COMMAND, MAKEWPARAM(control.id, code),
             reinterpret_cast<LPARAM>(control.handle), TextForm::Wide);
}

LRESULT defaultWindowProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form) {
    switch (msg) {
        case WM_SETTEXT:
            w.text = textArg(lParam, form);
            notifyChanged(w);
            return TRUE;
        case WM_GETTEXT:
            return copyTextOut(w.text, lParam, wParam, form);
        case WM_GETTEXTLENGTH:
            return textLengthIn(w.text, form);
        case WM_CLOSE:
            // The window leaves the table during this call. The reference stays valid because
            // dispatch and DefWindowProcA each hold a shared_ptr to it.
            DestroyWindow(w.handle);
            return 0;
        case WM_GETDLGCODE:
            return dialogCode(w, reinterpret_cast<const MSG*>(lParam));
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(w.handle, &ps);
            EndPaint(w.handle, &ps);
            return 0;
        }
        default:
            return 0;
    }
}

namespace {

// The dialog class has no atom, so its 0 marks a row that can be found by name only.
const BuiltInClass kBuiltInClasses[] = {
    {0x0080, "Button", buttonProc},  {0x0081, "Edit", editProc}, {0x0082, "Static", staticProc},
    {0x0085, "ComboBox", comboProc}, {0, "#32770", dialogProc},
};

// In the order of ControlKind.
constexpr KindBehaviour kIndBehaviours[] = {
    //  kind                  dialog code         set text          type text      pick
    //  click            shown text      checked        items       item text   selection
    {ControlKind::Dialog, noDialogCode, nullptr, nullptr, nullptr,  //
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {ControlKind::Window, noDialogCode, nullptr, nullptr, nullptr,  //
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {ControlKind::Label, staticDialogCode, nullptr, nullptr, nullptr,  //
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {ControlKind::Edit, editDialogCode, editUserSetText, editUserType, nullptr,  //
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {ControlKind::ComboBox, comboDialogCode, comboUserSetText, comboUserType, comboUserPick,  //
     nullptr, comboShownText, nullptr, comboCount, comboItem, comboSelection},
    {ControlKind::Button, buttonDialogCode, nullptr, nullptr, nullptr,  //
     buttonUserClick, nullptr, nullptr, nullptr, nullptr, nullptr},
    {ControlKind::CheckBox, checkBoxDialogCode, nullptr, nullptr, nullptr,  //
     buttonUserClick, nullptr, buttonChecked, nullptr, nullptr, nullptr},
    {ControlKind::Picture, staticDialogCode, nullptr, nullptr, nullptr,  //
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// behaviourOf uses the kind as an index into the table, so a misplaced row would give a control
// another kind's handlers. The loop catches swapped rows, and the size check a kind that was added
// to the enum without a row.
constexpr bool everyKindInOrder() {
    for (std::size_t i = 0; i < std::size(kIndBehaviours); ++i) {
        if (kIndBehaviours[i].kind != static_cast<ControlKind>(i)) return false;
    }
    return std::size(kIndBehaviours) == static_cast<std::size_t>(ControlKind::Count);
}
static_assert(everyKindInOrder(), "one row per control kind, in the order of ControlKind");

}  // namespace

LRESULT noDialogCode(const Window&, const MSG*) {
    return 0;
}

const KindBehaviour& behaviourOf(ControlKind kind) {
    // A negative value turns into a huge index here and is caught by the same range check.
    const auto index = static_cast<std::size_t>(kind);
    // Count is no kind, and no window has it: such a value acts as a plain window.
    if (index >= std::size(kIndBehaviours))
        return kIndBehaviours[static_cast<std::size_t>(ControlKind::Window)];
    return kIndBehaviours[index];
}

const BuiltInClass* builtInClassByAtom(WORD atom) {
    for (const BuiltInClass& c : kBuiltInClasses) {
        // Without the test for 0, atom 0 would match the dialog row.
        if (atom != 0 && c.atom == atom) return &c;
    }
    return nullptr;
}

// Built-in names are tried first, so they win over a registered class of the same name. On an
// unknown name the window is left untouched and the result is false. Only the dialog class sets
// the kind here; the others leave it as it was.
bool initBuiltInControl(Window& w, std::string_view className) {
    std::string name = lowerAscii(std::string(className));
    const BuiltInClass* builtIn = nullptr;
    for (const BuiltInClass& c : kBuiltInClasses) {
        if (lowerAscii(c.name) == name) builtIn = &c;
    }
    if (builtIn) {
        w.classProc = builtIn->proc;
        // Takes the table's spelling, so a window created as "BUTTON" reports "Button". A
        // registered class keeps the spelling its creator used.
        w.className = builtIn->name;
        if (builtIn->proc == dialogProc) w.kind = ControlKind::Dialog;
    } else {
        auto it = classes().find(name);
        if (it == classes().end()) return false;
        w.userProc = it->second.proc;
        w.className = std::string(className);
    }
    return true;
}

}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

// The first class gets 0xC000, the next 0xC001. The atom serves as a sign of success:
// CreateWindowExA and FindWindowA accept names only. 0 means a missing name or procedure, or a
// name already taken, whatever its ASCII case.
WORD WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
    if (!lpWndClass || !lpWndClass->lpszClassName || !lpWndClass->lpfnWndProc) return 0;
    std::string name = lowerAscii(lpWndClass->lpszClassName);
    if (classes().count(name)) return 0;  // already registered
    classes()[name] = RegisteredClass{lpWndClass->lpfnWndProc, lpWndClass->hInstance};
    static WORD nextAtom = 0xC000;
    return nextAtom++;
}

// Fills in the window, enters it in the table, sends WM_CREATE and only then tells the front-end,
// which therefore hears of a window whose procedure has accepted it.
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam) {
    (void)lpParam;
    if (!lpClassName || IS_INTRESOURCE(lpClassName)) return nullptr;
    // A child cannot exist without a live parent. A top-level window can: a dead owner handle is
    // simply dropped below.
    if ((dwStyle & WS_CHILD) && !findWindow(hWndParent)) return nullptr;
    auto w = std::make_shared<Window>();
    if (!initBuiltInControl(*w, lpClassName)) return nullptr;
    w->style = dwStyle;
    w->exStyle = dwExStyle;
    w->parent = findWindow(hWndParent) ? hWndParent : nullptr;
    w->instance = hInstance;
    // For a child the menu argument carries the control id; a top-level window gets id 0.
    w->id = (dwStyle & WS_CHILD) ? static_cast<int>(reinterpret_cast<intptr_t>(hMenu)) : 0;
    w->text = lpWindowName ? fromUtf8(lpWindowName) : WString();
    // A size is turned into edges, and a negative size counts as 0: X 10 with width 200 spans 10
    // to 210, with width -5 it spans 10 to 10.
    w->pixels = RECT{X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
    w->dialogUnits = RECT{0, 0, 0, 0};
    HWND h = addWindow(w);
    // The handle is already in the table, so the procedure can use it while handling the message.
    // An answer of -1 refuses the creation, and the window is taken down again.
    if (dispatch(h, WM_CREATE, 0, 0, TextForm::Ansi) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    frontEnd().windowCreated(h);
    debug::log(debug::Topic::Win32, "created %p: %s, id %d", h, w->className.c_str(), w->id);
    return h;
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto w = findWindow(hWnd);
    if (!w) return 0;
    // Goes straight to the default handling. Through dispatch, a procedure that passes its
    // messages on to this function would be called again without end.
    return defaultWindowProc(*w, Msg, wParam, lParam, TextForm::Ansi);
}

// FALSE also for a window whose destruction is already under way, which findWindow would still
// return.
BOOL WINAPI DestroyWindow(HWND hWnd) {
    auto w = windows().table.find(hWnd);
    if (!w || w->destroyed || w->destroying) return FALSE;
    destroyTree(w);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    return findWindow(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    // Visible means the window and all its ancestors have WS_VISIBLE.
    for (auto w = findWindow(hWnd); w; w = w->isChild() ? findWindow(w->parent) : nullptr)
        if (!(w->style & WS_VISIBLE)) return FALSE;
    // The loop also ends at once for an unknown handle, so existence has to be checked separately.
    // An owner's visibility plays no part, as the walk leaves off at a window that is not a child.
    return findWindow(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI IsIconic(HWND hWnd) {
    auto w = findWindow(hWnd);
    return (w && w->minimized) ? TRUE : FALSE;
}

// The result tells whether the window was visible before, not whether the call succeeded: showing
// a hidden window returns FALSE.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    auto w = findWindow(hWnd);
    if (!w) return FALSE;
    bool wasVisible = (w->style & WS_VISIBLE) != 0;
    bool show = true;
    switch (nCmdShow) {
        case SW_HIDE:
            show = false;
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            // show stays true, so minimising a hidden window also makes it visible. Hiding, in
            // turn, leaves the minimised state alone.
            w->minimized = true;
            break;
        case SW_SHOWNORMAL:
        case SW_SHOWMAXIMIZED:
        case SW_RESTORE:
            w->minimized = false;
            break;
        default:  // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE keep a minimised window minimised
            break;
    }
    // WM_SHOWWINDOW goes out only on a real change, after the style is updated, so that a handler
    // which asks sees the new state.
    if (show != wasVisible) {
        if (show)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~static_cast<DWORD>(WS_VISIBLE);
        dispatch(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0, TextForm::Wide);
    }
    // Children and the commands that show without activating leave the active window as it is.
    if (show && !w->isChild() &&
        (nCmdShow == SW_SHOW || nCmdShow == SW_SHOWNORMAL || nCmdShow == SW_RESTORE ||
         nCmdShow == SW_SHOWMAXIMIZED))
        windows().active = hWnd;
    notifyChanged(*w);
    return wasVisible ? TRUE : FALSE;
}

// The enabled flag and WS_DISABLED say the same thing and must change together. The result tells
// whether the window was disabled before.
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    auto w = findWindow(hWnd);
    if (!w) return FALSE;
    bool wasDisabled = !w->enabled;
    w->enabled = bEnable != FALSE;
    if (w->enabled)
        w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else
        w->style |= WS_DISABLED;
    // One value is negated, so equality means a change: a disabled window being enabled compares
    // true with true, while enabling an enabled one compares false with true and sends nothing.
    if (wasDisabled == w->enabled) {
        dispatch(hWnd, WM_ENABLE, w->enabled ? TRUE : FALSE, 0, TextForm::Wide);
        notifyChanged(*w);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    auto w = findWindow(hWnd);
    return (w && w->enabled) ? TRUE : FALSE;
}

// A child may be passed; its top-level window becomes both foreground and active.
BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    HWND top = topLevelOf(hWnd);
    if (!top) return FALSE;
    windows().foreground = top;
    windows().active = top;
    if (auto w = findWindow(top)) notifyChanged(*w);
    return TRUE;
}

HWND WINAPI GetForegroundWindow(void) {
    return findWindow(windows().foreground) ? windows().foreground : nullptr;
}

HWND WINAPI SetActiveWindow(HWND hWnd) {
    // Read before the change, since it is the return value. Null can therefore mean an unknown
    // window or that none was active before.
    HWND previous = GetActiveWindow();
    HWND top = topLevelOf(hWnd);
    if (!top) return nullptr;
    windows().active = top;
    // A desktop front-end brings the window forward.
    if (top != previous)
        if (auto w = findWindow(top)) notifyChanged(*w);
    return previous;
}

HWND WINAPI GetActiveWindow(void) {
    // The stored handle is checked again, so a window that has since been destroyed is not
    // reported as active.
    return findWindow(windows().active) ? windows().active : nullptr;
}

// A null class or title matches everything, whereas an empty title must match an empty text. Among
// several matches the newest window wins, and children are skipped.
HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
    if (lpClassName && IS_INTRESOURCE(lpClassName)) return nullptr;  // atoms are not kept
    std::string cls = lpClassName ? lowerAscii(lpClassName) : std::string();
    WString title = lpWindowName ? fromUtf8(lpWindowName) : WString();
    for (HWND h : allWindows()) {
        auto w = findWindow(h);
        if (!w || w->isChild()) continue;
        if (lpClassName && lowerAscii(w->className) != cls) continue;
        if (lpWindowName && !equalNoCase(w->text, title)) continue;
        return h;
    }
    return nullptr;
}

// For a top-level window the result is its owner, if that is still live.
HWND WINAPI GetParent(HWND hWnd) {
    auto w = findWindow(hWnd);
    if (!w) return nullptr;
    return findWindow(w->parent) ? w->parent : nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
    auto w = findWindow(hWnd);
    return (w && w->isChild()) ? w->id : 0;
}

// Returns the previous value. A 0 is ambiguous: it can be the old value, an unknown window or an
// unsupported index.
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    auto w = findWindow(hWnd);
    if (!w) return 0;
    LONG_PTR previous = 0;
    switch (nIndex) {
        case GWL_STYLE: {
            previous = static_cast<LONG_PTR>(w->style);
            w->style = static_cast<DWORD>(dwNewLong);
            // Keeps the flag in step with the new style. Unlike EnableWindow, this sends no
            // WM_ENABLE.
            w->enabled = !(w->style & WS_DISABLED);
            notifyChanged(*w);
            break;
        }
        case GWL_EXSTYLE:
            previous = static_cast<LONG_PTR>(w->exStyle);
            w->exStyle = static_cast<DWORD>(dwNewLong);
            break;
        case GWL_ID:
            previous = w->id;
            w->id = static_cast<int>(dwNewLong);
            break;
        case GWLP_USERDATA:
            previous = w->userData;
            w->userData = dwNewLong;
            break;
        case DWLP_MSGRESULT:
            // The message result belongs to dialogs; for another window nothing is stored.
            if (!w->isDialog()) return 0;
            previous = w->msgResult;
            w->msgResult = dwNewLong;
            break;
        default:
            return 0;
    }
    return previous;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
    auto w = findWindow(hWnd);
    if (!w) return 0;
    switch (nIndex) {
        case GWL_STYLE:
            return static_cast<LONG_PTR>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(w->exStyle);
        case GWL_ID:
            return w->id;
        case GWLP_USERDATA:
            return w->userData;
        case DWLP_MSGRESULT:
            return w->isDialog() ? w->msgResult : 0;
        default:
            return 0;
    }
}

// A style of 0x80000000 is a negative LONG; without the step through DWORD it would widen to
// 0xFFFFFFFF80000000 where LONG_PTR has 64 bits.
LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
    // Styles are unsigned 32-bit words; keep their bits, not their sign, in the wider word.
    LONG_PTR value = (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE)
                         ? static_cast<LONG_PTR>(static_cast<DWORD>(dwNewLong))
                         : dwNewLong;
    return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, value));
}

// Narrows the value to a LONG, so user data that holds a 64-bit pointer has to be read with
// GetWindowLongPtrA.
LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) {
    return static_cast<LONG>(GetWindowLongPtrA(hWnd, nIndex));
}

// Differs from SendMessageW only in the text form, which tells the built-in procedures how to read
// or write text behind lParam.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return dispatch(hWnd, Msg, wParam, lParam, TextForm::Ansi);
}

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return dispatch(hWnd, Msg, wParam, lParam, TextForm::Wide);
}

// The client area has its own origin, so left and top are 0 and the other two are the width and
// height.
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    auto w = findWindow(hWnd);
    if (!w || !lpRect) return FALSE;
    *lpRect = RECT{0, 0, w->clientWidth(), w->clientHeight()};
    return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    auto w = findWindow(hWnd);
    if (!w || !lpRect) return FALSE;
    // Screen coordinates: add up the positions of the parents.
    RECT r = w->pixels;
    // A control at (10,20)-(110,40) in a dialog at (300,200) gives (310,220)-(410,240). Both edges
    // move by the parent's left or top, which keeps the size. The walk ends with the top-level
    // window; an owner's position is not added.
    for (auto p = w->isChild() ? findWindow(w->parent) : nullptr; p;
         p = p->isChild() ? findWindow(p->parent) : nullptr) {
        r.left += p->pixels.left;
        r.right += p->pixels.left;
        r.top += p->pixels.top;
        r.bottom += p->pixels.top;
    }
    *lpRect = r;
    return TRUE;
}

// The rectangle is ignored and the front-end layer is notified for the whole window. No WM_PAINT
// is sent from here; UpdateWindow does that.
BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    (void)lpRect;
    (void)bErase;
    auto w = findWindow(hWnd);
    if (!w) return FALSE;
    notifyChanged(*w);
    return TRUE;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    if (!findWindow(hWnd)) return FALSE;
    // There is no message queue: the paint message is delivered at once.
    dispatch(hWnd, WM_PAINT, 0, 0, TextForm::Wide);
    return TRUE;
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    // Leaves a valid empty string behind if the window is unknown or its procedure writes nothing.
    // The check above makes sure that there is room for this terminator.
    lpString[0] = 0;
    return static_cast<int>(SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    lpString[0] = 0;
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}

// Asks the window's procedure, so a class that handles the message itself decides the length. An
// unknown window gives 0.
int WINAPI GetWindowTextLengthW(HWND hWnd) {
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

// Success is the procedure's own answer to WM_SETTEXT: the default handling returns TRUE, but an
// application procedure that answers 0 makes this FALSE.
BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    if (!findWindow(hWnd)) return FALSE;
    return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    if (!findWindow(hWnd)) return FALSE;
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

}  // extern "C"
