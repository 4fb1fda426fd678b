// SPDX-License-Identifier: GPL-2.0-or-later
// What the Win32 stand-in offers beyond Win32 itself: the hooks that the host, the front-ends,
// the browser binding and the tests use to drive and observe the window model. Plug-in code
// never includes this file; it only sees <windows.h>.
//
// What users of the layer must know:
// - One thread. Windows, GDI objects and the clipboard belong to the thread that runs the
//   host's user interface; nothing there is locked. There is no message queue: SendMessage,
//   the notifications of controls and UpdateWindow's WM_PAINT all run at once, nested.
// - Resources. add_module_resources(target file.rc [ENTRY fn|NONE] [NAME name]) in
//   cmake/Win32Resources.cmake embeds the compiled .rc; the module registers itself when its
//   library is loaded (its ENTRY, default DllMain, gets DLL_PROCESS_ATTACH with the instance
//   handle) and unregisters when it is unloaded. Static constructors run in link order, so
//   call it after the target's sources are listed: the module's other static objects then
//   exist when its entry point runs. moduleByName finds an instance by NAME.
// - Dialogs. CreateDialogParamA/W builds the dialog and one child per template item, in
//   template order, then sends WM_INITDIALOG, then shows the dialog if the template says
//   WS_VISIBLE. Dialog units become pixels with the base units (default 6 by 13, see
//   setDialogBaseUnits) as MapDialogRect rounds them; positions in WindowInfo::pixels are
//   relative to the parent's client area; the client area is the whole window (no frames).
//   Dialogs have the class "#32770". EndDialog hides a dialog, DestroyWindow ends it. A
//   dialog's WM_CLOSE left to the default does nothing.
// - Keyboard. IsDialogMessageA/W gives a modeless dialog Tab and Shift+Tab (Shift as
//   GetKeyState reads it; SetKeyboardState sets it), Enter and Escape as WM_COMMAND; other
//   messages go to their window at once, and Enter or Backspace left to a control also types
//   its character (WM_CHAR). The focus (SetFocus, WM_NEXTDLGCTL) sends WM_KILLFOCUS and
//   WM_SETFOCUS to the windows themselves, but no EN_/CBN_ focus notifications.
// - Controls: "Edit", "ComboBox", "Button", "Static" (the template atoms or class names).
//   Every change of an edit's text sends EN_UPDATE then EN_CHANGE, also one made by code; the
//   text limit binds typing and EM_REPLACESEL, never WM_SETTEXT. A combo box tells nothing of
//   changes made by code (CB_SETCURSEL, CB_ADDSTRING, WM_SETTEXT). Combo items are UTF-16; the
//   A messages convert through the ANSI code page, which is UTF-8 here.
// - Handles of every kind are never reused: a call with a destroyed or foreign handle fails
//   (FALSE, 0 or nullptr) and does nothing else.
// - GDI: pixels are 0xAARRGGBB, top row first. GetDC of a control draws into its surface,
//   which surfacePixels shows (sized to the client area, background 0xFFF0F0F0). A bitmap
//   deleted while selected into a DC is refused, as Win32 refuses it, and freed as soon as it
//   leaves the DC; the clipboard deletes its old bitmap on EmptyClipboard that way too.
// - The front-end is told windowCreated for a dialog before its controls, windowChanged for
//   every visible change (text, items, selection, check, visibility, pixels drawn) and
//   windowDestroyed before a handle becomes invalid. MessageBoxA/W reach it in UTF-8.
// - Files: the INI functions take Windows paths ("\" separators, as GetModuleFileNameW
//   gives them) and map them back to POSIX paths. A parsed INI file is cached by path, size and
//   modification time; a rewrite that keeps the size within the file system's timestamp
//   granularity (a few milliseconds) can be missed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

// ---- Modules ----
// Each plug-in (and the host) registers itself when its shared library is loaded: the layer
// keeps its compiled resource file (.res bytes), hands out an instance handle and calls its
// entry point with DLL_PROCESS_ATTACH (and DLL_PROCESS_DETACH at unregister).
using DllEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
HINSTANCE registerModule(const char* name, const unsigned char* res, size_t resSize,
                         DllEntry entry);
void unregisterModule(HINSTANCE instance);
// The instance of a registered module by the name it registered under (nullptr if none).
HINSTANCE moduleByName(const char* name);

// ---- Resources ----
// The pixels of an icon from LoadIconA (0xAARRGGBB, top row first; transparent pixels are 0).
bool iconPixels(HICON icon, int* width, int* height, const uint32_t** pixels);
// The bytes of a module's resource of a numeric type and id (RT_DIALOG 5, RT_VERSION 16, ...).
bool resourceData(HINSTANCE instance, int type, int id, const void** data, size_t* size);
// The module's version resource (VS_VERSIONINFO), as the resource compiler wrote it.
bool versionResource(HINSTANCE instance, const void** data, size_t* size);

// ---- Clock ----
// GetTickCount and Sleep go through this; tests install a fake that advances on sleep.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DWORD tickCount() = 0;
    virtual void sleep(DWORD ms) = 0;
};
Clock* setClock(Clock* clock);  // nullptr restores the real clock; returns the previous one

// ---- Front-end ----
// The front-end (terminal, tests, the Qt desktop) is told about what it must show and
// answers message boxes. Texts are UTF-8. The default front-end answers IDOK silently.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    virtual int messageBox(HWND owner, const std::string& text, const std::string& caption,
                           UINT type) = 0;
    // A window or control changed (text, items, selection, visibility, picture...).
    virtual void windowChanged(HWND) {}
    virtual void windowCreated(HWND) {}
    virtual void windowDestroyed(HWND) {}
    // Called while the plug-in blocks the thread (waits, sleeps), so a desktop can repaint.
    virtual void busy() {}
    // A bitmap was put on the clipboard (the desktop mirrors it onto the system clipboard).
    virtual void clipboardBitmap(HBITMAP) {}
    // A line written with OutputDebugStringA/W (UTF-8, without its line break): the plug-ins'
    // record of their last steps, which a front-end can show when something fails.
    virtual void debugOutput(const std::string&) {}
};
FrontEnd* setFrontEnd(FrontEnd* frontEnd);  // nullptr restores the default; returns previous
// For a binding that blocks the thread while it waits: lets the front-end repaint.
void busy();
// Whether a desktop display is there to show windows on: one named in the environment
// (WAYLAND_DISPLAY, DISPLAY) whose local server answers. A display on another host is taken
// on trust. A stale DISPLAY, left from a session that has ended, does not count.
bool displayAvailable();

// ---- Files ----
// How the INI functions decode a file: "UTF-16LE", "UTF-16BE" (each with its byte-order mark),
// "UTF-8 with BOM", "UTF-8", or "windows-1251" for anything that is not valid UTF-8. Empty
// when the file cannot be read (the INI functions then see no sections).
std::string profileEncoding(LPCWSTR fileName);

// A file's bytes as the INI functions decode them, for a tool that must see the same text the
// reader sees (to write it back with a section more, say): one decoder, so both never differ.
enum class ProfileEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Cp1251 };
struct ProfileText {
    ProfileEncoding encoding = ProfileEncoding::Utf8;
    std::u16string text;  // without its byte-order mark
    // The name of every section header, in file order: "[]" too, which
    // GetPrivateProfileSectionNamesW cannot list.
    std::vector<std::u16string> sections;
};
ProfileText decodeProfile(std::string_view bytes);
// The bytes that decodeProfile turns back into exactly `text` in `encoding` (with the mark the
// encoding has); false when it cannot (windows-1251 and an emoji).
bool encodeProfile(std::u16string_view text, ProfileEncoding encoding, std::string& bytes);
// What the INI functions keep of a line, a name or a value: blanks (space, tab, vertical tab,
// form feed) around it go.
std::u16string_view profileTrim(std::u16string_view text);
// Whether the INI functions take two section (or key) names for one: letters in either case.
bool sameProfileName(std::u16string_view a, std::u16string_view b);
// The line (from 1) of the first byte that is not UTF-8 as the INI functions and
// MultiByteToWideChar judge it (no overlong form, no surrogate, nothing past U+10FFFF), or 0
// when all of `bytes` is: for a file read as windows-1251, the line that made it so.
int firstNonUtf8Line(std::string_view bytes);

// While one lives, the INI reads of its thread look at each file's change watch once and then
// answer from what they saw, as if the file stood still. A host puts one around a plug-in's
// Load, which reads its whole file key by key (some 1,700 reads for 100 operators): the Load
// sees one state of the file, not a mix of two, and makes one check instead of 1,700. Outside
// one, every read sees a change made before it. They nest.
class ProfileSnapshot {
public:
    ProfileSnapshot();
    ~ProfileSnapshot();
    ProfileSnapshot(const ProfileSnapshot&) = delete;
    ProfileSnapshot& operator=(const ProfileSnapshot&) = delete;
};

// ---- Bitmaps ----
// Pixels are 0xAARRGGBB, row-major, top row first.
HBITMAP createBitmap(int width, int height, const uint32_t* pixels);
bool bitmapPixels(HBITMAP bitmap, int* width, int* height, const uint32_t** pixels);

// ---- The user, as a front-end acts for them ----
// These change the model first and then send the notifications Win32 would send
// (EN_CHANGE, CBN_SELENDOK, BN_CLICKED), so window procedures run as they would on Windows.
// The typing respects EM_LIMITTEXT/CB_LIMITTEXT and ES_NUMBER like a real keyboard would.
// Each returns false (and changes nothing) when the user could not do it: the control is
// gone, hidden, disabled, read-only or of the wrong kind, or the item does not exist.
// userSetText replaces the whole text in one edit (one EN_CHANGE), as a paste over a full
// selection; userTypeText types one character at a time (one EN_CHANGE each; "\b" deletes
// back). In a combo box both edit its edit part (CBN_EDITUPDATE, CBN_EDITCHANGE) and leave
// its list without a selection. userPickItem selects, then sends CBN_SELCHANGE and
// CBN_SELENDOK.
bool userSetText(HWND control, const std::u16string& text);
bool userTypeText(HWND control, const std::u16string& text);
bool userPickItem(HWND combo, int index);
bool userClick(HWND button);  // push buttons notify; check boxes toggle, then notify
bool userClose(HWND window);  // the close box: WM_CLOSE to a top-level window

// ---- Inspection (front-ends, tests) ----
// Count is no kind: it ends the list, and every table by kind is checked against it.
enum class ControlKind { Dialog, Window, Label, Edit, ComboBox, Button, CheckBox, Picture, Count };
struct WindowInfo {
    ControlKind kind;
    int id;
    DWORD style;
    RECT dialogUnits;  // position and size as the template gives them (x, y, cx, cy)
    RECT pixels;       // the same in pixels (left, top, right, bottom) relative to the parent
    std::string className;
    std::u16string text;
    bool visible;  // its own WS_VISIBLE; IsWindowVisible also asks the parents
    bool checked;
    bool minimized;
    bool enabled;
};
bool windowInfo(HWND window, WindowInfo* info);
int childCount(HWND window);
std::vector<HWND> topLevelWindows();   // newest first
HWND childAt(HWND window, int index);  // in template order
int itemCount(HWND combo);
std::u16string itemText(HWND combo, int index);
int selection(HWND combo);
// The pixels that BitBlt put into a control's surface (for owner-drawn controls).
bool surfacePixels(HWND control, int* width, int* height, const uint32_t** pixels);
// Dialog base units (pixels per 4 horizontal and 8 vertical dialog units); headless 6 by 13.
void setDialogBaseUnits(int x, int y);
// The path that GetModuleFileNameW(NULL) reports; default: this process's executable.
void setExecutablePath(const std::string& posixPath);

// UTF-8 <-> UTF-16 for the layer's users.
std::u16string widen(const std::string& utf8);
std::string narrow(const std::u16string& utf16);

}  // namespace win32
