// SPDX-License-Identifier: GPL-2.0-or-later
// The page's elements and collections: an element's markup and click, the input, text area,
// selection list and image elements, the image's copy command, and item, tags and length of a
// collection.
#include "tests/windows/IeDoubleObjects.h"

namespace iedouble {

ElementObj* elementObject(Double::Impl* impl, Load* load, int index) {
    Obj*& slot = index < 0 ? load->body : load->elements[static_cast<size_t>(index)];
    if (!slot) slot = impl->make<ElementObj>(load, index);
    return static_cast<ElementObj*>(slot);
}

IDispatch* handOut(ElementObj* element) {
    element->give();
    return reinterpret_cast<IDispatch*>(faceOf(element->element));
}
IDispatch* handOut(CollectionObj* list) {
    list->give();
    return reinterpret_cast<IDispatch*>(faceOf(list->list));
}

namespace {

// IHTMLElement
HRESULT STDMETHODCALLTYPE elementOuterHtml(IHTMLElement* self, BSTR* out) {
    if (out) *out = nullptr;
    if (!outOk(ownerOf(self), out, "get_outerHTML")) return E_POINTER;
    IEDOUBLE_ENTER(self, "get_outerHTML");
    auto* element = static_cast<ElementObj*>(object);
    Serialiser as = serialiser(object->impl);
    return giveText(
        element->index < 0 ? bodyMarkup(*element->load, as) : as.element(*element->model()), out,
        "get_outerHTML");
}

HRESULT STDMETHODCALLTYPE elementClick(IHTMLElement* self) {
    IEDOUBLE_ENTER(self, "click");
    auto* element = static_cast<ElementObj*>(object);
    if (!element->model() || !element->model()->submits) return S_OK;
    Double::Impl* impl = object->impl;
    if (impl->owner->behaviour.clickSubmitsAfterMs == 0) {
        submit(element);
    } else {
        impl->clicked = element;
        impl->clickedAt = GetTickCount();
    }
    return S_OK;
}

// IHTMLInputElement
HRESULT STDMETHODCALLTYPE inputGetValue(IHTMLInputElement* self, BSTR* out) {
    if (out) *out = nullptr;
    if (!outOk(ownerOf(self), out, "get_value")) return E_POINTER;
    IEDOUBLE_ENTER(self, "get_value");
    Element* e = static_cast<ElementObj*>(object)->model();
    return e->value ? giveText(*e->value, out, "get_value") : S_OK;
}

HRESULT STDMETHODCALLTYPE inputPutValue(IHTMLInputElement* self, BSTR value) {
    IEDOUBLE_ENTER(self, "put_value input");
    if (!textArgument(object, value, "put_value")) return E_INVALIDARG;
    static_cast<ElementObj*>(object)->model()->value = std::wstring(value);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE inputPutChecked(IHTMLInputElement* self, VARIANT_BOOL checked) {
    IEDOUBLE_ENTER(self, "put_checked");
    if (!isVariantBool(checked)) {
        object->impl->misuse("put_checked given " + std::to_string(checked));
        return E_INVALIDARG;
    }
    static_cast<ElementObj*>(object)->model()->checked = checked == VARIANT_TRUE;
    return S_OK;
}

// IHTMLTextAreaElement, IHTMLSelectElement
HRESULT STDMETHODCALLTYPE textAreaPutValue(IHTMLTextAreaElement* self, BSTR value) {
    IEDOUBLE_ENTER(self, "put_value textarea");
    if (!textArgument(object, value, "put_value")) return E_INVALIDARG;
    static_cast<ElementObj*>(object)->model()->value = std::wstring(value);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE selectPutValue(IHTMLSelectElement* self, BSTR value) {
    IEDOUBLE_ENTER(self, "put_value select");
    if (!textArgument(object, value, "put_value")) return E_INVALIDARG;
    Element* e = static_cast<ElementObj*>(object)->model();
    // The list selects its option of that value; with none of that value, none is selected.
    bool known = false;
    for (const std::wstring& option : e->options) known = known || option == value;
    e->value = known ? std::wstring(value) : std::wstring();
    return S_OK;
}

// IHTMLImgElement
HRESULT STDMETHODCALLTYPE imgGetSrc(IHTMLImgElement* self, BSTR* out) {
    if (out) *out = nullptr;
    if (!outOk(ownerOf(self), out, "get_src")) return E_POINTER;
    IEDOUBLE_ENTER(self, "get_src");
    return giveText(static_cast<ElementObj*>(object)->model()->src, out, "get_src");
}

HRESULT STDMETHODCALLTYPE imgGetComplete(IHTMLImgElement* self, VARIANT_BOOL* out) {
    if (out) *out = VARIANT_FALSE;
    if (!outOk(ownerOf(self), out, "get_complete")) return E_POINTER;
    IEDOUBLE_ENTER(self, "get_complete");
    Element* e = static_cast<ElementObj*>(object)->model();
    bool done = !e->complete.never && e->complete.reads <= 0;
    if (!done && !e->complete.never) --e->complete.reads;
    *out = done ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// IOleCommandTarget: the copy command puts the picture on the clipboard as a bitmap.
bool copyToClipboard(const Element& e) {
    if (e.width <= 0 || e.height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, e.width, e.height);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = e.width;
    info.bmiHeader.biHeight = -e.height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bool ok = bitmap && SetDIBits(screen, bitmap, 0, e.height, e.pixels.data(), &info,
                                  DIB_RGB_COLORS) == e.height;
    ReleaseDC(nullptr, screen);
    if (!ok || !OpenClipboard(nullptr)) {
        if (bitmap) DeleteObject(bitmap);
        return false;
    }
    EmptyClipboard();
    ok = SetClipboardData(CF_BITMAP, bitmap) != nullptr;  // the clipboard owns it now
    CloseClipboard();
    if (!ok) DeleteObject(bitmap);
    return ok;
}

HRESULT STDMETHODCALLTYPE commandExec(IOleCommandTarget* self, const GUID* group, DWORD id,
                                      DWORD option, VARIANT* in, VARIANT* out) {
    IEDOUBLE_ENTER(self, "Exec");
    if (group || id != OLECMDID_COPY || option != OLECMDEXECOPT_DODEFAULT || in || out) {
        object->impl->misuse("Exec with other than the plain copy command");
        return OLECMDERR_E_NOTSUPPORTED;
    }
    Element* e = static_cast<ElementObj*>(object)->model();
    // One that never completes is copied once the wait is over; any other only when loaded.
    if (!e->complete.never && e->complete.reads > 0)
        object->impl->misuse("the picture " + narrow(e->src) + " was copied before it had loaded");
    if (!copyToClipboard(*e)) object->impl->misuse("the copy could not reach the clipboard");
    return S_OK;
}

// IHTMLElementCollection
std::vector<int> named(Load& load, const std::vector<int>& items, const std::wstring& name,
                       bool ignoreCase) {
    std::vector<int> found;
    auto same = [&](const std::wstring& a) {
        return ignoreCase ? !a.empty() && lower(a) == lower(name) : a == name;
    };
    for (int index : items) {
        if (index < 0) continue;
        const Element& e = load.page.elements[static_cast<size_t>(index)];
        if (same(e.name) || same(e.id)) found.push_back(index);
    }
    return found;
}

HRESULT STDMETHODCALLTYPE listItem(IHTMLElementCollection* self, VARIANT key, VARIANT index,
                                   IDispatch** out) {
    if (out) *out = nullptr;
    if (!outOk(ownerOf(self), out, "item")) return E_POINTER;
    Obj* object = ownerOf(self);
    if (!object->alive("item")) return E_UNEXPECTED;
    auto* list = static_cast<CollectionObj*>(object);
    Double::Impl* impl = object->impl;
    if (V_VT(&index) != VT_EMPTY) {
        impl->misuse("item with an index of type " + std::to_string(V_VT(&index)));
        return E_INVALIDARG;
    }
    if (V_VT(&key) == VT_I4) {
        if (HRESULT failed = impl->failure("item I4"); FAILED(failed)) return failed;
        LONG at = V_I4(&key);
        if (at < 0 || static_cast<size_t>(at) >= list->items.size()) return S_OK;
        *out = handOut(elementObject(impl, list->load, list->items[static_cast<size_t>(at)]));
        return S_OK;
    }
    if (V_VT(&key) != VT_BSTR || !validBstr(V_BSTR(&key))) {
        impl->misuse("item with a key of type " + std::to_string(V_VT(&key)));
        return E_INVALIDARG;
    }
    textWatch.received(V_BSTR(&key), "item");
    if (HRESULT failed = impl->failure("item BSTR"); FAILED(failed)) return failed;
    std::vector<int> found =
        named(*list->load, list->items, V_BSTR(&key), impl->owner->behaviour.namesIgnoreCase);
    if (found.size() == 1) {
        *out = handOut(elementObject(impl, list->load, found[0]));
    } else if (found.size() > 1) {
        *out = handOut(
            impl->make<CollectionObj>(list->load, found, "list named " + narrow(V_BSTR(&key))));
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE listTags(IHTMLElementCollection* self, VARIANT tag, IDispatch** out) {
    if (out) *out = nullptr;
    if (!outOk(ownerOf(self), out, "tags")) return E_POINTER;
    IEDOUBLE_ENTER(self, "tags");
    if (V_VT(&tag) != VT_BSTR || !validBstr(V_BSTR(&tag))) {
        object->impl->misuse("tags with a name of type " + std::to_string(V_VT(&tag)));
        return E_INVALIDARG;
    }
    textWatch.received(V_BSTR(&tag), "tags");
    auto* list = static_cast<CollectionObj*>(object);
    std::string wanted = narrow(lower(V_BSTR(&tag)));
    std::vector<int> found;
    for (int index : list->items) {
        const std::string& kind =
            index < 0 ? std::string("body") : list->load->page.elements[index].tag;
        if (kind == wanted) found.push_back(index);
    }
    // Always a list, also for one element or none.
    *out = handOut(object->impl->make<CollectionObj>(list->load, found, "tags " + wanted));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE listLength(IHTMLElementCollection* self, LONG* out) {
    if (out) *out = 0;
    if (!outOk(ownerOf(self), out, "get_length")) return E_POINTER;
    IEDOUBLE_ENTER(self, "get_length");
    *out = static_cast<LONG>(static_cast<CollectionObj*>(object)->items.size());
    return S_OK;
}

const IHTMLElementVtbl kElementTable = [] {
    auto t = misuseTable<IHTMLElement, IHTMLElementVtbl>();
    t.get_outerHTML = elementOuterHtml;
    t.click = elementClick;
    return t;
}();
const IHTMLElementCollectionVtbl kListTable = [] {
    auto t = misuseTable<IHTMLElementCollection, IHTMLElementCollectionVtbl>();
    t.item = listItem;
    t.tags = listTags;
    t.get_length = listLength;
    return t;
}();
const IHTMLInputElementVtbl kInputTable = [] {
    auto t = misuseTable<IHTMLInputElement, IHTMLInputElementVtbl>();
    t.get_value = inputGetValue;
    t.put_value = inputPutValue;
    t.put_checked = inputPutChecked;
    return t;
}();
const IHTMLTextAreaElementVtbl kTextAreaTable = [] {
    auto t = misuseTable<IHTMLTextAreaElement, IHTMLTextAreaElementVtbl>();
    t.put_value = textAreaPutValue;
    return t;
}();
const IHTMLSelectElementVtbl kSelectTable = [] {
    auto t = misuseTable<IHTMLSelectElement, IHTMLSelectElementVtbl>();
    t.put_value = selectPutValue;
    return t;
}();
const IHTMLImgElementVtbl kImgTable = [] {
    auto t = misuseTable<IHTMLImgElement, IHTMLImgElementVtbl>();
    t.get_src = imgGetSrc;
    t.get_complete = imgGetComplete;
    return t;
}();
const IOleCommandTargetVtbl kCommandTable = [] {
    auto t = misuseTable<IOleCommandTarget, IOleCommandTargetVtbl>();
    t.Exec = commandExec;
    return t;
}();

std::string describe(const Element& e) {
    std::string text = e.tag;
    if (!e.name.empty()) text += " '" + narrow(e.name) + "'";
    if (e.name.empty() && !e.src.empty()) text += " " + narrow(e.src);
    return text;
}

}  // namespace

// The form's values go to the site, which answers with the next page.
void submit(ElementObj* from) {
    Double::Impl* impl = from->impl;
    Submission sent;
    sent.url = from->load->page.url;
    const Element& clicked = *from->model();
    sent.via = clicked.tag == "img" ? clicked.src : clicked.value.value_or(L"");
    for (const Element& e : from->load->page.elements) {
        if (e.name.empty()) continue;
        if (e.tag == "input" && (e.type == L"checkbox" || e.type == L"radio"))
            sent.checked[e.name] = e.checked;
        if ((e.tag == "input" || e.tag == "textarea" || e.tag == "select") && e.value)
            sent.values[e.name] = *e.value;
    }
    impl->owner->submissions.push_back(sent);
    if (!impl->owner->onSubmit) return;
    Page next = impl->owner->onSubmit(sent);
    impl->owner->navigations.push_back(next.url);
    impl->navigate(next);
}

ElementObj::ElementObj(Double::Impl* impl, Load* load, int index)
    : Obj(impl, index < 0 ? std::string("body") : describe(load->page.elements[index])),
      load(load),
      index(index) {
    bind(element, kElementTable, this);
    bind(input, kInputTable, this);
    bind(textArea, kTextAreaTable, this);
    bind(select, kSelectTable, this);
    bind(img, kImgTable, this);
    bind(command, kCommandTable, this);
}

CollectionObj::CollectionObj(Double::Impl* impl, Load* load, std::vector<int> items,
                             std::string what)
    : Obj(impl, "collection (" + what + ")"), load(load), items(std::move(items)) {
    bind(list, kListTable, this);
}

}  // namespace iedouble
