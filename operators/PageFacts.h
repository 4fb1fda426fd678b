// SPDX-License-Identifier: GPL-2.0-or-later
// What the check reads of a page beside the driver, asked of the browser's inspection
// (PageInspection.h): the facts of an element (its kind, name, caption, limits, a selection
// list's options, an image's size) and a summary of the page's controls and images. Over a
// browser that has no inspection the facts stay empty.
#pragma once

#include "operators/PageInspection.h"

#include <string>
#include <vector>

namespace operators {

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

// What the browser tells beyond the driver's operations (empty, 0, where it cannot).
std::string lastLoadError(Browser& browser);
std::vector<std::string> takeDialogs(Browser& browser);
int responseStatus(Browser& browser, const BrowserRef& document);

}  // namespace operators
