// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/PageFacts.h"

#include "operators/OperatorFile.h"

namespace operators {

namespace {

// The inspection lives no longer than one question: it holds nothing of its own, and the
// browser behind a tool's driver may be replaced between questions.
template <typename Answer, typename Ask>
Answer ask(Browser& browser, Ask question) {
    std::unique_ptr<PageInspection> page = createPageInspection(browser);
    return page ? question(*page) : Answer{};
}

}  // namespace

ElementFacts elementFacts(Browser& browser, const BrowserRef& element) {
    if (!element) return {};
    return ask<ElementFacts>(browser,
                             [&](PageInspection& page) { return page.elementFacts(element); });
}

std::vector<ElementFacts> listFacts(Browser& browser, const BrowserRef& list, int limit) {
    if (!list) return {};
    return ask<std::vector<ElementFacts>>(
        browser, [&](PageInspection& page) { return page.listFacts(list, limit); });
}

PageSummary pageSummary(Browser& browser, const BrowserRef& document) {
    if (!document) return {};
    return ask<PageSummary>(browser,
                            [&](PageInspection& page) { return page.pageSummary(document); });
}

ImageFingerprint imageFingerprint(Browser& browser, const BrowserRef& image) {
    if (!image) return {};
    return ask<ImageFingerprint>(
        browser, [&](PageInspection& page) { return page.imageFingerprint(image); });
}

int responseStatus(Browser& browser, const BrowserRef& document) {
    if (!document) return 0;
    return ask<int>(browser, [&](PageInspection& page) { return page.responseStatus(document); });
}

std::string lastLoadError(Browser& browser) {
    return ask<std::string>(browser, [](PageInspection& page) { return page.lastLoadError(); });
}

std::vector<std::string> takeDialogs(Browser& browser) {
    return ask<std::vector<std::string>>(browser,
                                         [](PageInspection& page) { return page.takeDialogs(); });
}

BrowserRef currentDocument(Browser& browser) {
    BrowserRef raw, document;
    if (FAILED(browser.document(raw)) || !raw ||
        FAILED(browser.convert(raw, BrowserKind::Document, document)))
        return nullptr;
    return document;
}

// Empty attributes are left out and values go through quoted, so the result stays on one line
// whatever the page contains.
std::string describe(const ElementFacts& f) {
    if (!f.known) return "an element";
    std::string text = "<" + f.tag;
    auto attribute = [&](const char* name, const std::string& value) {
        if (!value.empty()) text += std::string(" ") + name + "=" + quoted(std::string_view(value));
    };
    if (f.tag == "input" || f.tag == "button") attribute("type", f.type);
    attribute("name", f.name);
    attribute("id", f.id);
    // For text and password inputs the value is what was typed, not a caption, so it is not
    // printed.
    if (f.tag == "input" && f.type != "text" && f.type != "password") attribute("value", f.value);
    if (f.tag == "img" || (f.tag == "input" && f.type == "image")) attribute("src", f.src);
    // A limit of 0 is a real limit and is shown; -1 stands for none and is not.
    if (f.maxLength >= 0 && (f.tag == "input" || f.tag == "textarea"))
        attribute("maxlength", std::to_string(f.maxLength));
    return text + ">";
}

}  // namespace operators
