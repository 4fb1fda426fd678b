#include "operators/Proposal.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

namespace operators {

namespace {

bool has(const std::string& text, std::initializer_list<const char*> words) {
    const std::string l = lowerText(text);
    for (const char* w : words) {
        if (l.find(w) != std::string::npos) return true;
    }
    return false;
}

bool isDigits(const std::string& s, size_t n) {
    return s.size() == n &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Everything a user reads about a control, for matching words.
std::string about(const Control& c) {
    return c.name + " " + c.id + " " + c.label + " " + c.placeholder + " " + c.title;
}

const char* const kCodeWords[] = {"code", "prefix", "код", "префикс"};

bool looksLikePictureCode(const Control& c) {
    return has(about(c), {"captcha", "pic", "image", "img", "картин", "изображ", "symbols",
                          "символы с", "secur", "проверочн"});
}

// A phone field by its words, or by what it tells the browser: type=tel, a telephone keyboard,
// a telephone autocomplete, a mask of digit places.
bool looksLikePhone(const Control& c) {
    return c.type == "tel" || c.inputMode == "tel" || c.autocomplete.rfind("tel", 0) == 0 ||
           !formulaFromHint(c.mask).empty() ||
           has(about(c), {"phone", "tel", "number", "msisdn", "номер", "телеф", "mobile"});
}

bool looksLikeCode(const Control& c) {
    const std::string l = lowerText(about(c));
    return std::any_of(std::begin(kCodeWords), std::end(kCodeWords),
                       [&](const char* w) { return l.find(w) != std::string::npos; });
}

// A caption that sends, and one that only looks or clears.
int captionScore(const std::string& caption) {
    int score = 0;
    if (has(caption, {"send", "submit", "отправ", "послать", "ok", "go", "далее"})) score += 2;
    if (has(caption, {"preview", "просмотр", "reset", "clear", "cancel", "очист", "отмен", "search",
                      "поиск", "login", "войти"}))
        score -= 3;
    return score;
}

// How the plug-in will find a control: its name when that names it alone, else its id.
struct Reference {
    std::string text;
    bool alone = false;
};

Reference referenceOf(const Control& c) {
    if (!c.name.empty() && c.nameCount == 1) return {c.name, true};
    if (!c.id.empty() && c.idCount == 1) return {c.id, true};
    return {c.name.empty() ? c.id : c.name, false};
}

std::string describeControl(const Control& c) {
    std::string d = c.tag;
    if (!c.type.empty() && c.tag == "input") d += " type=" + c.type;
    if (!c.name.empty()) d += " name=\"" + c.name + "\"";
    if (!c.id.empty()) d += " id=\"" + c.id + "\"";
    if (c.maxLength >= 0) d += " maxlength=" + std::to_string(c.maxLength);
    if (!c.label.empty()) d += ", beside \"" + c.label + "\"";
    return d;
}

// The address without scheme and host, for parts of it that stand in the markup as well.
std::string pathOf(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    size_t slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

std::string withoutQuery(const std::string& path) {
    return path.substr(0, path.find_first_of("?#"));
}

std::string lastSegment(const std::string& path) {
    std::string p = withoutQuery(path);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string hostOf(const std::string& url) {
    size_t scheme = url.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    size_t end = url.find_first_of("/:?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool sameFolded(const std::string& a, const std::string& b) {
    return lowerText(a) == lowerText(b);
}

bool taken(const std::vector<std::string>& list, const std::string& text) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& s) { return sameFolded(s, text); });
}

std::string unique(const std::string& base, const std::vector<std::string>& list,
                   const std::string& joiner) {
    if (!taken(list, base)) return base;
    for (int n = 2;; ++n) {
        std::string candidate = base + joiner + std::to_string(n);
        if (!taken(list, candidate)) return candidate;
    }
}

// A section name that reads well and that the file's parser cannot misread.
std::string sectionFor(const std::string& url) {
    std::string name;
    for (char c : hostOf(url)) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') name += c;
    }
    return name.empty() ? "Learned" : "Learned-" + name;
}

struct FormScore {
    int score = 0;
    int index = -1;
};

int scoreForm(const Form& f) {
    int score = 0;
    bool text = false, textArea = false, button = false;
    for (const Control& c : f.controls) {
        if (c.hidden) continue;
        textArea |= c.tag == "textarea";
        text |= isTextInput(c);
        button |= isButton(c);
    }
    score += textArea ? 4 : 0;
    score += text ? 2 : 0;
    score += button ? 1 : 0;
    return score;
}

}  // namespace

std::string lowerText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(std::tolower(c));
            continue;
        }
        // Cyrillic capitals U+0410..U+042F and U+0401 in two bytes.
        if (c == 0xD0 && i + 1 < text.size()) {
            unsigned char d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x90 && d <= 0x9F) {
                out += '\xD0';
                out += static_cast<char>(d + 0x20);
                ++i;
                continue;
            }
            if (d >= 0xA0 && d <= 0xAF) {
                out += '\xD1';
                out += static_cast<char>(d - 0x20);
                ++i;
                continue;
            }
            if (d == 0x81) {
                out += "\xD1\x91";
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string formulaFromHint(const std::string& hint) {
    const std::string allowed = "+()-. 0123456789Xx_#*";
    auto isPlace = [](char c) {
        return (c >= '0' && c <= '9') || c == 'X' || c == 'x' || c == '_' || c == '#' || c == '*';
    };
    size_t at = 0;
    while (at < hint.size()) {
        size_t start = hint.find_first_of(allowed, at);
        if (start == std::string::npos) break;
        size_t end = hint.find_first_not_of(allowed, start);
        if (end == std::string::npos) end = hint.size();
        std::string run = hint.substr(start, end - start);
        at = end;
        // A hint in parentheses, "(8XXXXXXXXXX)": the parentheses are not the operator's.
        while (!run.empty() && run.back() == ' ') run.pop_back();
        while (!run.empty() && run.front() == ' ') run.erase(0, 1);
        if (run.size() > 2 && run.front() == '(' && run.back() == ')') {
            std::string inner = run.substr(1, run.size() - 2);
            int depth = 0;
            for (char c : inner) {
                depth += c == '(' ? 1 : c == ')' ? -1 : 0;
                if (depth < 0) break;
            }
            if (depth == 0) run = inner;
        }
        std::vector<size_t> places;
        for (size_t i = 0; i < run.size(); ++i) {
            if (isPlace(run[i])) places.push_back(i);
        }
        if (places.size() < 10) continue;
        size_t n = places.size();
        size_t codeStart = places[n - 10], codeEnd = places[n - 8], numberStart = places[n - 7];
        std::string prefix = run.substr(0, codeStart);
        while (!prefix.empty() && prefix.front() == ' ') prefix.erase(0, 1);
        return prefix + "$" + run.substr(codeEnd + 1, numberStart - codeEnd - 1) + "#";
    }
    return {};
}

const std::vector<std::string>& sectionKeys() {
    static const std::vector<std::string> keys = {"name",
                                                  "phoneNums",
                                                  "url",
                                                  "refreshAfterSend",
                                                  "buttonName",
                                                  "buttonText",
                                                  "buttonType",
                                                  "picName",
                                                  "codeFieldName",
                                                  "combineFormula",
                                                  "phoneFieldName",
                                                  "textFieldName",
                                                  "maxChars",
                                                  "translitFieldName",
                                                  "boxEnablesTranslit",
                                                  "picCodeFieldName",
                                                  "successStr"};
    return keys;
}

const std::string& Proposal::value(const std::string& key) const {
    static const std::string none;
    for (const ProposedKey& k : keys) {
        if (k.key == key) return k.value;
    }
    return none;
}

void Proposal::set(const std::string& key, std::string value, std::string why) {
    for (ProposedKey& k : keys) {
        if (k.key == key) {
            k.value = std::move(value);
            k.why = std::move(why);
            return;
        }
    }
    keys.push_back({key, std::move(value), std::move(why)});
}

namespace {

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
            static const std::map<int, std::string> byLength = {
                {10, "$#"}, {11, "8$#"}, {12, "+7$#"}, {13, "+7 $#"}, {14, "+7($)#"}};
            auto it = byLength.find(c->maxLength);
            formula = it != byLength.end() ? it->second : "$#";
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

bool saysAny(const std::string& text, std::initializer_list<const char*> words) {
    const std::string l = lowerText(text);
    return std::any_of(words.begin(), words.end(),
                       [&](const char* w) { return l.find(w) != std::string::npos; });
}
bool saysLatin(const Control& c) {
    return saysAny(about(c) + " " + c.value, {"translit", "latin", "латин", "транслит"});
}
bool saysCyrillic(const Control& c) {
    return saysAny(c.label + " " + c.title + " " + c.id + " " + c.name,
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

void setButton(Proposal& p, const PageForms& page, const Control* control, const Image* image) {
    for (const char* key : {"buttonType", "buttonName", "buttonText"}) p.set(key, "", "");
    if (image) {
        const Image& img = *image;
        std::string part = lastSegment(img.src);
        for (const Image& other : page.images) {
            if (&other == &img) break;
            if (other.src.find(part) != std::string::npos) {
                part = withoutQuery(pathOf(img.src));
                break;
            }
        }
        p.set("buttonType", "2", "an image that submits the form");
        p.set("buttonName", part, "a part of the image's address: " + img.src);
        p.set("buttonText", "", "");
        return;
    }
    const Control& b = *control;
    const std::string caption = b.value;
    if (!b.name.empty() && b.nameCount == 1) {
        p.set("buttonType", "1", "found by name");
        p.set("buttonName", b.name, "the one element named so: " + describeControl(b));
        p.set("buttonText", caption, "its caption (used if the name is ever shared)");
        return;
    }
    if (b.tag != "input") {
        if (!b.id.empty() && b.idCount == 1) {
            p.set("buttonType", "1", "found by id");
            p.set("buttonName", b.id, "the one element with this id: " + describeControl(b));
            return;
        }
        p.notes.push_back(
            "buttonName: the send button is a <button> with no name or id of its "
            "own; the plug-in can only find it by an input's caption.");
        return;
    }
    p.set("buttonType", "1", "found by caption");
    p.set("buttonName", b.name,
          b.name.empty() ? "the button has no name" : "shared by several elements");
    p.set("buttonText", caption, "its caption, which tells it apart");
    // The plug-in takes the first input (of that name, or of the page) whose value holds the
    // caption; an earlier one would be pressed instead.
    for (const Form& f : page.forms) {
        for (const Control& c : f.controls) {
            if (&c == &b) return;
            if (c.tag != "input" || c.value.find(caption) == std::string::npos) continue;
            if (b.name.empty() || c.name == b.name) {
                p.notes.push_back("buttonText: an earlier input (" + describeControl(c) +
                                  ") holds the caption \"" + caption +
                                  "\" too and would be pressed instead.");
                return;
            }
        }
    }
    return;
}

void useControl(Proposal& p, const PageForms& page, const std::string& key, const std::string& name,
                const std::string& id, const std::string& why) {
    for (const Form& f : page.forms) {
        for (const Control& c : f.controls) {
            if (c.name != name || c.id != id) continue;
            Reference ref = referenceOf(c);
            p.set(key, ref.text, why + ": " + describeControl(c));
            return;
        }
    }
    p.set(key, name.empty() ? id : name, why);
}

bool useButton(Proposal& p, const PageForms& page, const std::string& name, const std::string& id,
               const std::string& src) {
    for (const Form& f : page.forms) {
        for (const Control& c : f.controls) {
            if (isButton(c) && c.name == name && c.id == id) {
                setButton(p, page, &c, nullptr);
                return true;
            }
        }
    }
    for (const Image& img : page.images) {
        if (!src.empty() && img.src == src) {
            setButton(p, page, nullptr, &img);
            return true;
        }
    }
    return false;
}

}  // namespace operators
