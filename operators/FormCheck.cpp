// SPDX-License-Identifier: GPL-2.0-or-later
// The browser half of the check: the operator's form opened by the plug-in's own driver, then
// each thing a send would fill, press or copy looked at where the send would find it.
#include "operators/Check.h"
#include "operators/PageFacts.h"
#include "parvel/SendProcedure.h"
#include "parvel/webform/WebFormDriver.h"

#include <windows.h>

#include <win32layer.h>

#include <algorithm>
#include <set>

namespace operators {

namespace {

using parvel::SmsOperator;
using WView = std::u16string_view;

constexpr DWORD kLateFieldWaitMs = 3000;  // how long a missing field is looked for again
constexpr DWORD kPictureWaitMs = 10000;   // copyPicture's own wait for the picture
constexpr DWORD kFrameWaitMs = 3000;      // how long frames still loading are waited for

constexpr const char* kOpenFailed =
    "the send window says \"Error opening SMS form (possible reason: server is busy).\"";
constexpr const char* kPictureFailed =
    "the send window says \"Error loading code picture (possible reason: server is busy).\"";

// Over a browser without an inspection (IE, whose page runs no function of ours) the lines
// built on what it reads are left out or say less; this one says so.
constexpr const char* kNotInspected =
    "this browser is driven through the plug-in's own operations only: the check does not read "
    "the page's controls, images and frames, an element's kind, limits and options, the HTTP "
    "status, the load error or the page's dialogs, so it judges only what a send finds, fills "
    "and presses";

// An address that differs from `url` by a trailing slash after the host is the same one.
bool sameAddress(const std::string& where, const std::string& url) {
    return where == url || where == url + "/";
}

// What the checks after the page's load look at, for the lines that say they were not looked
// at; the keys in their order.
std::vector<std::string> followOnSubjects(const SmsOperator& op) {
    std::vector<std::string> subjects = {"button"};
    const std::pair<const char*, const WCHAR*> fields[] = {
        {"codeFieldName", op.codeFieldName},       {"phoneFieldName", op.phoneFieldName},
        {"textFieldName", op.textFieldName},       {"translitFieldName", op.translitFieldName},
        {"picCodeFieldName", op.picCodeFieldName}, {"picName", op.picName},
    };
    for (const auto& [key, value] : fields)
        if (value[0]) subjects.emplace_back(key);
    return subjects;
}

void addNotChecked(const SmsOperator& op, std::vector<CheckLine>& out) {
    for (const std::string& subject : followOnSubjects(op))
        out.push_back({Verdict::Note, subject, "not checked: the form did not load (see url)"});
}

std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
    return text;
}

std::string show(const WCHAR* text) {
    return quoted(WView(text ? text : u""));
}

std::string join(const std::vector<std::string>& items, size_t limit = 12) {
    std::string text;
    for (size_t i = 0; i < items.size() && i < limit; ++i) text += (i ? ", " : "") + items[i];
    if (items.size() > limit) text += ", ... (" + std::to_string(items.size()) + " in all)";
    return text.empty() ? "none" : text;
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool sameFolded(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return fold(x) == fold(y); });
}

class FormCheck {
public:
    FormCheck(const SmsOperator& op, std::vector<CheckLine>& out)
        : op_(op),
          out_(out),
          started_(GetTickCount()),
          driver_(),
          startMs_(GetTickCount() - started_) {}

    long long startMs() const { return startMs_; }

    void run() {
        if (driver_.lastResult < 0 || !driver_.browser) {
            add(Verdict::Fault, "browser",
                "cannot be started (" + hex(driver_.lastResult) +
                    "): the send window says \"Error creating IE instance.\"");
            return;
        }
        Browser& browser = *driver_.browser;
        if (!createPageInspection(browser)) add(Verdict::Note, "browser", kNotInspected);
        DWORD start = GetTickCount();
        HRESULT opened = driver_.openForm(op_.url, op_.buttonName, op_.buttonText, op_.buttonType,
                                          op_.refreshAfterSend != 0);
        DWORD took = GetTickCount() - start;
        if (!pageLoaded(browser, opened, took)) {
            addNotChecked(op_, out_);
            return;
        }
        for (const std::string& text : takeDialogs(browser)) {
            add(Verdict::Note, "url",
                "the page opened a dialog (" + quoted(std::string_view(text)) +
                    "), which the browser accepted at once, as in a send");
        }
        page_ = pageSummary(browser, driver_.document);
        if (page_.known && page_.forms == 0) noForm(browser);
        checkButton(browser, opened);
        checkField(browser, "codeFieldName", op_.codeFieldName, Role::Code);
        checkField(browser, "phoneFieldName", op_.phoneFieldName, Role::Phone);
        checkField(browser, "textFieldName", op_.textFieldName, Role::Text);
        checkField(browser, "translitFieldName", op_.translitFieldName, Role::Translit);
        checkField(browser, "picCodeFieldName", op_.picCodeFieldName, Role::PicCode);
        if (op_.picName[0]) checkPicture(browser);
        checkSuccessText(browser);
        if (picture_.known) checkPictureChanges(browser);
    }

private:
    enum class Role { Code, Phone, Text, Translit, PicCode };

    void add(Verdict verdict, const std::string& subject, const std::string& text) {
        out_.push_back({verdict, subject, text});
    }

    // What the page showed of a kind, for a line that names the alternatives.
    std::string seen(const std::vector<std::string>& items) const {
        return page_.known ? join(items) : "not read on this browser";
    }

    bool pageLoaded(Browser& browser, HRESULT opened, DWORD took) {
        WString location;
        browser.location(location);
        const std::string where = utf8(location);
        const std::string error = lastLoadError(browser);
        if (!error.empty() || where.starts_with("chrome-error:")) {
            std::string why = error.empty() ? "the browser shows its error page" : error;
            if (error == "net::ERR_CONNECTION_REFUSED")
                why += ": nothing answers at that address";
            else if (error == "net::ERR_NAME_NOT_RESOLVED")
                why += ": the host name is not known";
            add(Verdict::Fault, "url",
                show(op_.url) + " did not load (" + why + "); " + kOpenFailed);
            return false;
        }
        // An error page with a body would pass the driver's wait; it is no form all the same.
        if (int status = driver_.document ? responseStatus(browser, driver_.document) : 0;
            status >= 400) {
            add(Verdict::Fault, "url",
                show(op_.url) + " answers with the HTTP status " + statusText(status) +
                    ": an error page, not the form; " + kOpenFailed);
            return false;
        }
        if (!driver_.allElements) {
            if (formInFrame(browser)) return false;
            std::string why;
            if (took >= 10000)
                why =
                    "no answer, or a page that never ended, within the driver's limits (up to "
                    "10 s for the address, a pause of 1 s, 10 s for the page)";
            else if (driver_.lastResult == E_FAIL)
                why = "the browser gave no page body to read";
            else
                why = "the browser failed with " + hex(driver_.lastResult);
            add(Verdict::Fault, "url",
                show(op_.url) + " did not load: " + why + "; " + kOpenFailed);
            return false;
        }
        const bool moved = !sameAddress(where, utf8(op_.url));
        std::string text = "loaded in " + std::to_string(took) + " ms, " +
                           (moved ? "ended up at " : "at ") + quoted(std::string_view(where));
        if (FAILED(opened)) text += " (the button step failed, below)";
        add(Verdict::Ok, "url", text);
        if (moved) judgeRedirect(where);
        if (moved && !op_.refreshAfterSend) {
            add(Verdict::Note, "refreshAfterSend",
                "0 has no effect here: the browser never shows exactly url, so the form is "
                "loaded every time");
        }
        return true;
    }

    // A send loads url each time and follows where it leads. An address that only gains a
    // session part is as it should be; one that leads elsewhere works only while url keeps
    // leading there.
    void judgeRedirect(const std::string& where) {
        const std::string url = utf8(op_.url);
        if (std::string part = sessionPart(where); !part.empty() && sessionPart(url).empty()) {
            add(Verdict::Note, "url",
                "the server moves the browser to an address with a session part (" +
                    quoted(std::string_view(part)) +
                    "); url rightly leaves it out, so each send starts a session of its own");
            return;
        }
        add(Verdict::Warning, "url",
            "redirects to another address: a send follows the redirect on every load, which "
            "works while url leads there; if the form's own address is stable, write that");
    }

    // A frameset, which the driver does not take (it has no body): its frames tell more.
    bool formInFrame(Browser& browser) {
        page_ = pageSummary(browser, currentDocument(browser));
        if (!page_.known || page_.forms > 0 || page_.frames.empty()) return false;
        noForm(browser);
        return true;
    }

    // Frames that are still loading, given a moment to tell whether they hold a form.
    void waitForFrames(Browser& browser) {
        const DWORD start = GetTickCount();
        auto unknown = [&] {
            return std::any_of(page_.frames.begin(), page_.frames.end(),
                               [](const Frame& f) { return f.forms < 0; });
        };
        while (unknown() && GetTickCount() - start < kFrameWaitMs) {
            Sleep(100);
            PageSummary again = pageSummary(browser, currentDocument(browser));
            if (!again.known) return;
            page_.frames = again.frames;
        }
    }

    // A page whose form is in a frame: the plug-in drives the top page only.
    void noForm(Browser& browser) {
        waitForFrames(browser);
        for (const Frame& frame : page_.frames) {
            if (frame.forms == 0) continue;
            add(Verdict::Fault, "url",
                "the page has no form of its own; " +
                    std::string(frame.forms > 0 ? "its form is" : "its form may be") +
                    " in a frame at " + quoted(std::string_view(frame.src)) +
                    ": the plug-in drives the top page only, so nothing is filled. Write the "
                    "frame's address as url (learn checks that the form works there alone)");
            return;
        }
        add(Verdict::Warning, "url", "the page has no form: pressing a button sends nothing");
    }

    void checkButton(Browser& browser, HRESULT opened) {
        if (op_.buttonType != 1 && op_.buttonType != 2) {
            add(Verdict::Note, "button",
                "not looked for: buttonType " + std::to_string(op_.buttonType) + " (see above)");
            return;
        }
        if (SUCCEEDED(opened) && driver_.button) {
            ElementFacts facts = elementFacts(browser, driver_.button);
            std::string rule = op_.buttonType == 2 ? "the first image whose address contains " +
                                                         show(op_.buttonName)
                               : op_.buttonName[0] ? "by name " + show(op_.buttonName)
                                                   : "the first input element";
            if (op_.buttonType == 1 && op_.buttonText[0])
                rule += std::string(op_.buttonName[0] ? " and" : " whose") + " caption contains " +
                        show(op_.buttonText);
            add(Verdict::Ok, "button", describe(facts) + ", found as " + rule);
            bool sends =
                facts.tag == "button" ||
                (facts.tag == "input" && (facts.type == "submit" || facts.type == "image"));
            if (facts.known && !sends && !facts.clickable && !facts.inLink) {
                add(Verdict::Warning, "button",
                    "it is not a submit button, and the page does not listen to clicks on it: "
                    "pressing it probably sends nothing");
            }
            return;
        }
        add(Verdict::Fault, "button", explainMissingButton(browser) + "; " + kOpenFailed);
    }

    std::string explainMissingButton(Browser& browser) {
        std::vector<std::string> captions;
        for (const ElementFacts& c : page_.controls)
            if (c.tag == "input" && (c.type == "submit" || c.type == "button" || c.type == "image"))
                captions.push_back(describe(c));
        if (op_.buttonType == 2) {
            std::vector<std::string> images;
            for (const std::string& src : page_.images)
                images.push_back(quoted(std::string_view(src)));
            return "no image's address contains " + show(op_.buttonName) +
                   " (the page's images: " + seen(images) + ")" + imageInputRule(browser);
        }
        if (!op_.buttonName[0]) {
            return "no input element's caption contains " + show(op_.buttonText) +
                   " (the page's buttons: " + seen(captions) + ")";
        }
        BrowserRef found;
        HRESULT hr = browser.itemByName(driver_.allElements, op_.buttonName, found);
        if (FAILED(hr) || !found) {
            bool inMarkup = bodyHolds(browser, op_.buttonName);
            return "no element bears the name or id " + show(op_.buttonName) +
                   (inMarkup ? " (the text is in the page, so the lookup was retried for 10 s)"
                             : "") +
                   "; the page's buttons: " + seen(captions) + imageRule();
        }
        BrowserRef list;
        if (SUCCEEDED(browser.convert(found, BrowserKind::List, list))) {
            std::vector<std::string> entries;
            for (const ElementFacts& f : listFacts(browser, list)) entries.push_back(describe(f));
            return std::to_string(entries.size()) + " elements bear the name " +
                   show(op_.buttonName) +
                   ", and no input element among them has a caption "
                   "containing " +
                   show(op_.buttonText) + ": " + join(entries);
        }
        return "the element named " + show(op_.buttonName) +
               " appeared only after the driver's 10 s lookup had ended";
    }

    // buttonType 2 looks at the page's images (img) only: an <input type="image"> whose address
    // holds buttonName is found by its name with buttonType 1.
    std::string imageInputRule(Browser& browser) {
        const std::string part = utf8(op_.buttonName);
        std::vector<std::string> others;
        for (const ElementFacts& c : page_.controls) {
            if (c.tag != "input" || c.type != "image") continue;
            const std::string& key = !c.name.empty() ? c.name : c.id;
            BrowserRef found;
            ElementFacts f = c;
            if (!key.empty()) {
                std::u16string wideKey = win32::widen(key);
                if (SUCCEEDED(browser.itemByName(driver_.allElements,
                                                 reinterpret_cast<const WCHAR*>(wideKey.c_str()),
                                                 found)) &&
                    found)
                    if (ElementFacts read = elementFacts(browser, found); read.known) f = read;
            }
            if (!key.empty() && !part.empty() && f.src.find(part) != std::string::npos) {
                return "; but " + describe(f) +
                       " has that address: it is an input, not one of the page's images, so "
                       "buttonType 2 never finds it; buttonType=1 with buttonName=" +
                       key + " does";
            }
            if (!key.empty())
                others.push_back(describe(f) + " (buttonType=1, buttonName=" + key + ")");
        }
        if (others.empty()) return {};
        return "; the page's image inputs are found by name with buttonType 1: " + join(others);
    }

    // The reverse: a name of buttonType 1 that is a part of an image's address.
    std::string imageRule() const {
        const std::string part = utf8(op_.buttonName);
        for (const std::string& src : page_.images) {
            if (src.find(part) != std::string::npos) {
                return "; the image " + quoted(std::string_view(src)) +
                       " has it in its address: buttonType=2 with buttonName=" + part +
                       " finds that image";
            }
        }
        return {};
    }

    bool bodyHolds(Browser& browser, const WCHAR* text) {
        BrowserRef body;
        WString markup;
        if (!driver_.document || FAILED(browser.body(driver_.document, body)) || !body ||
            FAILED(browser.outerHtml(body, markup)))
            return false;
        return WView(markup).find(WView(text)) != WView::npos;
    }

    // The element a send would fill, found as setField finds it (once, by name or id). A form
    // the page writes by script may not be there yet, while a send comes much later: missing
    // fields are looked for again, for one wait shared by all of them.
    BrowserRef lookUp(Browser& browser, const WCHAR* name, DWORD* lateMs) {
        *lateMs = 0;
        for (bool first = true;; first = false) {
            BrowserRef found;
            HRESULT hr = browser.itemByName(driver_.allElements, name, found);
            if (SUCCEEDED(hr) && found) {
                if (!first) *lateMs = std::max<DWORD>(1, GetTickCount() - lateStart_);
                return found;
            }
            if (first && !lateStarted_) {
                lateStarted_ = true;
                lateStart_ = GetTickCount();
            }
            if (GetTickCount() - lateStart_ >= kLateFieldWaitMs) return nullptr;
            Sleep(100);
        }
    }

    std::string suggestions(const std::string& name) {
        std::vector<std::string> names;
        std::set<std::string> listed;
        for (const ElementFacts& c : page_.controls) {
            const std::string& n = !c.name.empty() ? c.name : c.id;
            if (n.empty() || c.type == "submit" || c.type == "image" || !listed.insert(n).second)
                continue;
            if (sameFolded(n, name))
                return "; the page has " + quoted(std::string_view(n)) +
                       " (names are matched with their case)";
            names.push_back(quoted(std::string_view(n)));
        }
        return "; the page's fields: " + seen(names);
    }

    void checkField(Browser& browser, const char* key, const WCHAR* name, Role role) {
        if (!name[0]) return;
        DWORD lateMs = 0;
        BrowserRef found = lookUp(browser, name, &lateMs);
        if (!found) {
            add(Verdict::Fault, key,
                "no element bears the name or id " + show(name) +
                    ": a send leaves this field empty and still reports success" +
                    suggestions(utf8(name)));
            return;
        }
        if (lateMs > 0) {
            add(Verdict::Note, key,
                show(name) + " appeared " + std::to_string(lateMs) +
                    " ms after the page had loaded; a send fills it later, so it is found");
        }
        // setField's order of conversions.
        BrowserRef converted;
        BrowserKind kind = BrowserKind::Input;
        bool fillable = false;
        for (BrowserKind k : {BrowserKind::Input, BrowserKind::TextArea, BrowserKind::Select}) {
            if (SUCCEEDED(browser.convert(found, k, converted))) {
                kind = k;
                fillable = true;
                break;
            }
        }
        if (!fillable) {
            BrowserRef list;
            if (SUCCEEDED(browser.convert(found, BrowserKind::List, list))) {
                std::vector<ElementFacts> all = listFacts(browser, list);
                std::vector<std::string> entries;
                bool radios = !all.empty();
                for (const ElementFacts& f : all) {
                    entries.push_back(describe(f));
                    radios = radios && f.type == "radio";
                }
                add(Verdict::Fault, key,
                    std::to_string(all.size()) + " elements bear the name " + show(name) +
                        (radios ? " (a radio group)" : "") +
                        ": the plug-in fills only a name that one element bears, so a send "
                        "writes nothing here: " +
                        join(entries, 6));
            } else {
                ElementFacts f = elementFacts(browser, found);
                add(Verdict::Fault, key,
                    show(name) + " is " + describe(f) +
                        ", which the plug-in cannot fill (only an input, a text area or a "
                        "selection list)");
            }
            return;
        }
        ElementFacts f = elementFacts(browser, found);
        judgeField(key, role, kind, f);
    }

    void judgeField(const char* key, Role role, BrowserKind kind, const ElementFacts& f) {
        if (!f.known) {
            // The conversion that succeeded tells the kind; nothing else was read.
            const char* found = kind == BrowserKind::Select     ? "a selection list"
                                : kind == BrowserKind::TextArea ? "a text area"
                                                                : "an input";
            add(Verdict::Ok, key,
                std::string(found) +
                    ", which a send fills; its type, limits and options were "
                    "not read on this browser");
            return;
        }
        const std::string what = describe(f);
        if (f.disabled) {
            add(Verdict::Fault, key, what + " is disabled: the browser does not send it");
            return;
        }
        if (f.known && !f.inForm)
            add(Verdict::Warning, key,
                what + " is not inside a form: pressing the button does not send it");
        const bool box = kind == BrowserKind::Input && (f.type == "checkbox" || f.type == "radio");
        switch (role) {
            case Role::Code:
                if (kind == BrowserKind::Select) return judgeCodeList(key, f);
                if (box)
                    return add(Verdict::Fault, key, what + " is a check box, not a code field");
                if (f.maxLength >= 0 &&
                    expanded(u"916").size() > static_cast<size_t>(f.maxLength)) {
                    add(Verdict::Warning, key,
                        what + " takes " + std::to_string(f.maxLength) + " characters, but " +
                            show(op_.combineFormula) + " gives " +
                            std::to_string(expanded(u"916").size()) + " (the form may refuse it)");
                    return;
                }
                break;
            case Role::Phone:
                if (box || kind == BrowserKind::Select)
                    return add(Verdict::Fault, key, what + " cannot take a phone number");
                if (f.maxLength >= 0 && f.maxLength < 7) {
                    add(Verdict::Warning, key,
                        what + " takes " + std::to_string(f.maxLength) +
                            " characters, the number has 7 (the form may refuse it)");
                    return;
                }
                break;
            case Role::Text:
                if (box || kind == BrowserKind::Select)
                    return add(Verdict::Fault, key, what + " cannot take a message");
                if (f.maxLength >= 0 && f.maxLength < op_.maxChars) {
                    add(Verdict::Warning, key,
                        what + " takes " + std::to_string(f.maxLength) +
                            " characters, but maxChars is " + std::to_string(op_.maxChars) +
                            " (the form may refuse a longer message)");
                    return;
                }
                break;
            case Role::Translit:
                if (kind == BrowserKind::Select) {
                    bool one = false, zero = false;
                    for (const auto& [value, text] : f.options) {
                        one = one || value == "1";
                        zero = zero || value == "0";
                    }
                    if (!one || !zero)
                        return add(
                            Verdict::Fault, key,
                            what + " has no options of the values 1 and 0, which a send sets");
                } else if (kind == BrowserKind::Input && f.type != "checkbox" &&
                           f.type != "radio") {
                    add(Verdict::Note, key,
                        what + " is not a check box: a send writes 1 or 0 as its value");
                    return;
                } else if (kind == BrowserKind::TextArea) {
                    return add(Verdict::Warning, key,
                               what + " is a text area: a send writes 1 or 0 into it");
                }
                if (kind == BrowserKind::Input) {
                    add(Verdict::Ok, key,
                        what + ", checked when \"Use transliteration\" is " +
                            (op_.boxEnablesTranslit ? "checked" : "not checked"));
                    // setField writes the value as well as the mark.
                    if (f.value != "1") {
                        add(Verdict::Note, key,
                            "a send also makes its value 1 or 0, so the form posts that instead "
                            "of " +
                                quoted(std::string_view(f.value)));
                    }
                    if (f.type == "radio") {
                        add(Verdict::Note, key,
                            "a radio button: 0 clears it without checking another button of its "
                            "group");
                    }
                } else {
                    add(Verdict::Ok, key, what);
                }
                return;
            case Role::PicCode:
                if (box || kind == BrowserKind::Select)
                    return add(Verdict::Fault, key, what + " cannot take the picture code");
                break;
        }
        if (f.readOnly) {
            add(Verdict::Warning, key,
                what + " is read-only: the page may overwrite what a send writes");
            return;
        }
        add(Verdict::Ok, key, what);
    }

    std::u16string expanded(const char16_t* code) {
        WCHAR combined[parvel::kCombinedCodeSize];
        parvel::expandFormula(op_.combineFormula, code, u"1234567", combined);
        return combined;
    }

    void judgeCodeList(const char* key, const ElementFacts& f) {
        std::set<std::string> values;
        std::vector<std::string> shown;
        for (const auto& [value, text] : f.options) {
            values.insert(value);
            shown.push_back(quoted(std::string_view(value)));
        }
        // The codes of phoneNums as the list must hold them: each run of three digits.
        std::vector<std::u16string> codes;
        WView nums(op_.phoneNums);
        for (size_t i = 0; i + 3 <= nums.size(); ++i) {
            auto digit = [&](size_t k) { return nums[k] >= u'0' && nums[k] <= u'9'; };
            if (digit(i) && digit(i + 1) && digit(i + 2) && (i == 0 || !digit(i - 1)) &&
                (i + 3 == nums.size() || !digit(i + 3))) {
                codes.emplace_back(nums.substr(i, 3));
            }
        }
        const std::string what = describe(f) + " (a selection list)";
        if (codes.empty()) {
            add(Verdict::Warning, key,
                what +
                    ": phoneNums is empty, so every code is accepted, but the list offers only " +
                    join(shown));
            return;
        }
        std::vector<std::string> missing;
        for (const std::u16string& code : codes) {
            std::string value = utf8(expanded(code.c_str()));
            if (!values.count(value)) missing.push_back(quoted(std::string_view(value)));
        }
        if (!missing.empty()) {
            add(Verdict::Fault, key,
                what + " has no option of the value " + join(missing) +
                    " (from phoneNums and combineFormula): a send selects nothing for those "
                    "codes; its options: " +
                    join(shown));
            return;
        }
        add(Verdict::Ok, key, what + " holds every code of phoneNums");
    }

    // As copyPicture waits for the picture.
    static bool waitComplete(Browser& browser, const BrowserRef& image) {
        DWORD start = GetTickCount();
        bool complete = false;
        while (!complete && GetTickCount() - start < kPictureWaitMs) {
            if (FAILED(browser.imageComplete(image, complete))) complete = false;
        }
        return complete;
    }

    void checkPicture(Browser& browser) {
        BrowserRef image;
        if (FAILED(driver_.findImage(op_.picName, image)) || !image) {
            std::vector<std::string> images;
            for (const std::string& src : page_.images)
                images.push_back(quoted(std::string_view(src)));
            add(Verdict::Fault, "picName",
                "no image's address contains " + show(op_.picName) +
                    " (the page's images: " + seen(images) + "); " + kPictureFailed);
            return;
        }
        bool complete = waitComplete(browser, image);
        ElementFacts f = elementFacts(browser, image);
        int matches = 0;
        std::string part = utf8(op_.picName);
        for (const std::string& src : page_.images)
            if (src.find(part) != std::string::npos) ++matches;
        if (!complete || (f.known && (f.naturalWidth == 0 || f.naturalHeight == 0))) {
            add(Verdict::Fault, "picName",
                describe(f) +
                    " did not load or has no pixels: the send window has no picture "
                    "to show");
            return;
        }
        add(Verdict::Ok, "picName",
            f.known ? describe(f) + ", " + std::to_string(f.naturalWidth) + " by " +
                          std::to_string(f.naturalHeight) + " pixels"
                    : "an image, loaded");
        if (matches > 1) {
            add(Verdict::Warning, "picName",
                std::to_string(matches) + " images' addresses contain " + show(op_.picName) +
                    ": the send window shows the first, which may not be the code picture; "
                    "write a part that only the code picture's address holds");
        }
        picture_ = imageFingerprint(browser, image);
    }

    // A code picture is new at every load; one that stays is a banner or a logo.
    void checkPictureChanges(Browser& browser) {
        BrowserRef image;
        if (FAILED(driver_.navigate(op_.url, true)) ||
            FAILED(driver_.findImage(op_.picName, image)) || !image) {
            add(Verdict::Note, "picName", "not found again at a second load of url");
            return;
        }
        waitComplete(browser, image);
        ImageFingerprint second = imageFingerprint(browser, image);
        if (!second.known) return;
        const bool comparable = !picture_.pixels.empty() && !second.pixels.empty();
        if (comparable ? picture_.pixels != second.pixels : picture_.src != second.src) return;
        if (comparable) {
            add(Verdict::Warning, "picName",
                "the image it finds is the same at a second load of url: a banner or a logo, not "
                "a code picture, which changes with every load");
        } else {
            add(Verdict::Note, "picName",
                "the image it finds has the same address at a second load of url (its pixels "
                "cannot be compared); a code picture usually changes with every load");
        }
    }

    void checkSuccessText(Browser& browser) {
        if (!op_.successStr[0]) return;
        if (bodyHolds(browser, op_.successStr)) {
            add(Verdict::Fault, "successStr",
                show(op_.successStr) +
                    " is already in the form page: an answer that shows the form again (a "
                    "refusal, as many operators give one) is reported as sent");
        }
    }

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

}  // namespace

std::string statusText(int status) {
    static const std::pair<int, const char*> kNames[] = {
        {400, "Bad Request"},         {401, "Unauthorized"},          {403, "Forbidden"},
        {404, "Not Found"},           {405, "Method Not Allowed"},    {410, "Gone"},
        {429, "Too Many Requests"},   {500, "Internal Server Error"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    };
    for (const auto& [code, name] : kNames)
        if (code == status) return std::to_string(status) + " (" + name + ")";
    return std::to_string(status);
}

void checkInBrowser(const SmsOperator& op, std::vector<CheckLine>& lines, BrowserTimes* times) {
    // The browser would take anything as an address and show an empty page for it; the file's
    // own check has said so.
    if (!webAddress(utf8(op.url))) {
        addNotChecked(op, lines);
        return;
    }
    DWORD quitStart;
    {
        FormCheck check(op, lines);
        if (times) times->startMs = check.startMs();
        check.run();
        quitStart = GetTickCount();
    }
    if (times) times->quitMs = static_cast<DWORD>(GetTickCount() - quitStart);
}

}  // namespace operators
