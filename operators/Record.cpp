// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/Record.h"
#include "operators/RecordSteps.h"

#include "parvel/SendProcedure.h"
#include "parvel/webform/WebFormDriver.h"
#include "terminal/LocalHttp.h"
#include "terminal/TerminalPicture.h"

#include <nlohmann/json.hpp>

#include <win32layer.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

namespace operators {

namespace {

using WString16 = std::basic_string<WCHAR>;

// WCHAR and char16_t are distinct types to the compiler, so the text is copied unit by unit
// between the two string classes instead of being cast.
WString16 wide(const std::string& utf8) {
    std::u16string w = win32::widen(utf8);
    return WString16(w.begin(), w.end());
}

std::string utf8(const WString16& text) {
    return win32::narrow(std::u16string(text.begin(), text.end()));
}

// Matches parts of words: "sent" is found in "Message sent" and in "Not sent" alike. The listed
// words must be lower case already, since only the text is lowered.
bool containsWord(const std::string& text, std::initializer_list<const char*> words) {
    std::string l = lowerText(text);
    return std::any_of(words.begin(), words.end(),
                       [&](const char* w) { return l.find(w) != std::string::npos; });
}

// Ask this before saysAcceptance: "not sent" and "не отправлен" also hold words that the
// acceptance list knows.
bool saysRefusal(const std::string& phrase) {
    return containsWord(phrase, {"wrong", "error", "invalid", "incorrect", "failed", "not sent",
                                 "неверн", "ошибк", "не отправ", "неправил"});
}

// Entries such as "принят" and "успешн" are stems, so that one entry covers several endings.
bool saysAcceptance(const std::string& phrase) {
    return containsWord(phrase, {"accepted", "sent", "success", "delivered", "thank", "queued",
                                 "принят", "отправлен", "успешн", "доставлен", "спасибо"});
}

// N is taken from the array itself. Text that is too long is cut to N - 1 units, so the
// terminating zero always fits.
template <size_t N>
void copyInto(WCHAR (&field)[N], const std::string& value) {
    WString16 w = wide(value);
    size_t n = std::min(w.size(), N - 1);
    std::copy_n(w.begin(), n, field);
    field[n] = 0;
}

// A value given beforehand wins without a question, even an empty one. Without an ask callback the
// answer is missing, and the callers then give up before anything is sent.
std::optional<std::string> answerOf(const LearnDialog& dialog, const std::string& question,
                                    const std::optional<std::string>& given) {
    if (given) return given;
    if (!dialog.ask) return std::nullopt;
    return dialog.ask(question, "");
}

// Only ASCII digits count, and the size is in bytes, so "916" passes for n = 3 while "91 6" and an
// empty text fail.
bool allDigits(const std::string& s, size_t n) {
    return s.size() == n &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Clears the whole record first, so nothing of an earlier operator survives. Texts longer than
// their field are cut by copyInto.
void toOperator(const Proposal& p, parvel::SmsOperator& op) {
    op = {};
    copyInto(op.name, p.value("name"));
    copyInto(op.phoneNums, p.value("phoneNums"));
    copyInto(op.url, p.value("url"));
    // The two flags lean opposite ways: refreshAfterSend is on unless the value is exactly "0",
    // while boxEnablesTranslit is off unless it is exactly "1".
    op.refreshAfterSend = p.value("refreshAfterSend") == "0" ? 0 : 1;
    copyInto(op.buttonName, p.value("buttonName"));
    copyInto(op.buttonText, p.value("buttonText"));
    op.buttonType = std::atoi(p.value("buttonType").c_str());
    copyInto(op.picName, p.value("picName"));
    copyInto(op.codeFieldName, p.value("codeFieldName"));
    copyInto(op.combineFormula, p.value("combineFormula"));
    copyInto(op.phoneFieldName, p.value("phoneFieldName"));
    copyInto(op.textFieldName, p.value("textFieldName"));
    // Only an empty value gives the default of 100; a text that atoi cannot read gives 0.
    op.maxChars = p.value("maxChars").empty() ? 100 : std::atoi(p.value("maxChars").c_str());
    copyInto(op.translitFieldName, p.value("translitFieldName"));
    op.boxEnablesTranslit = p.value("boxEnablesTranslit") == "1" ? 1 : 0;
    copyInto(op.picCodeFieldName, p.value("picCodeFieldName"));
    copyInto(op.successStr, p.value("successStr"));
}

// Walks from tag to tag and keeps what lies between. Entities are not decoded and inner spaces are
// not joined, because the result must be found again in the raw markup. For example,
// "<p>Sent</p><script>x</script>" gives the single phrase "Sent".
std::vector<std::string> markupPhrases(const std::string& markup) {
    std::vector<std::string> phrases;
    size_t at = 0;
    std::string skipUntil;  // inside a script or style: the tag that ends it
    while (at < markup.size()) {
        size_t open = markup.find('<', at);
        std::string run =
            markup.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (skipUntil.empty()) {
            // Lines of a run are phrases of their own: the plug-in looks for one exact run.
            size_t start = 0;
            // A last line without a line break is still taken; the loop then leaves through the
            // break below. Lines of nothing but blanks add no phrase.
            while (start <= run.size()) {
                size_t end = run.find('\n', start);
                std::string line =
                    run.substr(start, end == std::string::npos ? std::string::npos : end - start);
                size_t a = line.find_first_not_of(" \t\r");
                size_t b = line.find_last_not_of(" \t\r");
                if (a != std::string::npos) phrases.push_back(line.substr(a, b - a + 1));
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
        if (open == std::string::npos) break;
        size_t close = markup.find('>', open);
        if (close == std::string::npos) break;
        // Lowered because markup may write its tags in either case. Ten bytes are enough for the
        // longest prefix compared, "/script".
        std::string tag =
            lowerText(markup.substr(open + 1, std::min<size_t>(close - open - 1, 10)));
        // Inside a script or style only its own end tag counts, so a "<b>" within a script's
        // string does not bring text collection back.
        if (!skipUntil.empty()) {
            if (tag.rfind(skipUntil, 0) == 0) skipUntil.clear();
        } else if (tag.rfind("script", 0) == 0 || tag.rfind("style", 0) == 0) {
            skipUntil = tag.rfind("script", 0) == 0 ? "/script" : "/style";
        }
        at = close + 1;
    }
    return phrases;
}

namespace {

bool echoesTyped(const std::string& phrase, const std::vector<std::string>& typed) {
    return std::any_of(typed.begin(), typed.end(), [&](const std::string& t) {
        return !t.empty() && phrase.find(t) != std::string::npos;
    });
}

// A phrase whose digits change from answer to answer (a message number, a time) would not be
// found in the next one.
bool holdsDigits(const std::string& phrase) {
    return std::any_of(phrase.begin(), phrase.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> successCandidates(const std::string& formMarkup,
                                           const std::string& refusalMarkup,
                                           const std::string& answerMarkup,
                                           const std::vector<std::string>& typed,
                                           std::string* refusal) {
    std::vector<std::pair<int, std::string>> scored;
    if (refusal) refusal->clear();
    for (const std::string& phrase : markupPhrases(answerMarkup)) {
        if (phrase.size() < 4 || phrase.size() > 120) continue;
        // The plug-in searches the markup for the text: one that a refusal or the form page
        // holds, even as a part ("been sent" in "has not been sent"), reports those as sent.
        if (formMarkup.find(phrase) != std::string::npos) continue;
        if (refusalMarkup.find(phrase) != std::string::npos) continue;
        if (echoesTyped(phrase, typed)) continue;
        if (saysRefusal(phrase)) {
            // The longest says most ("Wrong picture code" rather than "Not sent").
            if (refusal && phrase.size() > refusal->size()) *refusal = phrase;
            continue;
        }
        int score = static_cast<int>(std::min<size_t>(phrase.size(), 60));
        if (saysAcceptance(phrase)) score += 100;
        if (holdsDigits(phrase)) score -= 50;
        scored.emplace_back(score, phrase);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    // An answer that reads as a refusal, with nothing that reads as acceptance, teaches nothing.
    if (refusal && !refusal->empty() && (scored.empty() || scored.front().first < 100)) return out;
    for (auto& [score, phrase] : scored) out.push_back(std::move(phrase));
    return out;
}

std::string chooseSuccessText(const std::string& formMarkup, const std::string& answerMarkup,
                              const std::vector<std::string>& typed, std::string* refusal) {
    std::vector<std::string> all = successCandidates(formMarkup, "", answerMarkup, typed, refusal);
    return all.empty() ? std::string() : all.front();
}

namespace record {

// The markup of the document the driver holds, or empty.
std::string bodyMarkup(WebFormDriver& driver) {
    // A failed call and a document without a body both come back as empty text; the caller cannot
    // tell them apart.
    if (!driver.browser || !driver.document) return {};
    BrowserRef body;
    WString markup;
    if (FAILED(driver.browser->body(driver.document, body)) || !body ||
        FAILED(driver.browser->outerHtml(body, markup))) {
        return {};
    }
    return utf8(markup);
}

std::optional<Typed> askTyped(const RecordInput& input, const LearnDialog& dialog,
                              const Tell& tell) {
    std::optional<std::string> code = answerOf(dialog, "Area code (3 digits)", input.code);
    std::optional<std::string> phone = answerOf(dialog, "Phone number (7 digits)", input.phone);
    std::optional<std::string> message = answerOf(dialog, "Message", input.message);
    if (!code || !phone || !message) {
        tell("Record mode needs a code, a number and a message.");
        return std::nullopt;
    }
    if (!allDigits(*code, 3) || !allDigits(*phone, 7) || message->empty()) {
        tell("The code must be 3 digits, the number 7 digits, and the message not empty.");
        return std::nullopt;
    }
    return Typed{*code, *phone, *message};
}

parvel::SendInput sendInput(const Typed& typed, const std::string& phone,
                            const std::string& pictureCode, bool translit) {
    parvel::SendInput send{};
    copyInto(send.codeText, typed.code);
    copyInto(send.phoneText, phone);
    copyInto(send.messageText, typed.message);
    copyInto(send.picCodeText, pictureCode);
    send.translitChecked = translit;
    return send;
}

// Presses the filled form's button and waits as a send waits; the answer's markup, or false
// (having told why) when there is no answer.
bool pressAndWait(WebFormDriver& driver, std::string& answer, const Tell& tell) {
    if (FAILED(driver.clickButton())) {
        tell("The button could not be pressed.");
        return false;
    }
    Sleep(3000);
    if (FAILED(driver.waitForText(WIDE("</BODY>"), WIDE("</body>"), 10))) {
        tell("No answer page came within the plug-in's limits.");
        return false;
    }
    answer = bodyMarkup(driver);
    return true;
}

// Fills the open form as the plug-in does, then presses and waits; the form's markup too.
bool fillAndPress(WebFormDriver& driver, const parvel::SmsOperator& op,
                  const parvel::SendInput& send, std::string& formMarkup, std::string& answer,
                  const Tell& tell) {
    // The plug-in's own procedure fills the form; notSend stops it before the press.
    parvel::sendForm(send, op, true, driver, nullptr);
    formMarkup = bodyMarkup(driver);
    return pressAndWait(driver, answer, tell);
}

// A picture code that no picture shows: operators refuse the post, and no message goes out.
constexpr const char* kImpossibleCode = "0";

// The answer to a post that the operator must refuse: the form filled as a send fills it, but
// with a picture code that no picture shows or, for a form without a picture, with no number,
// so that no message goes out.
bool postRefusal(WebFormDriver& driver, const parvel::SmsOperator& op, const Typed& typed,
                 bool translit, std::string& refusal, const Tell& tell) {
    const bool picture = op.picName[0] != 0;
    tell(std::string("First a post that the operator must refuse, to see what a refusal looks "
                     "like: the form with ") +
         (picture ? "the picture code \"" + std::string(kImpossibleCode) + "\"" : "no number") +
         ".");
    if (FAILED(driver.openForm(op.url, op.buttonName, op.buttonText, op.buttonType, true))) {
        tell("The form did not open with the proposed button rule; change it and try again.");
        return false;
    }
    parvel::SendInput send = sendInput(typed, picture ? typed.phone : std::string(),
                                       picture ? kImpossibleCode : "", translit);
    fillForm(driver, op, send, translit, FormFields::All);
    return pressAndWait(driver, refusal, tell);
}

void fillForm(WebFormDriver& driver, const parvel::SmsOperator& op, const parvel::SendInput& send,
              bool translit, FormFields which) {
    WCHAR combined[parvel::kCombinedCodeSize];
    parvel::expandFormula(op.combineFormula, send.codeText, send.phoneText, combined);
    const bool all = which == FormFields::All;
    const std::pair<const WCHAR*, const WCHAR*> fills[] = {
        {op.codeFieldName, combined},
        {op.phoneFieldName, send.phoneText},
        {op.textFieldName, send.messageText},
        {all ? op.translitFieldName : WIDE(""),
         parvel::translitValue(translit, op.boxEnablesTranslit)},
        {all ? op.picCodeFieldName : WIDE(""), send.picCodeText},
    };
    for (const auto& [name, value] : fills)
        if (name[0]) driver.setField(name, value);
}

// The picture's code: from the address that tells it, as given, or typed by the user.
std::optional<std::string> pictureCodeFor(WebFormDriver& driver, const parvel::SmsOperator& op,
                                          const RecordInput& input, const LearnDialog& dialog,
                                          int columns, const Tell& tell) {
    if (!op.picName[0]) return std::string();
    if (FAILED(driver.copyPicture(op.picName))) {
        tell("The picture was not found by picName \"" + utf8(WString16(op.picName)) + "\".");
        return std::nullopt;
    }
    if (columns > 0 && OpenClipboard(nullptr)) {
        auto bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
        int width = 0, height = 0;
        const uint32_t* pixels = nullptr;
        if (bitmap && win32::bitmapPixels(bitmap, &width, &height, &pixels) && pixels) {
            tell(terminal::consolePicture(width, height, pixels, columns));
        }
        CloseClipboard();
    }
    if (!input.pictureCodeUrl) {
        std::optional<std::string> typed =
            answerOf(dialog, "The code in the picture", input.pictureCode);
        if (!typed) tell("Nothing was sent.");
        return typed;
    }
    std::string error;
    auto url = terminal::parseLocalUrl(*input.pictureCodeUrl, &error);
    auto reply = url ? terminal::httpGetLocal(*url, 5000, &error) : std::nullopt;
    if (!reply || reply->status != 200) {
        tell("No picture code from " + *input.pictureCodeUrl + ": " +
             (reply ? "status " + std::to_string(reply->status) : error));
        return std::nullopt;
    }
    std::string code = reply->body;
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
    tell("Picture code (from " + *input.pictureCodeUrl + "): " + code);
    return code;
}

// The success text from the real answer, told from the refusal and the form page, and found
// by the plug-in's own wait on that answer.
bool takeSuccessText(WebFormDriver& driver, Proposal& proposal, const std::string& formMarkup,
                     const std::string& refusal, const std::string& answer,
                     const std::vector<std::string>& typed, const Tell& tell) {
    std::string refusalPhrase;
    std::vector<std::string> candidates =
        successCandidates(formMarkup, refusal, answer, typed, &refusalPhrase);
    if (candidates.empty()) {
        tell(!refusalPhrase.empty()
                 ? "The operator refused the message: \"" + refusalPhrase + "\"."
                 : "The answer holds no phrase that the refusal and the form page lack: the "
                   "picture code typed was probably wrong, and the message not sent.");
        return false;
    }
    // The plug-in's own wait must find it on this answer, as it will after a send.
    size_t tried = 0;
    for (const std::string& phrase : candidates) {
        if (++tried > 3) break;
        WString16 text = wide(phrase);
        if (SUCCEEDED(driver.waitForSuccess(text.c_str()))) {
            proposal.set("successStr", phrase,
                         "a phrase of the answer that neither the form page nor a refusal holds");
            tell("The answer page says: \"" + phrase +
                 "\", which the refusal does not, and the plug-in's own wait finds it there.");
            return true;
        }
        tell("The plug-in's wait does not find \"" + phrase + "\" on the answer page.");
    }
    tell("No phrase of the answer page is found by the plug-in's wait.");
    return false;
}

}  // namespace record

using record::askTyped;
using record::fillAndPress;
using record::pictureCodeFor;
using record::postRefusal;
using record::sendInput;
using record::takeSuccessText;
using record::Tell;
using record::Typed;

bool recordThroughDriver(WebFormDriver& driver, Proposal& proposal, const RecordInput& input,
                         const LearnDialog& dialog, bool yes, int columns) {
    Tell tell = [&](const std::string& line) {
        if (dialog.tell) dialog.tell(line);
    };
    std::optional<Typed> typed = askTyped(input, dialog, tell);
    if (!typed) return false;
    parvel::SmsOperator op;
    toOperator(proposal, op);
    if (parvel::checkInput(sendInput(*typed, typed->phone, "", false), op.phoneNums) !=
        parvel::InputProblem::None) {
        tell("The plug-in would refuse this code: it is not among phoneNums \"" +
             proposal.value("phoneNums") + "\".");
        return false;
    }
    std::string confirmText = "This sends a real message to " + typed->code + " " + typed->phone +
                              " through " + proposal.value("url") + ". Send it?";
    if (!yes && !(dialog.confirm && dialog.confirm(confirmText))) {
        tell("Nothing was sent.");
        return false;
    }
    std::string refusal;
    if (!postRefusal(driver, op, *typed, input.translit, refusal, tell)) return false;

    // A code typed by the user may be mistyped: another picture, another try.
    const bool userTypesCode =
        op.picName[0] && !input.pictureCode && !input.pictureCodeUrl && dialog.ask;
    for (int attempt = 1;; ++attempt) {
        tell("Now the real message, as the send window sends it...");
        if (FAILED(driver.openForm(op.url, op.buttonName, op.buttonText, op.buttonType, true))) {
            tell("The form did not open with the proposed button rule (buttonType " +
                 proposal.value("buttonType") + ", buttonName \"" + proposal.value("buttonName") +
                 "\"); change it and try again.");
            return false;
        }
        std::optional<std::string> pictureCode =
            pictureCodeFor(driver, op, input, dialog, columns, tell);
        if (!pictureCode) return false;
        std::string formMarkup, answer;
        if (!fillAndPress(driver, op, sendInput(*typed, typed->phone, *pictureCode, input.translit),
                          formMarkup, answer, tell))
            return false;
        if (takeSuccessText(driver, proposal, formMarkup, refusal, answer,
                            {typed->phone, typed->message, *pictureCode}, tell))
            return true;
        if (!userTypesCode || attempt >= 3 ||
            !(yes || (dialog.confirm && dialog.confirm("Try again with a new picture?")))) {
            tell("Nothing was learned.");
            return false;
        }
    }
}

std::optional<WrittenNumber> splitNumber(const std::string& written) {
    std::vector<size_t> at;  // where each digit stands
    for (size_t i = 0; i < written.size(); ++i) {
        char c = written[i];
        if (c >= '0' && c <= '9')
            at.push_back(i);
        else if (std::string(" -+().").find(c) == std::string::npos)
            return std::nullopt;
    }
    // Ten digits, or eleven with the country's 7 or 8 before them, which the formula keeps.
    size_t first = 0;
    if (at.size() == 11 && (written[at[0]] == '7' || written[at[0]] == '8'))
        first = 1;
    else if (at.size() != 10)
        return std::nullopt;
    WrittenNumber n;
    for (size_t k = first; k < at.size(); ++k) (k < first + 3 ? n.code : n.phone) += written[at[k]];
    // What stands between the code and the number stays; separators inside either go, as the
    // plug-in writes each as one run of digits.
    n.formula = written.substr(0, at[first]) + "$" +
                written.substr(at[first + 2] + 1, at[first + 3] - at[first + 2] - 1) + "#" +
                written.substr(at.back() + 1);
    return n;
}

}  // namespace operators
