// SPDX-License-Identifier: GPL-2.0-or-later
// What the check reads of a page beside the driver: the facts of an element (its kind, name,
// caption, limits, a selection list's options, an image's size) and a summary of the page's
// controls and images. Read by fixed, read-only functions in the page, with every value passed
// as an argument; over a browser that cannot be asked (not Chromium) the facts stay empty.
#pragma once

#include "operators/PageForms.h"
#include "parvel/webform/Browser.h"

#include <memory>
#include <string>
#include <vector>

namespace operators {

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
ImageFingerprint imageFingerprint(Browser& browser, const BrowserRef& image);

// The facts of one element, or of each element of a list (at most `limit`).
ElementFacts elementFacts(Browser& browser, const BrowserRef& element);
std::vector<ElementFacts> listFacts(Browser& browser, const BrowserRef& list, int limit = 50);
PageSummary pageSummary(Browser& browser, const BrowserRef& document);
// The document the browser shows now, whether or not the driver took it (a frameset has no
// body for the driver to wait for); null when there is none.
BrowserRef currentDocument(Browser& browser);

// How the terminal shows an element: <input type="submit" name="send" value="Send SMS">.
std::string describe(const ElementFacts& facts);

// What the browser binding tells beyond the driver's operations (empty where it cannot).
std::string lastLoadError(Browser& browser);
std::vector<std::string> takeDialogs(Browser& browser);

// The platform's browser, never showing a window: the check's factory.
std::unique_ptr<Browser> headlessBrowser();

}  // namespace operators
