// SPDX-License-Identifier: GPL-2.0-or-later
// What learn sees of a form page: every form's controls, the images and the elements that
// could be the send button, read in one look from the live document (so a form that a script
// wrote is there too). Texts are UTF-8; everything is cut to sizes that a terminal can show.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class BrowserDriver;

namespace operators {

struct SelectOption {
    std::string value;
    std::string text;
};

struct Control {
    int order = 0;       // position among the page's elements, in document order
    std::string tag;     // input, select, textarea, button
    std::string type;    // an input's or button's type, lower case ("text", "submit" ...)
    std::string name;    // attribute name; "" when none
    std::string id;      // "" when none
    int maxLength = -1;  // -1: no limit set
    int size = 0;        // the input's size attribute, 0 when none
    std::string value;   // an input's value (a button's caption), cut to 200 bytes
    bool checked = false;
    bool hidden = false;  // type hidden, or not displayed
    std::string label;    // the text a user reads beside it (never the whole form's)
    std::string placeholder;
    std::string title;
    // What the page tells a browser about the value: inputmode, autocomplete, pattern and a
    // mask of any attribute name ("+7 (900) 000-00-00").
    std::string inputMode, autocomplete, pattern, mask;
    std::vector<SelectOption> options;  // a select's, at most 300
    // How many elements the plug-in's lookup by name finds for the name and for the id
    // (document.all: id on any element, name on form elements).
    int nameCount = 0;
    int idCount = 0;
};

// A link inside a form: some forms are sent by one instead of a button.
struct Link {
    int order = 0;
    std::string id;    // "" when none
    std::string text;  // what it shows, cut to 100 bytes
    int idCount = 0;   // as Control::idCount
};

struct Form {
    std::string name;
    std::string id;
    std::string action;
    std::vector<Control> controls;  // in document order, at most 500
    std::vector<Link> links;        // at most 20
};

struct Image {
    int order = 0;
    std::string src;  // as the browser reports it: absolute
    std::string id;
    std::string alt;
    int width = 0;  // as shown
    int height = 0;
    int naturalWidth = 0;  // 0: not loaded or broken
    int naturalHeight = 0;
    bool clickable = false;  // has a click handler, or sits in a link
};

// A frame or iframe of the page, by its own address; `forms` is -1 when its document cannot be
// read from the top page (another origin).
struct Frame {
    std::string src;
    int forms = -1;
};

struct PageForms {
    std::string location;
    std::string title;
    std::vector<Form> forms;  // controls outside any form are gathered in a form of no name
    std::vector<Image> images;
    std::vector<Frame> frames;
    int formCount = 0;  // all forms of the page, also those left out of `forms`
    bool cut = false;   // the page held more than the limits let through
};

// Reads the facts from a JSON description (the shape the page function returns).
PageForms parsePageForms(const nlohmann::json& description);

// One look at the document the driver took last. E_NOTIMPL when the browser cannot be asked
// (a browser other than the Chromium binding).
HRESULT readPageForms(BrowserDriver& driver, PageForms& facts);
// The same look at the document the browser shows, for a page the driver did not take (a
// frameset, which has no body).
HRESULT readShownPage(BrowserDriver& driver, PageForms& facts);

// The kinds of control a send can fill, and the ones it cannot.
bool isTextInput(const Control& c);  // text, tel, number, no type ...
bool isButton(const Control& c);     // submit, image, button

}  // namespace operators
