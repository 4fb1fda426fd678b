// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/Learn.h"
#include "operators/LearnTerminal.h"

#include "operators/Check.h"
#include "operators/IniAppend.h"
#include "operators/OperatorFile.h"
#include "operators/PageFacts.h"
#include "operators/PageForms.h"
#include "operators/Proposal.h"
#include "operators/Record.h"
#include "operators/ReplaceFile.h"
#include "parvel/Operators.h"
#include "parvel/webform/WebFormDriver.h"

#include <win32layer.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <sstream>

namespace operators {

namespace {

namespace fs = std::filesystem;

using learn::askUnassigned;
using learn::printFacts;
using learn::printProposal;
using learn::review;
using learn::terminalColumns;
using learn::terminalDialog;

// How long a form written by the page's own script may take to appear after the load.
constexpr DWORD kFormWaitMs = 5000;
constexpr DWORD kFormPollMs = 200;

struct LearnOptions {
    std::string url;
    bool yes = false;
    bool record = false;
    bool watch = false;                      // record by watching the user in the browser
    bool canWatch = false;                   // a display: record mode, when chosen later, watches
    std::optional<std::string> successText;  // --success-text: the user knows it
    RecordInput input;
};

LearnOptions parseLearn(const std::vector<std::string>& args) {
    LearnOptions o;
    auto value = [&](size_t& i, std::optional<std::string>& into) {
        if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
        into = args[++i];
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--yes" || a == "-y")
            o.yes = true;
        else if (a == "--record")
            o.record = true;
        else if (a == "--watch")
            o.record = o.watch = true;
        else if (a == "--translit")
            o.input.translit = true;
        else if (a == "--code")
            value(i, o.input.code);
        else if (a == "--phone")
            value(i, o.input.phone);
        else if (a == "--message")
            value(i, o.input.message);
        else if (a == "--picture-code")
            value(i, o.input.pictureCode);
        else if (a == "--picture-code-url")
            value(i, o.input.pictureCodeUrl);
        else if (a == "--success-text")
            value(i, o.successText);
        else if (a.starts_with("-"))
            throw UsageError{"unknown learn option " + a};
        else if (o.url.empty())
            o.url = a;
        else
            throw UsageError{"learn takes one URL"};
    }
    if (o.url.empty()) throw UsageError{"operators learn needs the form's URL"};
    // With a display the user fills the form in the browser itself.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value && !o.input.pictureCodeUrl) o.canWatch = true;
    }
    if (o.record && o.canWatch) o.watch = true;
    if (o.successText && o.record)
        throw UsageError{"--success-text and --record both set successStr: give one of them"};
    if (o.successText && o.successText->empty())
        throw UsageError{
            "--success-text needs the text the answer page shows when a message "
            "was accepted"};
    if (!o.url.starts_with("http://") && !o.url.starts_with("https://")) {
        throw UsageError{"the URL must start with http:// or https://"};
    }
    return o;
}

// Loads the page and takes one look at it, waiting a little for a form that a script writes.
HRESULT loadAndRead(WebFormDriver& driver, const std::string& url, PageForms& facts,
                    std::string& problem) {
    std::u16string wide = win32::widen(url);
    HRESULT hr = driver.navigate(reinterpret_cast<const WCHAR*>(wide.c_str()), true);
    // The browser's own error page, seen now or only once the page is read (a slow machine
    // may show the error page a moment after the load gave up).
    auto notAnswering = [&](const std::string& where) {
        if (!where.starts_with("chrome-error:")) return false;
        std::string why = driver.browser ? lastLoadError(*driver.browser) : std::string();
        problem = url + " does not answer" + (why.empty() ? std::string() : " (" + why + ")");
        return true;
    };
    WString location;
    if (driver.browser) driver.browser->location(location);
    if (notAnswering(win32::narrow(std::u16string(location.begin(), location.end()))))
        return E_FAIL;
    if (FAILED(hr)) {
        // A frameset has no body for the driver to wait for; its frames tell where the form is.
        if (SUCCEEDED(readShownPage(driver, facts)) && !facts.frames.empty()) return S_OK;
        problem = url + " did not load within the plug-in's limits";
        return hr;
    }
    // An error page is no form, whatever it holds.
    if (int status = driver.browser ? responseStatus(*driver.browser, driver.document) : 0;
        status >= 400) {
        problem = url + " answers with the HTTP status " + statusText(status) +
                  ": an error page, not the form";
        return E_FAIL;
    }
    const DWORD start = GetTickCount();
    for (bool first = true;; first = false) {
        // Later looks take the document the browser shows: right after a load the driver may
        // still hold the page before it.
        hr = first ? readPageForms(driver, facts) : readShownPage(driver, facts);
        if (FAILED(hr)) {
            problem = "the page could not be read";
            return hr;
        }
        if (notAnswering(facts.location)) return E_FAIL;
        bool any = false;
        for (const Form& f : facts.forms) any |= !f.controls.empty();
        if (any || GetTickCount() - start >= kFormWaitMs) break;
        Sleep(kFormPollMs);
        // A script may have replaced the document's elements: take the document again.
        driver.waitForText(WIDE("</body>"), WIDE("</BODY>"), 10);
    }
    return S_OK;
}

std::vector<std::string> lastDialogs(WebFormDriver& driver) {
    // Without a browser there is nothing to ask, and the list is empty.
    return driver.browser ? takeDialogs(*driver.browser) : std::vector<std::string>();
}

ExistingFile existingIn(const fs::path& file) {
    ExistingFile existing;
    FileRead read = readRegularFile(file);
    if (read.kind != FileKind::Regular) return existing;
    IniText text = decodeIni(read.bytes);
    for (const auto& s : text.sections) existing.sections.push_back(win32::narrow(s));
    parvel::OperatorList list{};
    std::u16string path = win32::widen(file.string());
    parvel::readOperatorFile(reinterpret_cast<const WCHAR*>(path.c_str()), list, nullptr);
    for (int i = 0; i < list.count; ++i) {
        existing.names.push_back(
            win32::narrow(reinterpret_cast<const char16_t*>(list.entries[i]->name)));
    }
    list.clear();
    return existing;
}

// The new section through `check`, as the user would run it: the file's faults and the
// record's, offline and in a browser of its own.
int checkNewSection(const fs::path& file, const std::string& section, std::ostream& out) {
    std::unique_ptr<OperatorFile> operators = readOperators(file);
    // Sections without a record are passed over, so -1 remains when the reader did not take the
    // new one. If a name occurs twice, the later section is used.
    int record = -1;
    for (const FileSection& s : operators->sections) {
        if (s.record >= 0 && utf8(s.name) == section) record = s.record;
    }
    if (record < 0) {
        out << "The plug-in does not read the section [" << section << "].\n";
        return ToolFailure;
    }
    bool failed = false;
    // Only the new record is checked, and each result is printed as it comes in. One failure is
    // enough to fail the whole.
    checkOperators(*operators, {record}, CheckOptions{}, [&](const OperatorCheck& check) {
        out << formatCheck(check) << std::flush;
        failed |= check.failed();
    });
    return failed ? ToolFailure : ToolOk;
}

// The plug-in drives the top page only: a form in a frame is learned at the frame's own
// address, once it shows there loaded alone. `page` and `again` become the frame's. A frame
// that is a page of frames itself is looked into once more.
bool framedForm(WebFormDriver& driver, const ExistingFile& existing, PageForms& page,
                PageForms& again, bool& haveAgain, Proposal& proposal, std::ostream& out,
                int depth) {
    const PageForms top = page;
    // Frames with a form first, then those the top page cannot see into, then the rest (which
    // may be pages of frames themselves).
    std::vector<Frame> frames = top.frames;
    auto rank = [](const Frame& f) { return f.forms > 0 ? 0 : f.forms < 0 ? 1 : 2; };
    std::stable_sort(frames.begin(), frames.end(),
                     [&](const Frame& a, const Frame& b) { return rank(a) < rank(b); });
    for (const Frame& frame : frames) {
        std::string problem;
        if (FAILED(loadAndRead(driver, frame.src, page, problem))) continue;
        haveAgain = SUCCEEDED(loadAndRead(driver, frame.src, again, problem));
        Proposal framed = propose(page, haveAgain ? &again : nullptr, frame.src, existing);
        if (framed.formIndex < 0 && depth < 1 && !page.frames.empty() &&
            framedForm(driver, existing, page, again, haveAgain, proposal, out, depth + 1))
            return true;
        if (framed.formIndex < 0 || framed.value("buttonType").empty()) continue;
        out << "\nThe form is in a frame of the page, at " << terminal::printable(frame.src)
            << ". The plug-in drives the top page only; the form works at that address loaded "
               "alone, so the section uses it.\n";
        printFacts(page, out);
        framed.set("url", frame.src, "the address of the frame that holds the form");
        framed.notes.insert(framed.notes.begin(),
                            "url: the form is in a frame of " + top.location +
                                "; the section uses the frame's own address, " + frame.src + ".");
        proposal = std::move(framed);
        return true;
    }
    page = top;
    return false;
}

struct LearnRun {
    const LearnOptions& options;
    const fs::path& file;
    const LearnDialog& dialog;
    std::ostream& out;
    std::ostream& err;
    bool visible = false;
    int columns = 0;

    int run();

private:
    bool record(WebFormDriver& driver, Proposal& proposal, const PageForms& page, bool watch);
    bool ensureSuccessText(WebFormDriver& driver, Proposal& proposal, const PageForms& page);
};

bool LearnRun::record(WebFormDriver& driver, Proposal& proposal, const PageForms& page,
                      bool watch) {
    out << "\nRecord mode: one real message through the form, to learn its success text. A post "
           "that the operator must refuse comes first, so that the answer can be told from a "
           "refusal.\n";
    bool learned =
        watch ? recordByWatching(driver, proposal, page, options.input, dialog, options.yes)
              : recordThroughDriver(driver, proposal, options.input, dialog, options.yes, columns);
    if (!learned) err << "plughost: nothing was learned from the answer; nothing was written\n";
    return learned;
}

// A section without successStr reports every answer, a refusal too, as sent: it is never
// written so. On a terminal the user types the text or has it recorded; otherwise learn stops.
bool LearnRun::ensureSuccessText(WebFormDriver& driver, Proposal& proposal, const PageForms& page) {
    while (proposal.value("successStr").empty()) {
        out << "\nsuccessStr is empty: every answer page would count as sent, a refusal too, so "
               "a message that was not sent would be reported as \"SMS was successfully sent.\"\n";
        if (options.yes || !dialog.ask) {
            err << "plughost: successStr is missing, and learn cannot see the answer page "
                   "without sending: run learn again with --record (one real message, told from "
                   "a refusal), or give --success-text with the text the answer page shows when "
                   "a message was accepted; nothing was written\n";
            return false;
        }
        std::optional<std::string> typed = dialog.ask(
            "The text the answer page shows only when a message was accepted (Enter: learn it "
            "now from one real message, as --record does)",
            "");
        if (!typed) {
            out << "Nothing was written.\n";
            return false;
        }
        if (!typed->empty()) {
            proposal.set("successStr", *typed, "typed");
        } else if (!record(driver, proposal, page, options.canWatch)) {
            return false;
        }
    }
    return true;
}

int LearnRun::run() {
    // Before any page is loaded: a file that cannot take a section (a FIFO, a file that holds
    // no operators) fails at once, not after the review.
    if (std::string problem = checkTarget(file); !problem.empty()) {
        err << "plughost: " << problem << "; nothing was written\n";
        return ToolFailure;
    }
    // The tools start the platform's browser themselves, unless a test chose one already.
    if (BrowserFactory previous = setBrowserFactory(&createPlatformBrowser)) {
        setBrowserFactory(previous);
    }
    auto driverOwner = std::make_unique<WebFormDriver>();
    WebFormDriver& driver = *driverOwner;
    if (FAILED(driver.lastResult)) {
        err << "plughost: the browser could not be started\n";
        return ToolFailure;
    }
    if (visible) driver.setVisible(true);

    PageForms page, again;
    std::string problem;
    if (FAILED(loadAndRead(driver, options.url, page, problem))) {
        err << "plughost: " << problem << "\n";
        return ToolFailure;
    }
    for (const std::string& text : lastDialogs(driver))
        out << "The page opened a dialog, which was dismissed: \"" << terminal::printable(text)
            << "\"\n";
    printFacts(page, out);
    // A second load tells the code picture from the page's other images: its address changes.
    bool haveAgain = SUCCEEDED(loadAndRead(driver, options.url, again, problem));

    const ExistingFile existing = existingIn(file);
    Proposal proposal = propose(page, haveAgain ? &again : nullptr, options.url, existing);
    // A page of frames is learned where its frame loads the form alone; any other page keeps
    // the address given when it ended up at a session address.
    if (proposal.formIndex < 0 && !page.frames.empty())
        followFrames(driver, existing, page, again, haveAgain, proposal, out);
    else
        keepGivenAddress(proposal, page, options.url);
    if (options.successText) {
        proposal.set("successStr", *options.successText, "given with --success-text");
        // The plug-in finds the text anywhere in the answer: a refusal that holds it counts as
        // sent. Only a recorded refusal shows that it does not.
        proposal.notes.push_back(
            "successStr was given, not recorded: learn has not seen a refused post. A refusal "
            "that holds the text too (\"has not been sent\" holds \"been sent\") would report a "
            "message that was not sent as sent; --record tests the text against a refusal.");
    }
    if (proposal.formIndex < 0 || proposal.value("buttonType").empty()) {
        for (const std::string& note : proposal.notes)
            err << "plughost: " << terminal::printable(note) << "\n";
        err << "plughost: no section can be proposed for " << options.url << "; nothing was "
            << "written\n";
        return ToolFailure;
    }
    out << "\n";
    printProposal(proposal, out);
    if (!proposal.notes.empty()) {
        out << "\nWhat learn could not tell for sure:\n";
        for (const std::string& note : proposal.notes)
            out << "  - " << terminal::printable(note) << "\n";
    }

    if (!options.yes) {
        if (!dialog.ask) {
            err << "plughost: learn reviews the section on a terminal; give --yes to take it as "
                   "proposed\n";
            return ToolUsage;
        }
        out << "\n";
        if (!proposal.unassigned.empty() && !askUnassigned(proposal, dialog, out)) {
            out << "Nothing was written.\n";
            return ToolFailure;
        }
        if (!review(proposal, dialog, out)) {
            out << "Nothing was written.\n";
            return ToolFailure;
        }
    }
    const PageForms& looked = haveAgain ? again : page;
    if (options.record) {
        if (!record(driver, proposal, looked, options.watch)) return ToolFailure;
        if (options.watch && !options.yes && dialog.ask) {
            out << "\nThe section as recorded:\n";
            if (!review(proposal, dialog, out)) return ToolFailure;
        } else if (!options.yes && dialog.ask) {
            std::optional<std::string> s = dialog.ask("successStr", proposal.value("successStr"));
            if (!s) return ToolFailure;
            proposal.set("successStr", *s, "recorded");
        }
    }
    if (!ensureSuccessText(driver, proposal, looked)) return ToolFailure;

    SectionToAdd section{proposal.section, {}};
    for (const ProposedKey& k : proposal.keys) section.keys.emplace_back(k.key, k.value);
    fs::path written;
    if (!addSection(file, section, out, err, written)) return ToolFailure;
    out << "\nplughost operators check:\n";
    // The check opens the form in a browser of its own: this one is done.
    driverOwner.reset();
    int status = checkNewSection(written, terminal::printable(proposal.section), out);
    out << (status == ToolOk ? "The section passes.\n" : "The section has problems: see above.\n");
    return status;
}

}  // namespace

bool addSection(const fs::path& file, const SectionToAdd& section, std::ostream& out,
                std::ostream& err, fs::path& written) {
    AppendOutcome outcome = appendSection(file, section);
    for (const std::string& note : outcome.notes) out << terminal::printable(note) << ".\n";
    if (!outcome.ok) {
        err << "plughost: " << terminal::printable(outcome.message) << "\n";
        return false;
    }
    written = outcome.written;
    out << "\nAdded [" << terminal::printable(section.name) << "] to " << written.string() << " ("
        << encodingName(outcome.encoding) << ")";
    if (!outcome.backup.empty()) out << "; the file as it was is in " << outcome.backup.string();
    out << ".\n";
    return true;
}

void keepGivenAddress(Proposal& proposal, const PageForms& page, const std::string& given) {
    const std::string& where = page.location;
    if (proposal.value("url") != where || where == given || sessionPart(where).empty() ||
        !sessionPart(given).empty())
        return;
    proposal.set("url", given,
                 "the address given, which leads to the form; where it led holds a session "
                 "part (" +
                     sessionPart(where) + ") that ends with the session");
    std::erase_if(proposal.notes,
                  [](const std::string& note) { return note.starts_with("The address led to"); });
    proposal.notes.push_back("The address led to " + where +
                             ", a session address; the section keeps the address given, which "
                             "starts a session of its own for every send.");
}

HRESULT readFormPage(WebFormDriver& driver, const std::string& url, PageForms& page,
                     std::string& problem) {
    return loadAndRead(driver, url, page, problem);
}

bool followFrames(WebFormDriver& driver, const ExistingFile& existing, PageForms& page,
                  PageForms& again, bool& haveAgain, Proposal& proposal, std::ostream& out) {
    return framedForm(driver, existing, page, again, haveAgain, proposal, out, 0);
}

ExistingFile existingOperators(const std::filesystem::path& file) {
    return existingIn(file);
}

// A UsageError from parseLearn passes through to the caller; every other outcome is a status.
int runLearn(const std::vector<std::string>& args, const std::filesystem::path& file,
             std::ostream& out, std::ostream& err) {
    LearnOptions options = parseLearn(args);
    // Standard input decides whether questions are possible; standard output is tested on its own
    // for the width.
    bool canPrompt = isatty(STDIN_FILENO) != 0;
    LearnDialog dialog = terminalDialog(std::cin, out, canPrompt);
    LearnRun run{options, file, dialog, out, err};
    run.columns = terminalColumns();
    return run.run();
}

// Unlike runLearn it catches the usage error itself and tells it through the dialog, as there is
// no command line to report to.
int runLearnFromDesktop(const std::string& url, const std::filesystem::path& file,
                        const LearnDialog& dialog) {
    std::ostringstream out, err;
    LearnOptions options;
    try {
        options = parseLearn({url});
    } catch (const UsageError& e) {
        if (dialog.tell) dialog.tell(e.message);
        return ToolUsage;
    }
    // Set after parsing, so recording in the visible browser does not depend on the display
    // variables. `yes` stays false, so the dialog must supply `ask`, or the run ends with
    // ToolUsage.
    options.record = options.watch = true;
    // The user fills the form in the visible browser; the window asks the rest.
    LearnRun run{options, file, dialog, out, err};
    run.visible = true;
    int status = run.run();
    if (dialog.tell) {
        // Both streams are collected during the run and told in one piece at the end, output first
        // and errors after it, whatever their order in time.
        std::string text = out.str() + err.str();
        dialog.tell(text);
    }
    return status;
}

}  // namespace operators
