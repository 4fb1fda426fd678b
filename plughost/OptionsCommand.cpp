// SPDX-License-Identifier: GPL-2.0-or-later
// `plughost options`: the plug-ins' options pages without a screen, listed, toggled and
// applied as the options dialog does.
#include "plughost/CommandLine.h"
#include "plughost/OptionsDialogModel.h"
#include "plughost/Session.h"

#include <optional>

namespace plughost {

namespace {

// Turns the command's arguments into a list of check box changes, plays them into an options
// dialog model, applies them if asked, and prints each page with its boxes. runOptions checks the
// arguments before it asks whether the session is ready, so a usage error comes up before a dialog
// is opened. The printing comes last, so the listing shows the model after the changes.
void printOptions(Session& s, const OptionsDialogModel& dialog) {
    if (dialog.pages().empty()) s.out << "no options pages\n";
    for (size_t i = 0; i < dialog.pages().size(); ++i) {
        s.out << printable(dialog.pageName(i)) << "\n";
        if (!dialog.pages()[i].window) {
            s.out << "  (the page could not be created)\n";
            continue;
        }
        for (const CheckBoxState& box : dialog.checkBoxes(i)) {
            s.out << "  [" << (box.checked ? 'x' : ' ') << "] " << box.id << "  "
                  << printable(box.text) << "\n";
        }
    }
}
}  // namespace

int runOptions(Session& s) {
    struct Change {
        std::string page;
        int id;
        std::optional<bool> checked;  // none: toggle
    };
    std::vector<Change> changes;
    while (auto set = s.args.takeOption("--set")) {
        // PAGE:ID=0|1; the page name may itself hold a colon.
        auto equals = set->rfind('=');
        // Both searches run from the right, which leaves earlier colons to the page name:
        // "A:B:12=1" has its equals sign at 6 and the colon at 3, giving page "A:B", id 12 and
        // state 1. Without a colon both numbers stay unset and the usage error follows.
        auto colon = equals == std::string::npos ? std::string::npos : set->rfind(':', equals);
        std::optional<int64_t> id, state;
        if (colon != std::string::npos) {
            id = parseNumber(set->substr(colon + 1, equals - colon - 1), 0, 0xFFFF);
            state = parseNumber(set->substr(equals + 1), 0, 1);
        }
        if (!id || !state) throw UsageError{"--set takes PAGE:CONTROL-ID=0|1, not " + quote(*set)};
        changes.push_back({set->substr(0, colon), static_cast<int>(*id), *state == 1});
    }
    bool applyAtEnd = s.args.takeFlag("--apply");
    auto rest = s.args.positionals();
    if (!rest.empty()) {
        if (rest[0] == "list") {
            noMoreArguments(rest, 1);
        } else if (rest[0] == "apply") {
            noMoreArguments(rest, 1);
            applyAtEnd = true;
        } else if (rest[0] == "toggle") {
            if (rest.size() < 3) throw UsageError{"options toggle needs PAGE and CONTROL-ID"};
            noMoreArguments(rest, 3);
            auto id = parseNumber(rest[2], 0, 0xFFFF);
            if (!id) throw UsageError{"CONTROL-ID " + quote(rest[2]) + " is not a number"};
            // A toggle joins the list after any --set changes and is applied without --apply.
            changes.push_back({rest[1], static_cast<int>(*id), std::nullopt});
            applyAtEnd = true;
        } else {
            throw UsageError{"unknown options command " + quote(rest[0])};
        }
    }

    if (!s.ready()) return ExitFailure;
    OptionsDialogModel dialog(*s.host);
    dialog.open(s.mainWindow ? s.mainWindow->handle() : nullptr);
    for (const Change& change : changes) {
        int page = dialog.findPage(change.page);
        if (page < 0) {
            std::string names;
            for (size_t i = 0; i < dialog.pages().size(); ++i) {
                names += (names.empty() ? "" : ", ") + quote(dialog.pageName(i));
            }
            // Returns before apply() is reached, so one wrong page name also keeps the changes
            // ahead of it from being applied.
            return s.fail("no options page named " + quote(change.page) +
                          (names.empty() ? " (there are no pages)" : " (pages: " + names + ")"));
        }
        bool done = change.checked ? dialog.setCheck(page, change.id, *change.checked)
                                   : dialog.toggle(page, change.id);
        if (!done) {
            return s.fail("page " + quote(dialog.pageName(page)) + " has no check box " +
                          std::to_string(change.id));
        }
    }
    int status = ExitOk;
    if (applyAtEnd) {
        auto outcome = dialog.apply();
        if (outcome.refusedPage >= 0) {
            s.err << "plughost: page " << quote(dialog.pageName(outcome.refusedPage))
                  << " refused the change (result " << outcome.refusal << ")\n";
            // A refusal changes the exit status but does not stop the listing below.
            status = ExitFailure;
        }
        // Shown as the pages now read their stored state.
        dialog.paint();
    } else if (!changes.empty()) {
        // Only a warning: the status stays ExitOk and the listing is still printed.
        s.err << "plughost: changes not applied (add --apply)\n";
    }
    printOptions(s, dialog);
    return status;
}

}  // namespace plughost
