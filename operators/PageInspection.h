// SPDX-License-Identifier: GPL-2.0-or-later
// What the operator tools ask of a page beyond the driver's operations (parvel/webform/
// Browser.h): the facts of an element or of the whole page as a user would see them, the load
// error and HTTP status behind a document, the dialogs the page opened, and the events of a
// form that record mode watches. The tools declare it; each browser binding implements it as
// far as its browser can answer (createPageInspection), as it implements Browser. Texts are
// UTF-8 and cut to sizes that a terminal can show.
#pragma once

#include "parvel/webform/Browser.h"

#include <memory>
#include <string>
#include <vector>

namespace operators {

// What learn reads of a form page in one look.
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

// What the check reads of elements and of a page beside the driver.
struct ElementFacts {
    bool known = false;  // the facts were read
    std::string tag;     // lower case: "input", "select", "img"...
    std::string type;    // an input's type, lower case
    std::string name, id, value;
    int maxLength = -1;  // -1: no limit
    bool disabled = false, readOnly = false, inForm = false, clickable = false, inLink = false;
    std::string src;
    bool complete = false;
    int naturalWidth = 0, naturalHeight = 0;
    std::vector<std::pair<std::string, std::string>> options;  // a select's (value, text)
    int optionCount = 0;
};

struct PageSummary {
    bool known = false;
    int forms = 0;
    std::vector<ElementFacts> controls;  // inputs, selects, text areas, buttons (the first 200)
    int controlCount = 0;
    std::vector<std::string> images;  // addresses, document order (the first 200)
    int imageCount = 0;
    std::vector<Frame> frames;  // the page's frames and iframes with an http(s) address
};

// What tells one showing of an image from another: its address and a digest of its pixels as
// shown (drawn again from the decoded image, never fetched). `pixels` is empty where the page
// may not read them (an image of another origin) or the image is very large.
struct ImageFingerprint {
    std::string src;
    std::string pixels;
    bool known = false;
};

class PageInspection {
public:
    virtual ~PageInspection() = default;

    // What cannot be read comes back as not known (`known` false, an empty list), never as
    // made-up facts: the tools then say less, not something wrong.
    virtual ElementFacts elementFacts(const BrowserRef& element) = 0;
    virtual std::vector<ElementFacts> listFacts(const BrowserRef& list, int limit) = 0;
    virtual PageSummary pageSummary(const BrowserRef& document) = 0;
    virtual ImageFingerprint imageFingerprint(const BrowserRef& image) = 0;
    // E_NOTIMPL where the browser cannot describe a page as learn needs it.
    virtual HRESULT pageForms(const BrowserRef& document, PageForms& facts) = 0;

    // The HTTP status of the response that gave `document` (after redirects); 0: unknown.
    virtual int responseStatus(const BrowserRef& document) = 0;
    // The browser's own text for the last failed load ("net::ERR_CONNECTION_REFUSED"), or
    // empty.
    virtual std::string lastLoadError() = 0;
    // The dialogs (alert, confirm...) the page opened since the last call, which the binding
    // accepted at once; their texts.
    virtual std::vector<std::string> takeDialogs() = 0;

    // Record mode: `script`, a fixed text of the caller's, runs in the current document and in
    // every later one and reports through the page function `binding`. takeReports hands over
    // the payloads since the last call, with a {"kind": "page", "value": URL} report of its own
    // for each new document. E_NOTIMPL where the browser cannot run it.
    virtual HRESULT watchPage(const std::string& binding, const char* script) = 0;
    virtual std::vector<std::string> takeReports() = 0;
};

// Defined by each browser binding: the inspection of `browser`, valid while the browser lives,
// or null when the browser is not one of the binding's own (a test double).
std::unique_ptr<PageInspection> createPageInspection(Browser& browser);

// Defined by each browser binding: the platform's browser for the tools, never showing a
// window; null where the platform has none for them.
std::unique_ptr<Browser> headlessBrowser();

}  // namespace operators
