// SPDX-License-Identifier: GPL-2.0-or-later
// The browser of the web form driver bound to Internet Explorer over COM automation: a private
// instance out of process (IWebBrowser2) and the MSHTML document object model of its page.
//
// Each operation is exactly one COM call (or the one QueryInterface of a conversion), so that
// the driver's polling costs what it says. Objects handed to the driver are wrapped with the
// interface they were obtained for; an operation casts only when the wrapper holds the
// interface it needs and refuses anything else with E_NOINTERFACE, so a mix-up never turns
// into a call through the wrong vtable.
// Win32 first: the COM headers build on its declarations.
#include <windows.h>

#include <docobj.h>
#include <exdisp.h>
#include <mshtml.h>
#include <ole2.h>
#include <oleauto.h>

#include <new>

#include "parvel/webform/Browser.h"

namespace {

// Which interface a wrapped pointer is. Untyped is what the browser hands out as a bare
// IDispatch (a document, or the result of a lookup) until the driver converts it.
enum class Held { Untyped, Document, Element, List, Input, TextArea, Select, Image, CopyTarget };

// One object of the page with one reference of ours, released exactly once.
class ComObject final : public BrowserObject {
public:
    ComObject(IUnknown* object, Held held) : object_(object), held_(held) {}
    ~ComObject() override { object_->Release(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    IUnknown* object() const { return object_; }
    Held held() const { return held_; }

private:
    IUnknown* object_;
    Held held_;
};

// Takes over the reference of `object` (which may be null: the browser gave nothing).
HRESULT hold(IUnknown* object, Held held, BrowserRef& out) {
    out.reset();
    if (!object) return S_OK;
    try {
        out = std::make_shared<ComObject>(object, held);
    } catch (const std::bad_alloc&) {
        object->Release();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The interface an operation needs, if the wrapper holds exactly that one.
template <class Interface>
Interface* as(const BrowserRef& ref, Held wanted) {
    auto* object = dynamic_cast<ComObject*>(ref.get());
    if (!object || object->held() != wanted) return nullptr;
    return static_cast<Interface*>(object->object());
}

// A COM string of our own for one call; freed once when the call is over.
class OwnedBstr {
public:
    explicit OwnedBstr(const WCHAR* text) : bstr_(SysAllocString(text ? text : L"")) {}
    ~OwnedBstr() { SysFreeString(bstr_); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    BSTR get() const { return bstr_; }

private:
    BSTR bstr_;
};

// Copies a COM string that a call handed us and frees it. A null string is "no text".
HRESULT takeText(HRESULT hr, BSTR bstr, WString& text, bool* present = nullptr) {
    text.clear();
    if (present) *present = bstr != nullptr;
    try {
        if (bstr) text.assign(bstr, SysStringLen(bstr));
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    SysFreeString(bstr);
    return hr;
}

struct Conversion {
    const IID* iid;
    Held held;
};

Conversion conversionFor(BrowserKind kind) {
    switch (kind) {
        case BrowserKind::Document:
            return {&IID_IHTMLDocument2, Held::Document};
        case BrowserKind::Element:
            return {&IID_IHTMLElement, Held::Element};
        case BrowserKind::List:
            return {&IID_IHTMLElementCollection, Held::List};
        case BrowserKind::Input:
            return {&IID_IHTMLInputElement, Held::Input};
        case BrowserKind::TextArea:
            return {&IID_IHTMLTextAreaElement, Held::TextArea};
        case BrowserKind::Select:
            return {&IID_IHTMLSelectElement, Held::Select};
        case BrowserKind::Image:
            return {&IID_IHTMLImgElement, Held::Image};
        case BrowserKind::CopyTarget:
            return {&IID_IOleCommandTarget, Held::CopyTarget};
    }
    return {nullptr, Held::Untyped};
}

class IeBrowser final : public Browser {
public:
    IeBrowser() = default;
    ~IeBrowser() override {
        if (browser_) browser_->Release();
    }
    IeBrowser(const IeBrowser&) = delete;
    IeBrowser& operator=(const IeBrowser&) = delete;

    HRESULT start() override {
        if (browser_) {
            browser_->Release();
            browser_ = nullptr;
        }
        void* created = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_InternetExplorer, nullptr, CLSCTX_LOCAL_SERVER,
                                      IID_IWebBrowser2, &created);
        if (SUCCEEDED(hr)) browser_ = static_cast<IWebBrowser2*>(created);
        return hr;
    }

    HRESULT quit() override { return browser_ ? browser_->Quit() : E_FAIL; }

    HRESULT setVisible(bool visible) override {
        return browser_ ? browser_->put_Visible(visible ? VARIANT_TRUE : VARIANT_FALSE) : E_FAIL;
    }

    HRESULT load(const WCHAR* url) override {
        if (!browser_) return E_FAIL;
        OwnedBstr address(url);
        if (!address.get()) return E_OUTOFMEMORY;
        // No flags, no target frame, no posted data, no extra headers.
        VARIANT empty;
        VariantInit(&empty);
        return browser_->Navigate(address.get(), &empty, &empty, &empty, &empty);
    }

    HRESULT location(WString& url) override {
        url.clear();
        if (!browser_) return E_FAIL;
        BSTR text = nullptr;
        HRESULT hr = browser_->get_LocationURL(&text);
        // An instance that has shown nothing yet answers S_FALSE and an empty address (measured
        // under Wine). That is the blank page, a location like any other, and the first load
        // must go ahead; only a missing string is "no text".
        if (SUCCEEDED(hr) && text && SysStringLen(text) == 0) {
            SysFreeString(text);
            url = L"about:blank";
            return hr;
        }
        return takeText(hr, text, url);
    }

    HRESULT readyState(LONG& state) override {
        if (!browser_) return E_FAIL;
        READYSTATE ready = READYSTATE_UNINITIALIZED;
        HRESULT hr = browser_->get_ReadyState(&ready);
        state = static_cast<LONG>(ready);
        return hr;
    }

    HRESULT document(BrowserRef& document) override {
        document.reset();
        if (!browser_) return E_FAIL;
        IDispatch* dispatch = nullptr;
        HRESULT hr = browser_->get_Document(&dispatch);
        return untyped(hr, dispatch, document);
    }

    HRESULT convert(const BrowserRef& object, BrowserKind kind, BrowserRef& out) override {
        out.reset();
        auto* from = dynamic_cast<ComObject*>(object.get());
        Conversion conversion = conversionFor(kind);
        if (!from || !conversion.iid) return E_POINTER;
        void* converted = nullptr;
        HRESULT hr = from->object()->QueryInterface(*conversion.iid, &converted);
        if (SUCCEEDED(hr) && !converted) return E_NOINTERFACE;
        return kept(hr, static_cast<IUnknown*>(converted), conversion.held, out);
    }

    HRESULT body(const BrowserRef& document, BrowserRef& body) override {
        body.reset();
        auto* doc = as<IHTMLDocument2>(document, Held::Document);
        if (!doc) return E_NOINTERFACE;
        IHTMLElement* element = nullptr;
        HRESULT hr = doc->get_body(&element);
        return kept(hr, element, Held::Element, body);
    }

    HRESULT outerHtml(const BrowserRef& element, WString& markup) override {
        markup.clear();
        auto* el = as<IHTMLElement>(element, Held::Element);
        if (!el) return E_NOINTERFACE;
        BSTR text = nullptr;
        HRESULT hr = el->get_outerHTML(&text);
        return takeText(hr, text, markup);
    }

    HRESULT allElements(const BrowserRef& document, BrowserRef& list) override {
        list.reset();
        auto* doc = as<IHTMLDocument2>(document, Held::Document);
        if (!doc) return E_NOINTERFACE;
        IHTMLElementCollection* all = nullptr;
        HRESULT hr = doc->get_all(&all);
        return collection(hr, all, list);
    }

    HRESULT images(const BrowserRef& document, BrowserRef& list) override {
        list.reset();
        auto* doc = as<IHTMLDocument2>(document, Held::Document);
        if (!doc) return E_NOINTERFACE;
        IHTMLElementCollection* images = nullptr;
        HRESULT hr = doc->get_images(&images);
        return collection(hr, images, list);
    }

    HRESULT itemByName(const BrowserRef& list, const WCHAR* name, BrowserRef& out) override {
        out.reset();
        auto* items = as<IHTMLElementCollection>(list, Held::List);
        if (!items) return E_NOINTERFACE;
        OwnedBstr text(name);
        if (!text.get()) return E_OUTOFMEMORY;
        // The variant borrows our string; OwnedBstr frees it after the call.
        VARIANT key;
        VariantInit(&key);
        key.vt = VT_BSTR;
        key.bstrVal = text.get();
        VARIANT index;
        VariantInit(&index);
        IDispatch* found = nullptr;
        HRESULT hr = items->item(key, index, &found);
        return untyped(hr, found, out);
    }

    HRESULT tags(const BrowserRef& list, const WCHAR* tag, BrowserRef& out) override {
        out.reset();
        auto* items = as<IHTMLElementCollection>(list, Held::List);
        if (!items) return E_NOINTERFACE;
        OwnedBstr text(tag);
        if (!text.get()) return E_OUTOFMEMORY;
        VARIANT name;
        VariantInit(&name);
        name.vt = VT_BSTR;
        name.bstrVal = text.get();
        IDispatch* found = nullptr;
        HRESULT hr = items->tags(name, &found);
        return untyped(hr, found, out);
    }

    HRESULT length(const BrowserRef& list, LONG& count) override {
        count = 0;
        auto* items = as<IHTMLElementCollection>(list, Held::List);
        if (!items) return E_NOINTERFACE;
        long n = 0;
        HRESULT hr = items->get_length(&n);
        count = SUCCEEDED(hr) ? static_cast<LONG>(n) : 0;
        return hr;
    }

    HRESULT itemAt(const BrowserRef& list, LONG position, BrowserRef& out) override {
        out.reset();
        auto* items = as<IHTMLElementCollection>(list, Held::List);
        if (!items) return E_NOINTERFACE;
        VARIANT key;
        VariantInit(&key);
        key.vt = VT_I4;
        key.lVal = position;
        VARIANT index;
        VariantInit(&index);
        IDispatch* found = nullptr;
        HRESULT hr = items->item(key, index, &found);
        return untyped(hr, found, out);
    }

    HRESULT inputValue(const BrowserRef& input, WString& value, bool& present) override {
        value.clear();
        present = false;
        auto* el = as<IHTMLInputElement>(input, Held::Input);
        if (!el) return E_NOINTERFACE;
        BSTR text = nullptr;
        HRESULT hr = el->get_value(&text);
        return takeText(hr, text, value, &present);
    }

    HRESULT setInputValue(const BrowserRef& input, const WCHAR* value) override {
        auto* el = as<IHTMLInputElement>(input, Held::Input);
        if (!el) return E_NOINTERFACE;
        OwnedBstr text(value);
        if (!text.get()) return E_OUTOFMEMORY;
        return el->put_value(text.get());
    }

    HRESULT setInputChecked(const BrowserRef& input, bool checked) override {
        auto* el = as<IHTMLInputElement>(input, Held::Input);
        if (!el) return E_NOINTERFACE;
        return el->put_checked(checked ? VARIANT_TRUE : VARIANT_FALSE);
    }

    HRESULT setTextAreaValue(const BrowserRef& textArea, const WCHAR* value) override {
        auto* el = as<IHTMLTextAreaElement>(textArea, Held::TextArea);
        if (!el) return E_NOINTERFACE;
        OwnedBstr text(value);
        if (!text.get()) return E_OUTOFMEMORY;
        return el->put_value(text.get());
    }

    HRESULT setSelectValue(const BrowserRef& select, const WCHAR* value) override {
        auto* el = as<IHTMLSelectElement>(select, Held::Select);
        if (!el) return E_NOINTERFACE;
        OwnedBstr text(value);
        if (!text.get()) return E_OUTOFMEMORY;
        return el->put_value(text.get());
    }

    HRESULT imageSource(const BrowserRef& image, WString& url) override {
        url.clear();
        auto* img = as<IHTMLImgElement>(image, Held::Image);
        if (!img) return E_NOINTERFACE;
        BSTR text = nullptr;
        HRESULT hr = img->get_src(&text);
        return takeText(hr, text, url);
    }

    HRESULT imageComplete(const BrowserRef& image, bool& complete) override {
        complete = false;
        auto* img = as<IHTMLImgElement>(image, Held::Image);
        if (!img) return E_NOINTERFACE;
        VARIANT_BOOL done = VARIANT_FALSE;
        HRESULT hr = img->get_complete(&done);
        complete = SUCCEEDED(hr) && done != VARIANT_FALSE;
        return hr;
    }

    HRESULT copyImage(const BrowserRef& copyTarget) override {
        auto* target = as<IOleCommandTarget>(copyTarget, Held::CopyTarget);
        if (!target) return E_NOINTERFACE;
        return target->Exec(nullptr, OLECMDID_COPY, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
    }

    HRESULT click(const BrowserRef& element) override {
        auto* el = as<IHTMLElement>(element, Held::Element);
        if (!el) return E_NOINTERFACE;
        return el->click();
    }

private:
    // What a call handed out, kept with the call's own code. On failure any pointer it gave
    // anyway is let go, so nothing leaks and nothing is wrapped.
    static HRESULT kept(HRESULT hr, IUnknown* object, Held held, BrowserRef& out) {
        if (FAILED(hr)) {
            if (object) object->Release();
            return hr;
        }
        HRESULT wrapped = hold(object, held, out);
        return FAILED(wrapped) ? wrapped : hr;
    }

    static HRESULT collection(HRESULT hr, IHTMLElementCollection* items, BrowserRef& out) {
        return kept(hr, items, Held::List, out);
    }

    // A document or a lookup result (an element, a list or nothing), as a bare IDispatch.
    static HRESULT untyped(HRESULT hr, IDispatch* found, BrowserRef& out) {
        return kept(hr, found, Held::Untyped, out);
    }

    IWebBrowser2* browser_ = nullptr;
};

}  // namespace

std::unique_ptr<Browser> createPlatformBrowser() {
    return std::unique_ptr<Browser>(new (std::nothrow) IeBrowser());
}
