// SPDX-License-Identifier: GPL-2.0-or-later
#include "demo/src/DemoOperator.h"

#include "demo/src/Picture.h"

#include <nlohmann/json.hpp>

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>

namespace demo {

namespace {

constexpr std::size_t kMaxSessions = 10000;
constexpr std::size_t kMaxOutbox = 10000;
constexpr std::size_t kSidHexLength = 32;
const char* const kPrefixes[] = {"901", "902", "903", "916", "926"};

}  // namespace

// The test switches of the form page, read from its query.
struct Switches {
    unsigned slowMs = 0;
    bool never = false;
    bool redirect = false;
    std::string imageButton;  // "", "1" (an img that submits) or "input" (input type=image)
    bool shared = false;
    bool upper = false;
    bool alert = false;
    unsigned bigBodyMb = 0;
    unsigned inputs = 0;
    bool noPic = false;
    bool brokenPic = false;
    bool hugePic = false;
    // The form shapes an operator file has to describe.
    bool combinedPhone = false;  // phone=combined: code and number in one input
    bool codeInput = false;      // code=input: the code typed into a text input, not chosen
    bool scripted = false;       // script=1: the form is written by a script at load
    std::string translit;        // "", "radio" (a Latin/Cyrillic pair) or "cyrillic" (a box)
    bool cp1251 = false;         // charset=windows-1251: pages, labels and posts in that code
    // What the operator tools must tell apart from a working form.
    bool similarRefusal = false;  // refusal=similar: answers one word apart, the form again
    bool sessionUrl = false;      // session=url: 302 to a ;jsessionid= address of the visit
    unsigned status = 0;          // status=N (400 to 599): an error page instead of the form
    // Shapes of pages that real operators have.
    bool cells = false;  // layout=cells: a table, each label in the cell before its field
    bool bare = false;   // fields=bare: code and number in inputs with no label, hint or length
    std::string frame;   // frame=set or frame=iframe: the form in a frame of its own address
    bool dataPicture = false;    // pic=data: the picture as a data: address, its size its code's
    bool maskedPhone = false;    // phone=masked: one type=tel field with an input mask
    bool banners = false;        // banners=1: rotating banners and a search form above the form
    std::string link;            // button=link (a link with an id) or button=plainlink (no id)
    bool token = false;          // token=1: a hidden token of the session, which a send must post
    bool eightPhone = false;     // phone=eight: one field for the number as 8XXXXXXXXXX
    unsigned scriptDelayMs = 0;  // script=fetch: the form comes after a fetch() and a wait
};

namespace {

// The names of the form's fields, which some shapes change.
struct FieldNames {
    const char* code = "prefix";
    const char* phone = "phone";
    const char* message = "message";
    const char* translit = "translit";
    const char* picCode = "piccode";
};

FieldNames namesFor(const Switches& s) {
    if (s.cells) return {"f1", "f2", "f3", "f4", "f5"};
    if (s.bare) return {"c3", "p7"};
    return {};
}

// A switch that takes one of a few words; false (with the reason) for any other.
bool readWord(const FormFields& q, std::string_view name,
              std::initializer_list<std::string_view> words, std::string& out, std::string& error) {
    std::optional<std::string> v = q.get(name);
    if (!v) return true;
    for (std::string_view word : words) {
        if (*v == word) {
            out = *v;
            return true;
        }
    }
    error = std::string(name) + " wants one of:";
    for (std::string_view word : words) error += " " + std::string(word);
    return false;
}

bool readNumber(const FormFields& q, std::string_view name, unsigned max, unsigned& out,
                std::string& error) {
    std::optional<std::string> v = q.get(name);
    if (!v) return true;
    unsigned n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || end != v->data() + v->size() || n > max) {
        error = std::string(name) + " wants a whole number from 0 to " + std::to_string(max);
        return false;
    }
    out = n;
    return true;
}

bool flag(const FormFields& q, std::string_view name) {
    std::optional<std::string> v = q.get(name);
    return v && !v->empty() && *v != "0";
}

bool readSwitches(const FormFields& q, Switches& s, std::string& error) {
    if (!readNumber(q, "slow", 60000, s.slowMs, error) ||
        !readNumber(q, "bigbody", 64, s.bigBodyMb, error) ||
        !readNumber(q, "inputs", 10000, s.inputs, error)) {
        return false;
    }
    s.never = flag(q, "never");
    s.redirect = flag(q, "redirect");
    if (flag(q, "imagebutton")) s.imageButton = *q.get("imagebutton") == "input" ? "input" : "1";
    s.shared = flag(q, "shared");
    s.upper = flag(q, "upper");
    s.alert = flag(q, "alert");
    s.noPic = flag(q, "nopic");
    s.brokenPic = flag(q, "brokenpic");
    s.hugePic = flag(q, "hugepic");
    s.scripted = flag(q, "script");
    std::string phone, code, charset, layout, fields, pic, button;
    if (!readWord(q, "phone", {"combined", "masked", "eight"}, phone, error) ||
        !readWord(q, "code", {"input"}, code, error) ||
        !readWord(q, "translit", {"radio", "cyrillic"}, s.translit, error) ||
        !readWord(q, "charset", {"utf-8", "windows-1251"}, charset, error) ||
        !readWord(q, "layout", {"cells"}, layout, error) ||
        !readWord(q, "fields", {"bare"}, fields, error) ||
        !readWord(q, "frame", {"set", "iframe"}, s.frame, error) ||
        !readWord(q, "pic", {"data"}, pic, error) ||
        !readWord(q, "button", {"link", "plainlink"}, s.link, error)) {
        return false;
    }
    s.cells = layout == "cells";
    s.bare = fields == "bare";
    s.dataPicture = pic == "data";
    s.maskedPhone = phone == "masked";
    s.banners = flag(q, "banners");
    s.token = flag(q, "token");
    s.eightPhone = phone == "eight";
    if (q.get("script") == std::optional<std::string>("fetch")) s.scriptDelayMs = 2000;
    s.combinedPhone = phone == "combined";
    s.codeInput = code == "input";
    s.cp1251 = charset == "windows-1251";
    std::string refusal, session;
    if (!readWord(q, "refusal", {"similar"}, refusal, error) ||
        !readWord(q, "session", {"url"}, session, error) ||
        !readNumber(q, "status", 599, s.status, error)) {
        return false;
    }
    if (s.status && s.status < 400) {
        error = "status wants an error status from 400 to 599";
        return false;
    }
    s.similarRefusal = refusal == "similar";
    s.sessionUrl = session == "url";
    return true;
}

// Between UTF-8 and windows-1251, the code page of the operators' first users. Characters
// the target cannot hold become '?' (pages) or stop the conversion (posts).
std::optional<std::string> convert(std::string_view text, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* at = out.data();
    size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno != EILSEQ || outLeft == 0) {
            ok = false;
            break;
        }
        *at++ = '?';
        --outLeft;
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// The switches that shape the answer page travel in the form's action.
std::string answerQuery(const Switches& s) {
    std::string q;
    auto add = [&q](std::string_view part) {
        q += q.empty() ? "?" : "&";
        q += part;
    };
    if (s.slowMs) add("slow=" + std::to_string(s.slowMs));
    if (s.never) add("never=1");
    if (s.upper) add("upper=1");
    if (s.alert) add("alert=1");
    if (s.bigBodyMb) add("bigbody=" + std::to_string(s.bigBodyMb));
    if (s.noPic) add("nopic=1");
    if (s.cp1251) add("charset=windows-1251");
    if (s.similarRefusal) add("refusal=similar");
    if (s.cells) add("layout=cells");
    if (s.bare) add("fields=bare");
    if (s.token) add("token=1");
    return q;
}

// The query of the form page without the redirect, for where the redirect leads.
std::string queryWithout(const FormFields& q, std::string_view dropped) {
    std::string out;
    for (const auto& [name, value] : q.pairs) {
        if (name == dropped) continue;
        out += out.empty() ? "?" : "&";
        out += percentEncode(name) + "=" + percentEncode(value);
    }
    return out;
}

// Upper-case body tags as served; the browser's own serialisation may differ.
void applyLetterCase(std::string& page, const Switches& s) {
    if (!s.upper) return;
    for (auto [from, to] : {std::pair{"<body>", "<BODY>"}, std::pair{"</body>", "</BODY>"}}) {
        for (std::size_t at = page.find(from); at != std::string::npos; at = page.find(from, at)) {
            page.replace(at, std::string_view(from).size(), to);
        }
    }
}

void applyDelivery(Response& r, const Switches& s) {
    if (s.never) {
        r.delivery = Delivery::Never;
    } else if (s.slowMs) {
        r.delivery = Delivery::Slow;
        r.slowMs = s.slowMs;
    }
}

// Pages are composed in UTF-8 and converted as they are sent.
std::string pageStart(const std::string& title, const Switches& s) {
    std::string page =
        std::string("<!DOCTYPE html>\n<html><head><meta charset=\"") +
        (s.cp1251 ? "windows-1251" : "utf-8") + "\"><title>" + htmlEscape(title) +
        "</title>\n<style>body{font-family:sans-serif;margin:2em} .footer{color:#777;"
        "font-size:small;margin-top:3em}</style></head>\n<body>\n";
    if (s.alert) page += "<script>alert(\"Welcome to the demo operator\");</script>\n";
    return page;
}

// What the pages say, in the page's language: English, or Russian on a windows-1251 page.
struct PageTexts {
    const char* formTitle;
    const char* heading;
    const char* number;
    const char* message;
    const char* writeLatin;
    const char* letters;
    const char* latin;
    const char* cyrillic;
    const char* keepCyrillic;
    const char* pictureCode;
    const char* send;
    const char* preview;
    const char* success;
    const char* wrongCode;
    const char* done;
    const char* notSent;
    const char* another;
    const char* noNumber;
    const char* codeCell;
    const char* translitCell;
};

constexpr PageTexts kEnglish = {
    "Demo operator: send an SMS",
    "Send an SMS",
    "Number:",
    "Message:",
    "Write Cyrillic in Latin letters",
    "Letters:",
    "Latin",
    "Cyrillic",
    "Keep Cyrillic letters",
    "Code from the picture:",
    kSendCaption,
    kPreviewCaption,
    kSuccessText,
    kWrongCodeText,
    "Done",
    "Not sent",
    "Send another message",
    "No number was given",
    "Code:",
    "Transliteration:",
};

constexpr PageTexts kRussian = {
    "Демо-оператор: отправка SMS",
    "Отправить SMS",
    "Номер:",
    "Сообщение:",
    "Писать латиницей",
    "Буквы:",
    "Латиница",
    "Кириллица",
    "Оставить кириллицу",
    "Код с картинки:",
    kRussianSendCaption,
    "Просмотр",
    kRussianSuccessText,
    "Неверный код",
    "Готово",
    "Не отправлено",
    "Отправить ещё",
    "Номер не указан",
    "Код:",
    "Транслитерация:",
};

const PageTexts& textsFor(const Switches& s) {
    return s.cp1251 ? kRussian : kEnglish;
}

// The page as it goes out: in its own code page, and saying so in its header.
void finishPage(Response& r, std::string page, const Switches& s) {
    if (s.cp1251) {
        r.contentType = "text/html; charset=windows-1251";
        r.body = convert(page, "WINDOWS-1251", "UTF-8").value_or(page);
    } else {
        r.body = std::move(page);
    }
}

// Code and number: a list of codes and a seven-digit field, or the variants the switches ask.
std::string numberFields(const Switches& s, const PageTexts& t) {
    if (s.combinedPhone) {
        return std::string("<p><label>") + t.number +
               " <input type=\"text\" name=\"number\" maxlength=\"14\" size=\"16\" "
               "placeholder=\"+7(XXX)XXXXXXX\" value=\"\"></label></p>\n";
    }
    if (s.maskedPhone) {
        // The mask formats what a user types; a value written by a program stays as written.
        return std::string("<p><label>") + t.number +
               " <input type=\"tel\" name=\"msisdn\" autocomplete=\"tel\" "
               "data-mask=\"+7 (900) 000-00-00\" value=\"\"></label></p>\n"
               "<script>document.getElementsByName('msisdn')[0].addEventListener('input', "
               "function() { var d = this.value.replace(/\\D/g, '').replace(/^7/, '');"
               " this.value = '+7 (' + d.slice(0, 3) + ') ' + d.slice(3, 6) + '-' +"
               " d.slice(6, 8) + '-' + d.slice(8, 10); });</script>\n";
    }
    if (s.eightPhone) {
        return std::string("<p><label>") + t.number +
               " (8XXXXXXXXXX) <input type=\"text\" name=\"num\" maxlength=\"11\" "
               "value=\"\"></label></p>\n";
    }
    if (s.bare) {
        return "<p><input type=\"text\" name=\"c3\" value=\"\"> "
               "<input type=\"text\" name=\"p7\" value=\"\"></p>\n";
    }
    std::string form = std::string("<p><label>") + t.number + " +7 ";
    if (s.codeInput) {
        form += "<input type=\"text\" name=\"prefix\" maxlength=\"3\" size=\"3\" value=\"\">";
    } else {
        form += "<select name=\"prefix\">";
        for (const char* prefix : kPrefixes) {
            form += std::string("<option value=\"") + prefix + "\">" + prefix + "</option>";
        }
        form += "</select>";
    }
    return form +
           "</label> <input type=\"text\" name=\"phone\" maxlength=\"7\" size=\"8\" "
           "value=\"\"></p>\n";
}

std::string translitField(const Switches& s, const PageTexts& t) {
    if (s.translit == "radio") {
        // Each choice has an id of its own, so one of them can be named on its own.
        return std::string("<p>") + t.letters +
               " <label><input type=\"radio\" name=\"translit\" id=\"translit-latin\" "
               "value=\"1\"> " +
               t.latin +
               "</label> <label><input type=\"radio\" name=\"translit\" "
               "id=\"translit-cyrillic\" value=\"0\" checked> " +
               t.cyrillic + "</label></p>\n";
    }
    if (s.translit == "cyrillic") {
        return std::string(
                   "<p><label><input type=\"checkbox\" name=\"cyrillic\" value=\"1\" checked> ") +
               t.keepCyrillic + "</label></p>\n";
    }
    return std::string("<p><label><input type=\"checkbox\" name=\"translit\" value=\"1\"> ") +
           t.writeLatin + "</label></p>\n";
}

// A 2000s layout: one table row per field, its label alone in the cell before it, no <label>
// and no length on the code and number.
std::string cellsForm(const PageTexts& t, const FieldNames& n, const std::string& picture) {
    auto row = [](const std::string& label, const std::string& field) {
        return "<tr><td align=\"right\"><font size=\"2\">" + label + "</font></td><td>" + field +
               "</td></tr>\n";
    };
    std::string form = "<table border=\"0\" cellpadding=\"2\" bgcolor=\"#eeeeee\">\n";
    form +=
        row(t.codeCell, std::string("<input type=\"text\" name=\"") + n.code + "\" size=\"4\">");
    form +=
        row(t.number, std::string("<input type=\"text\" name=\"") + n.phone + "\" size=\"10\">");
    form += row(t.message, std::string("<textarea name=\"") + n.message +
                               "\" rows=\"5\" cols=\"40\" maxlength=\"140\"></textarea>");
    form += row(t.translitCell,
                std::string("<input type=\"checkbox\" name=\"") + n.translit + "\" value=\"1\">");
    if (!picture.empty()) {
        form += row("", picture);
        form += row(t.pictureCode,
                    std::string("<input type=\"text\" name=\"") + n.picCode + "\" size=\"8\">");
    }
    return form + "</table>\n";
}

std::string sendControl(const Switches& s, const PageTexts& t) {
    if (s.link == "link" || s.link == "plainlink") {
        // A link that sends the form; with an id of its own, the plug-in can find it.
        return std::string("<a href=\"#\"") + (s.link == "link" ? " id=\"sendlink\"" : "") +
               " onclick=\"document.forms.sms.submit(); return false;\">" + t.send + "</a>";
    }
    if (s.imageButton == "1") {
        return "<img id=\"sendimg\" src=\"/img/send-button.png\" alt=\"Send\" "
               "style=\"cursor:pointer\" onclick=\"document.forms.sms.submit()\">";
    }
    if (s.imageButton == "input")
        return "<input type=\"image\" name=\"sendimg\" src=\"/img/send-button.png\" alt=\"Send\">";
    if (s.shared) {
        return std::string("<input type=\"submit\" name=\"send\" value=\"") + t.preview +
               "\"> <input type=\"submit\" name=\"send\" value=\"" + t.send + "\">";
    }
    return std::string("<input type=\"submit\" name=\"send\" value=\"") + t.send + "\">";
}

// Banners whose addresses change with every load, and a search form, above the SMS form.
std::string bannersHtml() {
    static std::atomic<unsigned> turn{0};
    const std::string n = std::to_string(++turn);
    return "<div id=\"banners\"><img src=\"/img/send-button.png?banner=" + n +
           "\" width=\"88\" height=\"31\" alt=\"advert\"> <a href=\"/outbox\"><img "
           "src=\"/img/send-button.png?ad=" +
           n +
           "\" alt=\"offer\"></a></div>\n<form name=\"search\" action=\"/form\"><input "
           "type=\"text\" name=\"q\" placeholder=\"Search the site\"> <input type=\"submit\" "
           "value=\"Search\"></form>\n";
}

std::string base64(std::string_view bytes) {
    static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kTable[(v >> 18) & 63];
        out += kTable[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kTable[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kTable[v & 63] : '=';
    }
    return out;
}

std::string filler(unsigned megabytes) {
    if (!megabytes) return {};
    const std::string_view line = "This line only makes the page bigger. ";
    std::string text = "<div hidden id=\"filler\">";
    std::size_t want = static_cast<std::size_t>(megabytes) * 1024 * 1024;
    text.reserve(want + 64);
    while (text.size() < want) text += line;
    text += "</div>\n";
    return text;
}

const char* kFooter =
    "<p class=\"footer\">This is the demo operator, a local test server: no message leaves this "
    "machine. For scripts: <a href=\"/outbox\">/outbox</a>, /api/outbox, "
    "/api/session-code?sid=..., /api/latest-code, /api/picture-png?sid=..., POST /api/reset.</p>\n";

bool isSid(std::string_view s) {
    return s.size() == kSidHexLength && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string utcNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// A port other than ours means the request was meant for another server.
bool hostAllowed(const Request& request, std::uint16_t port) {
    const std::string* host = request.header("Host");
    if (!host) return request.version == "HTTP/1.0";
    std::string_view h = *host;
    std::size_t colon = h.rfind(':');
    if (colon != std::string_view::npos) {
        if (h.substr(colon + 1) != std::to_string(port)) return false;
        h = h.substr(0, colon);
    }
    return h == "127.0.0.1" || h == "localhost";
}

// A page elsewhere can post to us (a form can); only our own pages, and scripts, which send
// no Origin, may empty the outbox.
bool ownOrigin(const Request& request, std::uint16_t port) {
    const std::string* origin = request.header("Origin");
    if (!origin) return true;
    const std::string p = ":" + std::to_string(port);
    return *origin == "http://127.0.0.1" + p || *origin == "http://localhost" + p;
}

Response methodNotAllowed(std::string_view allow) {
    Response r = textResponse(405, "method not allowed\n");
    r.headers.push_back({"Allow", std::string(allow)});
    return r;
}

}  // namespace

std::string operatorIni(std::uint16_t port) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/form";
    // One section per way of finding the button, then one per form shape.
    struct Section {
        const char* section;
        const char* name;
        const char* query;
        const char* buttonName = "send";
        const char* buttonText = kSendCaption;
        int buttonType = 1;
        const char* codeFieldName = "prefix";
        const char* combineFormula = "$";
        const char* phoneFieldName = "phone";
        const char* translitFieldName = "translit";
        int boxEnablesTranslit = 1;
        const char* successStr = kSuccessText;
        const char* picName = "/picture";
        const char* textFieldName = "message";
        const char* picCodeFieldName = "piccode";
    };
    const Section sections[] = {
        {"Demo", "Demo operator", ""},
        {"DemoCaption", "Demo operator (caption)", "", ""},
        {"DemoImage", "Demo operator (image button)", "?imagebutton=1", "send-button", "", 2},
        {"DemoShared", "Demo operator (shared button name)", "?shared=1"},
        {"DemoCombined", "Demo operator (one phone field)", "?phone=combined", "send", kSendCaption,
         1, "number", "+7($)#", ""},
        {"DemoTypedCode", "Demo operator (typed code)", "?code=input"},
        {"DemoScript", "Demo operator (form by script)", "?script=1"},
        {"DemoRadio", "Demo operator (Latin or Cyrillic)", "?translit=radio", "send", kSendCaption,
         1, "prefix", "$", "phone", "translit-latin"},
        {"DemoCyrillicBox", "Demo operator (Cyrillic box)", "?translit=cyrillic", "send",
         kSendCaption, 1, "prefix", "$", "phone", "cyrillic", 0},
        {"Demo1251", "Demo operator (windows-1251)", "?charset=windows-1251", "send",
         kRussianSendCaption, 1, "prefix", "$", "phone", "translit", 1, kRussianSuccessText},
        // Forms whose answers and addresses must not fool the tools.
        {"DemoSimilar", "Demo operator (refusal one word apart)", "?refusal=similar", "send",
         kSendCaption, 1, "prefix", "$", "phone", "translit", 1, kSimilarSuccessText},
        {"DemoSession", "Demo operator (session address)", "?session=url"},
        // The shapes of real operators' pages; a frame's form is driven at the frame's address.
        {.section = "DemoCells",
         .name = "Demo operator (table cells, windows-1251)",
         .query = "?layout=cells&charset=windows-1251",
         .buttonText = kRussianSendCaption,
         .codeFieldName = "f1",
         .phoneFieldName = "f2",
         .translitFieldName = "f4",
         .successStr = kRussianSuccessText,
         .textFieldName = "f3",
         .picCodeFieldName = "f5"},
        {.section = "DemoBare",
         .name = "Demo operator (fields without labels)",
         .query = "?fields=bare",
         .codeFieldName = "c3",
         .phoneFieldName = "p7"},
        {"DemoFrameset", "Demo operator (frameset)", "?framed=set"},
        {"DemoIframe", "Demo operator (iframe)", "?framed=iframe"},
        {.section = "DemoDataPicture",
         .name = "Demo operator (data: picture, masked number)",
         .query = "?pic=data&phone=masked",
         .codeFieldName = "msisdn",
         .combineFormula = "+7 ($) #",
         .phoneFieldName = "",
         .picName = "data:image/png"},
        {"DemoBanners", "Demo operator (banners and a search form)", "?banners=1"},
        {.section = "DemoToken",
         .name = "Demo operator (session token, Preview and Send)",
         .query = "?token=1&shared=1"},
        {.section = "DemoEight",
         .name = "Demo operator (one field for 8XXXXXXXXXX)",
         .query = "?phone=eight",
         .codeFieldName = "num",
         .combineFormula = "8$#",
         .phoneFieldName = ""},
        {"DemoFetch", "Demo operator (form after a slow fetch)", "?script=fetch"},
        {.section = "DemoLink",
         .name = "Demo operator (sent by a link)",
         .query = "?button=link",
         .buttonName = "sendlink",
         .buttonText = ""},
    };
    std::string ini =
        "; Operator definitions for the demo operator, a local web SMS form server.\n"
        "; Start it first: plughost-demo-operator --port " +
        std::to_string(port) + " (from a build: build/bin/demo-operator)\n";
    for (const Section& s : sections) {
        ini += std::string("\n[") + s.section + "]\n";
        ini += std::string("name=") + s.name + "\n";
        ini += "phoneNums=901, 902, 903, 916, 926\n";
        ini += "url=" + base + s.query + "\n";
        ini += "refreshAfterSend=1\n";
        ini += std::string("buttonName=") + s.buttonName + "\n";
        ini += std::string("buttonText=") + s.buttonText + "\n";
        ini += "buttonType=" + std::to_string(s.buttonType) + "\n";
        ini += std::string("picName=") + s.picName + "\n";
        ini += std::string("codeFieldName=") + s.codeFieldName + "\n";
        ini += std::string("combineFormula=") + s.combineFormula + "\n";
        ini += std::string("phoneFieldName=") + s.phoneFieldName + "\n";
        ini += std::string("textFieldName=") + s.textFieldName + "\n";
        ini += "maxChars=140\n";
        ini += std::string("translitFieldName=") + s.translitFieldName + "\n";
        ini += "boxEnablesTranslit=" + std::to_string(s.boxEnablesTranslit) + "\n";
        ini += std::string("picCodeFieldName=") + s.picCodeFieldName + "\n";
        ini += std::string("successStr=") + s.successStr + "\n";
    }
    return ini;
}

DemoOperator::DemoOperator() : rng_(std::random_device{}()) {}

DemoOperator::DemoOperator(std::uint32_t seed) : rng_(seed) {}

std::string DemoOperator::randomHex(std::size_t bytes) {
    // Session ids must not be guessable from each other: take them from the system's source.
    std::random_device device;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned v = device() & 0xff;
        out.push_back(kHex[v >> 4]);
        out.push_back(kHex[v & 15]);
    }
    return out;
}

std::string DemoOperator::randomCode() {
    std::uniform_int_distribution<int> length(4, 6), digit(0, 9);
    std::string code;
    for (int i = length(rng_); i > 0; --i) code.push_back(static_cast<char>('0' + digit(rng_)));
    return code;
}

std::optional<std::string> DemoOperator::knownSession(const Request& request) {
    const std::string* cookies = request.header("Cookie");
    if (!cookies) return std::nullopt;
    std::optional<std::string> sid = cookieValue(*cookies, "sid");
    if (!sid || !isSid(*sid) || !sessions_.count(*sid)) return std::nullopt;
    return sid;
}

std::string DemoOperator::sessionFor(const Request& request, Response& response) {
    if (std::optional<std::string> sid = knownSession(request)) return *sid;
    std::string sid = randomHex(kSidHexLength / 2);
    if (sessions_.size() >= kMaxSessions) {
        sessions_.erase(sessionOrder_.front());
        sessionOrder_.pop_front();
    }
    sessions_[sid] = Session{};
    sessionOrder_.push_back(sid);
    response.headers.push_back(
        {"Set-Cookie", "sid=" + sid + "; Path=/; HttpOnly; SameSite=Strict"});
    return sid;
}

std::optional<std::string> DemoOperator::sessionCode(const std::string& sid) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return std::nullopt;
    return it->second.code;
}

std::vector<AcceptedMessage> DemoOperator::outbox() {
    std::lock_guard lock(mutex_);
    return outbox_;
}

Response DemoOperator::handle(const Request& request) {
    // Only local pages may talk to us: a foreign name in Host means a rebinding trick.
    if (!hostAllowed(request, port_)) return textResponse(400, "unexpected Host\n");
    FormFields query;
    if (!parseUrlEncoded(request.query, query)) {
        return textResponse(400, "broken percent-encoding in the query\n");
    }
    const std::string& p = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (p == "/" || p == "/form" || p == "/redirected/form" || p.starts_with(kSessionPath)) {
        return get ? formPage(request, query) : methodNotAllowed("GET");
    }
    if (p == "/picture") return get ? picture(request, query) : methodNotAllowed("GET");
    if (p == "/img/send-button.png") {
        if (!get) return methodNotAllowed("GET");
        Response r;
        r.contentType = "image/png";
        r.body = encodePng(drawSendButton());
        return r;
    }
    if (p == "/send") return post ? send(request, query) : methodNotAllowed("POST");
    if (p == "/outbox") return get ? outboxPage() : methodNotAllowed("GET");
    if (p == "/api/outbox") return get ? outboxJson() : methodNotAllowed("GET");
    if (p == "/api/session-code") {
        return get ? sessionCodeApi(request, query) : methodNotAllowed("GET");
    }
    if (p == "/api/latest-code") return get ? latestCodeApi() : methodNotAllowed("GET");
    if (p == "/api/picture-png") {
        return get ? picturePngApi(request, query) : methodNotAllowed("GET");
    }
    if (p == "/api/reset") {
        if (!post) return methodNotAllowed("POST");
        if (!ownOrigin(request, port_)) return textResponse(403, "reset from another origin\n");
        std::lock_guard lock(mutex_);
        outbox_.clear();
        return textResponse(200, "outbox cleared\n");
    }
    return textResponse(404, "not found\n");
}

Response DemoOperator::formPage(const Request& request, const FormFields& query) {
    Switches s;
    std::string error;
    if (!readSwitches(query, s, error)) return textResponse(400, error + "\n");
    Response r;
    if (s.redirect && request.path != "/redirected/form") {
        r.status = 302;
        r.contentType.clear();
        r.headers.push_back({"Location", "http://127.0.0.1:" + std::to_string(port_) +
                                             "/redirected/form" + queryWithout(query, "redirect")});
        return r;
    }
    if (std::optional<Response> other = notTheForm(request, query, s)) return std::move(*other);
    if (!s.frame.empty()) return framePage(query, s);
    std::string sid, token;
    if (s.token) token = randomHex(8);
    {
        std::lock_guard lock(mutex_);
        sid = sessionFor(request, r);
        if (s.token) sessions_[sid].token = token;
    }
    const PageTexts& t = textsFor(s);
    std::string form = formHtml(s, sid, token);

    std::string page = pageStart(t.formTitle, s);
    page += std::string("<h1>") + t.heading + "</h1>\n";
    if (s.banners) page += bannersHtml();
    if (s.scripted) {
        // The form is not in the markup as served: a script puts it in place once the page has
        // loaded, as some operators build theirs. "</" is escaped so that the text cannot end
        // the script element.
        std::string literal = nlohmann::json(form).dump();
        for (std::size_t at = literal.find("</"); at != std::string::npos;
             at = literal.find("</", at + 3)) {
            literal.replace(at, 2, "<\\/");
        }
        // script=fetch: the page asks its server first, and the answer comes late.
        const std::string put = "document.getElementById('formholder').innerHTML = " + literal;
        page +=
            "<div id=\"formholder\"></div>\n<script>window.addEventListener('load', function() "
            "{ " +
            (s.scriptDelayMs ? "fetch('/api/outbox').then(function() { setTimeout(function() { " +
                                   put + "; }, " + std::to_string(s.scriptDelayMs) + "); });"
                             : put + ";") +
            " });</script>\n";
    } else {
        page += form;
    }
    page += filler(s.bigBodyMb);
    page += kFooter;
    page += "</body></html>\n";
    applyLetterCase(page, s);
    finishPage(r, std::move(page), s);
    applyDelivery(r, s);
    return r;
}

std::optional<Response> DemoOperator::notTheForm(const Request& request, const FormFields& query,
                                                 const Switches& s) {
    if (s.status) {
        Response r = textResponse(static_cast<int>(s.status), "");
        r.contentType = "text/html; charset=utf-8";
        r.body = "<!DOCTYPE html>\n<html><head><title>Error " + std::to_string(s.status) +
                 "</title></head>\n<body><h1>Error " + std::to_string(s.status) +
                 "</h1><p>The page you asked for is not here.</p></body></html>\n";
        return r;
    }
    const bool atSessionAddress = request.path.starts_with(kSessionPath);
    if (!s.sessionUrl && !atSessionAddress) return std::nullopt;
    Response r;
    std::lock_guard lock(mutex_);
    if (!atSessionAddress) {
        // Each visit gets an address of its own, which works only with that visit's cookie.
        std::string token = randomHex(16);
        sessions_[sessionFor(request, r)].urlToken = token;
        r.status = 302;
        r.contentType.clear();
        r.headers.push_back({"Location", "http://127.0.0.1:" + std::to_string(port_) +
                                             kSessionPath + token +
                                             queryWithout(query, "session")});
        return r;
    }
    std::optional<std::string> sid = knownSession(request);
    const std::string token = request.path.substr(std::string_view(kSessionPath).size());
    if (sid && !token.empty() && sessions_[*sid].urlToken == token) return std::nullopt;
    // Another visit's address: its session has ended, as it does on a server that keeps
    // sessions in the address.
    r.body =
        "<!DOCTYPE html>\n<html><head><title>Demo operator: session expired</title></head>"
        "\n<body><h1>Session expired</h1><p>" +
        std::string(kSessionExpiredText) +
        " <a href=\"/form?session=url\">Start again</a>.</p></body></html>\n";
    return r;
}

// A page whose form is in a frame: a frameset, or an iframe inside a page of its own. The
// frame's address is the form page itself, which works loaded alone.
Response DemoOperator::framePage(const FormFields& query, const Switches& s) {
    std::string inner = "/form" + queryWithout(query, "frame");
    inner += (inner.find('?') == std::string::npos ? "?" : "&") + std::string("framed=") + s.frame;
    std::string page;
    if (s.frame == "set") {
        page =
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">\n<html><head><title>"
            "Demo operator</title></head>\n<frameset rows=\"50,*\"><frame name=\"top\" "
            "src=\"/img/send-button.png\"><frame name=\"main\" src=\"" +
            htmlEscape(inner) + "\"></frameset></html>\n";
    } else {
        page = pageStart("Demo operator", Switches{}) +
               "<h1>Demo operator</h1>\n<iframe name=\"main\" src=\"" + htmlEscape(inner) +
               "\" width=\"700\" height=\"600\"></iframe>\n" + kFooter + "</body></html>\n";
    }
    Response r;
    r.body = std::move(page);
    return r;
}

// A new code for the session and its picture, which the session keeps for the test endpoints.
// The caller holds the lock.
std::string DemoOperator::newPicture(const std::string& sid, const std::string& code,
                                     const PictureLayout& layout, bool fast) {
    Session& session = sessions_[sid];
    session.code = code;
    latestPictureSid_ = sid;
    std::mt19937 rng(rng_());
    std::string png = encodePng(drawCode(code, layout, rng), fast);
    session.lastPicture = png;
    ++session.pictureSerial;
    return png;
}

// The picture's element: by the picture's address, or with the picture itself in a data:
// address (drawn now, for the visitor's session, as wide as its code).
std::string DemoOperator::pictureHtml(const Switches& s, const std::string& sid) {
    if (s.noPic) return {};
    std::string src;
    PictureLayout layout = s.hugePic ? kHugePicture : kNormalPicture;
    if (s.dataPicture) {
        std::lock_guard lock(mutex_);
        std::string code = randomCode();
        layout.width = 2 * layout.originX + static_cast<int>(code.size()) * layout.pitch();
        src = "data:image/png;base64," + base64(newPicture(sid, code, layout, false));
    } else {
        src = "/picture?s=" + randomHex(4);
        if (s.brokenPic) src += "&brokenpic=1";
        if (s.hugePic) src += "&hugepic=1";
    }
    return "<img id=\"picture\" src=\"" + htmlEscape(src) + "\" width=\"" +
           std::to_string(layout.width) + "\" height=\"" + std::to_string(layout.height) +
           "\" alt=\"picture code\">";
}

// The form itself, for the form page and for a refusal that shows it again: its picture for
// the visitor's session, and the session's token where the shape posts one.
std::string DemoOperator::formHtml(const Switches& s, const std::string& sid,
                                   const std::string& token) {
    const PageTexts& t = textsFor(s);
    const FieldNames names = namesFor(s);
    std::string form = "<form name=\"sms\" id=\"sms\" method=\"post\" action=\"/send" +
                       htmlEscape(answerQuery(s)) + "\" accept-charset=\"" +
                       (s.cp1251 ? "windows-1251" : "utf-8") + "\">\n";
    const std::string picture = pictureHtml(s, sid);
    if (s.cells) {
        form += cellsForm(t, names, picture);
    } else {
        form += numberFields(s, t);
        form += std::string("<p><label>") + t.message +
                "<br><textarea name=\"message\" rows=\"5\" cols=\"40\" maxlength=\"140\">"
                "</textarea></label></p>\n";
        form += translitField(s, t);
        if (!picture.empty()) {
            form += "<p>" + picture + "<br>\n" + std::string("<label>") + t.pictureCode +
                    " <input type=\"text\" name=\"piccode\" size=\"8\" "
                    "autocomplete=\"off\" value=\"\"></label></p>\n";
        }
    }
    for (unsigned i = 1; i <= s.inputs; ++i) {
        std::string n = std::to_string(i);
        form += "<input type=\"hidden\" name=\"extra" + n + "\" value=\"x" + n + "\">\n";
    }
    if (s.token) form += "<input type=\"hidden\" name=\"token\" value=\"" + token + "\">\n";
    form += "<p>" + sendControl(s, t) + "</p>\n</form>\n";
    return form;
}

Response DemoOperator::picture(const Request& request, const FormFields& query) {
    Response r;
    r.contentType = "image/png";
    const bool huge = flag(query, "hugepic");
    std::string sid;
    std::string code;
    std::uint64_t serial = 0;
    std::mt19937 rng;
    {
        // Every fetch makes a new code, as real operators do.
        std::lock_guard lock(mutex_);
        sid = sessionFor(request, r);
        Session& session = sessions_[sid];
        session.code = randomCode();
        code = session.code;
        serial = ++session.pictureSerial;
        latestPictureSid_ = sid;
        rng.seed(rng_());
    }
    std::string png = encodePng(drawCode(code, huge ? kHugePicture : kNormalPicture, rng), huge);
    if (png.empty()) return textResponse(500, "cannot draw the picture\n");
    if (flag(query, "brokenpic")) png.resize(png.size() / 2);
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(sid);
        // A later fetch of the same session may have finished first; its picture stays.
        if (it != sessions_.end() && it->second.pictureSerial == serial)
            it->second.lastPicture = png;
    }
    r.body = std::move(png);
    return r;
}

Response DemoOperator::send(const Request& request, const FormFields& query) {
    Switches s;
    std::string error;
    if (!readSwitches(query, s, error)) return textResponse(400, error + "\n");
    const std::string* type = request.header("Content-Type");
    std::string_view mime = type ? std::string_view(*type) : std::string_view{};
    mime = mime.substr(0, mime.find(';'));
    while (!mime.empty() && mime.back() == ' ') mime.remove_suffix(1);
    if (mime != "application/x-www-form-urlencoded") {
        return textResponse(415, "the form must be sent as application/x-www-form-urlencoded\n");
    }
    FormFields fields;
    if (!parseUrlEncoded(request.body, fields)) {
        return textResponse(400, "broken percent-encoding in the form\n");
    }
    if (s.cp1251) {
        // A windows-1251 form posts in that code page; the outbox keeps UTF-8.
        for (auto& [name, value] : fields.pairs) {
            std::optional<std::string> text = convert(value, "UTF-8", "WINDOWS-1251");
            if (!text) return textResponse(400, "the form is not in windows-1251\n");
            value = std::move(*text);
        }
    }
    const PageTexts& t = textsFor(s);

    std::string page;
    if (fields.get("send") == std::string(t.preview)) {
        // Looking before sending spends nothing: the code stays for the real press.
        // The message itself is not echoed: it could hold the success text.
        page = pageStart("Demo operator: preview", s) + "<h1>Preview</h1>\n<p id=\"preview\">" +
               std::to_string(fields.get("message").value_or("").size()) +
               " bytes; press Send SMS to send.</p>\n";
    } else {
        bool accepted = false;
        // Without a picture the number is what the form insists on: a post without any is
        // refused.
        const bool numbered =
            !fields.get("phone").value_or("").empty() || !fields.get("number").value_or("").empty();
        std::string visitorSid, visitorToken;  // for the form a refusal shows again
        {
            std::lock_guard lock(mutex_);
            std::optional<std::string> sid = knownSession(request);
            Session* session = sid ? &sessions_[*sid] : nullptr;
            std::string typed = fields.get(namesFor(s).picCode).value_or("");
            if (sid) visitorSid = *sid;
            if (session) visitorToken = session->token;
            // A form of another session, or none, is refused as a session that ended.
            bool tokenOk = !s.token || (session && !session->token.empty() &&
                                        fields.get("token").value_or("") == session->token);
            accepted =
                tokenOk &&
                (s.noPic ? numbered : session && !session->code.empty() && typed == session->code);
            // One try per picture, right or wrong.
            if (session) session->code.clear();
            if (accepted) {
                if (outbox_.size() >= kMaxOutbox) outbox_.erase(outbox_.begin());
                outbox_.push_back(AcceptedMessage{nextId_++, utcNow(), fields});
            }
        }
        page = pageStart(accepted ? "Demo operator: sent" : "Demo operator: not sent", s);
        if (accepted) {
            std::string to = fields.has("number")
                                 ? htmlEscape(fields.get("number").value_or(""))
                                 : "+7 " + htmlEscape(fields.get("prefix").value_or("")) + " " +
                                       htmlEscape(fields.get("phone").value_or(""));
            page += std::string("<h1>") + t.done + "</h1>\n<p id=\"result\" class=\"ok\">" +
                    (s.similarRefusal ? kSimilarSuccessText : t.success) + "</p>\n<p>To: " + to +
                    "</p>\n";
        } else if (s.similarRefusal) {
            // One word from the success text, and the form again for another try.
            page += std::string("<p id=\"result\" class=\"error\">") + kSimilarRefusalText +
                    "</p>\n" + formHtml(s, visitorSid, visitorToken);
        } else {
            // Nothing the visitor typed is echoed here: a message could hold the success text.
            page += std::string("<h1>") + t.notSent + "</h1>\n<p id=\"result\" class=\"error\">" +
                    (numbered ? t.wrongCode : t.noNumber) + "</p>\n";
        }
    }
    page += "<p><a href=\"/form" + htmlEscape(answerQuery(s)) + "\">" + t.another + "</a></p>\n";
    page += filler(s.bigBodyMb);
    page += kFooter;
    page += "</body></html>\n";
    applyLetterCase(page, s);
    Response r;
    finishPage(r, std::move(page), s);
    applyDelivery(r, s);
    return r;
}

Response DemoOperator::outboxPage() {
    std::vector<AcceptedMessage> messages = outbox();
    std::string page = pageStart("Demo operator: outbox", Switches{});
    page += "<h1>Outbox</h1>\n";
    if (messages.empty()) page += "<p id=\"empty\">No messages yet.</p>\n";
    page +=
        "<table id=\"outbox\" border=\"1\" cellpadding=\"4\">\n<tr><th>#</th><th>Time</th>"
        "<th>Number</th><th>Message</th><th>Translit</th><th>Picture code</th></tr>\n";
    for (const AcceptedMessage& m : messages) {
        const FormFields& f = m.fields;
        page += "<tr><td>" + std::to_string(m.id) + "</td><td>" + htmlEscape(m.time) + "</td><td>" +
                htmlEscape(f.get("prefix").value_or("")) + " " +
                htmlEscape(f.get("phone").value_or("")) + "</td><td>" +
                htmlEscape(f.get("message").value_or("")) + "</td><td>" +
                htmlEscape(f.get("translit").value_or("")) + "</td><td>" +
                htmlEscape(f.get("piccode").value_or("")) + "</td></tr>\n";
    }
    page += "</table>\n";
    page += kFooter;
    page += "</body></html>\n";
    Response r;
    r.body = std::move(page);
    return r;
}

Response DemoOperator::outboxJson() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const AcceptedMessage& m : outbox()) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
        for (const auto& [name, value] : m.fields.pairs) {
            // The first of repeated names at the top; all of them, in order, under "fields".
            if (!entry.contains(name)) entry[name] = value;
            pairs.push_back({name, value});
        }
        entry["id"] = m.id;
        entry["time"] = m.time;
        entry["fields"] = std::move(pairs);
        list.push_back(std::move(entry));
    }
    Response r;
    r.contentType = "application/json";
    // Posted bytes need not be UTF-8; show what cannot be shown as U+FFFD instead of failing.
    r.body = list.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    return r;
}

Response DemoOperator::sessionCodeApi(const Request& request, const FormFields& query) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> sid = query.get("sid");
    if (!sid) sid = knownSession(request);
    auto it = sid ? sessions_.find(*sid) : sessions_.end();
    if (it == sessions_.end()) return textResponse(404, "unknown session\n");
    return textResponse(200, it->second.code);
}

Response DemoOperator::latestCodeApi() {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(latestPictureSid_);
    if (it == sessions_.end()) return textResponse(404, "no picture served yet\n");
    // Empty once that picture's one try is spent.
    return textResponse(200, it->second.code);
}

Response DemoOperator::picturePngApi(const Request& request, const FormFields& query) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> sid = query.get("sid");
    if (!sid) sid = knownSession(request);
    auto it = sid ? sessions_.find(*sid) : sessions_.end();
    if (it == sessions_.end()) return textResponse(404, "unknown session\n");
    if (it->second.lastPicture.empty()) return textResponse(404, "no picture served yet\n");
    Response r;
    r.contentType = "image/png";
    r.body = it->second.lastPicture;
    return r;
}

}  // namespace demo
