// SPDX-License-Identifier: GPL-2.0-or-later
// The check with the browser, its second half: each field a send fills, found and judged as
// setField finds and fills it, the code picture as copyPicture waits for it, and the success
// text against the form page.
#include "operators/FormCheck.h"

#include "parvel/SendProcedure.h"

#include <algorithm>
#include <set>

namespace operators::formcheck {

namespace {

using WView = std::u16string_view;

constexpr DWORD kLateFieldWaitMs = 3000;  // how long a missing field is looked for again
constexpr DWORD kPictureWaitMs = 10000;   // copyPicture's own wait for the picture

// Folds A to Z alone; other bytes pass unchanged, so two UTF-8 names that differ in the case of a
// non-Latin letter stay different.
char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// The sizes are compared first because std::equal, given only the start of b, reads as many
// characters from b as a holds.
bool sameFolded(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

// The element a send would fill, found as setField finds it (once, by name or id). A form
// the page writes by script may not be there yet, while a send comes much later: missing
// fields are looked for again, for one wait shared by all of them.
BrowserRef FormCheck::lookUp(Browser& browser, const WCHAR* name, DWORD* lateMs) {
    *lateMs = 0;
    // The first pass looks without any delay; the later ones come 100 ms apart until the shared
    // wait is used up. A null result means the element was not there at the last look.
    for (bool first = true;; first = false) {
        BrowserRef found;
        HRESULT hr = browser.itemByName(driver_.allElements, name, found);
        if (SUCCEEDED(hr) && found) {
            // At least 1, because checkField takes 0 to mean found at the first look. The time
            // runs from the first field that was missing, not from the start of this call.
            if (!first) *lateMs = std::max<DWORD>(1, GetTickCount() - lateStart_);
            return found;
        }
        // Only the first missing field starts the clock, and later calls keep it. If one field has
        // used up the 3000 ms, the next missing one gets a single look and gives up, so many wrong
        // names cost one wait together.
        if (first && !lateStarted_) {
            lateStarted_ = true;
            lateStart_ = GetTickCount();
        }
        // The unsigned difference stays right when the tick counter wraps to 0: a start of
        // 0xFFFFFFF0 and a present count of 0x10 give 32 ms.
        if (GetTickCount() - lateStart_ >= kLateFieldWaitMs) return nullptr;
        Sleep(100);
    }
}

std::string FormCheck::suggestions(const std::string& name) {
    std::vector<std::string> names;
    std::set<std::string> listed;
    for (const ElementFacts& c : page_.controls) {
        // The name goes before the id, since either one can be what the look-up matches; a control
        // with neither cannot be suggested.
        const std::string& n = !c.name.empty() ? c.name : c.id;
        // The insertion into the set stands last, so only names that pass the other tests are
        // recorded. It also drops repeats: a radio group of four buttons with one name is listed
        // once.
        if (n.empty() || c.type == "submit" || c.type == "image" || !listed.insert(n).second)
            continue;
        // A name that differs only in case is the likeliest slip, so it is returned alone and the
        // names gathered up to here are dropped.
        if (sameFolded(n, name))
            return "; the page has " + quoted(std::string_view(n)) +
                   " (names are matched with their case)";
        names.push_back(quoted(std::string_view(n)));
    }
    return "; the page's fields: " + seen(names);
}

// Finds the element, settles its kind by trying conversions, and leaves the verdict on a fillable
// one to judgeField. What cannot be found or filled is reported here. An empty name means the
// operator does not use this field, and adds no finding.
void FormCheck::checkField(Browser& browser, const char* key, const WCHAR* name, Role role) {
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
    // The first conversion that succeeds decides the kind, and judgeField relies on that kind even
    // when the element's facts could not be read. The converted reference itself is not used
    // further.
    for (BrowserKind k : {BrowserKind::Input, BrowserKind::TextArea, BrowserKind::Select}) {
        if (SUCCEEDED(browser.convert(found, k, converted))) {
            kind = k;
            fillable = true;
            break;
        }
    }
    // Two cases are told apart here: several elements under one name, which convert to a list, and
    // a single element of a kind that takes no text or choice.
    if (!fillable) {
        BrowserRef list;
        if (SUCCEEDED(browser.convert(found, BrowserKind::List, list))) {
            std::vector<ElementFacts> all = listFacts(browser, list);
            std::vector<std::string> entries;
            // Starts false for an empty list, which would otherwise pass the loop untouched and be
            // called a radio group.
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

// Runs from the gravest obstacle to the mildest, and most findings end the judgement. The plain Ok
// at the end is therefore reached only when the role's own tests and the read-only test found
// nothing.
void FormCheck::judgeField(const char* key, Role role, BrowserKind kind, const ElementFacts& f) {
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
    // Does not return: the field is still judged for its role, so one field can get this warning
    // and a second finding.
    if (f.known && !f.inForm)
        add(Verdict::Warning, key,
            what + " is not inside a form: pressing the button does not send it");
    const bool box = kind == BrowserKind::Input && (f.type == "checkbox" || f.type == "radio");
    switch (role) {
        case Role::Code:
            // Code lists and transliteration fields are handed over whole to their own judges, so
            // the read-only test below does not apply to them.
            if (kind == BrowserKind::Select) return judgeCodeList(key, f);
            if (box) return add(Verdict::Fault, key, what + " is a check box, not a code field");
            // The limit is held against the combined code, not the bare three digits: if the
            // formula makes 5 characters of 916, a maxLength of 3 warns and one of 5 passes. A
            // negative maxLength counts as no limit.
            if (f.maxLength >= 0 && expanded(u"916").size() > static_cast<size_t>(f.maxLength)) {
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
            // Seven is also the length of the sample number that expanded passes to the formula. A
            // limit of 6 warns, 7 passes.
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
            // A limit equal to maxChars passes, since the longest message then still fits.
            if (f.maxLength >= 0 && f.maxLength < op_.maxChars) {
                add(Verdict::Warning, key,
                    what + " takes " + std::to_string(f.maxLength) +
                        " characters, but maxChars is " + std::to_string(op_.maxChars) +
                        " (the form may refuse a longer message)");
                return;
            }
            break;
        case Role::Translit:
            return judgeTranslit(key, kind, f, what);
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

// A transliteration field: a check box or a selection list of 1 and 0, as setField sets it.
void FormCheck::judgeTranslit(const char* key, BrowserKind kind, const ElementFacts& f,
                              const std::string& what) {
    if (kind == BrowserKind::Select) {
        bool one = false, zero = false;
        // Only the options' values count, not the texts the user sees: an option shown as "1" with
        // the value "yes" does not help. Both values are needed, one for each state of the
        // setting.
        for (const auto& [value, text] : f.options) {
            one = one || value == "1";
            zero = zero || value == "0";
        }
        if (!one || !zero)
            return add(Verdict::Fault, key,
                       what + " has no options of the values 1 and 0, which a send sets");
    } else if (kind == BrowserKind::Input && f.type != "checkbox" && f.type != "radio") {
        add(Verdict::Note, key, what + " is not a check box: a send writes 1 or 0 as its value");
        return;
    } else if (kind == BrowserKind::TextArea) {
        return add(Verdict::Warning, key, what + " is a text area: a send writes 1 or 0 into it");
    }
    // An input that gets this far is a check box or a radio button, as the other types have
    // returned above.
    if (kind == BrowserKind::Input) {
        add(Verdict::Ok, key,
            what + ", checked when \"Use transliteration\" is " +
                (op_.boxEnablesTranslit ? "checked" : "not checked"));
        // setField writes the value as well as the mark.
        if (f.value != "1") {
            // A ticked box of the value "on" would thus post 1 instead of "on". A value of 1 needs
            // no note, because ticking posts 1 either way and an unticked box is not posted.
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
}

// Runs the operator's formula on a code and a fixed sample number, so the checks judge the text
// the formula yields. The buffer must have kCombinedCodeSize characters, as expandFormula is not
// told its size.
std::u16string FormCheck::expanded(const char16_t* code) {
    WCHAR combined[parvel::kCombinedCodeSize];
    parvel::expandFormula(op_.combineFormula, code, u"1234567", combined);
    return combined;
}

void FormCheck::judgeCodeList(const char* key, const ElementFacts& f) {
    // The set serves the look-up; the vector keeps the page's order for the message.
    std::set<std::string> values;
    std::vector<std::string> shown;
    for (const auto& [value, text] : f.options) {
        values.insert(value);
        shown.push_back(quoted(std::string_view(value)));
    }
    // The codes of phoneNums as the list must hold them: each run of three digits.
    std::vector<std::u16string> codes;
    WView nums(op_.phoneNums);
    // Written as i + 3 <= size because size - 3 would wrap round for a text shorter than three
    // characters.
    for (size_t i = 0; i + 3 <= nums.size(); ++i) {
        auto digit = [&](size_t k) { return nums[k] >= u'0' && nums[k] <= u'9'; };
        // The neighbours on both sides must not be digits. "916,917" gives 916 at 0 and 917 at 4,
        // while "9161" gives nothing: 916 is followed by a digit and 161 follows one.
        if (digit(i) && digit(i + 1) && digit(i + 2) && (i == 0 || !digit(i - 1)) &&
            (i + 3 == nums.size() || !digit(i + 3))) {
            codes.emplace_back(nums.substr(i, 3));
        }
    }
    const std::string what = describe(f) + " (a selection list)";
    if (codes.empty()) {
        add(Verdict::Warning, key,
            what + ": phoneNums is empty, so every code is accepted, but the list offers only " +
                join(shown));
        return;
    }
    std::vector<std::string> missing;
    for (const std::u16string& code : codes) {
        // Each code is compared in its combined form, as UTF-8 like the option values. If the
        // formula makes 8916 of 916, an option of the value 916 does not count.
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
bool FormCheck::waitComplete(Browser& browser, const BrowserRef& image) {
    DWORD start = GetTickCount();
    bool complete = false;
    while (!complete && GetTickCount() - start < kPictureWaitMs) {
        // A failed query counts as not yet loaded, so an image that cannot be asked ends in false
        // after the full wait.
        if (FAILED(browser.imageComplete(image, complete))) complete = false;
    }
    return complete;
}

// Finds the image by a part of its address, waits for it, then judges its size and whether the
// part is ambiguous. It must run before checkPictureChanges, which compares a second load with the
// fingerprint stored at the end here.
void FormCheck::checkPicture(Browser& browser) {
    BrowserRef image;
    if (FAILED(driver_.findImage(op_.picName, image)) || !image) {
        std::vector<std::string> images;
        for (const std::string& src : page_.images) images.push_back(quoted(std::string_view(src)));
        add(Verdict::Fault, "picName",
            "no image's address contains " + show(op_.picName) +
                " (the page's images: " + seen(images) + "); " + kPictureFailed);
        return;
    }
    // The wait precedes the reading of the facts, because an image still loading may report a
    // natural size of 0 and would be taken for a broken one.
    bool complete = waitComplete(browser, image);
    ElementFacts f = elementFacts(browser, image);
    int matches = 0;
    // Counts the page's image addresses that hold the part, with case. A picName of "code" matches
    // both "/code.php" and "/barcode.png", which gives 2 and the warning below.
    std::string part = utf8(op_.picName);
    for (const std::string& src : page_.images)
        if (src.find(part) != std::string::npos) ++matches;
    // Being complete is not enough: browsers also call a broken image complete, and only its
    // natural size of 0 gives it away. Where the facts were not read, completeness alone decides.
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
void FormCheck::checkPictureChanges(Browser& browser) {
    BrowserRef image;
    // The order matters: the image is sought only after the second load succeeded. The browser
    // leaves the page checked so far, so references to its elements should not be used after this.
    if (FAILED(driver_.navigate(op_.url, true)) || FAILED(driver_.findImage(op_.picName, image)) ||
        !image) {
        add(Verdict::Note, "picName", "not found again at a second load of url");
        return;
    }
    waitComplete(browser, image);
    ImageFingerprint second = imageFingerprint(browser, image);
    if (!second.known) return;
    const bool comparable = !picture_.pixels.empty() && !second.pixels.empty();
    // Pixels outrank the address: the same address with other pixels is a new picture and ends the
    // check without a finding. Addresses are compared only when either load gave no pixels.
    if (comparable ? picture_.pixels != second.pixels : picture_.src != second.src) return;
    if (comparable) {
        add(Verdict::Warning, "picName",
            "the image it finds is the same at a second load of url: a banner or a logo, not "
            "a code picture, which changes with every load");
    } else {
        // Only a note, since one address can serve a different picture at each load.
        add(Verdict::Note, "picName",
            "the image it finds has the same address at a second load of url (its pixels "
            "cannot be compared); a code picture usually changes with every load");
    }
}

void FormCheck::checkSuccessText(Browser& browser) {
    if (!op_.successStr[0]) return;
    // Looks in the page the browser shows now, so it has to be the form page before anything is
    // sent. No finding is added when the text is absent, which is the result wanted.
    if (bodyHolds(browser, op_.successStr)) {
        add(Verdict::Fault, "successStr",
            show(op_.successStr) +
                " is already in the form page: an answer that shows the form again (a "
                "refusal, as many operators give one) is reported as sent");
    }
}

}  // namespace operators::formcheck
