// SPDX-License-Identifier: GPL-2.0-or-later
#include "demo/src/Switches.h"

#include <charconv>

namespace demo {

// Turns the form page's query into a Switches value and writes switches back out as queries for
// other addresses. Words and numbers are checked, and the first bad one stops the reading with a
// message; plain flags accept any value. The answer's query is built from the parsed switches,
// while a redirect's query is rebuilt from the raw pairs. The field names follow from the parsed
// switches too, with the cells shape winning over the bare one.
FieldNames namesFor(const Switches& s) {
    if (s.cells) return {"f1", "f2", "f3", "f4", "f5"};
    // Only the first two names change; the other members keep their defaults from the struct.
    if (s.bare) return {"c3", "p7"};
    return {};
}

namespace {

// A switch that takes one of a few words; false (with the reason) for any other.
bool readWord(const FormFields& q, std::string_view name,
              std::initializer_list<std::string_view> words, std::string& out, std::string& error) {
    std::optional<std::string> v = q.get(name);
    // An absent switch is no error and leaves out as it was, so the defaults in Switches hold. An
    // empty value, as in "phone=", is present, matches no word and is refused.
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
    // The whole value must be digits: "12x" stops short of the end, "" and "-1" give no number,
    // and a value too big for unsigned sets ec. out is written only when all checks pass.
    if (ec != std::errc() || end != v->data() + v->size() || n > max) {
        error = std::string(name) + " wants a whole number from 0 to " + std::to_string(max);
        return false;
    }
    out = n;
    return true;
}

}  // namespace

bool flag(const FormFields& q, std::string_view name) {
    std::optional<std::string> v = q.get(name);
    // Any other text counts as on, even "false".
    return v && !v->empty() && *v != "0";
}

// Fills s as it goes, so after a false return some members are already set and s should not be
// used.
bool readSwitches(const FormFields& q, Switches& s, std::string& error) {
    if (!readNumber(q, "slow", 60000, s.slowMs, error) ||
        !readNumber(q, "bigbody", 64, s.bigBodyMb, error) ||
        !readNumber(q, "inputs", 10000, s.inputs, error)) {
        return false;
    }
    s.never = flag(q, "never");
    s.redirect = flag(q, "redirect");
    // "input" chooses the input element; any other value that is on, such as "yes", is stored as
    // "1".
    if (flag(q, "imagebutton")) s.imageButton = *q.get("imagebutton") == "input" ? "input" : "1";
    s.shared = flag(q, "shared");
    s.upper = flag(q, "upper");
    s.alert = flag(q, "alert");
    s.noPic = flag(q, "nopic");
    s.brokenPic = flag(q, "brokenpic");
    s.hugePic = flag(q, "hugepic");
    s.scripted = flag(q, "script");
    // These words are turned into flags further down; translit, frame and link are kept as words
    // and so are read straight into s.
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
    // "fetch" also passes the flag test above, so scripted is on as well and this only adds the
    // wait.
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
    // readNumber checks only the upper end. 0 means no error page, so 1 to 399 are what is left to
    // refuse.
    if (s.status && s.status < 400) {
        error = "status wants an error status from 400 to 599";
        return false;
    }
    s.similarRefusal = refusal == "similar";
    s.sessionUrl = session == "url";
    return true;
}

// Values go in unencoded, as they are digits or fixed words. slowMs 500 with upper gives
// "?slow=500&upper=1"; with none of these switches on the result is empty, without a question
// mark.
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

// Works on the raw pairs, so names that readSwitches doesn't know are kept too. Their text comes
// from the client and is therefore encoded again. All pairs with the dropped name go, the rest
// keep their order.
std::string queryWithout(const FormFields& q, std::string_view dropped) {
    std::string out;
    for (const auto& [name, value] : q.pairs) {
        if (name == dropped) continue;
        out += out.empty() ? "?" : "&";
        out += percentEncode(name) + "=" + percentEncode(value);
    }
    return out;
}

}  // namespace demo
