// SPDX-License-Identifier: GPL-2.0-or-later
// Internals shared by the files of the Win32 stand-in. Everything runs on the one thread that
// owns the windows (the host's user-interface thread), as on Windows; only the module list,
// the profile cache and the clock are also safe to touch from elsewhere.
#pragma once

#include <win32layer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace win32::detail {

using WString = std::u16string;

// ---- Handles ----
// Every handle the layer gives out (windows, modules, DCs, bitmaps, icons) is a fresh number
// from one counter and is never reused, so a stale or foreign handle is simply not found.
uintptr_t newHandleValue();

template <class T>
class HandleTable {
public:
    uintptr_t add(std::shared_ptr<T> object) {
        uintptr_t value = newHandleValue();
        objects_[value] = std::move(object);
        return value;
    }
    std::shared_ptr<T> find(const void* handle) const {
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second;
    }
    bool remove(const void* handle) {
        return objects_.erase(reinterpret_cast<uintptr_t>(handle)) > 0;
    }
    size_t size() const { return objects_.size(); }

private:
    std::unordered_map<uintptr_t, std::shared_ptr<T>> objects_;
};

// ---- Text ----
enum class TextForm { Ansi, Wide };  // which of the A/W forms a message came through

WString fromUtf8(std::string_view utf8);
std::string toUtf8(WView utf16);
WString fromUtf8Checked(std::string_view utf8, bool* valid);  // *valid false if any was replaced
WString fromCodePage(std::string_view bytes, UINT codePage);  // 1251 and others through iconv
// What the code page has no character for comes out as its nearest letter or "?".
bool toCodePage(WView text, UINT codePage, std::string* out);

// ---- INI files ----
// How the INI functions decode a file's bytes (profiletext.cpp).
struct DecodedProfile {
    ProfileEncoding encoding;
    WString text;
};
DecodedProfile decodeProfileBytes(std::string_view bytes);
// The names of the section headers of decoded INI text in file order, "[]" too (profile.cpp).
std::vector<WString> profileSections(WString text);
struct ProfileFile;  // a file parsed as the INI functions read it (profile.cpp)
std::shared_ptr<const ProfileFile> parseProfile(std::string bytes);
// The parsed file, kept while it does not change (profilecache.cpp); null when it cannot be
// read. It lives while `held` does, or while the thread's snapshot that answered from it does
// (then `held` is left alone: a Load's 1,700 reads count no references).
const ProfileFile* loadProfile(LPCWSTR fileName, std::shared_ptr<const ProfileFile>& held);
// The bytes of a regular file small enough to read; false for anything else.
bool readProfileBytes(LPCWSTR fileName, std::string& bytes);
char16_t foldCaseBeyondAscii(char16_t c);
// Simple case folding for case-insensitive compares; ASCII, nearly every name in an INI file
// and a list, folds without a call.
inline char16_t foldCase(char16_t c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    return foldCaseBeyondAscii(c);
}
int compareNoCase(WView a, WView b);
bool equalNoCase(WView a, WView b);
bool startsWithNoCase(WView text, WView prefix);
size_t wideLength(const WCHAR* s);
// Text passed in lParam of a text message, in the message's form.
WString textArg(LPARAM lParam, TextForm form);
// Copies text into a caller's buffer of `size` units (chars for A, WCHARs for W), cut to size-1
// and terminated; returns the units copied, without the terminator.
LRESULT copyTextOut(WView text, LPARAM buffer, size_t size, TextForm form);
// Length of text as the given form would report it.
LRESULT textLengthIn(WView text, TextForm form);

// ---- Resources ----
struct ResourceId {
    bool isNumber = true;
    WORD number = 0;
    WString name;  // upper-cased, as Win32 keeps resource names
};
ResourceId resourceIdA(LPCSTR id);
ResourceId resourceIdW(LPCWSTR id);

struct ResourceEntry {
    ResourceId type;
    ResourceId name;
    WORD language = 0;
    const unsigned char* data = nullptr;
    size_t size = 0;
};
// Parses a compiled .res file; entries that run past the end are dropped.
std::vector<ResourceEntry> parseResFile(const unsigned char* data, size_t size);

struct DialogItemTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    int id = 0;
    WORD classAtom = 0;  // 0x80 button ... 0x85 combo box; 0 when given by name
    WString className;
    WString text;
    WORD textOrdinal = 0;  // a title given by number (an icon's id)
};
struct DialogTemplate {
    bool extended = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    WString className;
    WString caption;
    WORD fontSize = 0;
    WString fontName;
    std::vector<DialogItemTemplate> items;
};
bool parseDialogTemplate(const unsigned char* data, size_t size, DialogTemplate* out);
const ResourceEntry* findDialogTemplate(HINSTANCE instance, const ResourceId& name);

// ---- Modules ----
struct Module {
    std::string name;
    const unsigned char* res = nullptr;
    size_t resSize = 0;
    DllEntry entry = nullptr;
    std::vector<ResourceEntry> resources;
};
std::shared_ptr<Module> findModule(HINSTANCE instance);
const ResourceEntry* findResource(HINSTANCE instance, WORD type, const ResourceId& name);
std::string executablePath();  // POSIX form

// ---- GDI ----
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    HDC selectedInto = nullptr;
    bool deletePending = false;  // deleted while selected: freed when it leaves the DC
};
std::shared_ptr<Bitmap> findBitmap(const void* handle);
bool deleteBitmap(const void* handle);  // the clipboard's way of letting go of a bitmap

// ---- Windows ----
struct Window;
using ClassProc = LRESULT (*)(Window&, UINT, WPARAM, LPARAM, TextForm);

struct ControlState {
    virtual ~ControlState() = default;
};

// What a control shows where nothing was drawn: the dialog background.
constexpr uint32_t kSurfaceColour = 0xFFF0F0F0;

struct Surface {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

struct Window {
    HWND handle = nullptr;
    std::string className;
    ControlKind kind = ControlKind::Window;
    ClassProc classProc = nullptr;  // the built-in controls and dialogs
    WNDPROC userProc = nullptr;     // classes registered with RegisterClassA
    DLGPROC dlgProc = nullptr;
    HWND parent = nullptr;  // the parent of a child, the owner of a top-level window
    std::vector<HWND> children;
    std::vector<HWND> owned;  // top-level windows this one owns, in creation order
    HINSTANCE instance = nullptr;
    int id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT dialogUnits{};
    RECT pixels{};
    WString text;
    bool minimized = false;
    bool destroyed = false;
    bool destroying = false;
    bool enabled = true;
    LONG_PTR userData = 0;
    LONG_PTR msgResult = 0;
    INT_PTR dialogResult = 0;
    bool dialogEnded = false;
    int defaultId = 0;  // a dialog's default push button (DM_GETDEFID), 0 for none
    std::unique_ptr<ControlState> state;
    Surface surface;

    bool isDialog() const { return kind == ControlKind::Dialog; }
    bool isChild() const { return (style & WS_CHILD) != 0; }
    int clientWidth() const { return pixels.right - pixels.left; }
    int clientHeight() const { return pixels.bottom - pixels.top; }
};

std::shared_ptr<Window> findWindow(HWND handle);
std::vector<HWND> allWindows();  // newest first
HWND addWindow(std::shared_ptr<Window> window);

LRESULT dispatch(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form);
// A control tells its parent about a change: WM_COMMAND with (id, code) and its own handle.
void notifyParent(Window& control, WORD code);
// The handling every window gets when its procedure leaves a message to the system.
LRESULT defaultWindowProc(Window& window, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form);
LRESULT defaultDialogProc(Window& window, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form);

// Control kinds, one file each.
LRESULT editProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form);
LRESULT comboProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form);
LRESULT buttonProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form);
LRESULT staticProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form);
LRESULT dialogProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form);

// The built-in window classes, one row each (the table is in window.cpp). Adding a control
// kind is a row there, the control's own file and its tests; docs/adding-a-control.md has the
// steps.
struct BuiltInClass {
    WORD atom;         // the class in a dialog template (0 for the dialog class itself)
    const char* name;  // as CreateWindow takes it (any case) and GetClassName gives it back
    ClassProc proc;
};
// The class of a dialog template item's atom; nullptr for atoms we do not provide.
const BuiltInClass* builtInClassByAtom(WORD atom);

// What a built-in control wants of the keyboard (its WM_GETDLGCODE), for the key in `msg` if
// given: its kind's row of the table below. A dialog's default push button is the template's
// first BS_DEFPUSHBUTTON; moving the focus as a user does (WM_NEXTDLGCTL) shows a focused push
// button as the default meanwhile.
LRESULT dialogCode(const Window& w, const MSG* msg);
int templateDefaultId(const Window& dlg);
void nextDialogControl(Window& dlg, WPARAM wParam, LPARAM lParam);

// Sets up a built-in control for its class; false when the class is not one of ours.
bool initBuiltInControl(Window& w, std::string_view className);

// Text editing shared by edit controls and the edit part of combo boxes: replaces the
// selection [selStart, selEnd) with input as far as the limit allows. Typing filters
// characters as a keyboard would (digits only for ES_NUMBER, no line breaks on one line).
struct EditBuffer {
    WString* text = nullptr;
    size_t selStart = 0;
    size_t selEnd = 0;
    size_t limit = 0;
};
enum class InputKind { Code, Typing };
struct EditResult {
    bool changed = false;
    bool hitLimit = false;
};
EditResult replaceSelection(EditBuffer& buffer, WView input, DWORD style, InputKind kind);
constexpr size_t kLargeTextLimit = 0x7FFFFFFE;    // a single-line edit's limit 0, and its most
constexpr size_t kDefaultTextLimit = 32767;       // before any EM_LIMITTEXT
constexpr size_t kMultiLineNoLimit = 0xFFFFFFFF;  // a multi-line edit's limit 0

// ---- Control kinds: what each does beyond its window procedure ----
// One row per ControlKind, in its order (the table, kindBehaviours, is in window.cpp beside the
// class table; the build fails when a kind has no row or a row stands out of order). Each
// function is defined in its kind's own file; a null entry is something the kind does not do
// (a label cannot be typed into) or, for the inspections, has nothing of (no items, no check).
struct KindBehaviour {
    ControlKind kind;
    LRESULT (*dialogCode)(const Window& w, const MSG* msg);  // its WM_GETDLGCODE
    // The user's actions as a front-end feeds them: text that replaces the whole, text typed
    // at the caret, an item picked from a list, a click.
    bool (*userSetText)(Window& w, WView text);
    bool (*userTypeText)(Window& w, WView text);
    bool (*userPick)(Window& w, int index);
    bool (*userClick)(Window& w);
    // What front-ends and tests read (windowInfo, itemCount ...); shownText null: its text.
    WString (*shownText)(const Window& w);
    bool (*checked)(const Window& w);
    int (*itemCount)(const Window& w);
    WString (*itemText)(const Window& w, int index);
    int (*selection)(const Window& w);
};
const KindBehaviour& behaviourOf(ControlKind kind);

// The kinds' own functions for the table (each in its kind's file).
LRESULT noDialogCode(const Window& w, const MSG* msg);  // windows and dialogs: nothing
LRESULT editDialogCode(const Window& w, const MSG* msg);
bool editUserSetText(Window& w, WView text);
bool editUserType(Window& w, WView text);
LRESULT comboDialogCode(const Window& w, const MSG* msg);
bool comboUserSetText(Window& w, WView text);
bool comboUserType(Window& w, WView text);
bool comboUserPick(Window& w, int index);
WString comboShownText(const Window& w);
int comboCount(const Window& w);
WString comboItem(const Window& w, int index);
int comboSelection(const Window& w);
LRESULT buttonDialogCode(const Window& w, const MSG* msg);
LRESULT checkBoxDialogCode(const Window& w, const MSG* msg);
bool buttonUserClick(Window& w);
bool buttonChecked(const Window& w);
LRESULT staticDialogCode(const Window& w, const MSG* msg);

// The front-end in use (never null).
FrontEnd& frontEnd();
void notifyChanged(const Window& w);

int mulDiv(int value, int numerator, int denominator);

}  // namespace win32::detail
