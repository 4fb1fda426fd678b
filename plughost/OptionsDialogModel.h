// SPDX-License-Identifier: GPL-2.0-or-later
// The model of the host's options dialog, Win32 windows without a screen: it asks the plug-ins
// for their pages through "Opt/Initialise", creates each page as a child of one dialog window,
// and applies the pages the way a property sheet does: only the pages that reported a change
// (PSM_CHANGED) get PSN_APPLY, and a page's answer is read from its DWLP_MSGRESULT. The
// terminal's options command drives it; on the desktop, desktop/OptionsWindow (Qt) shows it.
#pragma once

#include "plughost/Host.h"

#include <string>
#include <string_view>
#include <vector>

namespace plughost {

struct CheckBoxState {
    int id = 0;
    std::string text;  // UTF-8
    bool checked = false;
};

class OptionsDialogModel {
public:
    struct Page {
        OptionsPage record;
        HWND window = nullptr;  // null when the plug-in's template could not be made
        bool changed = false;
    };
    struct ApplyOutcome {
        int applied = 0;       // pages that took the change
        int refusedPage = -1;  // the first page that answered other than PSNRET_NOERROR
        LONG_PTR refusal = PSNRET_NOERROR;
    };

    explicit OptionsDialogModel(Host& host);
    ~OptionsDialogModel();
    OptionsDialogModel(const OptionsDialogModel&) = delete;
    OptionsDialogModel& operator=(const OptionsDialogModel&) = delete;

    // Collects and creates the pages, sorted by group and then title, paints each once so
    // that it shows its current state, and shows the dialog with its first page. Opening an
    // open dialog closes it first.
    void open(HWND owner = nullptr);
    void close();
    bool isOpen() const { return window_ != nullptr; }
    HWND window() const { return window_; }

    const std::vector<Page>& pages() const { return pages_; }
    // A page by its title, or by "group/title"; -1 when there is none.
    int findPage(std::string_view name) const;
    std::string pageName(size_t page) const;  // "group/title", or the title without a group
    std::vector<CheckBoxState> checkBoxes(size_t page) const;

    // Shows one page and hides the others, as choosing it in the dialog's page list does.
    void selectPage(size_t page);

    // Sets a check box as the user would: selects its page and clicks the box when it is not
    // already in that state; the page hears the click and reports its change. False when the
    // page has no such check box.
    bool setCheck(size_t page, int controlId, bool checked);
    bool toggle(size_t page, int controlId);

    void paint();  // WM_PAINT to every page
    // Apply: PSN_APPLY to each changed page in order, stopping at the first that refuses.
    // Applied pages count as unchanged afterwards.
    // Whose apply it is: the Apply button's, or OK's (the pages hear that the dialog closes).
    enum class ApplyBy { ApplyButton, Ok };
    ApplyOutcome apply(ApplyBy by = ApplyBy::ApplyButton);
    // OK: apply as the dialog closes, and close it unless a page refused.
    ApplyOutcome ok();

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void pageChanged(HWND page);
    HWND checkBox(size_t page, int controlId) const;

    Host& host_;
    HWND window_ = nullptr;
    std::vector<Page> pages_;
    int selected_ = -1;
};

}  // namespace plughost
