// Placeholder bodies of the layer's own API while it is filled in.
#include <win32layer.h>

namespace win32 {
// Gives the layer's public calls bodies that ignore their arguments and keep no state. Calls that
// hand back a handle or a previous object return null, queries return false, counts 0 and texts an
// empty string. No callback runs either: registerModule never calls the entry point it is given.
HINSTANCE registerModule(const char*, const unsigned char*, size_t, DllEntry) {
    return nullptr;
}
void unregisterModule(HINSTANCE) {}
HINSTANCE moduleByName(const char*) {
    return nullptr;
}
Clock* setClock(Clock*) {
    return nullptr;
}
FrontEnd* setFrontEnd(FrontEnd*) {
    return nullptr;
}
HBITMAP createBitmap(int, int, const uint32_t*) {
    return nullptr;
}
// False comes back with the out parameters untouched, so a caller must test the result before
// reading them.
bool bitmapPixels(HBITMAP, int*, int*, const uint32_t**) {
    return false;
}
void userSetText(HWND, const std::u16string&) {}
void userTypeText(HWND, const std::u16string&) {}
void userPickItem(HWND, int) {}
void userClick(HWND) {}
void userClose(HWND) {}
bool windowInfo(HWND, WindowInfo*) {
    return false;
}
int childCount(HWND) {
    return 0;
}
HWND childAt(HWND, int) {
    return nullptr;
}
int itemCount(HWND) {
    return 0;
}
std::u16string itemText(HWND, int) {
    return {};
}
// -1 rather than 0, since 0 would be a valid item index.
int selection(HWND) {
    return -1;
}
bool surfacePixels(HWND, int*, int*, const uint32_t**) {
    return false;
}
void setDialogBaseUnits(int, int) {}
void setExecutablePath(const std::string&) {}
std::u16string widen(const std::string&) {
    return {};
}
std::string narrow(const std::u16string&) {
    return {};
}
}  // namespace win32
