// SPDX-License-Identifier: GPL-2.0-or-later
// From what a form page shows to a complete operator section: which control takes the code,
// the number, the message, the transliteration flag and the picture code, which element is
// the send button and by which rule the plug-in will find it. Pure: it works on PageForms, so
// every rule is tested on small hand-made pages.
#pragma once

#include "operators/PageForms.h"

#include <string>
#include <vector>

namespace operators {

struct ProposedKey {
    std::string key;    // as the plug-in reads it ("buttonName")
    std::string value;  // UTF-8
    std::string why;    // one line for the user: what it was taken from
};

struct Proposal {
    std::string section;             // the section's name in brackets
    std::vector<ProposedKey> keys;   // all seventeen, in the order the plug-in reads them
    std::vector<std::string> notes;  // what could not be guessed, and what to look at
    int formIndex = -1;              // the form of PageForms::forms it describes; -1: none
    // Text inputs that nothing told apart (no label, hint or length), by the name the plug-in
    // finds them by; codeFieldName and phoneFieldName were guessed among them by their order.
    std::vector<std::string> unassigned;

    const std::string& value(const std::string& key) const;
    void set(const std::string& key, std::string value, std::string why = {});
};

// What the section must not clash with: the file's existing sections and operator names
// (compared as the plug-in compares section names: without regard to letter case).
struct ExistingFile {
    std::vector<std::string> sections;
    std::vector<std::string> names;
};

// `page` is the form page as loaded; `again` the same address loaded a second time (its
// images tell which picture changes), or null. `url` is the address the user gave.
Proposal propose(const PageForms& page, const PageForms* again, const std::string& url,
                 const ExistingFile& existing);

// Record mode's findings on the same page: the control the user typed a key's value into, and
// the element pressed (a button by its name and id, an image by its address). The reference
// and the button rule follow the same rules as the proposal. useButton is false when the page
// had no such element.
void useControl(Proposal& proposal, const PageForms& page, const std::string& key,
                const std::string& name, const std::string& id, const std::string& why);
bool useButton(Proposal& proposal, const PageForms& page, const std::string& name,
               const std::string& id, const std::string& src);
// The button rule for one element: by name when one element bears it, by caption among several,
// by a part of its address for an image.
void setButton(Proposal& proposal, const PageForms& page, const Control* control,
               const Image* image);

// The keys of a section in the order the plug-in reads them.
const std::vector<std::string>& sectionKeys();

// The combined-field formula that a hint such as "+7(XXX)XXXXXXX" or "8 (999) 123-45-67"
// shows: the last seven digit places become "#", the three before them "$", everything in
// front stays. Empty when the hint shows no ten digit places.
std::string formulaFromHint(const std::string& hint);

// Lower case for ASCII and Cyrillic letters in UTF-8, for matching words in labels.
std::string lowerText(const std::string& text);

}  // namespace operators
