// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/PageForms.h"

#include "operators/PageFacts.h"
#include "parvel/webform/BrowserDriver.h"

#include <algorithm>

namespace operators {

namespace {

HRESULT readDocument(BrowserDriver& driver, const BrowserRef& document, PageForms& facts) {
    facts = {};
    std::unique_ptr<PageInspection> page =
        driver.browser ? createPageInspection(*driver.browser) : nullptr;
    if (!page) return E_NOTIMPL;
    if (!document) return E_FAIL;
    return page->pageForms(document, facts);
}

}  // namespace

HRESULT readPageForms(BrowserDriver& driver, PageForms& facts) {
    return readDocument(driver, driver.document, facts);
}

HRESULT readShownPage(BrowserDriver& driver, PageForms& facts) {
    if (!driver.browser) return E_FAIL;
    return readDocument(driver, currentDocument(*driver.browser), facts);
}

bool isTextInput(const Control& c) {
    if (c.tag != "input") return false;
    static const char* const kKinds[] = {"text",   "tel",   "number",  "",
                                         "search", "email", "password"};
    return std::find(std::begin(kKinds), std::end(kKinds), c.type) != std::end(kKinds);
}

// A button element counts unless it is a reset, because without a type attribute it submits its
// form. Inputs must name one of the three kinds, so a reset input is left out too.
bool isButton(const Control& c) {
    if (c.tag == "button") return c.type != "reset";
    return c.tag == "input" && (c.type == "submit" || c.type == "image" || c.type == "button");
}

}  // namespace operators
