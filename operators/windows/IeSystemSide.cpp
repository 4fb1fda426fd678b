// SPDX-License-Identifier: GPL-2.0-or-later
// The bridge's half on Windows' own headers: the plug-in's IE binding (createPlatformBrowser)
// behind IeBridge.h. WCHAR is wchar_t here, a UTF-16 unit as the other side's char16_t is.
#include <windows.h>

#include <objbase.h>

#include "operators/windows/IeBridge.h"

namespace {

using iebridge::Result;
using iebridge::Text;

const WCHAR* system(const char16_t* text) {
    return reinterpret_cast<const WCHAR*>(text);
}

Result toText(Result hr, const WString& from, Text& to) {
    to.assign(reinterpret_cast<const char16_t*>(from.data()), from.size());
    return hr;
}

// COM for the thread until it ends: the driver's handles may be released after the browser.
struct ThreadCom {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ThreadCom() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

bool threadHasCom() {
    thread_local ThreadCom com;
    return SUCCEEDED(com.hr);
}

class SystemIe final : public iebridge::Ie {
public:
    SystemIe() : browser_(createPlatformBrowser()) {}

    bool usable() const { return browser_ != nullptr; }

    Result start() override { return browser_->start(); }
    Result quit() override { return browser_->quit(); }
    Result setVisible(bool visible) override { return browser_->setVisible(visible); }
    Result load(const char16_t* url) override { return browser_->load(system(url)); }
    Result location(Text& url) override {
        WString text;
        return toText(browser_->location(text), text, url);
    }
    Result readyState(int32_t& state) override {
        LONG value = 0;
        HRESULT hr = browser_->readyState(value);
        state = value;
        return hr;
    }
    Result document(BrowserRef& document) override { return browser_->document(document); }
    Result convert(const BrowserRef& object, BrowserKind kind, BrowserRef& out) override {
        return browser_->convert(object, kind, out);
    }
    Result body(const BrowserRef& document, BrowserRef& body) override {
        return browser_->body(document, body);
    }
    Result outerHtml(const BrowserRef& element, Text& markup) override {
        WString text;
        return toText(browser_->outerHtml(element, text), text, markup);
    }
    Result allElements(const BrowserRef& document, BrowserRef& list) override {
        return browser_->allElements(document, list);
    }
    Result images(const BrowserRef& document, BrowserRef& list) override {
        return browser_->images(document, list);
    }
    Result itemByName(const BrowserRef& list, const char16_t* name, BrowserRef& out) override {
        return browser_->itemByName(list, system(name), out);
    }
    Result tags(const BrowserRef& list, const char16_t* tag, BrowserRef& out) override {
        return browser_->tags(list, system(tag), out);
    }
    Result length(const BrowserRef& list, int32_t& count) override {
        LONG value = 0;
        HRESULT hr = browser_->length(list, value);
        count = value;
        return hr;
    }
    Result itemAt(const BrowserRef& list, int32_t index, BrowserRef& out) override {
        return browser_->itemAt(list, index, out);
    }
    Result inputValue(const BrowserRef& input, Text& value, bool& present) override {
        WString text;
        return toText(browser_->inputValue(input, text, present), text, value);
    }
    Result setInputValue(const BrowserRef& input, const char16_t* value) override {
        return browser_->setInputValue(input, system(value));
    }
    Result setInputChecked(const BrowserRef& input, bool checked) override {
        return browser_->setInputChecked(input, checked);
    }
    Result setTextAreaValue(const BrowserRef& textArea, const char16_t* value) override {
        return browser_->setTextAreaValue(textArea, system(value));
    }
    Result setSelectValue(const BrowserRef& select, const char16_t* value) override {
        return browser_->setSelectValue(select, system(value));
    }
    Result imageSource(const BrowserRef& image, Text& url) override {
        WString text;
        return toText(browser_->imageSource(image, text), text, url);
    }
    Result imageComplete(const BrowserRef& image, bool& complete) override {
        return browser_->imageComplete(image, complete);
    }
    Result copyImage(const BrowserRef& copyTarget) override {
        return browser_->copyImage(copyTarget);
    }
    Result click(const BrowserRef& element) override { return browser_->click(element); }

private:
    std::unique_ptr<Browser> browser_;
};

}  // namespace

namespace iebridge {

std::unique_ptr<Ie> createIe() {
    if (!threadHasCom()) return nullptr;
    auto ie = std::make_unique<SystemIe>();
    if (!ie->usable()) return nullptr;
    return ie;
}

}  // namespace iebridge
