// SPDX-License-Identifier: GPL-2.0-or-later
// The rules of a proposal, one function per part of the section: the address, the form, the
// picture, the code and the number, the message, transliteration and the button.
#include "operators/FieldClues.h"
#include "operators/Proposal.h"

#include <algorithm>
#include <map>
#include <set>

namespace operators {

using namespace clues;  // the rules speak the clues' words

namespace {

struct FormScore {
    int score = 0;
    int index = -1;
};

// The state the sections of a proposal share: the page, the chosen form, and what each section
// has taken so far.
struct Proposing {
    Proposing(const PageForms& facts, const PageForms* second, Proposal& proposal)
        : page(facts), again(second), p(proposal) {}

    const PageForms& page;
    const PageForms* again;
    Proposal& p;
    const Form* form = nullptr;
    std::vector<const Control*> textInputs;  // shown, in document order
    std::set<const Control*> used;
    const Image* picture = nullptr;
    const Control* code = nullptr;
    const Control* phone = nullptr;

    void assign(const char* key, const Control& c, const std::string& why) {
        Reference ref = referenceOf(c);
        used.insert(&c);
        p.set(key, ref.text, why + ": " + describeControl(c));
        if (!ref.alone) {
            p.notes.push_back(std::string(key) + ": \"" + ref.text + "\" is borne by " +
                              std::to_string(std::max(c.nameCount, c.idCount)) +
                              " elements; the plug-in fills only a name that one element bears.");
        }
    }
};

void proposeDefaults(Proposing& s, const std::string& url, const ExistingFile& existing) {
    Proposal& p = s.p;
    for (const std::string& key : sectionKeys()) p.keys.push_back({key, "", ""});
    p.section = unique(sectionFor(url), existing.sections, "-");
    std::string name = s.page.title.empty() ? hostOf(url) : s.page.title;
    if (name.size() > 60) name = name.substr(0, 60);
    p.set("name", unique(name, existing.names, " "), "the page's title");
    p.set("refreshAfterSend", "1", "a fresh form and picture for every message");
    p.set("maxChars", "100", "the plug-in's default");
    p.set("boxEnablesTranslit", "0", "no transliteration field");
}

// The address: where the page ended up, so that opening the form does not wait for a location
// that never comes.
void proposeAddress(Proposing& s, const std::string& url) {
    const PageForms& page = s.page;
    if (!page.location.empty() && page.location != url &&
        page.location.rfind("chrome-error:", 0) != 0) {
        s.p.set("url", page.location, "where " + url + " led");
        s.p.notes.push_back("The address led to " + page.location +
                            "; the section uses that one. If it holds a session token, put the "
                            "first address back.");
    } else {
        s.p.set("url", url, "the address given");
    }
}

// The form: the one that looks most like an SMS form. False when there is none.
bool chooseForm(Proposing& s) {
    const PageForms& page = s.page;
    FormScore best;
    for (size_t i = 0; i < page.forms.size(); ++i) {
        int score = scoreForm(page.forms[i]);
        if (score > best.score) best = {score, static_cast<int>(i)};
    }
    if (best.index < 0) {
        if (!page.frames.empty()) {
            s.p.notes.push_back(
                "The page has no form of its own but " + std::to_string(page.frames.size()) +
                " frame(s); the form may be in one (first: " + page.frames.front().src + ").");
        } else {
            s.p.notes.push_back(page.formCount == 0 && page.forms.empty()
                                    ? "The page has no form: nothing to fill."
                                    : "No form on the page has a field to type into.");
        }
        return false;
    }
    s.p.formIndex = best.index;
    s.form = &page.forms[static_cast<size_t>(best.index)];
    if (page.forms.size() > 1) {
        s.p.notes.push_back("The page has " + std::to_string(page.formCount) +
                            " forms; the section describes form " + std::to_string(best.index + 1) +
                            (s.form->name.empty() ? std::string() : " (\"" + s.form->name + "\")") +
                            ", the one with a message field. Check that it is the SMS form.");
    }
    if (page.cut)
        s.p.notes.push_back("The page is larger than learn reads; some controls were left out.");
    for (const Control& c : s.form->controls) {
        if (isTextInput(c) && !c.hidden) s.textInputs.push_back(&c);
    }
    return true;
}

bool shortInput(const Control& c) {
    return (c.maxLength > 0 && c.maxLength <= 10) || (c.size > 0 && c.size <= 10) ||
           looksLikePictureCode(c);
}

bool isDataAddress(const std::string& src) {
    return src.rfind("data:", 0) == 0;
}

// The part of a picture's address that stays from one load to the next. A data: picture
// holds its bytes, and with them its size: only its kind ("data:image/png") stays.
std::string stablePart(const Image& picture, const Image* other) {
    if (isDataAddress(picture.src)) return picture.src.substr(0, picture.src.find_first_of(";,"));
    std::string pa = pathOf(picture.src);
    if (!other || withoutQuery(pa) == withoutQuery(pathOf(other->src))) return withoutQuery(pa);
    std::string pb = pathOf(other->src);
    size_t common = 0;
    while (common < pa.size() && common < pb.size() && pa[common] == pb[common]) ++common;
    return pa.substr(0, common);
}

// Whether an image stands among the form's controls (a banner above the form does not).
bool inForm(const Image& img, const Form& form) {
    if (form.controls.empty()) return false;
    return img.order > form.controls.front().order - 3 && img.order < form.controls.back().order;
}

// The picture: an image whose address changes from one load to the next (one among the
// form's controls first: banners rotate too), else one that sits just before a short input.
void findPicture(Proposing& s, std::string& why) {
    const PageForms& page = s.page;
    if (s.again) {
        const Image* changing = nullptr;
        const Image* other = nullptr;
        for (size_t i = 0; i < page.images.size() && i < s.again->images.size(); ++i) {
            const Image& a = page.images[i];
            const Image& b = s.again->images[i];
            if (a.src.empty() || a.src == b.src || a.clickable) continue;
            if (!changing || (inForm(a, *s.form) && !inForm(*changing, *s.form))) {
                changing = &a;
                other = &b;
            }
        }
        if (changing) {
            s.picture = changing;
            why = "its address changes from one load to the next";
            s.p.set("picName", stablePart(*changing, other), why);
            return;
        }
    }
    // The image nearest before a short input, so that a logo further up does not win.
    int nearest = 7;
    for (const Image& img : page.images) {
        if (img.clickable || img.src.empty()) continue;
        for (const Control* c : s.textInputs) {
            if (c->order > img.order && c->order - img.order < nearest && shortInput(*c) &&
                !looksLikePhone(*c)) {
                s.picture = &img;
                nearest = c->order - img.order;
            }
        }
    }
    if (s.picture) {
        why = "it stands just before a short text input";
        s.p.set("picName", stablePart(*s.picture, nullptr), why);
    }
}

void proposePicture(Proposing& s) {
    std::string why;
    findPicture(s, why);
    Proposal& p = s.p;
    if (!s.picture) {
        p.notes.push_back(
            "No picture code found (no image changes between two loads, none "
            "stands beside a short input): picName stays empty.");
        return;
    }
    // findImage takes the first image whose address holds picName: it must be this one.
    const std::string part = p.value("picName");
    for (const Image& img : s.page.images) {
        if (&img == s.picture) break;
        if (img.src.find(part) == std::string::npos) continue;
        if (isDataAddress(s.picture->src)) {
            p.notes.push_back("picName: an earlier image is a " + part +
                              " picture too, and a send would copy that one; no part of a "
                              "data: address tells them apart.");
        } else {
            p.set("picName", pathOf(s.picture->src), why);
            p.notes.push_back(
                "picName: an earlier image's address holds the picture's path "
                "too, so the whole address is used; it changes with every "
                "load, so write a part that stays.");
        }
        break;
    }
    const Control* picCode = nullptr;
    for (const Control* c : s.textInputs) {
        if (c->order > s.picture->order && (shortInput(*c) || !looksLikePhone(*c))) {
            picCode = c;
            break;
        }
    }
    for (auto it = s.textInputs.rbegin(); !picCode && it != s.textInputs.rend(); ++it) {
        if ((*it)->order < s.picture->order && shortInput(**it)) picCode = *it;
    }
    if (picCode)
        s.assign("picCodeFieldName", *picCode, "the short input beside the picture");
    else
        p.notes.push_back("picCodeFieldName: no text input beside the picture.");
}

// What a field's attributes say of the digits it takes: a pattern such as \d{7} or [0-9]{3}.
bool patternWants(const Control& c, int digits) {
    const std::string n = "{" + std::to_string(digits) + "}";
    return (c.pattern.find("\\d" + n) != std::string::npos ||
            c.pattern.find("[0-9]" + n) != std::string::npos);
}

// The code: a list of three-digit codes, or an input of three characters.
void proposeCodeList(Proposing& s) {
    for (const Control& c : s.form->controls) {
        if (c.tag != "select" || c.hidden || c.options.empty()) continue;
        std::vector<std::string> codes;
        bool valuesAreCodes = true;
        for (const SelectOption& o : c.options) {
            if (isDigits(o.value, 3))
                codes.push_back(o.value);
            else if (!o.value.empty())
                valuesAreCodes = false;
        }
        if (codes.size() * 2 < c.options.size()) continue;
        s.code = &c;
        s.assign("codeFieldName", c, "a list of three-digit codes");
        std::string nums;
        for (const std::string& n : codes) nums += (nums.empty() ? "" : ", ") + n;
        s.p.set("phoneNums", nums, "the codes the list offers");
        s.p.set("combineFormula", "$", "the code alone");
        if (!valuesAreCodes) {
            s.p.notes.push_back(
                "codeFieldName: some of the list's entries are not three-digit "
                "codes; those cannot be chosen.");
        }
        return;
    }
    for (const Control* c : s.textInputs) {
        if (s.used.count(c)) continue;
        if (c->maxLength == 3 || patternWants(*c, 3) ||
            (c->maxLength < 0 && looksLikeCode(*c) && !looksLikePhone(*c))) {
            s.code = c;
            s.assign("codeFieldName", *c, "a text input for three characters");
            s.p.set("combineFormula", "$", "the code alone");
            s.p.notes.push_back(
                "phoneNums: the form takes any typed code; write the codes the "
                "operator serves, or leave it empty to accept every code.");
            return;
        }
    }
}

// The formula a combined field's hints show: its placeholder, mask, title or label.
std::string hintedFormula(const Control& c, std::string& from) {
    for (const auto& [text, what] : {std::pair{&c.placeholder, "hint"}, std::pair{&c.mask, "mask"},
                                     std::pair{&c.title, "title"}, std::pair{&c.label, "label"}}) {
        std::string formula = formulaFromHint(*text);
        if (!formula.empty()) {
            from = std::string("the field's ") + what + " \"" + *text + "\"";
            return formula;
        }
    }
    return {};
}

// With no code field: one input for the whole number, told by its hint, length or kind.
void proposeCombinedField(Proposing& s) {
    for (const Control* c : s.textInputs) {
        if (s.used.count(c) || c == s.phone) continue;
        std::string from;
        std::string formula = hintedFormula(*c, from);
        bool longEnough = c->maxLength >= 10 && c->maxLength <= 20;
        if (formula.empty() && !longEnough && !(c->maxLength < 0 && looksLikePhone(*c))) continue;
        if (formula.empty()) {
            static const std::map<int, std::string> kByLength = {
                {10, "$#"}, {11, "8$#"}, {12, "+7$#"}, {13, "+7 $#"}, {14, "+7($)#"}};
            auto it = kByLength.find(c->maxLength);
            formula = it != kByLength.end() ? it->second : "$#";
            from = "the field's length or its kind";
            s.p.notes.push_back("combineFormula: guessed from the field's length alone (" +
                                std::to_string(c->maxLength) +
                                "); write the form the operator wants, such as 8$# or +7$#.");
        }
        s.code = c;
        s.assign("codeFieldName", *c, "one input for the whole number");
        s.p.set("combineFormula", formula, from);
        if (s.phone) {
            s.p.set("phoneFieldName", "", "");
            s.used.erase(s.phone);
            s.phone = nullptr;
        }
        return;
    }
}

// The number: seven digits; or, with no code field, one input for the whole number.
void proposeNumber(Proposing& s) {
    for (const Control* c : s.textInputs) {
        if (s.used.count(c)) continue;
        if (c->maxLength == 7 || patternWants(*c, 7) ||
            (c->maxLength < 0 && looksLikePhone(*c) && s.code)) {
            s.phone = c;
            s.assign("phoneFieldName", *c, "a text input for seven digits");
            break;
        }
    }
    if (!s.code) proposeCombinedField(s);
}

// Inputs that nothing tells apart (no label, hint or length): code and number go by their
// order, as forms write them, and the user is asked or told.
void proposeUnassigned(Proposing& s) {
    Proposal& p = s.p;
    std::vector<const Control*> left;
    for (const Control* c : s.textInputs) {
        if (!s.used.count(c)) left.push_back(c);
    }
    const bool wantCode = !s.code;
    const bool wantPhone = !s.phone && p.value("combineFormula").find('#') == std::string::npos;
    if (!left.empty() && (wantCode || wantPhone)) {
        for (const Control* c : left) p.unassigned.push_back(referenceOf(*c).text);
        std::string names;
        for (const std::string& n : p.unassigned) names += (names.empty() ? "" : ", ") + n;
        size_t next = 0;
        if (wantCode && wantPhone && left.size() >= 2) {
            s.code = left[next++];
            s.assign("codeFieldName", *s.code, "guessed: the first input nothing tells apart");
            p.set("combineFormula", "$", "the code alone");
            s.phone = left[next++];
            s.assign("phoneFieldName", *s.phone, "guessed: the input after the code");
        } else if (wantPhone && s.code) {
            s.phone = left[next++];
            s.assign("phoneFieldName", *s.phone, "guessed: the input left over");
        } else if (wantCode) {
            s.code = left[next++];
            s.assign("codeFieldName", *s.code, "guessed: the one input left over");
            p.set("combineFormula", wantPhone ? "$#" : "$", "guessed");
        }
        p.notes.push_back("No label, hint or length tells these inputs apart: " + names +
                          ". codeFieldName and phoneFieldName are guessed from their order (" +
                          p.value("codeFieldName") + " the code, " +
                          (p.value("phoneFieldName").empty()
                               ? std::string("no number field")
                               : p.value("phoneFieldName") + " the number") +
                          "); check them.");
        return;
    }
    if (!s.code) p.notes.push_back("codeFieldName: no field for the area code found.");
    if (!s.phone && p.value("combineFormula").find('#') == std::string::npos)
        p.notes.push_back("phoneFieldName: no field for the seven-digit number found.");
}

void proposeMessage(Proposing& s) {
    for (const Control& c : s.form->controls) {
        if (c.tag != "textarea" || c.hidden) continue;
        s.assign("textFieldName", c, "the form's text area");
        if (c.maxLength > 0) {
            s.p.set("maxChars", std::to_string(c.maxLength), "the text area's maxlength");
        } else {
            s.p.notes.push_back(
                "maxChars: the text area sets no limit; 100 is the plug-in's "
                "default, write the operator's own.");
        }
        return;
    }
    s.p.notes.push_back("textFieldName: the form has no text area.");
}

bool saysLatin(const Control& c) {
    return has(about(c) + " " + c.value, {"translit", "latin", "латин", "транслит"});
}
bool saysCyrillic(const Control& c) {
    return has(c.label + " " + c.title + " " + c.id + " " + c.name,
               {"cyrillic", "кирил", "русск", "unicode", "юникод"});
}

// Transliteration: a box, or one choice of a radio group named by its id.
void proposeTranslit(Proposing& s) {
    Proposal& p = s.p;
    bool seen = false;
    for (const Control& c : s.form->controls) {
        if (c.tag != "input" || c.hidden || (c.type != "checkbox" && c.type != "radio")) continue;
        // "Write Cyrillic in Latin letters" asks for Latin: its Latin words decide.
        bool lat = saysLatin(c), cyr = !lat && saysCyrillic(c);
        if (!cyr && !lat) continue;
        seen = true;
        if (c.type == "checkbox") {
            s.assign("translitFieldName", c,
                     lat ? "a box for Latin letters" : "a box for Cyrillic");
            p.set("boxEnablesTranslit", lat ? "1" : "0",
                  lat ? "checked means transliteration" : "checked means no transliteration");
            break;
        }
        // A group shares one name; only a choice with an id of its own can be named alone.
        if (c.id.empty() || c.idCount != 1) {
            if (!lat) continue;
            p.notes.push_back("translitFieldName: transliteration is a radio group (\"" + c.name +
                              "\") whose choices have no id of their own; the "
                              "plug-in cannot choose one, so the form's default is sent.");
            break;
        }
        s.used.insert(&c);
        p.set("translitFieldName", c.id,
              std::string("the id of the ") + (lat ? "Latin" : "Cyrillic") +
                  " choice of a radio group: " + describeControl(c));
        p.set("boxEnablesTranslit", lat ? "1" : "0",
              lat ? "set means transliteration" : "set means no transliteration");
        if (lat) break;
    }
    if (!seen) p.notes.push_back("translitFieldName: no transliteration choice found.");
}

// The form's send links, for a form that has no button.
void proposeLink(Proposing& s) {
    const Link* chosen = nullptr;
    for (const Link& l : s.form->links) {
        if (!chosen || captionScore(l.text) > captionScore(chosen->text)) chosen = &l;
    }
    if (!chosen) {
        s.p.notes.push_back(
            "buttonType: no send button found (no submit input, button, "
            "clickable image or link); the form cannot be opened.");
        return;
    }
    if (!chosen->id.empty() && chosen->idCount == 1) {
        s.p.set("buttonType", "1", "found by id");
        s.p.set("buttonName", chosen->id,
                "the form is sent by a link, the one element with this id: <a id=\"" + chosen->id +
                    "\"> \"" + chosen->text + "\"");
        s.p.notes.push_back("The form is sent by a link (\"" + chosen->text +
                            "\"), which the plug-in presses by its id; check that it sends.");
        return;
    }
    s.p.notes.push_back("buttonType: the form's only send control is a link (\"" + chosen->text +
                        "\") with no id of its own; the plug-in's button rules find an element "
                        "by name or id, an input by its caption or an image by its address, "
                        "so they cannot press it.");
}

// The button: by name when one element bears it, by caption among several, by address for an
// image that submits; a link when there is nothing else.
void proposeButton(Proposing& s) {
    struct Candidate {
        const Control* control = nullptr;
        const Image* image = nullptr;
        int score = 0;
    };
    std::vector<Candidate> candidates;
    for (const Control& c : s.form->controls) {
        if (isButton(c) && !c.hidden) candidates.push_back({&c, nullptr, captionScore(c.value)});
    }
    int formStart = s.form->controls.empty() ? 0 : s.form->controls.front().order;
    for (const Image& img : s.page.images) {
        if (img.clickable && &img != s.picture && img.order >= formStart)
            candidates.push_back(
                {nullptr, &img, captionScore(img.alt + " " + lastSegment(img.src)) + 1});
    }
    const Candidate* chosen = nullptr;
    for (const Candidate& c : candidates) {
        if (!chosen || c.score > chosen->score) chosen = &c;
    }
    if (!chosen) return proposeLink(s);
    if (candidates.size() > 1)
        s.p.notes.push_back("The form has " + std::to_string(candidates.size()) +
                            " possible buttons; check that the chosen one sends.");
    setButton(s.p, s.page, chosen->control, chosen->image);
}

}  // namespace

Proposal propose(const PageForms& page, const PageForms* again, const std::string& url,
                 const ExistingFile& existing) {
    Proposal p;
    Proposing s(page, again, p);
    proposeDefaults(s, url, existing);
    proposeAddress(s, url);
    if (!chooseForm(s)) return p;
    proposePicture(s);
    proposeCodeList(s);
    proposeNumber(s);
    proposeUnassigned(s);
    proposeMessage(s);
    proposeTranslit(s);
    proposeButton(s);
    return p;
}

}  // namespace operators
