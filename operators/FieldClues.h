// SPDX-License-Identifier: GPL-2.0-or-later
// What tells the role of a page's control, for the proposal's rules: the words a user reads
// beside it, what its attributes hint, and how the plug-in will find it by name; with the parts
// of an address that a section's keys hold. Inside the proposal only.
#pragma once

#include "operators/PageForms.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace operators::clues {

// Whether the text, in lower case, holds one of the words.
bool has(const std::string& text, std::initializer_list<const char*> words);
bool isDigits(const std::string& s, size_t n);
// Everything a user reads about a control, for matching words.
std::string about(const Control& c);

bool looksLikePictureCode(const Control& c);
bool looksLikePhone(const Control& c);
bool looksLikeCode(const Control& c);
// Higher for a caption that sends, lower for one that only looks or clears.
int captionScore(const std::string& caption);

// How the plug-in will find a control: its name when that names it alone, else its id.
struct Reference {
    std::string text;
    bool alone = false;
};
Reference referenceOf(const Control& c);
// One line for the user: input type=text name="phone" maxlength=7, beside "Number:".
std::string describeControl(const Control& c);

// The address without scheme and host, and parts of it.
std::string pathOf(const std::string& url);
std::string withoutQuery(const std::string& path);
std::string lastSegment(const std::string& path);
std::string hostOf(const std::string& url);

// A name not yet in the list (compared without regard to case), with a number joined when it is.
std::string unique(const std::string& base, const std::vector<std::string>& list,
                   const std::string& joiner);
// A section name that reads well and that the file's parser cannot misread.
std::string sectionFor(const std::string& url);
// How much a form looks like an SMS form (a text area most).
int scoreForm(const Form& f);

}  // namespace operators::clues
