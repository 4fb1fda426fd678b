/*
 * Turns what was read from a web page into a proposed section for the plug-in, with a reason
 * beside the values and notes on what a person must check. propose first gives every key a blank
 * place, then picks one form and settles picture, code, number, message, transliteration and
 * button in that order. The order matters: a text input claimed by one step goes into `used`, and
 * the later searches for code and number pass over it. What cannot be settled becomes a note, not
 * an error. setButton, useControl and useButton write a choice into the same Proposal, replacing
 * what stood there.
 */
#include "operators/Proposal.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

namespace operators {

namespace {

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
    // The spaces keep the end of one part and the start of the next from forming a word together.
    return c.name + " " + c.id + " " + c.label + " " + c.placeholder;
}

const char* const kCodeWords[] = {"code", "prefix", "код", "префикс"};

bool looksLikePictureCode(const Control& c) {
    return has(about(c), {"captcha", "pic", "image", "img", "картин", "изображ", "symbols",
                          "символы с", "secur", "проверочн"});
}

// A field can look like a phone and like a code at once, as "phone_code" does. Where propose goes
// by words to find the area code, it therefore asks for code words and the absence of phone words.
bool looksLikePhone(const Control& c) {
    return has(about(c), {"phone", "tel", "number", "msisdn", "номер", "телеф", "mobile"});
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

// How the plug-in will find a control: its name when that names it alone, else its id.
struct Reference {
    std::string text;
    // False means that `text` is the best there is but does not single the control out; assign
    // then adds a note.
    bool alone = false;
};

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

struct FormScore {
    int score = 0;
    // Stays -1 until some form scores above 0; propose takes -1 as "no usable form" and stops.
    int index = -1;
};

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

}  // namespace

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

// Turns a sample number into a formula in which $ stands for the three-digit area code and # for
// the seven digits after it. The first run of allowed characters with at least ten places decides;
// a hint without one gives an empty text.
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
        std::vector<size_t> places;
        for (size_t i = 0; i < run.size(); ++i) {
            if (isPlace(run[i])) places.push_back(i);
        }
        // Ten places are the least that code and number need. A shorter run, such as a stray "x"
        // or a lone digit in a sentence, is passed over and the next one is tried.
        if (places.size() < 10) continue;
        size_t n = places.size();
        // Counting from the end leaves a country prefix outside. In "+7 (XXX) XXX-XX-XX" there are
        // 11 places; the last ten start at index 4, the code ends at 6 and the number starts at 9.
        size_t codeStart = places[n - 10], codeEnd = places[n - 8], numberStart = places[n - 7];
        std::string prefix = run.substr(0, codeStart);
        while (!prefix.empty() && prefix.front() == ' ') prefix.erase(0, 1);
        // Keeps what stands before the code and between code and number, so the sample above gives
        // "+7 ($) #". Separators within the seven digits, and what follows them, are dropped.
        return prefix + "$" + run.substr(codeEnd + 1, numberStart - codeEnd - 1) + "#";
    }
    return {};
}

// The list also fixes the order of the keys in a new Proposal. A key missing here is not lost, but
// set appends it at the end, and only once it gets a value.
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

// An unknown key and a blank one look the same to the caller. The reference points into `keys`: a
// later set of the same key changes the text behind it, and a set that appends a new key can leave
// it dangling.
const std::string& Proposal::value(const std::string& key) const {
    static const std::string none;
    for (const ProposedKey& k : keys) {
        if (k.key == key) return k.value;
    }
    return none;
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

// `again` is a second reading of the same page and may be null; then the picture is looked for by
// its place alone. The function returns early when no form is usable or no button is found, and
// what was settled by then stays in the result.
Proposal propose(const PageForms& page, const PageForms* again, const std::string& url,
                 const ExistingFile& existing) {
    Proposal p;
    // Since every key has its place from the start, the set calls below change values without
    // changing the order.
    for (const std::string& key : sectionKeys()) p.keys.push_back({key, "", ""});
    p.section = unique(sectionFor(url), existing.sections, "-");
    std::string name = page.title.empty() ? hostOf(url) : page.title;
    if (name.size() > 60) name = name.substr(0, 60);
    p.set("name", unique(name, existing.names, " "), "the page's title");
    p.set("refreshAfterSend", "1", "a fresh form and picture for every message");
    // This default and the next one stand unless the steps for the message and the transliteration
    // below find something better.
    p.set("maxChars", "100", "the plug-in's default");
    p.set("boxEnablesTranslit", "0", "no transliteration field");

    // The address: where the page ended up, so that opening the form does not wait for a
    // location that never comes.
    if (!page.location.empty() && page.location != url &&
        page.location.rfind("chrome-error:", 0) != 0) {
        p.set("url", page.location, "where " + url + " led");
        p.notes.push_back("The address led to " + page.location +
                          "; the section uses that one. If it holds a session token, put the "
                          "first address back.");
    } else {
        // This branch also serves when the browser ended on its own error page: a chrome-error:
        // location must not get into the section.
        p.set("url", url, "the address given");
    }

    // The form: the one that looks most like an SMS form.
    FormScore best;
    for (size_t i = 0; i < page.forms.size(); ++i) {
        int score = scoreForm(page.forms[i]);
        // Only a higher score replaces the best one, so the first of equal forms wins and a form
        // that scores 0 is not chosen.
        if (score > best.score) best = {score, static_cast<int>(i)};
    }
    if (best.index < 0) {
        p.notes.push_back(page.formCount == 0 && page.forms.empty()
                              ? "The page has no form: nothing to fill."
                              : "No form on the page has a field to type into.");
        return p;
    }
    // Counts from 0 within page.forms; the note below adds 1 for the reader.
    p.formIndex = best.index;
    const Form& form = page.forms[static_cast<size_t>(best.index)];
    if (page.forms.size() > 1) {
        p.notes.push_back("The page has " + std::to_string(page.formCount) +
                          " forms; the section "
                          "describes form " +
                          std::to_string(best.index + 1) +
                          (form.name.empty() ? std::string() : " (\"" + form.name + "\")") +
                          ", the one with a message field. Check that it is the SMS form.");
    }
    if (page.cut)
        p.notes.push_back("The page is larger than learn reads; some controls were left out.");

    // Controls are told apart by address. That holds because the page is const and its vectors do
    // not change during the call.
    std::set<const Control*> used;
    auto visible = [](const Control& c) { return !c.hidden; };
    // Claims the control and writes the key in one step, so the searches below cannot give the
    // same text input two roles. A reference that several elements bear is still written, with a
    // note to warn the user.
    auto assign = [&](const char* key, const Control& c, const std::string& why) {
        Reference ref = referenceOf(c);
        used.insert(&c);
        p.set(key, ref.text, why + ": " + describeControl(c));
        if (!ref.alone) {
            p.notes.push_back(std::string(key) + ": \"" + ref.text + "\" is borne by " +
                              std::to_string(std::max(c.nameCount, c.idCount)) +
                              " elements; the plug-in fills only a name that one element bears.");
        }
    };

    // The picture: an image whose address changes from one load to the next, else one that
    // sits just before a short text input.
    const Image* picture = nullptr;
    std::string pictureWhy;
    if (again) {
        // Images are paired by position, as far as the shorter list goes, and the first pair with
        // differing addresses decides. Clickable images are passed over; those are candidates for
        // the send button.
        for (size_t i = 0; i < page.images.size() && i < again->images.size(); ++i) {
            const Image& a = page.images[i];
            const Image& b = again->images[i];
            if (!a.src.empty() && a.src != b.src && !a.clickable) {
                picture = &a;
                std::string pa = pathOf(a.src), pb = pathOf(b.src);
                pictureWhy = "its address changes from one load to the next";
                // If only the query changes, the path is the stable part: "/pic.php?r=1" and
                // "/pic.php?r=2" give "/pic.php".
                if (withoutQuery(pa) == withoutQuery(pb)) {
                    p.set("picName", withoutQuery(pa), pictureWhy);
                } else {
                    // If the path itself changes, the common beginning is used: "/pic/a81.gif" and
                    // "/pic/a97.gif" give "/pic/a".
                    size_t common = 0;
                    while (common < pa.size() && common < pb.size() && pa[common] == pb[common])
                        ++common;
                    p.set("picName", pa.substr(0, common), pictureWhy);
                }
                break;
            }
        }
    }
    const Control* picCode = nullptr;
    // The lambda is called at once, so this is a fixed list of the form's visible text inputs in
    // document order. The searches below depend on that order for "first" and "nearest".
    auto textInputs = [&] {
        std::vector<const Control*> list;
        for (const Control& c : form.controls) {
            if (isTextInput(c) && visible(c)) list.push_back(&c);
        }
        return list;
    }();
    // Either attribute from 1 to 10 is enough; 0 and -1 say nothing about the length. Words for a
    // picture code count as well, for fields that set no limit.
    auto shortInput = [](const Control& c) {
        return (c.maxLength > 0 && c.maxLength <= 10) || (c.size > 0 && c.size <= 10) ||
               looksLikePictureCode(c);
    };
    if (!picture) {
        // The image nearest before a short input, so that a logo further up does not win.
        int nearest = 7;
        // The distance is counted in page elements and must be below 7. With the input at 24, an
        // image at 12 is too far, one at 20 is taken with distance 4, and one at 22 then replaces
        // it with 2. At equal distance the earlier image stays.
        for (const Image& img : page.images) {
            if (img.clickable || img.src.empty()) continue;
            for (const Control* c : textInputs) {
                if (c->order > img.order && c->order - img.order < nearest && shortInput(*c) &&
                    !looksLikePhone(*c)) {
                    picture = &img;
                    nearest = c->order - img.order;
                }
            }
        }
        if (picture) {
            pictureWhy = "it stands just before a short text input";
            p.set("picName", withoutQuery(pathOf(picture->src)), pictureWhy);
        }
    }
    if (picture) {
        // findImage takes the first image whose address holds picName: it must be this one.
        const std::string& part = p.value("picName");
        // Only images before the picture can be found in its place, so the loop stops at the
        // picture, which it knows by address.
        for (const Image& img : page.images) {
            if (&img == picture) break;
            if (img.src.find(part) != std::string::npos) {
                // `part` refers to the very value that is replaced here, so the loop must end
                // after this and not compare further.
                p.set("picName", pathOf(picture->src), pictureWhy);
                p.notes.push_back(
                    "picName: an earlier image's address holds the picture's path "
                    "too, so the whole address is used; it changes with every "
                    "load, so write a part that stays.");
                break;
            }
        }
        // The first input after the picture is taken unless it looks like a phone and is not
        // short; a short one is accepted even with phone words.
        for (const Control* c : textInputs) {
            if (c->order > picture->order && (shortInput(*c) || !looksLikePhone(*c))) {
                picCode = c;
                break;
            }
        }
        // With nothing suitable after the picture, the nearest input before it is tried. Here it
        // must be short, since a long field ahead of the picture is more likely to serve another
        // purpose.
        if (!picCode) {
            for (auto it = textInputs.rbegin(); it != textInputs.rend(); ++it) {
                if ((*it)->order < picture->order && shortInput(**it)) {
                    picCode = *it;
                    break;
                }
            }
        }
        if (picCode)
            assign("picCodeFieldName", *picCode, "the short input beside the picture");
        else
            p.notes.push_back("picCodeFieldName: no text input beside the picture.");
    } else {
        p.notes.push_back(
            "No picture code found (no image changes between two loads, none "
            "stands beside a short input): picName stays empty.");
    }

    // The code: a list of three-digit codes, or an input of three characters.
    const Control* code = nullptr;
    for (const Control& c : form.controls) {
        if (c.tag != "select" || !visible(c) || c.options.empty()) continue;
        std::vector<std::string> codes;
        bool valuesAreCodes = true;
        for (const SelectOption& o : c.options) {
            // The option's value is tested, not the text shown. An empty value, as a "choose"
            // entry has, does not count as a foreign entry.
            if (isDigits(o.value, 3))
                codes.push_back(o.value);
            else if (!o.value.empty())
                valuesAreCodes = false;
        }
        // At least half of the options must be codes: of five, three are enough (6 against 5) and
        // two are not (4 against 5). This keeps out lists that hold a three-digit value by chance.
        if (codes.size() * 2 < c.options.size()) continue;
        code = &c;
        assign("codeFieldName", c, "a list of three-digit codes");
        std::string nums;
        for (const std::string& n : codes) nums += (nums.empty() ? "" : ", ") + n;
        p.set("phoneNums", nums, "the codes the list offers");
        p.set("combineFormula", "$", "the code alone");
        if (!valuesAreCodes) {
            p.notes.push_back(
                "codeFieldName: some of the list's entries are not three-digit "
                "codes; those cannot be chosen.");
        }
        break;
    }
    if (!code) {
        for (const Control* c : textInputs) {
            if (used.count(c)) continue;
            // A limit of exactly 3 is proof enough without any words. With no limit set, the words
            // must decide; another limit rules the input out here.
            if (c->maxLength == 3 ||
                (c->maxLength < 0 && looksLikeCode(*c) && !looksLikePhone(*c))) {
                code = c;
                assign("codeFieldName", *c, "a text input for three characters");
                p.set("combineFormula", "$", "the code alone");
                p.notes.push_back(
                    "phoneNums: the form takes any typed code; write the codes the "
                    "operator serves, or leave it empty to accept every code.");
                break;
            }
        }
    }

    // The number: seven digits; or, with no code field, one input for the whole number.
    const Control* phone = nullptr;
    for (const Control* c : textInputs) {
        if (used.count(c)) continue;
        // A limit of 7 is enough by itself. An input without a limit is taken only when a code
        // field was found, because without one it may be meant for the whole number, which the
        // next step handles.
        if (c->maxLength == 7 || (c->maxLength < 0 && looksLikePhone(*c) && code)) {
            phone = c;
            assign("phoneFieldName", *c, "a text input for seven digits");
            break;
        }
    }
    if (!code) {
        for (const Control* c : textInputs) {
            if (used.count(c) || c == phone) continue;
            // The placeholder comes before the label, as it is the likelier place for a sample
            // number.
            std::string formula = formulaFromHint(c->placeholder);
            if (formula.empty()) formula = formulaFromHint(c->label);
            bool longEnough = c->maxLength >= 10 && c->maxLength <= 20;
            // Three things let an input through: a sample that gave a formula, a limit from 10 to
            // 20, or no limit together with phone words.
            if (formula.empty() && !longEnough && !(c->maxLength < 0 && looksLikePhone(*c)))
                continue;
            code = c;
            if (formula.empty()) {
                // Each formula fills its length exactly, with $ as three characters and # as
                // seven: "+7($)#" takes 3 + 3 + 1 + 7 = 14. A length not listed, or no limit at
                // all, gets "$#".
                static const std::map<int, std::string> byLength = {
                    {10, "$#"}, {11, "8$#"}, {12, "+7$#"}, {13, "+7 $#"}, {14, "+7($)#"}};
                auto it = byLength.find(c->maxLength);
                formula = it != byLength.end() ? it->second : "$#";
                p.notes.push_back("combineFormula: guessed from the field's length alone (" +
                                  std::to_string(c->maxLength) +
                                  "); write the form the operator wants, such as 8$# or +7$#.");
            }
            assign("codeFieldName", *c, "one input for the whole number");
            p.set("combineFormula", formula,
                  c->placeholder.empty() ? "the field's length or its label"
                                         : "the field's hint \"" + c->placeholder + "\"");
            // The whole number now goes into the code field, so a seven-character input found
            // before is given up; otherwise the number would be filled in twice.
            if (phone) {
                p.set("phoneFieldName", "", "");
                used.erase(phone);
                phone = nullptr;
            }
            break;
        }
    }
    if (!code) p.notes.push_back("codeFieldName: no field for the area code found.");
    // A # in the formula means that the code field takes the number too, so a missing phone field
    // is then no gap.
    if (!phone && p.value("combineFormula").find('#') == std::string::npos)
        p.notes.push_back("phoneFieldName: no field for the seven-digit number found.");

    // The message.
    for (const Control& c : form.controls) {
        if (c.tag != "textarea" || !visible(c)) continue;
        assign("textFieldName", c, "the form's text area");
        // A maxlength of 0 is treated like none: the default of 100 stays.
        if (c.maxLength > 0) {
            p.set("maxChars", std::to_string(c.maxLength), "the text area's maxlength");
        } else {
            p.notes.push_back(
                "maxChars: the text area sets no limit; 100 is the plug-in's "
                "default, write the operator's own.");
        }
        break;
    }
    if (p.value("textFieldName").empty())
        p.notes.push_back("textFieldName: the form has no text area.");

    // Transliteration: a box, or one choice of a radio group named by its id.
    const char* const latinWords[] = {"translit", "latin", "латин", "транслит"};
    const char* const cyrillicWords[] = {"cyrillic", "кирил", "русск", "unicode", "юникод"};
    // The value is searched too, since a choice may say "translit" only there. saysCyrillic looks
    // at label, id and name alone.
    auto saysLatin = [&](const Control& c) {
        std::string l = lowerText(about(c) + " " + c.value);
        return std::any_of(std::begin(latinWords), std::end(latinWords),
                           [&](const char* w) { return l.find(w) != std::string::npos; });
    };
    auto saysCyrillic = [&](const Control& c) {
        std::string l = lowerText(c.label + " " + c.id + " " + c.name);
        return std::any_of(std::begin(cyrillicWords), std::end(cyrillicWords),
                           [&](const char* w) { return l.find(w) != std::string::npos; });
    };
    bool translitSeen = false;
    for (const Control& c : form.controls) {
        if (c.tag != "input" || !visible(c)) continue;
        if (c.type == "checkbox") {
            // "Write Cyrillic in Latin letters" asks for Latin: its Latin words decide.
            bool lat = saysLatin(c), cyr = !lat && saysCyrillic(c);
            if (!cyr && !lat) continue;
            translitSeen = true;
            assign("translitFieldName", c, lat ? "a box for Latin letters" : "a box for Cyrillic");
            // "1" means that setting the box asks for Latin letters, "0" that it asks for
            // Cyrillic.
            p.set("boxEnablesTranslit", lat ? "1" : "0",
                  lat ? "checked means transliteration" : "checked means no transliteration");
            break;
        }
        if (c.type == "radio") {
            bool lat = saysLatin(c), cyr = !lat && saysCyrillic(c);
            if (!cyr && !lat) continue;
            translitSeen = true;
            // A group shares one name; only a choice with an id of its own can be named alone.
            if (c.id.empty() || c.idCount != 1) {
                // A Cyrillic choice without an id of its own is skipped, because the Latin one may
                // still have one. When the Latin choice lacks it, the search ends with a note.
                if (!lat) continue;
                p.notes.push_back("translitFieldName: transliteration is a radio group (\"" +
                                  c.name +
                                  "\") whose choices have no id of their own; the "
                                  "plug-in cannot choose one, so the form's default is sent.");
                break;
            }
            used.insert(&c);
            // assign would not do here: referenceOf prefers a unique name, while a radio choice
            // has to be named by its id.
            p.set("translitFieldName", c.id,
                  std::string("the id of the ") + (lat ? "Latin" : "Cyrillic") +
                      " choice of a radio group: " + describeControl(c));
            p.set("boxEnablesTranslit", lat ? "1" : "0",
                  lat ? "set means transliteration" : "set means no transliteration");
            // A Cyrillic choice is kept while the loop goes on, so that a Latin one with its own
            // id further down can replace it.
            if (lat) break;
        }
    }
    if (!translitSeen) p.notes.push_back("translitFieldName: no transliteration choice found.");

    // The button: by name when one element bears it, by caption among several, by address for
    // an image that submits.
    struct Candidate {
        // One of the two pointers is set in each candidate, and setButton tells the kinds apart by
        // that.
        const Control* control = nullptr;
        const Image* image = nullptr;
        int score = 0;
    };
    std::vector<Candidate> candidates;
    for (const Control& c : form.controls) {
        if (isButton(c) && visible(c)) candidates.push_back({&c, nullptr, captionScore(c.value)});
    }
    // Clickable images ahead of the form's first control are left out, as they cannot belong to
    // its end.
    int formStart = form.controls.empty() ? 0 : form.controls.front().order;
    for (const Image& img : page.images) {
        // The extra 1 lifts an image above a button whose caption says nothing (1 against 0),
        // while a "Send" button with 2 still beats an image without a telling name. An image
        // "send.gif" reaches 3.
        if (img.clickable && &img != picture && img.order >= formStart)
            candidates.push_back(
                {nullptr, &img, captionScore(img.alt + " " + lastSegment(img.src)) + 1});
    }
    const Candidate* chosen = nullptr;
    for (const Candidate& c : candidates) {
        // Points into `candidates`, which must not grow from here on. The first candidate is taken
        // whatever its score, so a lone "Clear" button is still chosen. On a tie the earlier one
        // stays, and controls were added before images.
        if (!chosen || c.score > chosen->score) chosen = &c;
    }
    if (!chosen) {
        p.notes.push_back(
            "buttonType: no send button found (no submit input, button or "
            "clickable image); the form cannot be opened.");
        return p;
    }
    if (candidates.size() > 1)
        p.notes.push_back("The form has " + std::to_string(candidates.size()) +
                          " possible buttons; check that the chosen one sends.");
    setButton(p, page, chosen->control, chosen->image);
    return p;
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
