// SPDX-License-Identifier: GPL-2.0-or-later
// The test switches of the form page: read from its query, passed on in its form's action.
#pragma once

#include "demo/src/Http.h"

#include <string>
#include <string_view>

namespace demo {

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

// The names of the form's fields, which some shapes change.
struct FieldNames {
    const char* code = "prefix";
    const char* phone = "phone";
    const char* message = "message";
    const char* translit = "translit";
    const char* picCode = "piccode";
};

FieldNames namesFor(const Switches& s);

// A switch that is on: present, not empty and not "0".
bool flag(const FormFields& q, std::string_view name);
// False, with the reason in error, for a switch with a value it does not take.
bool readSwitches(const FormFields& q, Switches& s, std::string& error);
// The switches that shape the answer page, as the form's action carries them.
std::string answerQuery(const Switches& s);
// The query of the form page without the redirect, for where the redirect leads.
std::string queryWithout(const FormFields& q, std::string_view dropped);

}  // namespace demo
