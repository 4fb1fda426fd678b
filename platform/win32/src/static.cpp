// SPDX-License-Identifier: GPL-2.0-or-later
// Static controls: labels, and pictures (owner-drawn, bitmap, icon) whose look is what was
// drawn into their surface or the image they were given.
#include "layer.h"

#include <algorithm>

namespace win32::detail {
namespace {

struct StaticState : ControlState {
    HANDLE image = nullptr;
};

StaticState& state(Window& w) {
    if (!w.state) w.state = std::make_unique<StaticState>();
    return static_cast<StaticState&>(*w.state);
}

bool isPicture(const Window& w) {
    DWORD type = w.style & SS_TYPEMASK;
    return type == SS_OWNERDRAW || type == SS_BITMAP || type == SS_ICON;
}

}  // namespace

LRESULT staticProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form) {
    switch (msg) {
        case WM_CREATE:
            state(w);
            w.kind = isPicture(w) ? ControlKind::Picture : ControlKind::Label;
            return 0;
        case STM_SETIMAGE: {
            HANDLE previous = state(w).image;
            state(w).image = reinterpret_cast<HANDLE>(lParam);
            notifyChanged(w);
            return reinterpret_cast<LRESULT>(previous);
        }
        case STM_GETIMAGE:
            return reinterpret_cast<LRESULT>(state(w).image);
        case WM_SHOWWINDOW:
            // Showing a control again repaints its background before anyone draws into it,
            // so a picture that was hidden and shown starts blank, as on the desktop.
            if (wParam && w.kind == ControlKind::Picture)
                std::fill(w.surface.pixels.begin(), w.surface.pixels.end(), kSurfaceColour);
            return defaultWindowProc(w, msg, wParam, lParam, form);
        default:
            return defaultWindowProc(w, msg, wParam, lParam, form);
    }
}

LRESULT staticDialogCode(const Window&, const MSG*) {
    return DLGC_STATIC;
}

}  // namespace win32::detail
