// SPDX-License-Identifier: GPL-2.0-or-later
// What the terminal send asks for: code, number and message before the form opens, and the
// picture's code once the window shows the picture, drawn in the terminal and saved.
#include "plughost/send/SendSession.h"

#include "plughost/CommandLine.h"
#include "terminal/LocalHttp.h"
#include "terminal/TerminalPicture.h"

#include <win32layer.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace plughost::send {

// The picture in the terminal and the local web client are the terminal tools'.
using terminal::consolePicture;
using terminal::httpGetLocal;
using terminal::parseLocalUrl;
using terminal::trimBackground;
using terminal::writePng;

namespace fs = std::filesystem;

namespace {

constexpr int kPictureCodeUrlTimeoutMs = 5000;
constexpr int kPictureCodeLongest = 10;  // the picture code field's limit

// The prompts say what the operator takes: its codes and its message length.
std::string codePrompt(const OperatorLimits* limits) {
    if (!limits || limits->phoneNums.empty()) return "Code (3 digits): ";
    return "Code (" + printable(limits->phoneNums) + "): ";
}

std::string messagePrompt(const OperatorLimits* limits) {
    int most = limits ? std::min(limits->maxChars, kMessageFieldLongest) : kMessageFieldLongest;
    return "Message (at most " + std::to_string(std::max(most, 0)) + " characters): ";
}

// A three-digit code that the operator's list does not hold, in the plug-in's own words.
std::optional<std::string> codeProblem(const std::string& code, const OperatorLimits* limits) {
    bool threeDigits = code.size() == 3 && std::all_of(code.begin(), code.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
    if (!threeDigits || !limits) return std::nullopt;
    auto problem = checkInput(code, "0000000", "-", limits);
    if (problem && problem->field == InputField::Code) return problem->text;
    return std::nullopt;
}

// A picture with nothing to read: one colour, or a line of pixels once its background is
// trimmed (what the window paints for a picture it could not show).
bool isBlankPicture(int width, int height, const uint32_t* pixels) {
    constexpr int kSmallest = 4;  // no code fits in fewer pixels
    if (width < kSmallest || height < kSmallest) return true;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    return std::all_of(pixels, pixels + count, [&](uint32_t p) { return p == pixels[0]; });
}

}  // namespace

// Code, number and message: given, or the recipient's, or asked for; checked as the window
// checks them, and against the operator's codes and length, before any form is opened.
int SendSession::gatherInput(const OperatorLimits* limits) {
    Typed code{options_.code}, phone{options_.phone}, message{options_.message};
    if (options_.recipient) {
        if (!code.text) code.text = fieldText(control(CodeField));
        if (!phone.text) phone.text = fieldText(control(PhoneField));
    }
    for (;;) {
        NumberParts number;
        int status = gatherNumber(code, phone, limits, number);
        if (status == SendOk) status = gatherMessage(code, phone, message, number, limits);
        if (status != kAskAgain) return status;
    }
}

int SendSession::gatherNumber(Typed& code, Typed& phone, const OperatorLimits* limits,
                              NumberParts& number) {
    if (!code.text && phone.text) {
        // A whole number given as the phone brings its code along.
        NumberParts whole = splitNumber(std::nullopt, *phone.text);
        if (!whole.problem.empty()) return refuse(whole.problem, {&phone});
        if (whole.code.size() == 3) {
            code.text = whole.code;
            code.asked = phone.asked;
        }
    }
    if (int status = askFor(code, "code", codePrompt(limits)); status != SendOk) return status;
    // A code the operator does not take is refused before anything else is asked.
    if (auto problem = codeProblem(*code.text, limits)) return refuse(*problem, {&code});
    if (code.asked && !phone.text) {
        // The whole number typed at the code prompt: nothing left to ask for.
        NumberParts whole = splitNumber(std::nullopt, *code.text);
        if (whole.problem.empty() && whole.phone.size() == 7 && whole.code.size() == 3) {
            phone = code;
            code.text = whole.code;
        }
    }
    if (int status = askFor(phone, "phone", "Phone (7 digits): "); status != SendOk) {
        return status;
    }
    number = splitNumber(code.text, *phone.text);
    if (!number.problem.empty()) return refuse(number.problem, {&code, &phone});
    return SendOk;
}

int SendSession::gatherMessage(Typed& code, Typed& phone, Typed& message, const NumberParts& number,
                               const OperatorLimits* limits) {
    if (int status = askFor(message, "message", messagePrompt(limits)); status != SendOk) {
        return status;
    }
    std::string text = asFieldText(*message.text);
    if (auto problem = checkInput(number.code, number.phone, text, limits)) {
        Typed* field = problem->field == InputField::Code    ? &code
                       : problem->field == InputField::Phone ? &phone
                                                             : &message;
        std::initializer_list<Typed*> both = {&code, &phone}, one = {field};
        // A code or number that came as one whole number is asked for again as one.
        bool together = problem->field != InputField::Message && code.asked && phone.asked &&
                        code.text == phone.text;
        return refuse(problem->text, together ? both : one);
    }
    if (number.rewritten) {
        out_ << "Number: code " << number.code << ", number " << number.phone << "\n";
    }
    code_ = number.code;
    phone_ = number.phone;
    message_ = text;
    return SendOk;
}

int SendSession::askFor(Typed& value, const char* what, const std::string& prompt) {
    if (value.text) return SendOk;
    if (!terminal_.canPrompt)
        return fail(ExitUsage, std::string("no ") + what + ": give --" + what);
    value.text = ask(prompt);
    if (!value.text) return fail(ExitUsage, std::string("no ") + what + " given");
    value.asked = true;
    return SendOk;
}

int SendSession::refuse(const std::string& text, std::initializer_list<Typed*> values) {
    boxes_.endProgress();
    err_ << "plughost: " << printable(text) << "\n";
    for (Typed* v : values) {
        if (!v->asked) return SendRefused;
    }
    for (Typed* v : values) v->text.reset();
    return kAskAgain;
}

int SendSession::showPicture(const fs::path& file, const char* what) {
    if (picture_.pixels.empty()) {
        out_ << "The window shows no picture.\n";
        return SendOk;
    }
    int width = 0, height = 0;
    std::vector<uint32_t> shown =
        trimBackground(picture_.width, picture_.height, picture_.pixels.data(), &width, &height);
    // Before a prompt for its code, the user hears why the picture is not on the screen.
    std::string notDrawn;
    if (isBlankPicture(width, height, shown.data())) {
        notDrawn =
            "the window's picture is blank (the page's picture is empty, broken, not an "
            "image, or too large to show)";
    } else if (terminal_.drawPictures) {
        std::string drawn = consolePicture(width, height, shown.data(), terminal_.columns);
        if (drawn.empty()) {
            const char* term = std::getenv("TERM");
            notDrawn = "this terminal (TERM=" + printable(term ? term : "") +
                       ") takes no picture plughost can draw";
        }
        out_ << drawn;
    } else if (terminal_.canPrompt) {
        notDrawn = "the output is no colour terminal";
    }
    if (!notDrawn.empty()) out_ << "The picture is not drawn here: " << notDrawn << ".\n";
    std::string error;
    if (writePng(file, picture_.width, picture_.height, picture_.pixels.data(), &error)) {
        out_ << what << ": " << file.string() << "\n";
    } else {
        err_ << "plughost: " << error << "\n";
    }
    return SendOk;
}

// The picture code: given, read from a test server, or asked for. After a wrong code only
// the terminal can give another; an empty answer there ends the command.
int SendSession::pictureCode(bool again, std::string* code) {
    if (!again && options_.pictureCode) {
        *code = *options_.pictureCode;
    } else if (!again && options_.pictureCodeUrl) {
        std::string error;
        auto url = parseLocalUrl(*options_.pictureCodeUrl, &error);
        auto reply = url ? httpGetLocal(*url, kPictureCodeUrlTimeoutMs, &error) : std::nullopt;
        if (reply && reply->status != 200) {
            error = *options_.pictureCodeUrl + " answered " + std::to_string(reply->status);
            reply.reset();
        }
        if (!reply) return fail(SendFailed, "cannot read the picture code: " + error);
        *code = reply->body;
        while (!code->empty() && std::isspace(static_cast<unsigned char>(code->back()))) {
            code->pop_back();
        }
        out_ << "Picture code (from " << *options_.pictureCodeUrl << "): " << printable(*code)
             << "\n";
    } else {
        if (!terminal_.canPrompt) {
            return again ? SendFailed : fail(ExitUsage, "no picture code given");
        }
        for (;;) {
            auto answer = ask(again ? "New picture code (empty to stop): " : "Picture code: ");
            if (!answer || (again && answer->empty())) {
                return again ? SendFailed : fail(ExitUsage, "no picture code given");
            }
            if (fieldLength(*answer) <= kPictureCodeLongest) {
                *code = *answer;
                return SendOk;
            }
            err_ << "plughost: a picture code has at most " << kPictureCodeLongest
                 << " characters\n";
        }
    }
    if (fieldLength(*code) > kPictureCodeLongest) {
        return fail(SendRefused, "a picture code has at most " +
                                     std::to_string(kPictureCodeLongest) + " characters");
    }
    return SendOk;
}

}  // namespace plughost::send
