// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/OptionsDialog.h"

#include <win32layer.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace plughost {

namespace {

// Runs an options dialog whose pages plug-ins supply as child windows. open() gathers the page
// records through a host event, sorts them and creates one window per record in pages_, whose
// order gives the page indexes that the other methods take. A clicked check box leads its page to
// send PSM_CHANGED to the dialog window; windowProc finds the object through a static map and
// pageChanged marks the page. apply() then notifies the marked pages, and close() drops windows,
// pages and map entry together.
constexpr const char* kDialogClass = "PlughostOptions";

// The window procedure has only the window to go by.
std::map<HWND, OptionsDialog*>& dialogs() {
    static std::map<HWND, OptionsDialog*> byWindow;
    return byWindow;
}

}  // namespace

OptionsDialog::OptionsDialog(Host& host) : host_(host) {}

// close() also takes this object's raw pointer out of the map, so windowProc cannot reach it after
// destruction.
OptionsDialog::~OptionsDialog() {
    close();
}

LRESULT CALLBACK OptionsDialog::windowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == PSM_CHANGED) {
        auto it = dialogs().find(window);
        if (it != dialogs().end()) it->second->pageChanged(reinterpret_cast<HWND>(wParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void OptionsDialog::open(HWND owner) {
    // Page indexes from an earlier open() are void after this, since the pages are collected anew.
    close();
    static bool registered = false;
    if (!registered) {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &windowProc;
        windowClass.lpszClassName = kDialogClass;
        // A class name can be registered once per process, hence the static flag; after a failure
        // it stays false and the next open() tries again.
        registered = RegisterClassA(&windowClass) != 0;
    }
    window_ = CreateWindowExA(0, kDialogClass, "Options", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                              460, 320, owner, nullptr, nullptr, nullptr);
    if (!window_) return;
    dialogs()[window_] = this;

    std::vector<OptionsPage> records;
    WPARAM session = host_.beginOptionsSession(&records);
    // The records are filled between begin and end of the session, so the event has to be raised
    // inside it.
    host_.raiseEvent(EVENT_OPTIONS_INITIALISE, session, 0);
    host_.endOptionsSession();
    // Pages without a group come first, as an empty string sorts before any other; equal group and
    // title keep their collected order.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return std::tie(a.group, a.title) < std::tie(b.group, b.title);
    });

    for (OptionsPage& record : records) {
        Page page;
        page.record = std::move(record);
        // The page joins pages_ only after this call, so a PSM_CHANGED sent while it is being
        // created matches no entry and is dropped. A null window is kept too, and the other
        // methods skip it.
        page.window = CreateDialogParamA(page.record.instance, page.record.templateName(), window_,
                                         page.record.dialogProc, 0);
        pages_.push_back(std::move(page));
    }
    paint();
    ShowWindow(window_, SW_SHOW);
    if (!pages_.empty()) selectPage(0);
}

void OptionsDialog::selectPage(size_t page) {
    if (page >= pages_.size()) return;
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i].window && i != page) ShowWindow(pages_[i].window, SW_HIDE);
    }
    if (pages_[page].window) ShowWindow(pages_[page].window, SW_SHOW);
    selected_ = static_cast<int>(page);
}

void OptionsDialog::close() {
    if (!window_) return;
    // Erased before the window goes, so messages sent during destruction no longer reach pages_.
    dialogs().erase(window_);
    // Destroying the dialog destroys its pages with it.
    DestroyWindow(window_);
    window_ = nullptr;
    pages_.clear();
    selected_ = -1;
}

int OptionsDialog::findPage(std::string_view name) const {
    // Plain titles are tried over all pages first, so a page titled "A/B" wins over title "B" in
    // group "A". Of several equal titles the first in sorted order is found.
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i].record.title == name) return static_cast<int>(i);
    }
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pageName(i) == name) return static_cast<int>(i);
    }
    return -1;
}

std::string OptionsDialog::pageName(size_t page) const {
    const OptionsPage& record = pages_.at(page).record;
    return record.group.empty() ? record.title : record.group + "/" + record.title;
}

std::vector<CheckBoxState> OptionsDialog::checkBoxes(size_t page) const {
    std::vector<CheckBoxState> boxes;
    HWND window = pages_.at(page).window;
    if (!window) return boxes;
    for (int i = 0, n = win32::childCount(window); i < n; ++i) {
        win32::WindowInfo info;
        HWND child = win32::childAt(window, i);
        if (!win32::windowInfo(child, &info) || info.kind != win32::ControlKind::CheckBox) {
            continue;
        }
        boxes.push_back({info.id, win32::narrow(info.text),
                         SendMessageA(child, BM_GETCHECK, 0, 0) == BST_CHECKED});
    }
    return boxes;
}

// An index out of range throws through at(); a missing window, an unknown id or a control of
// another kind gives null.
HWND OptionsDialog::checkBox(size_t page, int controlId) const {
    HWND window = pages_.at(page).window;
    HWND control = window ? GetDlgItem(window, controlId) : nullptr;
    win32::WindowInfo info;
    if (!control || !win32::windowInfo(control, &info) ||
        info.kind != win32::ControlKind::CheckBox) {
        return nullptr;
    }
    return control;
}

bool OptionsDialog::setCheck(size_t page, int controlId, bool checked) {
    HWND control = checkBox(page, controlId);
    if (!control) return false;
    if (selected_ != static_cast<int>(page)) selectPage(page);
    // Read after selectPage, which may run the page's own code. A box in the indeterminate state
    // counts as unchecked.
    bool now = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (now != checked) win32::userClick(control);
    return true;
}

bool OptionsDialog::toggle(size_t page, int controlId) {
    HWND control = checkBox(page, controlId);
    if (!control) return false;
    if (selected_ != static_cast<int>(page)) selectPage(page);
    win32::userClick(control);
    return true;
}

void OptionsDialog::pageChanged(HWND page) {
    for (Page& p : pages_) {
        if (p.window && p.window == page) p.changed = true;
    }
}

void OptionsDialog::paint() {
    for (Page& page : pages_) {
        if (page.window) SendMessageA(page.window, WM_PAINT, 0, 0);
    }
}

OptionsDialog::ApplyOutcome OptionsDialog::apply(bool closing) {
    ApplyOutcome outcome;
    for (size_t i = 0; i < pages_.size(); ++i) {
        Page& page = pages_[i];
        if (!page.changed || !page.window) continue;
        PSHNOTIFY notify{};
        notify.hdr.hwndFrom = window_;
        notify.hdr.idFrom = 0;
        notify.hdr.code = PSN_APPLY;
        notify.lParam = closing ? TRUE : FALSE;  // TRUE for OK, FALSE for Apply
        // A page that does not answer has no objection; a value left from before must not
        // count as its answer.
        SetWindowLongPtrA(page.window, DWLP_MSGRESULT, PSNRET_NOERROR);
        SendMessageA(page.window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
        LONG_PTR answer = GetWindowLongPtrA(page.window, DWLP_MSGRESULT);
        // A refusal keeps this page and the later ones marked. If pages 0, 1 and 2 are changed and
        // 1 refuses, applied is 1, refusedPage is 1, and the next apply() starts at page 1.
        if (answer != PSNRET_NOERROR) {
            outcome.refusedPage = static_cast<int>(i);
            outcome.refusal = answer;
            break;
        }
        page.changed = false;
        ++outcome.applied;
    }
    return outcome;
}

OptionsDialog::ApplyOutcome OptionsDialog::ok() {
    ApplyOutcome outcome = apply(true);
    // Index 0 is a refusal as well, so only a negative value means that no page objected.
    if (outcome.refusedPage < 0) close();
    return outcome;
}

}  // namespace plughost
