// SPDX-License-Identifier: GPL-2.0-or-later
// Record mode: one real message sent through the proposed section, from which learn takes
// what a page alone cannot tell, the success text of the answer page.
#pragma once

#include "operators/Learn.h"
#include "operators/Proposal.h"
#include "parvel/Operators.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

class WebFormDriver;

namespace operators {

// What the user gives before the form is filled.
struct RecordInput {
    std::optional<std::string> code;
    std::optional<std::string> phone;
    std::optional<std::string> message;
    std::optional<std::string> pictureCode;
    std::optional<std::string> pictureCodeUrl;  // a local address that answers the code
    bool translit = false;
};

// The record the plug-in would hold for the proposed section.
void toOperator(const Proposal& proposal, parvel::SmsOperator& op);

// A phrase of the answer page that the form page does not hold and that holds nothing the
// user typed, as it stands in the answer's markup (which is what the plug-in searches).
// Words of acceptance count most, then length. When the answer reads as a refusal, the
// result is empty and `refusal` names the phrase that says so.
std::string chooseSuccessText(const std::string& formMarkup, const std::string& answerMarkup,
                              const std::vector<std::string>& typed, std::string* refusal);
// Every phrase that could serve, best first: held by the answer, and neither by the form page
// nor by the answer to a post the operator refused (not even as a part of a longer text, since
// the plug-in looks for the text anywhere in the markup). Empty when the answer reads as a
// refusal itself; `refusal` then names the phrase that says so.
std::vector<std::string> successCandidates(const std::string& formMarkup,
                                           const std::string& refusalMarkup,
                                           const std::string& answerMarkup,
                                           const std::vector<std::string>& typed,
                                           std::string* refusal);

// The texts between the tags of a markup, outside scripts and styles, trimmed, as they stand.
std::vector<std::string> markupPhrases(const std::string& markup);

// A number written in one field, as 8-916-1234567 or +7 916 123-45-67: its code, its number,
// and the combineFormula that writes them so. Empty for anything else.
struct WrittenNumber {
    std::string code, phone, formula;
};
std::optional<WrittenNumber> splitNumber(const std::string& written);

// The terminal road: first posts the form with a picture code that cannot be right and keeps
// the refusal, then fills the form as the plug-in does, shows the picture, asks for its code,
// presses the button and takes from the answer a successStr that the refusal lacks and that
// the plug-in's wait finds. Asks before sending, and again after an answer that differs from
// the refusal in nothing. Returns false (having told why) when nothing was learned.
bool recordThroughDriver(WebFormDriver& driver, Proposal& proposal, const RecordInput& input,
                         const LearnDialog& dialog, bool yes, int columns);

// The road with a display: after the same refusal post, the user fills the form in the
// visible browser and presses its own button; the page's input, change and click events tell
// which control took the code, the number, the message and the picture code, and which element
// was pressed; the answer page, told from the refusal, gives the success text. Asks before it
// starts. Given none of the code, number and message, the user types them only in the
// browser: the first post is the refusal (the picture code 0 or empty), from which learn reads
// back what was typed where; the form then comes back filled with the same, for the picture's
// code and the real post.
bool recordByWatching(WebFormDriver& driver, Proposal& proposal, const PageForms& page,
                      const RecordInput& input, const LearnDialog& dialog, bool yes);

}  // namespace operators
