// Placeholder bodies so that everything links while the layer is filled in.
#include <windows.h>

extern "C" {
// Gives a linkable body to a set of Win32 window, dialog, drawing, clipboard, profile and text
// calls. Apart from Sleep, which returns nothing, every function returns a value-initialised
// result: a null handle, FALSE or 0. No argument is read and no output parameter is written, so
// callers must test the result before they look at a buffer or structure they passed in. No state
// is kept between calls, so a setter has no effect on the matching getter.
HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    return {};
}
HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    return {};
}
// The result is atom 0, which Win32 callers read as a failed registration.
WORD WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
    return {};
}
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam) {
    return {};
}
// Zero goes back for every message, including those where Win32 gives zero a meaning of its own,
// such as WM_ERASEBKGND, where it says the background was not erased.
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return {};
}
BOOL WINAPI DestroyWindow(HWND hWnd) {
    return {};
}
BOOL WINAPI IsWindow(HWND hWnd) {
    return {};
}
BOOL WINAPI IsWindowVisible(HWND hWnd) {
    return {};
}
BOOL WINAPI IsIconic(HWND hWnd) {
    return {};
}
// In Win32 this result is the earlier visibility, so FALSE reads as "was hidden" and not as an
// error.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    return {};
}
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    return {};
}
BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    return {};
}
BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    return {};
}
HWND WINAPI GetForegroundWindow(void) {
    return {};
}
HWND WINAPI SetActiveWindow(HWND hWnd) {
    return {};
}
HWND WINAPI GetActiveWindow(void) {
    return {};
}
HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
    return {};
}
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    return {};
}
HWND WINAPI GetParent(HWND hWnd) {
    return {};
}
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    return {};
}
int WINAPI GetDlgCtrlID(HWND hWnd) {
    return {};
}
// Zero stands for the previous value here, and Win32 callers cannot tell it from failure without
// the last error.
LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
    return {};
}
LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) {
    return {};
}
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    return {};
}
LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
    return {};
}
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return {};
}
LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return {};
}
LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                   LPARAM lParam) {
    return {};
}
// The rectangle keeps whatever the caller had in it; FALSE is the sign not to use it.
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    return {};
}
BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    return {};
}
BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    return {};
}
BOOL WINAPI UpdateWindow(HWND hWnd) {
    return {};
}
// The buffer does not even receive a terminator, so it is readable as text only if the caller
// initialised it.
int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    return {};
}
int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    return {};
}
int WINAPI GetWindowTextLengthW(HWND hWnd) {
    return {};
}
BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    return {};
}
BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    return {};
}
UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
    return {};
}
UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
    return {};
}
BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    return {};
}
BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    return {};
}
// Zero is also a valid number, and lpTranslated, which would tell the two apart, is left
// unwritten.
UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    return {};
}
BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    return {};
}
UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    return {};
}
BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    return {};
}
// Returns at once without waiting for the user. The 0 matches no button, since the Win32 button
// ids start at IDOK, which is 1.
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    return {};
}
int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    return {};
}
HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
    return {};
}
BOOL WINAPI DestroyIcon(HICON hIcon) {
    return {};
}
HDC WINAPI GetDC(HWND hWnd) {
    return {};
}
int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
    return {};
}
HDC WINAPI CreateCompatibleDC(HDC hdc) {
    return {};
}
BOOL WINAPI DeleteDC(HDC hdc) {
    return {};
}
HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    return {};
}
HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount,
                            const void* lpBits) {
    return {};
}
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    return {};
}
BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    return {};
}
int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv) {
    return {};
}
BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    return {};
}
// The null device context is the failure result, and the paint structure keeps its old contents.
HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    return {};
}
BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    return {};
}
BOOL WINAPI OpenClipboard(HWND hWndNewOwner) {
    return {};
}
BOOL WINAPI CloseClipboard(void) {
    return {};
}
BOOL WINAPI EmptyClipboard(void) {
    return {};
}
// Null means the clipboard did not take the data, so under the Win32 ownership rule the memory
// still belongs to the caller.
HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem) {
    return {};
}
HANDLE WINAPI GetClipboardData(UINT uFormat) {
    return {};
}
BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
    return {};
}
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    return {};
}
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    return {};
}
DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize,
                                            LPCWSTR lpFileName) {
    return {};
}
// The default text is not copied either, so a caller sees length 0 and an unchanged buffer.
DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                      LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    return {};
}
// The result is 0 even when nDefault is something else.
UINT WINAPI GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault,
                                  LPCWSTR lpFileName) {
    return {};
}
// The clock stands still: the difference between two calls is 0, so a loop that waits for time to
// pass does not end.
DWORD WINAPI GetTickCount(void) {
    return {};
}
// Returns immediately for any duration, so a polling loop around it runs without a pause.
void WINAPI Sleep(DWORD dwMilliseconds) {}
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    return {};
}
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    return {};
}
int WINAPI lstrlenW(LPCWSTR lpString) {
    return {};
}
int WINAPI lstrlenA(LPCSTR lpString) {
    return {};
}
}
