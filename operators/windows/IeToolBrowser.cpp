// SPDX-License-Identifier: GPL-2.0-or-later
// The tools' browser in parvel-operators.exe: the plug-in's own IE binding, reached through
// IeBridge.h, so that `check` opens each form exactly as a send on Windows does.
#include "operators/PageInspection.h"
#include "operators/windows/IeBridge.h"

namespace {

using iebridge::Text;

HRESULT toText(HRESULT hr, const Text& from, WString& to) {
    to.assign(from.begin(), from.end());
    return hr;
}

class IeToolBrowser final : public Browser {
public:
    explicit IeToolBrowser(std::unique_ptr<iebridge::Ie> ie) : ie_(std::move(ie)) {}

    HRESULT start() override { return ie_->start(); }
    HRESULT quit() override { return ie_->quit(); }
    HRESULT setVisible(bool visible) override { return ie_->setVisible(visible); }
    HRESULT load(const WCHAR* url) override { return ie_->load(url); }
    HRESULT location(WString& url) override {
        Text text;
        return toText(ie_->location(text), text, url);
    }
    HRESULT readyState(LONG& state) override { return ie_->readyState(state); }
    HRESULT document(BrowserRef& document) override { return ie_->document(document); }
    HRESULT convert(const BrowserRef& object, BrowserKind kind, BrowserRef& out) override {
        return ie_->convert(object, kind, out);
    }
    HRESULT body(const BrowserRef& document, BrowserRef& body) override {
        return ie_->body(document, body);
    }
    HRESULT outerHtml(const BrowserRef& element, WString& markup) override {
        Text text;
        return toText(ie_->outerHtml(element, text), text, markup);
    }
    HRESULT allElements(const BrowserRef& document, BrowserRef& list) override {
        return ie_->allElements(document, list);
    }
    HRESULT images(const BrowserRef& document, BrowserRef& list) override {
        return ie_->images(document, list);
    }
    HRESULT itemByName(const BrowserRef& list, const WCHAR* name, BrowserRef& out) override {
        return ie_->itemByName(list, name, out);
    }
    HRESULT tags(const BrowserRef& list, const WCHAR* tag, BrowserRef& out) override {
        return ie_->tags(list, tag, out);
    }
    HRESULT length(const BrowserRef& list, LONG& count) override {
        return ie_->length(list, count);
    }
    HRESULT itemAt(const BrowserRef& list, LONG index, BrowserRef& out) override {
        return ie_->itemAt(list, index, out);
    }
    HRESULT inputValue(const BrowserRef& input, WString& value, bool& present) override {
        Text text;
        return toText(ie_->inputValue(input, text, present), text, value);
    }
    HRESULT setInputValue(const BrowserRef& input, const WCHAR* value) override {
        return ie_->setInputValue(input, value);
    }
    HRESULT setInputChecked(const BrowserRef& input, bool checked) override {
        return ie_->setInputChecked(input, checked);
    }
    HRESULT setTextAreaValue(const BrowserRef& textArea, const WCHAR* value) override {
        return ie_->setTextAreaValue(textArea, value);
    }
    HRESULT setSelectValue(const BrowserRef& select, const WCHAR* value) override {
        return ie_->setSelectValue(select, value);
    }
    HRESULT imageSource(const BrowserRef& image, WString& url) override {
        Text text;
        return toText(ie_->imageSource(image, text), text, url);
    }
    HRESULT imageComplete(const BrowserRef& image, bool& complete) override {
        return ie_->imageComplete(image, complete);
    }
    HRESULT copyImage(const BrowserRef& copyTarget) override { return ie_->copyImage(copyTarget); }
    HRESULT click(const BrowserRef& element) override { return ie_->click(element); }

private:
    std::unique_ptr<iebridge::Ie> ie_;
};

}  // namespace

namespace operators {

std::unique_ptr<Browser> headlessBrowser() {
    std::unique_ptr<iebridge::Ie> ie = iebridge::createIe();
    if (!ie) return nullptr;
    return std::make_unique<IeToolBrowser>(std::move(ie));
}

// What the check reads beside the driver needs a browser that runs its page functions; IE's
// page is reached through the driver's own operations only, so the check judges what those
// show and says which judgements it left out (see FormCheck.cpp).
std::unique_ptr<PageInspection> createPageInspection(Browser&) {
    return nullptr;
}

}  // namespace operators
