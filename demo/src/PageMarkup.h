// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces the demo operator's pages are made of: their start and end, their texts in
// either language, the form's fields in each shape, and the code page they go out in.
#pragma once

#include "demo/src/Http.h"
#include "demo/src/Switches.h"

#include <optional>
#include <string>
#include <string_view>

namespace demo {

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

const PageTexts& textsFor(const Switches& s);

inline constexpr const char* kFooter =
    "<p class=\"footer\">This is the demo operator, a local test server: no message leaves this "
    "machine. For scripts: <a href=\"/outbox\">/outbox</a>, /api/outbox, "
    "/api/session-code?sid=..., /api/latest-code, /api/picture-png?sid=..., POST /api/reset.</p>\n";

// Between UTF-8 and windows-1251, the code page of the operators' first users. Characters
// the target cannot hold become '?' (pages) or stop the conversion (posts).
std::optional<std::string> convert(std::string_view text, const char* to, const char* from);

// Pages are composed in UTF-8 and converted as they are sent.
std::string pageStart(const std::string& title, const Switches& s);
// Upper-case body tags as served; the browser's own serialisation may differ.
void applyLetterCase(std::string& page, const Switches& s);
// The page as it goes out: in its own code page, and saying so in its header.
void finishPage(Response& r, std::string page, const Switches& s);
// Slow or never-ending, as the switches ask.
void applyDelivery(Response& r, const Switches& s);

// Code and number: a list of codes and a seven-digit field, or the variants the switches ask.
std::string numberFields(const Switches& s, const PageTexts& t);
std::string translitField(const Switches& s, const PageTexts& t);
// A 2000s layout: one table row per field, its label alone in the cell before it, no <label>
// and no length on the code and number.
std::string cellsForm(const PageTexts& t, const FieldNames& n, const std::string& picture);
std::string sendControl(const Switches& s, const PageTexts& t);
// Banners whose addresses change with every load, and a search form, above the SMS form.
std::string bannersHtml();
// A hidden block that makes the page the given size.
std::string filler(unsigned megabytes);
std::string base64(std::string_view bytes);

}  // namespace demo
