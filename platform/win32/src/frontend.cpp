// The front-end: who is told about windows and who answers message boxes. Without one the
// layer runs headless: message boxes answer IDOK and nothing is printed.
#include "layer.h"

namespace win32::detail {
namespace {

class SilentFrontEnd : public FrontEnd {
public:
    int messageBox(HWND, const std::string&, const std::string&, UINT type) override {
        switch (type & MB_TYPEMASK) {
            case MB_YESNO:
                return IDYES;
            default:
                return IDOK;
        }
    }
};

FrontEnd* current = nullptr;

SilentFrontEnd& silent() {
    static SilentFrontEnd* f = new SilentFrontEnd;
    return *f;
}

}  // namespace

FrontEnd& frontEnd() {
    return current ? *current : silent();
}

void notifyChanged(const Window& w) {
    if (!w.destroyed) frontEnd().windowChanged(w.handle);
}

}  // namespace win32::detail

namespace win32 {
void busy() {
    detail::frontEnd().busy();
}

FrontEnd* setFrontEnd(FrontEnd* f) {
    FrontEnd* previous = detail::current;
    detail::current = f;
    return previous;
}
}  // namespace win32

extern "C" {

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    using namespace win32::detail;
    std::string text = lpText ? toUtf8(lpText) : std::string();
    // Win32 titles a box without a caption "Error".
    std::string caption = lpCaption ? toUtf8(lpCaption) : std::string("Error");
    return frontEnd().messageBox(hWnd, text, caption, uType);
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    using namespace win32::detail;
    std::string text = lpText ? toUtf8(fromUtf8(lpText)) : std::string();
    std::string caption = lpCaption ? toUtf8(fromUtf8(lpCaption)) : std::string("Error");
    return frontEnd().messageBox(hWnd, text, caption, uType);
}

}  // extern "C"
