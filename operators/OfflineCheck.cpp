// SPDX-License-Identifier: GPL-2.0-or-later
// The offline check of one record: what its section alone shows a send would do wrong, one
// function for each part of the section (keys, name, address, button, fields, codes, picture
// and answer, shared fields).
#include "operators/Check.h"

#include "parvel/SendProcedure.h"

#include <windows.h>

#include <win32layer.h>

#include <algorithm>

namespace operators {

namespace {

using parvel::SmsOperator;
using WView = std::u16string_view;

// Turns one operator record into findings, each a verdict, the key it concerns and a sentence for
// the user. checkOffline joins the filled record with its file section in a Record and passes that
// to the part checks in turn; each appends through Lines to the caller's vector and leaves the
// file untouched. The parts judge the values the plug-in holds, and checkKeys also goes back to
// the raw keys, since misspelled names and cut texts show only there. No part reads another's
// findings, so the calling order decides just the order of the lines. sessionPart and webAddress
// work on plain text and need no record.
std::u16string wide(const char* text) {
    return win32::widen(text);
}

// Folds A to Z only; other characters pass unchanged, so the length stays the same and a
// comparison needs no locale.
char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

std::u16string folded(WView text) {
    std::u16string out(text);
    for (char16_t& c : out) c = fold(c);
    return out;
}

// Edit distance, for "did you mean" on key names that differ by a typo.
size_t distance(WView a, WView b) {
    // One row of the edit table is enough. When pass i starts, row[j] holds the cost of turning
    // the first i - 1 characters of a into the first j of b; the starting row is the cost of
    // inserting j characters into nothing.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Keeps the old value before it is overwritten: it is the diagonal neighbour of the
            // next column.
            size_t above = row[j];
            // The cheapest of dropping a character of a, inserting one of b, or pairing the two,
            // which is free when they match in any case. "maxChar" against "maxChars" ends at 1,
            // the one inserted "s".
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

const KeyInfo* nearestKey(WView name) {
    const KeyInfo* best = nullptr;
    // With the strict comparison below, distances up to 3 are accepted, and of two equally near
    // keys the one earlier in kOperatorKeys stays. If nothing is that near the result is null,
    // which checkKeys has to test.
    size_t bestDistance = 4;  // more than three edits is not a typo
    for (const KeyInfo& key : kOperatorKeys) {
        size_t d = distance(name, wide(key.name));
        if (d < bestDistance) {
            bestDistance = d;
            best = &key;
        }
    }
    return best;
}

// Accepts one optional sign and then at least one digit: "160" and "+5" pass, while "", "-",
// "0x10" and "12 a" do not. The size of the number is not looked at.
bool plainDecimal(WView text) {
    size_t i = 0;
    if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) i = 1;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return false;
    return true;
}

// A null pointer and a zero-length text count alike, so callers can test a record's text before
// building a view from it.
bool empty(const WCHAR* text) {
    return !text || !*text;
}

std::string show(const WCHAR* text) {
    return quoted(WView(text));
}

// The entries of phoneNums: the runs between separators.
std::vector<std::u16string> codeEntries(WView phoneNums) {
    // Runs of separators give no empty entries: "916, 903;;905" becomes 916, 903 and 905, and a
    // text of separators alone gives an empty list.
    std::vector<std::u16string> entries;
    std::u16string current;
    for (char16_t c : phoneNums) {
        if (c == u',' || c == u';' || c == u' ' || c == u'\t' || c == u'/' || c == u'|') {
            if (!current.empty()) entries.push_back(std::move(current));
            // The string may just have been moved from, which leaves its content unspecified;
            // clearing makes it a sound start for the next entry.
            current.clear();
        } else {
            current += c;
        }
    }
    // The last entry has no separator after it to push it out.
    if (!current.empty()) entries.push_back(std::move(current));
    return entries;
}

// The length is tested as well as the digits, because all_of is true for an empty range.
bool threeDigits(WView code) {
    return code.size() == 3 &&
           std::all_of(code.begin(), code.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

struct Lines {
    // Refers to the caller's vector, so findings are added behind whatever it already holds.
    std::vector<CheckLine>& out;
    void add(Verdict verdict, const std::string& subject, const std::string& text) {
        out.push_back({verdict, subject, text});
    }
};

constexpr const char* kOpenFailed =
    "the send window says \"Error opening SMS form (possible reason: server is busy).\"";

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One record and the section it was read from, with what the parts' checks report into.
struct Record {
    const OperatorFile& file;
    // Counts from zero, as in file.list; messages add 1 when they name an operator by number.
    int index;
    const SmsOperator& op;
    const FileSection& section;
    Lines lines;
};

// A repeated section name, and the keys: unknown ones (likely typos), numbers that are not
// numbers, texts that are cut.
void checkKeys(Record& r) {
    const OperatorFile& file = r.file;
    // sameNameAs is an index into file.sections, not a record number, hence the step through the
    // first section to get the operator number shown.
    if (r.section.sameNameAs >= 0) {
        const FileSection& first = file.sections[static_cast<size_t>(r.section.sameNameAs)];
        r.lines.add(Verdict::Fault, "section",
                    "[" + utf8(r.section.name) + "] repeats the section name of operator " +
                        std::to_string(first.record + 1) +
                        ": the plug-in reads that section's keys here, never these");
    }
    // readOperators stores no keys for a repeated section, so the check moves to the section whose
    // keys really fill this record. Its findings therefore appear under each record that shares
    // the name.
    const FileSection& keysOf = r.section.sameNameAs >= 0
                                    ? file.sections[static_cast<size_t>(r.section.sameNameAs)]
                                    : r.section;
    for (const RawKey& raw : keysOf.keys) {
        const KeyInfo* key = findKey(raw.name);
        if (!key) {
            const KeyInfo* near = nearestKey(raw.name);
            std::string text = "unknown key " + quoted(WView(raw.name)) + " is ignored";
            Verdict verdict = Verdict::Warning;
            if (near) {
                text += std::string(" (did you mean ") + near->name + "?";
                // The misspelling is a fault only if the intended key is missing too. "maxChar"
                // alone leaves maxChars at its default, while beside a proper maxChars it is a
                // harmless extra line and stays a warning.
                if (!file.rawKey(r.index, near->name)) {
                    verdict = Verdict::Fault;
                    text += std::string(" ") + near->name + " is not set, so it has its default";
                }
                text += ")";
            }
            r.lines.add(verdict, utf8(raw.name), text);
            // Without a known key there is no kind to test the value against.
            continue;
        }
        // The message quotes the raw text beside the number the record holds, so the user sees
        // what became of it.
        if (key->kind != KeyKind::Text && !plainDecimal(raw.value)) {
            r.lines.add(Verdict::Warning, key->name,
                        quoted(WView(raw.value)) + " is not a decimal number; the plug-in reads " +
                            keyValue(r.op, *key));
        }
        // The raw value is uncut, which is why the loss can be measured here and not on the
        // record: 499 units pass in silence, 500 are reported.
        if (key->kind == KeyKind::Text && raw.value.size() > 499) {
            r.lines.add(Verdict::Warning, key->name,
                        std::to_string(raw.value.size()) +
                            " characters long: the plug-in keeps the first 499");
        }
    }
}

void checkName(Record& r) {
    const SmsOperator& op = r.op;
    if (empty(op.name)) {
        r.lines.add(Verdict::Warning, "name", "empty: the operator list shows an empty line");
        // Must return here: every name begins with the empty text, so the prefix test below would
        // report the first operator before this one.
        return;
    }
    // A saved recipient finds its operator again by the first name in the list that begins
    // with the stored one, in any case.
    std::u16string mine = folded(op.name);
    // Only earlier records can take a recipient away, as the first match in the list wins. With
    // "Northwest" as operator 1 and "North" as operator 2, a recipient stored as "North" finds
    // operator 1; in the opposite order both are found correctly.
    for (int i = 0; i < r.index; ++i) {
        std::u16string other = folded(r.file.list.at(i)->name);
        // Tested before the prefix, since equal names also begin with each other and would
        // otherwise get the milder verdict.
        if (other == mine) {
            r.lines.add(Verdict::Fault, "name",
                        "operator " + std::to_string(i + 1) + " has the same name " +
                            show(op.name) +
                            ": saved recipients of this one choose that one instead");
            return;
        }
        if (other.starts_with(mine)) {
            r.lines.add(Verdict::Warning, "name",
                        "operator " + std::to_string(i + 1) + " (" + show(r.file.list.at(i)->name) +
                            ") begins with this name: saved recipients of this one choose that "
                            "one instead");
            return;
        }
    }
}

void checkAddress(Record& r) {
    const SmsOperator& op = r.op;
    // The branches exclude each other, so an address gets one finding at most, and the session
    // part is searched only in an address that has already passed webAddress.
    if (empty(op.url)) {
        r.lines.add(Verdict::Fault, "url", "empty: the form never loads");
    } else if (!webAddress(utf8(op.url))) {
        // The browser takes anything as an address and shows an empty page for it.
        r.lines.add(Verdict::Fault, "url",
                    show(op.url) +
                        " is not an http:// or https:// address: the browser shows an empty "
                        "page in its place, so the form never opens; " +
                        kOpenFailed);
    } else if (std::string part = sessionPart(utf8(op.url)); !part.empty()) {
        r.lines.add(Verdict::Warning, "url",
                    "holds a session part (" + quoted(std::string_view(part)) +
                        "): once that session ends the address no longer shows the form and "
                        "every send fails with \"Error opening SMS form\"; use the address that "
                        "leads to the form, without it");
    }
}

void checkButton(Record& r) {
    const SmsOperator& op = r.op;
    switch (op.buttonType) {
        case 1:
            // Either text is enough to find the button, so only the lack of both is a fault.
            if (empty(op.buttonName) && empty(op.buttonText)) {
                r.lines.add(Verdict::Fault, "buttonType",
                            "1 with neither buttonName nor buttonText: the first input element "
                            "of the page, whatever it is, is taken as the button");
            }
            break;
        case 2:
            if (empty(op.buttonName)) {
                r.lines.add(Verdict::Fault, "buttonType",
                            "2 without buttonName: the first image of the page is taken as the "
                            "button");
            }
            if (!empty(op.buttonText))
                r.lines.add(Verdict::Note, "buttonText", "not used with buttonType 2");
            break;
        // Also catches a missing key, whose default is 0. rawKey tells that apart from a 0 written
        // in the file, and the message says which it was.
        default:
            r.lines.add(Verdict::Fault, "buttonType",
                        std::to_string(op.buttonType) +
                            (r.file.rawKey(r.index, "buttonType") ? "" : " (not set)") +
                            ": only 1 (by name or caption) and 2 (by image address) find a "
                            "button, so the form never opens; " +
                            kOpenFailed);
    }
}

void checkFormula(Record& r) {
    const SmsOperator& op = r.op;
    WView formula(op.combineFormula);
    // Called only when both the code field and the formula are filled. A lone "#" is the milder
    // case, because the number still reaches the field; "$" without "#" is fine here, as the phone
    // field can carry the number.
    if (formula.find(u'$') == WView::npos && formula.find(u'#') == WView::npos) {
        r.lines.add(Verdict::Fault, "combineFormula",
                    show(op.combineFormula) +
                        " holds neither $ (the code) nor # (the number): the code field always "
                        "gets the same text");
    } else if (formula.find(u'$') == WView::npos) {
        r.lines.add(Verdict::Warning, "combineFormula",
                    show(op.combineFormula) + " has no $: the typed area code is not sent");
    }
    // Expands with the plug-in's own function and buffer size, using a sample code of three digits
    // and a number of seven, so the length is measured on realistic input. A result that fills the
    // buffer counts as cut.
    WCHAR combined[parvel::kCombinedCodeSize];
    parvel::expandFormula(op.combineFormula, u"916", u"1234567", combined);
    size_t room = parvel::kCombinedCodeSize - 1;
    if (std::char_traits<WCHAR>::length(combined) >= room) {
        r.lines.add(
            Verdict::Warning, "combineFormula",
            "expands to more than " + std::to_string(room) + " characters, which the plug-in cuts");
    }
}

// The fields the send fills, and the message's length.
void checkFields(Record& r) {
    const SmsOperator& op = r.op;
    // One field for code and number together (a formula with "#") needs no phone field.
    bool numberInCode =
        !empty(op.codeFieldName) && WView(op.combineFormula).find(u'#') != WView::npos;
    // The formula counts only together with a code field, since it is not used without one; a "#"
    // in an unused formula must not excuse an empty phone field.
    if (empty(op.phoneFieldName) && !numberInCode)
        r.lines.add(Verdict::Fault, "phoneFieldName", "empty: the phone number is never filled in");
    if (empty(op.textFieldName))
        r.lines.add(Verdict::Fault, "textFieldName", "empty: the message is never filled in");
    // The order of the branches matters: the formula is judged only once a code field exists, and
    // checkFormula runs only on a formula that is not empty.
    if (empty(op.codeFieldName)) {
        r.lines.add(Verdict::Warning, "codeFieldName",
                    "empty: the area code is not sent at all (right only for a form without a "
                    "code field)");
        if (!empty(op.combineFormula))
            r.lines.add(Verdict::Note, "combineFormula", "not used without codeFieldName");
    } else if (empty(op.combineFormula)) {
        r.lines.add(Verdict::Fault, "combineFormula",
                    "empty: the code field " + show(op.codeFieldName) + " is filled with nothing");
    } else {
        checkFormula(r);
    }
    // A missing key does not lead here, because its default is 100; the value has to come from the
    // file.
    if (op.maxChars <= 0) {
        r.lines.add(Verdict::Fault, "maxChars",
                    std::to_string(op.maxChars) +
                        ": no message fits, every change empties the message again");
    } else if (op.maxChars > 499) {
        r.lines.add(Verdict::Note, "maxChars",
                    std::to_string(op.maxChars) + ": the plug-in sends at most 499 characters");
    }
}

void checkCodes(Record& r) {
    const SmsOperator& op = r.op;
    // An empty phoneNums gives no entries and so no finding.
    for (const std::u16string& entry : codeEntries(op.phoneNums)) {
        // In "916,9031" the second entry has four digits; a search for the typed text would find
        // both 903 and 031 inside it.
        if (!threeDigits(entry)) {
            r.lines.add(Verdict::Fault, "phoneNums",
                        "entry " + quoted(WView(entry)) +
                            " is not three digits: a typed code passes when it occurs anywhere "
                            "in phoneNums, so this accepts codes it should not, or none");
            // One bad entry is enough to show the mistake; a list written in another form would
            // otherwise give a line for each entry.
            break;
        }
    }
    if (std::char_traits<WCHAR>::length(op.phoneNums) > 232) {
        r.lines.add(Verdict::Note, "phoneNums",
                    "longer than 232 characters: the wrong-code message shows it cut");
    }
}

// The picture and its code, transliteration, and what follows the send.
void checkPictureAndAnswer(Record& r) {
    const SmsOperator& op = r.op;
    // Severity follows what the other field proves. With both empty the form may simply have no
    // picture, a warning; with only picName empty a code is wanted for a picture nobody sees, a
    // fault.
    if (empty(op.picName)) {
        r.lines.add(empty(op.picCodeFieldName) ? Verdict::Warning : Verdict::Fault, "picName",
                    empty(op.picCodeFieldName)
                        ? "empty: the send window shows no picture (right only for a form "
                          "without one)"
                        : "empty, but picCodeFieldName is set: the user never sees the picture "
                          "whose code the form wants");
    } else if (empty(op.picCodeFieldName)) {
        r.lines.add(Verdict::Warning, "picCodeFieldName",
                    "empty: the picture is shown, but the code typed for it is never filled in");
    }
    if (empty(op.translitFieldName) && op.boxEnablesTranslit)
        r.lines.add(Verdict::Note, "boxEnablesTranslit", "not used without translitFieldName");
    if (empty(op.successStr)) {
        r.lines.add(Verdict::Fault, "successStr",
                    "empty: every answer page then counts as sent, a refusal or an error page "
                    "too, so a message that was not sent is reported as \"SMS was successfully "
                    "sent.\"; learn it with learn --record, or copy it from the answer page");
    }
    if (!op.refreshAfterSend) {
        r.lines.add(Verdict::Note, "refreshAfterSend",
                    "0: after a send the form is not loaded again while the browser still shows "
                    "url, so the next message gets the same picture");
    }
}

// Two roles on one field: the later fill overwrites the earlier one.
void checkSharedFields(Record& r) {
    const SmsOperator& op = r.op;
    // The order carries meaning: the later row of a pair is reported as the one whose fill wins,
    // so a change in the order of filling has to be repeated here.
    const std::pair<const char*, const WCHAR*> fields[] = {
        {"codeFieldName", op.codeFieldName},       {"phoneFieldName", op.phoneFieldName},
        {"textFieldName", op.textFieldName},       {"translitFieldName", op.translitFieldName},
        {"picCodeFieldName", op.picCodeFieldName},
    };
    for (size_t i = 0; i < std::size(fields); ++i) {
        for (size_t j = i + 1; j < std::size(fields); ++j) {
            // Testing the first name for emptiness covers both, as equal texts are empty together;
            // without it, two unused fields would be reported as shared. The comparison is exact,
            // letter case included.
            if (!empty(fields[i].second) && WView(fields[i].second) == WView(fields[j].second)) {
                r.lines.add(Verdict::Warning, fields[j].first,
                            "names the same field as " + std::string(fields[i].first) + " (" +
                                show(fields[j].second) + "): the later fill wins");
            }
        }
    }
}

}  // namespace

// Returns the marker with the separator before it, not the session's value: "page;JSESSIONID=12"
// gives ";JSESSIONID=". Lowering keeps the length, so positions found in the lowered copy also fit
// the original, whose spelling is returned.
std::string sessionPart(std::string_view url) {
    std::string lower = asciiLower(url);
    // Parameter names, which count only as a name: after "?", "&", ";" or "/".
    static const char* const kNames[] = {"jsessionid=", "phpsessid=", "aspsessionid", "sessionid=",
                                         "session_id=", "sessid=",    "sid="};
    // The order of the names decides, not their place in the address: "?sid=1&phpsessid=2" returns
    // "&phpsessid=".
    for (const char* name : kNames) {
        // Goes on after a rejected hit, because the name may come again as a real parameter: in
        // "?nosid=1&sid=2" the first "sid=" follows an "o", the second follows "&" and counts.
        for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
            if (at > 0 && std::string_view("?&;/").find(lower[at - 1]) != std::string_view::npos)
                return std::string(url.substr(at - 1, std::char_traits<char>::length(name) + 1));
        }
    }
    // A cookieless session of the ASP.NET kind: /(S(id))/page.
    if (size_t at = lower.find("/(s("); at != std::string::npos)
        return std::string(url.substr(at, 4));
    return {};
}

bool webAddress(std::string_view url) {
    std::string lower = asciiLower(url.substr(0, 8));
    return (lower.starts_with("http://") && url.size() > 7) ||
           (lower.starts_with("https://") && url.size() > 8);
}

void checkOffline(const OperatorFile& file, int record, std::vector<CheckLine>& out) {
    const SmsOperator* op = file.list.at(record);
    const FileSection* section = file.sectionOf(record);
    // A record number outside the list, or one without a section, adds no lines at all, so an
    // empty result does not by itself mean that the record was checked.
    if (!op || !section) return;
    // Holds references into the file and the caller's vector, so it must not outlive this call.
    Record r{file, record, *op, *section, Lines{out}};
    checkKeys(r);
    checkName(r);
    checkAddress(r);
    checkButton(r);
    checkFields(r);
    checkCodes(r);
    checkPictureAndAnswer(r);
    checkSharedFields(r);
}

}  // namespace operators
