// SPDX-License-Identifier: GPL-2.0-or-later
// The page model's builders, the markup the browser would serialise from it, and the document
// object: its body, all of its elements and its images.
#include "tests/windows/IeDoubleObjects.h"

namespace iedouble {

// ---- the model's builders ----

Element input(const std::wstring& name, const std::wstring& type,
              std::optional<std::wstring> value) {
    Element e;
    e.tag = "input";
    e.name = name;
    e.type = type;
    e.value = std::move(value);
    e.submits = type == L"submit" || type == L"image";
    return e;
}

Element textArea(const std::wstring& name) {
    Element e;
    e.tag = "textarea";
    e.name = name;
    e.value = L"";
    return e;
}

Element select(const std::wstring& name, std::vector<std::wstring> options) {
    Element e;
    e.tag = "select";
    e.name = name;
    e.options = std::move(options);
    if (!e.options.empty()) e.value = e.options.front();
    return e;
}

Element image(const std::wstring& src, int width, int height, uint32_t seed) {
    Element e;
    e.tag = "img";
    e.src = src;
    e.width = width;
    e.height = height;
    // Stripes and a gradient that differ by seed: a shifted or stale picture shows.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t r = (x * 255 / (width > 1 ? width - 1 : 1)) & 0xFF;
            uint32_t g = ((y * 37 + seed * 53) & 0xFF);
            uint32_t b = ((x / 4 + y / 4 + seed) % 2) ? 0xE0 : 0x20;
            e.pixels.push_back((r << 16) | (g << 8) | b);
        }
    return e;
}

Element other(const std::string& tag, const std::wstring& name) {
    Element e;
    e.tag = tag;
    e.name = name;
    return e;
}

// ---- the markup ----

std::wstring Serialiser::tag(const std::string& name) const {
    std::wstring out;
    for (char c : name)
        out += static_cast<wchar_t>(!ie9 && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

std::wstring Serialiser::attribute(const wchar_t* name, const std::wstring& value) const {
    if (value.empty()) return L"";
    std::wstring text;
    for (wchar_t c : value) text += ie9 && c == L'&' ? std::wstring(L"&amp;") : std::wstring(1, c);
    return std::wstring(L" ") + name + L"=\"" + text + L"\"";
}

std::wstring Serialiser::element(const Element& e) const {
    std::wstring name = tag(e.tag);
    const std::wstring& src = ie9 && !e.writtenSrc.empty() ? e.writtenSrc : e.src;
    std::wstring markup = L"<" + name + attribute(L"id", e.id) + attribute(L"name", e.name) +
                          attribute(L"type", e.type) + attribute(L"src", src);
    if (e.tag == "input" && e.value) markup += attribute(L"value", *e.value);
    markup += L">";
    if (e.tag == "select") {
        std::wstring option = tag("option");
        for (const std::wstring& value : e.options)
            markup +=
                L"<" + option + attribute(L"value", value) + L">" + value + L"</" + option + L">";
    }
    if (e.tag != "input" && e.tag != "img") markup += L"</" + name + L">";
    return markup;
}

Serialiser serialiser(const Double::Impl* impl) {
    return Serialiser{impl->owner->behaviour.ie9Markup};
}

bool readyNow(Load& load) {
    return !load.page.ready.never && load.readyReads >= load.page.ready.reads;
}

// The body as the browser serialises it; while the page loads its end tag is not there yet.
// A page whose form is in a frame shows only the frame.
std::wstring bodyMarkup(Load& load, const Serialiser& as) {
    std::wstring body = as.tag("body");
    std::wstring markup = L"<" + body + L">" + load.page.text;
    if (load.page.inFrame) {
        markup += L"<" + as.tag("iframe") + as.attribute(L"src", L"form.html") + L"></" +
                  as.tag("iframe") + L">";
    } else {
        for (const Element& e : load.page.elements) markup += as.element(e);
    }
    if (readyNow(load)) markup += L"</" + body + L">";
    return markup;
}

// ---- the document ----

namespace {

// IHTMLDocument2
HRESULT STDMETHODCALLTYPE documentBody(IHTMLDocument2* self, IHTMLElement** out) {
    if (out) *out = nullptr;
    if (!outOk(ownerOf(self), out, "get_body")) return E_POINTER;
    IEDOUBLE_ENTER(self, "get_body");
    Load* load = static_cast<DocumentObj*>(object)->load;
    if (!load->page.hasBody) return S_OK;
    ElementObj* body = elementObject(object->impl, load, -1);
    body->give();
    *out = &body->element.iface;
    return S_OK;
}

enum class Listed { All, ImagesOnly };

HRESULT documentList(IHTMLDocument2* self, IHTMLElementCollection** out, const char* method,
                     Listed listed) {
    if (out) *out = nullptr;
    if (!outOk(ownerOf(self), out, method)) return E_POINTER;
    IEDOUBLE_ENTER(self, method);
    Load* load = static_cast<DocumentObj*>(object)->load;
    std::vector<int> items;
    bool imagesOnly = listed == Listed::ImagesOnly;
    if (!imagesOnly && load->page.hasBody) items.push_back(-1);
    // A frame's elements are in the frame's own document, not in this one's.
    for (size_t i = 0; i < load->page.elements.size() && !load->page.inFrame; ++i)
        if (!imagesOnly || load->page.elements[i].tag == "img")
            items.push_back(static_cast<int>(i));
    auto* list = object->impl->make<CollectionObj>(load, items, method);
    list->give();
    *out = &list->list.iface;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE documentAll(IHTMLDocument2* self, IHTMLElementCollection** out) {
    return documentList(self, out, "get_all", Listed::All);
}
HRESULT STDMETHODCALLTYPE documentImages(IHTMLDocument2* self, IHTMLElementCollection** out) {
    return documentList(self, out, "get_images", Listed::ImagesOnly);
}

const IHTMLDocument2Vtbl kDocumentTable = [] {
    auto t = misuseTable<IHTMLDocument2, IHTMLDocument2Vtbl>();
    t.get_body = documentBody;
    t.get_all = documentAll;
    t.get_images = documentImages;
    return t;
}();

}  // namespace

DocumentObj::DocumentObj(Double::Impl* impl, Load* load)
    : Obj(impl, "document of " + narrow(load->page.url)), load(load) {
    bind(document, kDocumentTable, this);
}

}  // namespace iedouble
