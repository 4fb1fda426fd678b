// SPDX-License-Identifier: GPL-2.0-or-later
// Record mode's road with a display: the user fills and sends the form in the visible browser
// while the page reports each input, change and click through the browser's inspection; learn
// reads from those reports which control took what and which element was pressed.
#include "operators/RecordSteps.h"

#include "parvel/SendProcedure.h"
#include "parvel/webform/WebFormDriver.h"

#include <nlohmann/json.hpp>

#include <win32layer.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

namespace operators {

using record::askTyped;
using record::bodyMarkup;
using record::fillForm;
using record::FormFields;
using record::postRefusal;
using record::sendInput;
using record::takeSuccessText;
using record::Tell;
using record::Typed;

// The user's hands in the page, reported through a binding: a fixed text, which reads the
// event's target and hands its facts over as the binding's payload.
constexpr const char* kWatchBinding = "parvelRecord";
constexpr const char* kWatchScript = R"((() => {
  if (window.__parvelWatching) return;
  window.__parvelWatching = true;
  const report = (facts) => {
    try { window.parvelRecord(JSON.stringify(facts)); } catch (e) {}
  };
  const cut = (v, n) => typeof v === 'string' ? v.slice(0, n) : '';
  const facts = (kind, t) => ({
    kind: kind, tag: cut(t.localName, 20), type: cut(t.type, 20).toLowerCase(),
    name: cut(t.getAttribute ? t.getAttribute('name') || '' : '', 200), id: cut(t.id, 200),
    value: cut(t.value, 600), checked: !!t.checked, src: cut(t.currentSrc || t.src, 500)});
  for (const kind of ['input', 'change', 'click']) {
    document.addEventListener(kind, (e) => {
      let t = e.target;
      if (!t || t.nodeType !== 1) return;
      if (kind === 'click') t = t.closest('input, button, img, a') || t;
      report(facts(kind, t));
    }, true);
  }
  report({kind: 'page', value: cut(String(location.href), 500)});
})())";

// How long the user has to fill and send the form in the browser.
constexpr DWORD kWatchLimitMs = 10 * 60 * 1000;

struct Seen {
    std::string tag, type, name, id, value, src;
    bool checked = false;
};

Seen seenFrom(const std::string& payload, std::string& kind) {
    Seen s;
    nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
    if (!j.is_object()) return s;
    auto text = [&](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    kind = text("kind");
    s.tag = text("tag");
    s.type = text("type");
    s.name = text("name");
    s.id = text("id");
    s.value = text("value");
    s.src = text("src");
    s.checked = j.value("checked", false);
    return s;
}

namespace {

// What the user did in the browser for one post: the values each control took, the element
// pressed, and the answer page.
struct WatchedPost {
    std::map<std::string, Seen> fields;  // by name and id, the last value each took
    std::vector<std::string> order;
    std::optional<Seen> pressed;
    std::string answer;
    // Reported by the form's own document before the watch began to read.
    std::vector<std::string> early;
};

// Watches the user fill and send the form that the browser shows (what was reported since it
// was shown), up to the answer page as
// the plug-in's wait for the success text would see it. False (having told why) without one.
bool watchPost(WebFormDriver& driver, PageInspection& page, WatchedPost& post, const Tell& tell) {
    bool answered = false;
    const DWORD start = GetTickCount();
    while (!answered) {
        if (GetTickCount() - start >= kWatchLimitMs) {
            tell("Nothing was sent within ten minutes; learn stops watching.");
            return false;
        }
        LONG state = 0;
        if (FAILED(driver.browser->readyState(state))) {
            tell("The browser went away.");
            return false;
        }
        std::vector<std::string> reports = std::exchange(post.early, {});
        for (std::string& r : page.takeReports()) reports.push_back(std::move(r));
        for (const std::string& report : reports) {
            std::string kind;
            Seen seen = seenFrom(report, kind);
            // A new document after the press is the answer; what follows is of no interest.
            if (kind == "page" && post.pressed) answered = true;
            if (answered) break;
            if (kind == "click" &&
                (seen.tag == "button" || seen.tag == "img" ||
                 (seen.tag == "input" && (seen.type == "submit" || seen.type == "image")))) {
                post.pressed = seen;
            } else if ((kind == "input" || kind == "change") && !seen.tag.empty()) {
                std::string key = seen.name + "#" + seen.id;
                if (!post.fields.count(key)) post.order.push_back(key);
                post.fields[key] = seen;
            }
        }
        if (!answered) Sleep(50);
    }
    const DWORD answerStart = GetTickCount();
    for (LONG state = 0; SUCCEEDED(driver.browser->readyState(state)) &&
                         state != BrowserReadyComplete && GetTickCount() - answerStart < 10000;) {
        Sleep(50);
    }
    if (FAILED(driver.waitForText(WIDE("</BODY>"), WIDE("</body>"), 10))) {
        tell("No answer page came within the plug-in's limits.");
        return false;
    }
    post.answer = bodyMarkup(driver);
    return true;
}

// The form loaded afresh in the watched, visible browser; its markup. The watch, once set,
// holds for every later document. What the form's document reported already (the user may be
// quick) goes to the post; what earlier documents reported is dropped.
bool showWatchedForm(WebFormDriver& driver, PageInspection& page, const std::string& url,
                     bool& watching, std::string& formMarkup, WatchedPost& post, const Tell& tell) {
    std::u16string wideUrl = win32::widen(url);
    if (FAILED(driver.navigate(reinterpret_cast<const WCHAR*>(wideUrl.c_str()), true))) {
        tell("The form did not load.");
        return false;
    }
    formMarkup = bodyMarkup(driver);
    if (!watching && FAILED(page.watchPage(kWatchBinding, kWatchScript))) {
        tell("The browser could not be watched.");
        return false;
    }
    watching = true;
    driver.setVisible(true);
    // Each document's reports begin with its "page" report: keep those of the last one.
    std::vector<std::string> reports = page.takeReports();
    auto from = std::find_if(reports.rbegin(), reports.rend(), [](const std::string& r) {
        std::string kind;
        seenFrom(r, kind);
        return kind == "page";
    });
    if (from != reports.rend()) post.early.assign(std::prev(from.base()), reports.end());
    return true;
}

}  // namespace

namespace {

std::string digitsOf(const std::string& s) {
    std::string d;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            d += c;
        else if (std::string(" -().").find(c) == std::string::npos)
            return {};
    }
    return d;
}

bool isControlNamed(const Seen& f, const std::string& reference) {
    return !reference.empty() && (f.name == reference || f.id == reference);
}

// The code, number and message as the user typed them in a post that the operator refused,
// told apart by the fields that took them and what they look like: a text area or a text takes
// the message, a 3-digit value the code, a 7-digit one the number, a 10- or 11-digit one both.
// The picture's own field (the proposed one, or a value of another length) is left out.
std::optional<Typed> readTyped(const WatchedPost& post, const Proposal& proposal) {
    std::optional<std::string> code, phone, message, inInput;  // a text area's message first
    for (const std::string& key : post.order) {
        const Seen& f = post.fields.at(key);
        if (f.type == "checkbox" || f.type == "radio" || f.value.empty()) continue;
        if (isControlNamed(f, proposal.value("picCodeFieldName"))) continue;
        std::string digits = digitsOf(f.value);
        std::optional<WrittenNumber> both = splitNumber(f.value);
        if (f.tag == "textarea" && !message) {
            message = f.value;
        } else if (both && !code && !phone) {
            code = both->code;
            phone = both->phone;
        } else if (digits.size() == 3 && !code) {
            code = digits;
        } else if (digits.size() == 7 && !phone) {
            phone = digits;
        } else if (digits.empty() && !inInput && f.tag == "input") {
            inInput = f.value;
        }
    }
    if (!message) message = inInput;
    if (!code || !phone || !message) return std::nullopt;
    return Typed{*code, *phone, *message};
}

// What each of the user's values went into; the picture code, when a field took it.
std::string placeTyped(Proposal& proposal, const PageForms& page, const WatchedPost& post,
                       const Typed& typed) {
    std::string pictureCode;
    for (const std::string& key : post.order) {
        const Seen& f = post.fields.at(key);
        if (f.type == "checkbox" || f.type == "radio") continue;
        std::string digits = digitsOf(f.value);
        std::optional<WrittenNumber> both = splitNumber(f.value);
        if (f.value == typed.code || (f.tag != "textarea" && digits == typed.code)) {
            useControl(proposal, page, "codeFieldName", f.name, f.id, "took the code");
            proposal.set("combineFormula", "$", "the code alone");
        } else if (f.value == typed.phone || (f.tag != "textarea" && digits == typed.phone)) {
            useControl(proposal, page, "phoneFieldName", f.name, f.id, "took the number");
        } else if (f.value == typed.message) {
            useControl(proposal, page, "textFieldName", f.name, f.id, "took the message");
        } else if (both && both->code == typed.code && both->phone == typed.phone) {
            useControl(proposal, page, "codeFieldName", f.name, f.id, "took code and number");
            proposal.set("combineFormula", both->formula, "as the user wrote them: " + f.value);
            proposal.set("phoneFieldName", "", "");
        } else if (!f.value.empty() && f.tag == "input" && !proposal.value("picName").empty()) {
            useControl(proposal, page, "picCodeFieldName", f.name, f.id, "took the picture code");
            pictureCode = f.value;
        }
    }
    return pictureCode;
}

// The form shown again with what the user typed in the fields learned for it, so that only
// the picture's code is left to type.
void preFill(WebFormDriver& driver, const Proposal& proposal, const Typed& typed) {
    parvel::SmsOperator op;
    toOperator(proposal, op);
    fillForm(driver, op, sendInput(typed, typed.phone, "", false), false, FormFields::TypedOnly);
}

std::string readBackText(const Proposal& proposal, const Typed& typed) {
    std::string text = "Read back from the browser: code " + typed.code + ", number " +
                       typed.phone + ", message \"" + typed.message + "\"; " +
                       proposal.value("codeFieldName") + " took the code";
    if (proposal.value("phoneFieldName").empty())
        text += " and the number, as " + proposal.value("combineFormula");
    else
        text += ", " + proposal.value("phoneFieldName") + " the number";
    return text + ", " + proposal.value("textFieldName") + " the message.";
}

}  // namespace

bool recordByWatching(WebFormDriver& driver, Proposal& proposal, const PageForms& page,
                      const RecordInput& input, const LearnDialog& dialog, bool yes) {
    Tell tell = [&](const std::string& line) {
        if (dialog.tell) dialog.tell(line);
    };
    std::unique_ptr<PageInspection> watched =
        driver.browser ? createPageInspection(*driver.browser) : nullptr;
    if (!watched) {
        tell("This browser cannot be watched.");
        return false;
    }
    // Given none of them, the user types them once, in the browser, and learn reads them back.
    const bool readBack = !input.code && !input.phone && !input.message;
    std::optional<Typed> typed;
    if (!readBack && !(typed = askTyped(input, dialog, tell))) return false;
    const std::string to = typed ? " to " + typed->code + " " + typed->phone : std::string();
    if (!yes &&
        !(dialog.confirm && dialog.confirm("You will send a real message" + to + ". Go on?"))) {
        tell("Nothing was sent.");
        return false;
    }
    // The refusal first: posted by the user when learn reads the values back; otherwise through
    // the proposed section, or by the user where its button rule does not serve. The user's
    // real post is told from it.
    parvel::SmsOperator op;
    toOperator(proposal, op);
    std::string refusal, formMarkup;
    bool watching = false;
    if (readBack || !postRefusal(driver, op, *typed, input.translit, refusal, tell)) {
        WatchedPost refused;
        if (!showWatchedForm(driver, *watched, proposal.value("url"), watching, formMarkup, refused,
                             tell))
            return false;
        tell(readBack ? "In the browser window, fill the form: the number and the message, and 0 "
                        "(or nothing) as the picture code, then press the form's own send "
                        "button. The operator refuses that post; learn reads back what went "
                        "where, and keeps the refusal to tell the real answer from it."
                      : "Learn could not post the form itself. In the browser window, to show it "
                        "a refusal: type " +
                            typed->code + " as the code, " + typed->phone +
                            " as the number, the message and 0 as the picture code, then press "
                            "the form's own send button.");
        if (!watchPost(driver, *watched, refused, tell)) return false;
        refusal = refused.answer;
        if (readBack) {
            typed = readTyped(refused, proposal);
            if (!typed) {
                tell(
                    "Learn could not tell the code, the number and the message apart in what "
                    "was typed: a 3-digit code and a 7-digit number (or both in one field, as "
                    "8-916-1234567) and a message are needed. Nothing was learned.");
                return false;
            }
            placeTyped(proposal, page, refused, *typed);
            tell(readBackText(proposal, *typed));
        }
    }
    WatchedPost post;
    if (!showWatchedForm(driver, *watched, proposal.value("url"), watching, formMarkup, post, tell))
        return false;
    if (readBack) {
        preFill(driver, proposal, *typed);
        tell(
            "Now the real message: the form is filled again with the same; type the picture's "
            "code and press the form's own send button.");
    } else {
        tell("In the browser window: type " + typed->code + " as the code, " + typed->phone +
             " as the number, \"" + typed->message +
             "\" as the message and the code of the picture, then press the form's own send "
             "button.");
    }
    if (!watchPost(driver, *watched, post, tell)) return false;
    std::string pictureCode = placeTyped(proposal, page, post, *typed);
    if (post.pressed &&
        !useButton(proposal, page, post.pressed->name, post.pressed->id, post.pressed->src)) {
        tell("The pressed element is not among the form's buttons; the proposed rule stays.");
    }
    return takeSuccessText(driver, proposal, formMarkup, refusal, post.answer,
                           {typed->phone, typed->message, pictureCode}, tell);
}

}  // namespace operators
