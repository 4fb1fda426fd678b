// SPDX-License-Identifier: GPL-2.0-or-later
#include "demo/src/PageMarkup.h"

#include "demo/src/DemoOperator.h"

#include <errno.h>
#include <iconv.h>

#include <atomic>

namespace demo {

namespace {

// Builds the HTML pieces of the demo's form pages, each shaped by the switches of the request.
// Text is put together in UTF-8 from one of two tables of captions, and a single switch picks the
// Russian table, the charset named in the page and the final conversion, so the three agree. A
// page begins with pageStart, receives its fields and its send control, and goes through
// finishPage once its text is complete. Apart from the banner counter, the functions share only
// constants.
const char* const kPrefixes[] = {"901", "902", "903", "916", "926"};

}  // namespace

// An encoding pair that iconv does not know gives nullopt. Empty text skips the loop and gives an
// empty string, not a failure.
std::optional<std::string> convert(std::string_view text, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Room for four output bytes per input byte, more than either direction between UTF-8 and
    // windows-1251 needs; the unused tail is cut off at the end.
    std::string out(text.size() * 4 + 16, '\0');
    // iconv takes a pointer to non-const, though it only reads the input.
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* at = out.data();
    size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0) {
        // Success means all the remaining input was converted. On an error, iconv has already
        // moved in and at past the part that did convert, so the next round goes on from there.
        if (iconv(cd, &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1)) break;
        // Only a sequence that cannot be converted is replaced. A character cut off at the end of
        // the input, or a full buffer, fails the whole conversion.
        if (errno != EILSEQ || outLeft == 0) {
            ok = false;
            break;
        }
        *at++ = '?';
        --outLeft;
        ++in;
        --inLeft;
    }
    // Closed before ok is looked at, so the failing path releases the descriptor too.
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// Finds only tags written exactly in this form, without attributes, which is how pageStart writes
// the opening one. Call it once the closing tag is in the page, or that one stays in lower case.
void applyLetterCase(std::string& page, const Switches& s) {
    if (!s.upper) return;
    for (auto [from, to] : {std::pair{"<body>", "<BODY>"}, std::pair{"</body>", "</BODY>"}}) {
        // The search may resume at the same place, since the replacement is in upper case and
        // cannot match again.
        for (std::size_t at = page.find(from); at != std::string::npos; at = page.find(from, at)) {
            page.replace(at, std::string_view(from).size(), to);
        }
    }
}

void applyDelivery(Response& r, const Switches& s) {
    // Never wins when both are asked for; with neither, the response keeps the delivery it had.
    if (s.never) {
        r.delivery = Delivery::Never;
    } else if (s.slowMs) {
        r.delivery = Delivery::Slow;
        r.slowMs = s.slowMs;
    }
}

// The title is escaped here, so pass it as plain text. The body is left open for the caller to
// fill and close.
std::string pageStart(const std::string& title, const Switches& s) {
    std::string page =
        std::string("<!DOCTYPE html>\n<html><head><meta charset=\"") +
        (s.cp1251 ? "windows-1251" : "utf-8") + "\"><title>" + htmlEscape(title) +
        "</title>\n<style>body{font-family:sans-serif;margin:2em} .footer{color:#777;"
        "font-size:small;margin-top:3em}</style></head>\n<body>\n";
    // First in the body, so the dialog comes up before the browser has parsed the form.
    if (s.alert) page += "<script>alert(\"Welcome to the demo operator\");</script>\n";
    return page;
}

namespace {

// Filled by position, and every member is a const char*, so two swapped lines would compile and
// only show as wrong captions. A line left out would shift the rest and leave the last member
// null.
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

// Same order as kEnglish. The literals are UTF-8 like the rest of the page; finishPage turns them
// into windows-1251.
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

}  // namespace

// The reference is to a constant that lasts as long as the program, so callers may keep it.
const PageTexts& textsFor(const Switches& s) {
    return s.cp1251 ? kRussian : kEnglish;
}

// Takes the page in UTF-8. Text added to the body after this call would miss the conversion.
// Without cp1251 the content type is left alone, as Response already starts with utf-8.
void finishPage(Response& r, std::string page, const Switches& s) {
    if (s.cp1251) {
        r.contentType = "text/html; charset=windows-1251";
        r.body = convert(page, "WINDOWS-1251", "UTF-8").value_or(page);
    } else {
        r.body = std::move(page);
    }
}

// The first switch that matches decides the shape, so codeInput counts only when none of the four
// variants before it is set. The input names are the ones that kSections in OperatorIni.cpp lists.
std::string numberFields(const Switches& s, const PageTexts& t) {
    // The maxlength of 14 is the length of the form shown in the placeholder: "+7(", three digits,
    // ")" and seven digits.
    if (s.combinedPhone) {
        return std::string("<p><label>") + t.number +
               " <input type=\"text\" name=\"number\" maxlength=\"14\" size=\"16\" "
               "placeholder=\"+7(XXX)XXXXXXX\" value=\"\"></label></p>\n";
    }
    // The script drops a leading 7 because the mask writes one itself. Typing 9 shows "+7 (9) --";
    // typing 1 after that leaves the digits 791, which must count as 91.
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
    // The label encloses only the code and is closed before the phone box, so the phone box has no
    // label of its own.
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
    // Ticked from the start, and a browser posts nothing for a box that is not ticked, so here a
    // missing field means Latin letters.
    if (s.translit == "cyrillic") {
        return std::string(
                   "<p><label><input type=\"checkbox\" name=\"cyrillic\" value=\"1\" checked> ") +
               t.keepCyrillic + "</label></p>\n";
    }
    // Also the answer to any other value of the switch.
    return std::string("<p><label><input type=\"checkbox\" name=\"translit\" value=\"1\"> ") +
           t.writeLatin + "</label></p>\n";
}

// The picture is finished markup and goes in unescaped. When it is empty, both its row and the row
// for typing its code are left out.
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

// The scripted variants look up document.forms.sms, so the form around them has to carry the name
// or id "sms". They submit without a button, so no "send" field is posted.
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
    // Both buttons post under "send", and a browser posts only the one clicked, so the value alone
    // tells preview from sending.
    if (s.shared) {
        return std::string("<input type=\"submit\" name=\"send\" value=\"") + t.preview +
               "\"> <input type=\"submit\" name=\"send\" value=\"" + t.send + "\">";
    }
    return std::string("<input type=\"submit\" name=\"send\" value=\"") + t.send + "\">";
}

std::string bannersHtml() {
    static std::atomic<unsigned> turn{0};
    // One atomic step gives each call a number of its own even when pages are built on several
    // threads. Both pictures of a page use the same number.
    const std::string n = std::to_string(++turn);
    return "<div id=\"banners\"><img src=\"/img/send-button.png?banner=" + n +
           "\" width=\"88\" height=\"31\" alt=\"advert\"> <a href=\"/outbox\"><img "
           "src=\"/img/send-button.png?ad=" +
           n +
           "\" alt=\"offer\"></a></div>\n<form name=\"search\" action=\"/form\"><input "
           "type=\"text\" name=\"q\" placeholder=\"Search the site\"> <input type=\"submit\" "
           "value=\"Search\"></form>\n";
}

// Three bytes become four characters of six bits each. A lone "M" (0x4D) makes v 0x4D0000, whose
// first two groups are 19 and 16, and the two absent bytes become padding: "TQ==".
std::string base64(std::string_view bytes) {
    static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Without the unsigned cast, a byte above 0x7F could be negative and its sign bits would
        // spill into the other groups.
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
    // The spare 64 bytes hold the end of the last 38-character line and the closing tag, so the
    // text is not reallocated.
    text.reserve(want + 64);
    while (text.size() < want) text += line;
    text += "</div>\n";
    return text;
}

}  // namespace demo
