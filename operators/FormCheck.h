// SPDX-License-Identifier: GPL-2.0-or-later
// The browser half of the check, in two files: FormCheck.cpp opens the operator's form with
// the plug-in's own driver and looks at the page and the button, FormCheckFields.cpp at each
// field a send fills, the code picture and the success text, each where a send would find it.
#pragma once

#include "operators/Check.h"
#include "operators/PageFacts.h"
#include "parvel/webform/WebFormDriver.h"

#include <windows.h>

#include <string>
#include <vector>

namespace operators::formcheck {

using parvel::SmsOperator;

inline constexpr const char* kOpenFailed =
    "the send window says \"Error opening SMS form (possible reason: server is busy).\"";
inline constexpr const char* kPictureFailed =
    "the send window says \"Error loading code picture (possible reason: server is busy).\"";

// A text of the operator file as the terminal shows it, quoted.
std::string show(const WCHAR* text);
// The items, comma-separated, at most `limit` of them; "none" for no item.
std::string join(const std::vector<std::string>& items, size_t limit = 12);

class FormCheck {
public:
    FormCheck(const SmsOperator& op, std::vector<CheckLine>& out)
        : op_(op),
          out_(out),
          started_(GetTickCount()),
          driver_(),
          startMs_(GetTickCount() - started_) {}

    long long startMs() const { return startMs_; }

    void run();

private:
    enum class Role { Code, Phone, Text, Translit, PicCode };

    void add(Verdict verdict, const std::string& subject, const std::string& text) {
        out_.push_back({verdict, subject, text});
    }

    // What the page showed of a kind, for a line that names the alternatives.
    std::string seen(const std::vector<std::string>& items) const {
        return page_.known ? join(items) : "not read on this browser";
    }

    // The page and the button (FormCheck.cpp).
    bool pageLoaded(Browser& browser, HRESULT opened, DWORD took);
    void judgeRedirect(const std::string& where);
    bool formInFrame(Browser& browser);
    void waitForFrames(Browser& browser);
    void noForm(Browser& browser);
    void checkButton(Browser& browser, HRESULT opened);
    std::string explainMissingButton(Browser& browser);
    std::string imageInputRule(Browser& browser);
    std::string imageRule() const;
    bool bodyHolds(Browser& browser, const WCHAR* text);

    // The fields, the picture and the success text (FormCheckFields.cpp).
    BrowserRef lookUp(Browser& browser, const WCHAR* name, DWORD* lateMs);
    std::string suggestions(const std::string& name);
    void checkField(Browser& browser, const char* key, const WCHAR* name, Role role);
    void judgeField(const char* key, Role role, BrowserKind kind, const ElementFacts& f);
    void judgeTranslit(const char* key, BrowserKind kind, const ElementFacts& f,
                       const std::string& what);
    std::u16string expanded(const char16_t* code);
    void judgeCodeList(const char* key, const ElementFacts& f);
    static bool waitComplete(Browser& browser, const BrowserRef& image);
    void checkPicture(Browser& browser);
    void checkPictureChanges(Browser& browser);
    void checkSuccessText(Browser& browser);

    const SmsOperator& op_;
    std::vector<CheckLine>& out_;
    DWORD started_;
    WebFormDriver driver_;  // starts the browser, as the send window's driver does
    DWORD startMs_;
    bool lateStarted_ = false;
    DWORD lateStart_ = 0;
    PageSummary page_;
    ImageFingerprint picture_;  // the picture as the first load showed it
};

}  // namespace operators::formcheck
