// SPDX-License-Identifier: GPL-2.0-or-later
// The check with the browser: the operator's form opened by the plug-in's own driver, then the
// page and the button looked at as a send finds them (the fields in FormCheckFields.cpp).
#include "operators/FormCheck.h"

#include "parvel/SendProcedure.h"

#include <win32layer.h>

#include <algorithm>

namespace operators {

namespace formcheck {

namespace {

using WView = std::u16string_view;

constexpr DWORD kFrameWaitMs = 3000;  // how long frames still loading are waited for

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

// The longest result has 10 characters and a terminator, 11 of the 16 bytes; E_FAIL comes out as
// 0x80004005. The cast is there because HRESULT is signed and %x takes an unsigned value.
std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
    return text;
}

void addNotChecked(const SmsOperator& op, std::vector<CheckLine>& out) {
    for (const std::string& subject : followOnSubjects(op))
        out.push_back({Verdict::Note, subject, "not checked: the form did not load (see url)"});
}

}  // namespace

// A null pointer is shown like an empty text.
std::string show(const WCHAR* text) {
    return quoted(WView(text ? text : u""));
}

std::string join(const std::vector<std::string>& items, size_t limit) {
    std::string text;
    for (size_t i = 0; i < items.size() && i < limit; ++i) text += (i ? ", " : "") + items[i];
    if (items.size() > limit) text += ", ... (" + std::to_string(items.size()) + " in all)";
    return text.empty() ? "none" : text;
}

void FormCheck::run() {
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

bool FormCheck::pageLoaded(Browser& browser, HRESULT opened, DWORD took) {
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
        add(Verdict::Fault, "url", show(op_.url) + " did not load (" + why + "); " + kOpenFailed);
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
        add(Verdict::Fault, "url", show(op_.url) + " did not load: " + why + "; " + kOpenFailed);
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
void FormCheck::judgeRedirect(const std::string& where) {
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
bool FormCheck::formInFrame(Browser& browser) {
    page_ = pageSummary(browser, currentDocument(browser));
    if (!page_.known || page_.forms > 0 || page_.frames.empty()) return false;
    noForm(browser);
    return true;
}

// Frames that are still loading, given a moment to tell whether they hold a form.
void FormCheck::waitForFrames(Browser& browser) {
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
void FormCheck::noForm(Browser& browser) {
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

void FormCheck::checkButton(Browser& browser, HRESULT opened) {
    if (op_.buttonType != 1 && op_.buttonType != 2) {
        add(Verdict::Note, "button",
            "not looked for: buttonType " + std::to_string(op_.buttonType) + " (see above)");
        return;
    }
    if (SUCCEEDED(opened) && driver_.button) {
        ElementFacts facts = elementFacts(browser, driver_.button);
        std::string rule = op_.buttonType == 2
                               ? "the first image whose address contains " + show(op_.buttonName)
                           : op_.buttonName[0] ? "by name " + show(op_.buttonName)
                                               : "the first input element";
        if (op_.buttonType == 1 && op_.buttonText[0])
            rule += std::string(op_.buttonName[0] ? " and" : " whose") + " caption contains " +
                    show(op_.buttonText);
        add(Verdict::Ok, "button", describe(facts) + ", found as " + rule);
        bool sends = facts.tag == "button" ||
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

std::string FormCheck::explainMissingButton(Browser& browser) {
    std::vector<std::string> captions;
    for (const ElementFacts& c : page_.controls)
        if (c.tag == "input" && (c.type == "submit" || c.type == "button" || c.type == "image"))
            captions.push_back(describe(c));
    if (op_.buttonType == 2) {
        std::vector<std::string> images;
        for (const std::string& src : page_.images) images.push_back(quoted(std::string_view(src)));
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
               (inMarkup ? " (the text is in the page, so the lookup was retried for 10 s)" : "") +
               "; the page's buttons: " + seen(captions) + imageRule();
    }
    BrowserRef list;
    if (SUCCEEDED(browser.convert(found, BrowserKind::List, list))) {
        std::vector<std::string> entries;
        for (const ElementFacts& f : listFacts(browser, list)) entries.push_back(describe(f));
        return std::to_string(entries.size()) + " elements bear the name " + show(op_.buttonName) +
               ", and no input element among them has a caption "
               "containing " +
               show(op_.buttonText) + ": " + join(entries);
    }
    return "the element named " + show(op_.buttonName) +
           " appeared only after the driver's 10 s lookup had ended";
}

// buttonType 2 looks at the page's images (img) only: an <input type="image"> whose address
// holds buttonName is found by its name with buttonType 1.
std::string FormCheck::imageInputRule(Browser& browser) {
    const std::string part = utf8(op_.buttonName);
    std::vector<std::string> others;
    for (const ElementFacts& c : page_.controls) {
        if (c.tag != "input" || c.type != "image") continue;
        const std::string& key = !c.name.empty() ? c.name : c.id;
        BrowserRef found;
        ElementFacts f = c;
        if (!key.empty()) {
            std::u16string wideKey = win32::widen(key);
            if (SUCCEEDED(browser.itemByName(
                    driver_.allElements, reinterpret_cast<const WCHAR*>(wideKey.c_str()), found)) &&
                found)
                if (ElementFacts read = elementFacts(browser, found); read.known) f = read;
        }
        if (!key.empty() && !part.empty() && f.src.find(part) != std::string::npos) {
            return "; but " + describe(f) +
                   " has that address: it is an input, not one of the page's images, so "
                   "buttonType 2 never finds it; buttonType=1 with buttonName=" +
                   key + " does";
        }
        if (!key.empty()) others.push_back(describe(f) + " (buttonType=1, buttonName=" + key + ")");
    }
    if (others.empty()) return {};
    return "; the page's image inputs are found by name with buttonType 1: " + join(others);
}

// The reverse: a name of buttonType 1 that is a part of an image's address.
std::string FormCheck::imageRule() const {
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

bool FormCheck::bodyHolds(Browser& browser, const WCHAR* text) {
    BrowserRef body;
    WString markup;
    if (!driver_.document || FAILED(browser.body(driver_.document, body)) || !body ||
        FAILED(browser.outerHtml(body, markup)))
        return false;
    return WView(markup).find(WView(text)) != WView::npos;
}

}  // namespace formcheck

using formcheck::addNotChecked;
using formcheck::FormCheck;
using parvel::SmsOperator;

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
