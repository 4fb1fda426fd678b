// SPDX-License-Identifier: GPL-2.0-or-later
// `plughost operators learn URL`: proposes a section from a form page, and record mode, which
// learns it from the user sending one message by hand.
#pragma once

#include "operators/IniAppend.h"
#include "operators/PageForms.h"
#include "operators/Proposal.h"
#include "operators/Tool.h"

#include <windows.h>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

class WebFormDriver;

namespace operators {

// The words after "learn"; `file` is the operator file to append the section to. Throws
// UsageError. Returns the exit status.
int runLearn(const std::vector<std::string>& args, const std::filesystem::path& file,
             std::ostream& out, std::ostream& err);

// Appends the learned section to `file` and tells the user: "Added [...]" only when the
// section is in the file that was put in place (`written`, the end of the file's links).
bool addSection(const std::filesystem::path& file, const SectionToAdd& section, std::ostream& out,
                std::ostream& err, std::filesystem::path& written);

// How learn talks with a user who is not on a terminal (the desktop's Operators window).
struct LearnDialog {
    // A question with a proposed answer; nullopt when the user cancels.
    std::function<std::optional<std::string>(const std::string& question,
                                             const std::string& proposal)>
        ask;
    // A yes-or-no question (before a real message is sent).
    std::function<bool(const std::string& question)> confirm;
    // A line of progress or of the result.
    std::function<void(const std::string& line)> tell;
};

// The desktop's "Learn from a web page...": record mode on `url` in the visible browser.
// Returns the exit status as the command would.
int runLearnFromDesktop(const std::string& url, const std::filesystem::path& file,
                        const LearnDialog& dialog);

// Learn's steps one by one, for the desktop's learn window.
// Loads `url` and takes one look at its forms, waiting a little for a form that a script
// writes; `problem` says why when it fails.
HRESULT readFormPage(WebFormDriver& driver, const std::string& url, PageForms& page,
                     std::string& problem);
// When the page ended up at a session address (";jsessionid=..."), which stops showing the
// form once its session ends, sets the proposal's url back to `given`, the address that
// leads there on every load.
void keepGivenAddress(Proposal& proposal, const PageForms& page, const std::string& given);
// The sections and operator names the file has already (for the proposal's section name).
ExistingFile existingOperators(const std::filesystem::path& file);
// For a proposal that found no form on a page of frames: loads the frames alone and, when one
// holds the form, makes `page`, `again` (and `haveAgain`) and `proposal` the frame's, with the
// frame's own address as url (the plug-in drives the top page only). True when it did; `out`
// gets the account.
bool followFrames(WebFormDriver& driver, const ExistingFile& existing, PageForms& page,
                  PageForms& again, bool& haveAgain, Proposal& proposal, std::ostream& out);

}  // namespace operators
