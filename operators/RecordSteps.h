// SPDX-License-Identifier: GPL-2.0-or-later
// What record mode's two roads share: Record.cpp's, through the terminal, and
// RecordWatch.cpp's, with the user's hands in the visible browser.
#pragma once

#include "operators/Record.h"
#include "parvel/SendProcedure.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace operators::record {

// Says a line to the user.
using Tell = std::function<void(const std::string&)>;

// What the user types in the send window, asked when not given.
struct Typed {
    std::string code, phone, message;
};

std::optional<Typed> askTyped(const RecordInput& input, const LearnDialog& dialog,
                              const Tell& tell);

// The values a send takes: `phone` as the number field gets it, the picture's code.
parvel::SendInput sendInput(const Typed& typed, const std::string& phone,
                            const std::string& pictureCode, bool translit);

// Fills the form as a send fills it, in the plug-in's order but without its input check (which
// would stop at an empty number): the code through combineFormula, the number and the message,
// and with FormFields::All the transliteration and the picture code too.
enum class FormFields { TypedOnly, All };
void fillForm(WebFormDriver& driver, const parvel::SmsOperator& op, const parvel::SendInput& send,
              bool translit, FormFields which);

// The markup of the document the driver holds, or empty.
std::string bodyMarkup(WebFormDriver& driver);

// The answer to a post that the operator must refuse: the form filled as a send fills it, but
// with a picture code that no picture shows or, for a form without a picture, with no number,
// so that no message goes out.
bool postRefusal(WebFormDriver& driver, const parvel::SmsOperator& op, const Typed& typed,
                 bool translit, std::string& refusal, const Tell& tell);

// The success text from the real answer, told from the refusal and the form page, and found
// by the plug-in's own wait on that answer.
bool takeSuccessText(WebFormDriver& driver, Proposal& proposal, const std::string& formMarkup,
                     const std::string& refusal, const std::string& answer,
                     const std::vector<std::string>& typed, const Tell& tell);

}  // namespace operators::record
