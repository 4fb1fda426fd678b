// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/Proposal.h"

#include "operators/FieldClues.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

namespace operators {

namespace clues {

// The text is lowered but the words are not, so they must be given in lower case. A match may lie
// anywhere inside the text, which is why stems such as "картин" serve for several endings.
bool has(const std::string& text, std::initializer_list<const char*> words) {
    const std::string l = lowerText(text);
    for (const char* w : words) {
        if (l.find(w) != std::string::npos) return true;
    }
    return false;
}

// The length must fit exactly: with n = 3, "495" passes, "0495" and "49" do not. Only ASCII digits
// count.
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

// A picture-code field named "captcha_code" matches here too. That is one reason why propose looks
// for the picture code first and skips used inputs when it looks for the area code.
bool looksLikeCode(const Control& c) {
    const std::string l = lowerText(about(c));
    return std::any_of(std::begin(kCodeWords), std::end(kCodeWords),
                       [&](const char* w) { return l.find(w) != std::string::npos; });
}

// A caption that sends, and one that only looks or clears.
int captionScore(const std::string& caption) {
    // Each list counts once, however many of its words occur, so the result is 2, 0, -1 or -3.
    // "Preview and send" gets 2 - 3 = -1 and so ranks below a caption that says nothing.
    int score = 0;
    if (has(caption, {"send", "submit", "отправ", "послать", "ok", "go", "далее"})) score += 2;
    if (has(caption, {"preview", "просмотр", "reset", "clear", "cancel", "очист", "отмен", "search",
                      "поиск", "login", "войти"}))
        score -= 3;
    return score;
}

// When neither name nor id is unique, the name is still returned, or the id if there is no name,
// so that the section shows something to correct. A control with neither gives an empty text.
Reference referenceOf(const Control& c) {
    if (!c.name.empty() && c.nameCount == 1) return {c.name, true};
    if (!c.id.empty() && c.idCount == 1) return {c.id, true};
    return {c.name.empty() ? c.id : c.name, false};
}

// Text for the reasons and notes a person reads, for example: input type=text name="code"
// maxlength=3, beside "Code". A maxlength of 0 is shown, since only -1 means that none is set.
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
    // A text without "://" comes back unchanged, and an address that ends with its host gives "/".
    // The search for the slash starts after the scheme's own two.
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    size_t slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

std::string withoutQuery(const std::string& path) {
    // When there is neither ? nor #, find_first_of gives npos and substr keeps the whole text.
    return path.substr(0, path.find_first_of("?#"));
}

// The query goes first because it may hold slashes itself: "/img/send.gif?back=/index" must give
// "send.gif", not "index".
std::string lastSegment(const std::string& path) {
    std::string p = withoutQuery(path);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string hostOf(const std::string& url) {
    size_t scheme = url.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    // The colon is among the stops, so a port does not become part of the host.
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

// Names are compared without regard to case. Counting starts at 2: if "Learned-x" and
// "Learned-x-2" are taken, the result is "Learned-x-3". The loop ends because the list is finite.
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
        // isalnum is undefined for negative values, which a plain char can hold for bytes above
        // 0x7F, hence the cast. Characters that do not pass are dropped, not replaced.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') name += c;
    }
    return name.empty() ? "Learned" : "Learned-" + name;
}

// The weights make a visible text area (4) outweigh a text input together with a button (2 + 1),
// as a message field is the best sign of the wanted form. Each kind counts once, however many
// controls the form has, and hidden controls count for nothing.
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

}  // namespace clues

using clues::describeControl;
using clues::lastSegment;
using clues::pathOf;
using clues::Reference;
using clues::referenceOf;
using clues::withoutQuery;

// Lowers ASCII and Russian letters in UTF-8 and copies other bytes as they are. A two-byte letter
// is replaced by two bytes, so the length stays the same. A lone 0xD0 at the end is copied, not
// read past.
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
            // The first sixteen capitals keep their lead byte: А is D0 90 and becomes а, D0 B0.
            if (d >= 0x90 && d <= 0x9F) {
                out += '\xD0';
                out += static_cast<char>(d + 0x20);
                ++i;
                continue;
            }
            // The small letters from р on have the lead byte D1, so both bytes change: Р is D0 A0
            // and becomes р, D1 80.
            if (d >= 0xA0 && d <= 0xAF) {
                out += '\xD1';
                out += static_cast<char>(d - 0x20);
                ++i;
                continue;
            }
            // Ё stands outside the alphabet's block, and so does its small letter, D1 91; the
            // shifts above do not fit it.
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
    static const std::vector<std::string> kEys = {"name",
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
    return kEys;
}

const std::string& Proposal::value(const std::string& key) const {
    static const std::string kNone;
    for (const ProposedKey& k : keys) {
        if (k.key == key) return k.value;
    }
    return kNone;
}

// Value and reason are replaced together, so a reason does not outlive its value. The last call
// for a key wins, and propose relies on this to put findings over defaults.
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

// An image takes precedence; when it is null, `control` must not be. Both must point into `page`,
// because the loops below recognise them by address.
void setButton(Proposal& p, const PageForms& page, const Control* control, const Image* image) {
    // Blanks all three keys first, so that nothing of an earlier choice stays when this one sets
    // fewer of them.
    for (const char* key : {"buttonType", "buttonName", "buttonText"}) p.set(key, "", "");
    if (image) {
        const Image& img = *image;
        std::string part = lastSegment(img.src);
        // The file name alone is used unless an earlier image's address holds it too; then the
        // longer path without the query takes its place.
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
    // Only an input can be found by its caption, so any other button needs an id of its own.
    // Without one the three keys stay blank and a note says why.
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
            // Reaching the button itself means that no earlier input competes with it; later ones
            // do no harm.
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

// Writes a control picked by name and id under the given key. Both must match exactly, an empty
// one matching only an empty one, and the first such control is used. referenceOf then decides
// which of the two goes into the section.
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
    // The control is not among those read, so there is nothing to describe or count; the name is
    // written as given, or the id when there is no name.
    p.set(key, name.empty() ? id : name, why);
}

// Looks for a button control with this name and id first, then for an image with exactly this
// address. On false the proposal is unchanged, so the caller can tell the user or try something
// else.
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
        // An empty `src` must not match, or an image without an address would be taken for the
        // button.
        if (!src.empty() && img.src == src) {
            setButton(p, page, nullptr, &img);
            return true;
        }
    }
    return false;
}

}  // namespace operators
