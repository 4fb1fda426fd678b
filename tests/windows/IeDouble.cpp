// The page double's objects, written against the interfaces' vtables (C style), so that every
// slot we do not implement can be filled from its own function type: the misuse stub of a
// slot has exactly that slot's parameters, so it answers E_NOTIMPL with the stack as the
// caller left it.
#define CINTERFACE
#define COBJMACROS
// Win32 first: the COM headers build on its declarations.
#include <windows.h>

#include <docobj.h>
#include <exdisp.h>
#include <mshtml.h>
#include <ole2.h>
#include <oleauto.h>

#include "tests/windows/IeDouble.h"

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <memory>
#include <utility>

namespace iedouble {

namespace {

std::string narrow(const std::wstring& wide) {
    std::string out;
    for (wchar_t c : wide) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

template <class I>
constexpr const char* nameOf();
#define IEDOUBLE_NAME(I)                \
    template <>                         \
    constexpr const char* nameOf<I>() { \
        return #I;                      \
    }
IEDOUBLE_NAME(IWebBrowser2)
IEDOUBLE_NAME(IHTMLDocument2)
IEDOUBLE_NAME(IHTMLElement)
IEDOUBLE_NAME(IHTMLElementCollection)
IEDOUBLE_NAME(IHTMLInputElement)
IEDOUBLE_NAME(IHTMLTextAreaElement)
IEDOUBLE_NAME(IHTMLSelectElement)
IEDOUBLE_NAME(IHTMLImgElement)
IEDOUBLE_NAME(IOleCommandTarget)
IEDOUBLE_NAME(IClassFactory)
#undef IEDOUBLE_NAME

struct IidName {
    const IID* iid;
    const char* name;
};
const IidName knownIids[] = {
    {&IID_IUnknown, "IUnknown"},
    {&IID_IDispatch, "IDispatch"},
    {&IID_IWebBrowser, "IWebBrowser"},
    {&IID_IWebBrowserApp, "IWebBrowserApp"},
    {&IID_IWebBrowser2, "IWebBrowser2"},
    {&IID_IHTMLDocument, "IHTMLDocument"},
    {&IID_IHTMLDocument2, "IHTMLDocument2"},
    {&IID_IHTMLElement, "IHTMLElement"},
    {&IID_IHTMLElementCollection, "IHTMLElementCollection"},
    {&IID_IHTMLInputElement, "IHTMLInputElement"},
    {&IID_IHTMLTextAreaElement, "IHTMLTextAreaElement"},
    {&IID_IHTMLSelectElement, "IHTMLSelectElement"},
    {&IID_IHTMLImgElement, "IHTMLImgElement"},
    {&IID_IOleCommandTarget, "IOleCommandTarget"},
};
std::string iidName(REFIID iid) {
    for (const IidName& known : knownIids)
        if (IsEqualIID(iid, *known.iid)) return known.name;
    wchar_t text[64] = {};
    StringFromGUID2(iid, text, 64);
    return narrow(text);
}

// A string the binding made for us must be a real BSTR: its length prefix matches its text.
bool validBstr(BSTR text) {
    return text && SysStringLen(text) == std::wcslen(text);
}

bool isVariantBool(VARIANT_BOOL value) {
    return value == VARIANT_TRUE || value == VARIANT_FALSE;
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

}  // namespace

// The strings handed out, watched through the task allocator (BSTRs come from it): a string
// still held when the case ends was never freed by the binding. With oleaut32's cache of freed
// strings on, a free never reaches the allocator; OANOCACHE=1 turns it off (run_wine.sh).
class TextWatch {
public:
    TextWatch() { InitializeCriticalSection(&lock_); }
    bool start();  // false when frees cannot be seen
    void stop();
    void lent(BSTR text, const char* method) { watch(text, std::string("from ") + method); }
    // A string the binding made for an argument: it is the binding's to free after the call.
    void received(BSTR text, const char* method) {
        watch(text, std::string("that the binding made for ") + method);
    }
    std::vector<std::string> unfreed() {
        std::vector<std::string> held;
        EnterCriticalSection(&lock_);
        for (const auto& [text, whose] : lent_)
            held.push_back("the string \"" + narrow(std::wstring(text, SysStringLen(text))) +
                           "\" " + whose + " was never freed");
        LeaveCriticalSection(&lock_);
        return held;
    }
    void forget() {
        EnterCriticalSection(&lock_);
        lent_.clear();
        LeaveCriticalSection(&lock_);
    }

    // The allocator's side.
    void allocated(void* block, SIZE_T size) {
        EnterCriticalSection(&lock_);
        if (block) blocks_[block] = size;
        LeaveCriticalSection(&lock_);
    }
    void freed(void* block) {
        EnterCriticalSection(&lock_);
        auto it = blocks_.find(block);
        if (it != blocks_.end()) {
            char* begin = static_cast<char*>(block);
            for (auto text = lent_.begin(); text != lent_.end();) {
                char* at = reinterpret_cast<char*>(text->first);
                text = at >= begin && at < begin + it->second ? lent_.erase(text) : std::next(text);
            }
            blocks_.erase(it);
        }
        LeaveCriticalSection(&lock_);
    }
    SIZE_T pending = 0;  // the size asked for, between the two halves of an allocation

private:
    CRITICAL_SECTION lock_;
    std::map<void*, SIZE_T> blocks_;
    void watch(BSTR text, std::string whose) {
        if (!on_ || !text) return;
        EnterCriticalSection(&lock_);
        lent_[text] = std::move(whose);
        LeaveCriticalSection(&lock_);
    }
    std::map<BSTR, std::string> lent_;
    bool on_ = false;
    bool registered_ = false;
};
TextWatch textWatch;

HRESULT STDMETHODCALLTYPE spyQuery(IMallocSpy* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy) ? self : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE spyAddRef(IMallocSpy*) {
    return 2;
}
ULONG STDMETHODCALLTYPE spyRelease(IMallocSpy*) {
    return 1;
}
SIZE_T STDMETHODCALLTYPE spyPreAlloc(IMallocSpy*, SIZE_T size) {
    textWatch.pending = size;
    return size;
}
void* STDMETHODCALLTYPE spyPostAlloc(IMallocSpy*, void* block) {
    textWatch.allocated(block, textWatch.pending);
    return block;
}
void* STDMETHODCALLTYPE spyPreFree(IMallocSpy*, void* block, BOOL) {
    textWatch.freed(block);
    return block;
}
void STDMETHODCALLTYPE spyPostFree(IMallocSpy*, BOOL) {}
SIZE_T STDMETHODCALLTYPE spyPreRealloc(IMallocSpy*, void* block, SIZE_T size, void** newBlock,
                                       BOOL) {
    textWatch.freed(block);
    textWatch.pending = size;
    *newBlock = block;
    return size;
}
void* STDMETHODCALLTYPE spyPostRealloc(IMallocSpy*, void* block, BOOL) {
    textWatch.allocated(block, textWatch.pending);
    return block;
}
void* STDMETHODCALLTYPE spyPreGetSize(IMallocSpy*, void* block, BOOL) {
    return block;
}
SIZE_T STDMETHODCALLTYPE spyPostGetSize(IMallocSpy*, SIZE_T size, BOOL) {
    return size;
}
void* STDMETHODCALLTYPE spyPreDidAlloc(IMallocSpy*, void* block, BOOL) {
    return block;
}
int STDMETHODCALLTYPE spyPostDidAlloc(IMallocSpy*, void*, BOOL, int actual) {
    return actual;
}
void STDMETHODCALLTYPE spyPreHeapMinimize(IMallocSpy*) {}
void STDMETHODCALLTYPE spyPostHeapMinimize(IMallocSpy*) {}
IMallocSpyVtbl spyTable = {spyQuery,        spyAddRef,          spyRelease,         spyPreAlloc,
                           spyPostAlloc,    spyPreFree,         spyPostFree,        spyPreRealloc,
                           spyPostRealloc,  spyPreGetSize,      spyPostGetSize,     spyPreDidAlloc,
                           spyPostDidAlloc, spyPreHeapMinimize, spyPostHeapMinimize};
IMallocSpy spy = {&spyTable};

bool TextWatch::start() {
    if (!registered_) registered_ = SUCCEEDED(CoRegisterMallocSpy(&spy));
    if (!registered_) return false;
    // A string freed must be seen freed, or nothing can be told.
    on_ = true;
    BSTR probe = SysAllocString(L"probe");
    lent(probe, "the probe");
    SysFreeString(probe);
    on_ = unfreed().empty();
    forget();
    return on_;
}

void TextWatch::stop() {
    on_ = false;
    forget();
    // Refused while spied blocks are still out; the allocator then revokes it by itself later.
    if (registered_) CoRevokeMallocSpy();
    registered_ = false;
}

struct Obj;
struct ElementObj;

// One page load: its page model, the objects that stand for it and its progress.
struct Load {
    Page page;
    int locationReads = 0;
    int readyReads = 0;
    Obj* document = nullptr;
    Obj* body = nullptr;
    std::vector<Obj*> elements;  // by element index, made when first handed out
};

struct Double::Impl {
    Double* owner = nullptr;
    std::vector<std::unique_ptr<Obj>> objects;
    std::vector<std::unique_ptr<Load>> loads;
    std::wstring previousLocation;
    DWORD cookie = 0;

    void misuse(const std::string& what) {
        owner->misuse.push_back(what);
        std::printf("   misuse: %s\n", what.c_str());
        std::fflush(stdout);
    }
    // The failure injected for a method, or S_OK.
    HRESULT failure(const std::string& method) {
        advance();
        ++owner->calls;
        auto it = owner->failures.find(method);
        return it == owner->failures.end() ? S_OK : it->second;
    }
    template <class T, class... A>
    T* make(A&&... args) {
        auto object = std::make_unique<T>(this, std::forward<A>(args)...);
        T* raw = object.get();
        objects.push_back(std::move(object));
        return raw;
    }
    // A navigation asked for and not committed yet, and a click whose submission is due.
    std::unique_ptr<Page> pending;
    DWORD pendingSince = 0;
    ElementObj* clicked = nullptr;
    DWORD clickedAt = 0;

    Load* current() {
        advance();
        return loads.empty() ? nullptr : loads.back().get();
    }
    void navigate(Page page);  // at once, or after the behaviour's delay
    void startLoad(Page page);
    void advance();  // what is due by now: the click's submission, the navigation's commit
};

namespace {

Double::Impl* activeImpl() {
    return theDouble().impl;
}

}  // namespace

// A COM object of the double: one count of references for all of its interfaces.
struct Obj {
    Double::Impl* impl;
    std::string what;
    LONG refs = 0;
    bool quit = false;  // the browser after Quit

    Obj(Double::Impl* impl, std::string what) : impl(impl), what(std::move(what)) {}
    virtual ~Obj() = default;
    virtual void* face(REFIID iid) = 0;

    ULONG addRef() {
        if (refs <= 0) impl->misuse("AddRef on released " + what);
        return static_cast<ULONG>(++refs);
    }
    // A reference we hand out ourselves (also the first one of an object made for it).
    void give() { ++refs; }
    ULONG release() {
        if (refs <= 0) {
            impl->misuse(what + " released once too often");
            return 0;
        }
        return static_cast<ULONG>(--refs);
    }
    // Whether a call may go on; records the call's misuse when it may not.
    bool alive(const char* method) {
        if (refs > 0 && !quit) return true;
        impl->misuse(std::string(method) + " on " + (quit ? "quit " : "released ") + what);
        return false;
    }
    HRESULT query(REFIID iid, void** out) {
        if (!out) {
            impl->misuse("QueryInterface without an out pointer on " + what);
            return E_POINTER;
        }
        *out = nullptr;
        if (!alive("QueryInterface")) return E_UNEXPECTED;
        HRESULT failed = impl->failure("QueryInterface " + iidName(iid));
        if (FAILED(failed)) return failed;
        void* found = face(iid);
        if (!found) return E_NOINTERFACE;
        addRef();
        *out = found;
        return S_OK;
    }
};

namespace {

// An interface of an object: its vtable pointer, then the way back to the object.
template <class I>
struct Face {
    I iface{};
    Obj* owner = nullptr;
};
template <class I>
Obj* ownerOf(I* self) {
    return reinterpret_cast<Face<I>*>(self)->owner;
}
template <class I>
void* faceOf(Face<I>& face) {
    return &face.iface;
}

// ---- the vtables: misuse everywhere, then the methods the binding may call ----

template <class F>
struct Stub;
template <class R, class I, class... A>
struct Stub<R(STDMETHODCALLTYPE*)(I*, A...)> {
    template <size_t Slot>
    static R STDMETHODCALLTYPE call(I* self, A...) {
        char text[160];
        std::snprintf(text, sizeof text, "%s slot %u called (not one the binding may use)",
                      nameOf<I>(), static_cast<unsigned>(Slot));
        if (Double::Impl* impl = activeImpl())
            impl->misuse(text + std::string(" on ") + (self ? ownerOf(self)->what : "?"));
        return static_cast<R>(E_NOTIMPL);
    }
};
template <size_t Slot>
struct AnyStub {
    template <class F>
    operator F() const {
        return &Stub<F>::template call<Slot>;
    }
};
template <class V, size_t... Slots>
V stubs(std::index_sequence<Slots...>) {
    return V{AnyStub<Slots>{}...};
}

template <class I>
HRESULT STDMETHODCALLTYPE queryFace(I* self, REFIID iid, void** out) {
    return ownerOf(self)->query(iid, out);
}
template <class I>
ULONG STDMETHODCALLTYPE addRefFace(I* self) {
    return ownerOf(self)->addRef();
}
template <class I>
ULONG STDMETHODCALLTYPE releaseFace(I* self) {
    return ownerOf(self)->release();
}

// Every slot a misuse stub, then IUnknown's three as the object's own.
template <class I, class V>
V misuseTable() {
    V table = stubs<V>(std::make_index_sequence<sizeof(V) / sizeof(void*)>{});
    table.QueryInterface = queryFace<I>;
    table.AddRef = addRefFace<I>;
    table.Release = releaseFace<I>;
    return table;
}

// An out pointer handed to us must be there.
template <class T>
bool outOk(Obj* object, T* out, const char* method) {
    if (out) return true;
    object->impl->misuse(std::string(method) + " without an out pointer on " + object->what);
    return false;
}

}  // namespace

// ---- elements, collections and the document ----

struct ElementObj final : Obj {
    Load* load;
    int index;  // -1: the body
    Face<IHTMLElement> element;
    Face<IHTMLInputElement> input;
    Face<IHTMLTextAreaElement> textArea;
    Face<IHTMLSelectElement> select;
    Face<IHTMLImgElement> img;
    Face<IOleCommandTarget> command;

    ElementObj(Double::Impl* impl, Load* load, int index);
    Element* model() { return index < 0 ? nullptr : &load->page.elements[index]; }
    const std::string& tag() {
        static const std::string body = "body";
        return index < 0 ? body : load->page.elements[index].tag;
    }
    void* face(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, IID_IHTMLElement))
            return faceOf(element);
        if (IsEqualIID(iid, IID_IHTMLInputElement) && tag() == "input") return faceOf(input);
        if (IsEqualIID(iid, IID_IHTMLTextAreaElement) && tag() == "textarea")
            return faceOf(textArea);
        if (IsEqualIID(iid, IID_IHTMLSelectElement) && tag() == "select") return faceOf(select);
        if (IsEqualIID(iid, IID_IHTMLImgElement) && tag() == "img") return faceOf(img);
        if (IsEqualIID(iid, IID_IOleCommandTarget) && tag() == "img") return faceOf(command);
        return nullptr;
    }
};

struct CollectionObj final : Obj {
    Load* load;
    std::vector<int> items;  // element indexes, -1 for the body
    Face<IHTMLElementCollection> list;
    CollectionObj(Double::Impl* impl, Load* load, std::vector<int> items, std::string what);
    void* face(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, IID_IHTMLElementCollection))
            return faceOf(list);
        return nullptr;
    }
};

struct DocumentObj final : Obj {
    Load* load;
    Face<IHTMLDocument2> document;
    DocumentObj(Double::Impl* impl, Load* load);
    void* face(REFIID iid) override {
        // IHTMLDocument2 extends IHTMLDocument: one vtable answers both.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, IID_IHTMLDocument) || IsEqualIID(iid, IID_IHTMLDocument2))
            return faceOf(document);
        return nullptr;
    }
};

struct BrowserObj final : Obj {
    Face<IWebBrowser2> web;
    explicit BrowserObj(Double::Impl* impl);
    void* face(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, IID_IWebBrowser) || IsEqualIID(iid, IID_IWebBrowserApp) ||
            IsEqualIID(iid, IID_IWebBrowser2))
            return faceOf(web);
        return nullptr;
    }
};

namespace {

ElementObj* elementObject(Double::Impl* impl, Load* load, int index) {
    Obj*& slot = index < 0 ? load->body : load->elements[static_cast<size_t>(index)];
    if (!slot) slot = impl->make<ElementObj>(load, index);
    return static_cast<ElementObj*>(slot);
}

// Hands out an element or a list as the bare IDispatch the browser gives.
IDispatch* handOut(ElementObj* element) {
    element->give();
    return reinterpret_cast<IDispatch*>(faceOf(element->element));
}
IDispatch* handOut(CollectionObj* list) {
    list->give();
    return reinterpret_cast<IDispatch*>(faceOf(list->list));
}

// How the page's markup is written: IE up to 8 (upper-case tags, attributes as held) or IE9+
// standards mode (lower case, "&" as "&amp;", image addresses as the source wrote them).
struct Serialiser {
    bool ie9 = false;

    std::wstring tag(const std::string& name) const {
        std::wstring out;
        for (char c : name)
            out += static_cast<wchar_t>(!ie9 && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return out;
    }
    std::wstring attribute(const wchar_t* name, const std::wstring& value) const {
        if (value.empty()) return L"";
        std::wstring text;
        for (wchar_t c : value)
            text += ie9 && c == L'&' ? std::wstring(L"&amp;") : std::wstring(1, c);
        return std::wstring(L" ") + name + L"=\"" + text + L"\"";
    }
    std::wstring element(const Element& e) const {
        std::wstring name = tag(e.tag);
        const std::wstring& src = ie9 && !e.writtenSrc.empty() ? e.writtenSrc : e.src;
        std::wstring markup = L"<" + name + attribute(L"id", e.id) + attribute(L"name", e.name) +
                              attribute(L"type", e.type) + attribute(L"src", src);
        if (e.tag == "input" && e.value) markup += attribute(L"value", *e.value);
        markup += L">";
        if (e.tag == "select") {
            std::wstring option = tag("option");
            for (const std::wstring& value : e.options)
                markup += L"<" + option + attribute(L"value", value) + L">" + value + L"</" +
                          option + L">";
        }
        if (e.tag != "input" && e.tag != "img") markup += L"</" + name + L">";
        return markup;
    }
};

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

HRESULT giveText(const std::wstring& text, BSTR* out, const char* method) {
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    textWatch.lent(*out, method);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The one check each implemented method starts with: a live object, an out pointer if any,
// and the failure injected for it.
#define IEDOUBLE_ENTER(self, name)                 \
    Obj* object = ownerOf(self);                   \
    if (!object->alive(name)) return E_UNEXPECTED; \
    if (HRESULT failed = object->impl->failure(name); FAILED(failed)) return failed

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

void submit(ElementObj* from);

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

bool textArgument(Obj* object, BSTR text, const char* method) {
    if (!validBstr(text)) {
        object->impl->misuse(std::string(method) + " given something that is not a BSTR");
        return false;
    }
    textWatch.received(text, method);
    return true;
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

HRESULT documentList(IHTMLDocument2* self, IHTMLElementCollection** out, const char* method,
                     bool imagesOnly) {
    if (out) *out = nullptr;
    if (!outOk(ownerOf(self), out, method)) return E_POINTER;
    IEDOUBLE_ENTER(self, method);
    Load* load = static_cast<DocumentObj*>(object)->load;
    std::vector<int> items;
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
    return documentList(self, out, "get_all", false);
}
HRESULT STDMETHODCALLTYPE documentImages(IHTMLDocument2* self, IHTMLElementCollection** out) {
    return documentList(self, out, "get_images", true);
}

// IWebBrowser2
HRESULT STDMETHODCALLTYPE browserQuit(IWebBrowser2* self) {
    IEDOUBLE_ENTER(self, "Quit");
    ++object->impl->owner->quits;
    object->quit = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE browserVisible(IWebBrowser2* self, VARIANT_BOOL visible) {
    IEDOUBLE_ENTER(self, "put_Visible");
    if (!isVariantBool(visible)) {
        object->impl->misuse("put_Visible given " + std::to_string(visible));
        return E_INVALIDARG;
    }
    ++object->impl->owner->visibleCalls;
    object->impl->owner->visible = visible == VARIANT_TRUE;
    object->impl->owner->everShown = object->impl->owner->everShown || visible == VARIANT_TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE browserNavigate(IWebBrowser2* self, BSTR url, VARIANT* flags,
                                          VARIANT* frame, VARIANT* postData, VARIANT* headers) {
    IEDOUBLE_ENTER(self, "Navigate");
    if (!textArgument(object, url, "Navigate")) return E_INVALIDARG;
    for (VARIANT* optional : {flags, frame, postData, headers}) {
        if (!optional || V_VT(optional) != VT_EMPTY) {
            object->impl->misuse("Navigate with an optional argument that is not VT_EMPTY");
            return E_INVALIDARG;
        }
    }
    Double& owner = *object->impl->owner;
    owner.navigations.push_back(url);
    auto found = owner.pages.find(url);
    Page page;
    if (found != owner.pages.end()) {
        page = found->second;
    } else {
        page.url = url;
        page.text = L"This page can't be displayed";
    }
    page.url = url;
    object->impl->navigate(page);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE browserLocation(IWebBrowser2* self, BSTR* out) {
    if (out) *out = nullptr;
    if (!outOk(ownerOf(self), out, "get_LocationURL")) return E_POINTER;
    IEDOUBLE_ENTER(self, "get_LocationURL");
    Double::Impl* impl = object->impl;
    Load* load = impl->current();
    if (!load) {
        HRESULT hr = giveText(impl->owner->freshLocation, out, "get_LocationURL");
        return SUCCEEDED(hr) && impl->owner->freshLocation.empty() ? S_FALSE : hr;
    }
    const Page& page = load->page;
    bool arrived = !page.location.never && load->locationReads >= page.location.reads;
    if (!arrived) ++load->locationReads;
    if (!arrived) return giveText(impl->previousLocation, out, "get_LocationURL");
    return giveText(page.reportedUrl.empty() ? page.url : page.reportedUrl, out, "get_LocationURL");
}

HRESULT STDMETHODCALLTYPE browserReadyState(IWebBrowser2* self, READYSTATE* out) {
    if (out) *out = READYSTATE_UNINITIALIZED;
    if (!outOk(ownerOf(self), out, "get_ReadyState")) return E_POINTER;
    IEDOUBLE_ENTER(self, "get_ReadyState");
    Load* load = object->impl->current();
    if (!load) return S_OK;
    bool ready = readyNow(*load);
    if (!ready) ++load->readyReads;
    *out = ready ? READYSTATE_COMPLETE : READYSTATE_INTERACTIVE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE browserDocument(IWebBrowser2* self, IDispatch** out) {
    if (out) *out = nullptr;
    if (!outOk(ownerOf(self), out, "get_Document")) return E_POINTER;
    IEDOUBLE_ENTER(self, "get_Document");
    Load* load = object->impl->current();
    if (!load) return S_OK;
    if (!load->document) load->document = object->impl->make<DocumentObj>(load);
    load->document->give();
    *out =
        reinterpret_cast<IDispatch*>(faceOf(static_cast<DocumentObj*>(load->document)->document));
    return S_OK;
}

#undef IEDOUBLE_ENTER

const IWebBrowser2Vtbl browserTable = [] {
    auto t = misuseTable<IWebBrowser2, IWebBrowser2Vtbl>();
    t.Quit = browserQuit;
    t.put_Visible = browserVisible;
    t.Navigate = browserNavigate;
    t.get_LocationURL = browserLocation;
    t.get_ReadyState = browserReadyState;
    t.get_Document = browserDocument;
    return t;
}();
const IHTMLDocument2Vtbl documentTable = [] {
    auto t = misuseTable<IHTMLDocument2, IHTMLDocument2Vtbl>();
    t.get_body = documentBody;
    t.get_all = documentAll;
    t.get_images = documentImages;
    return t;
}();
const IHTMLElementVtbl elementTable = [] {
    auto t = misuseTable<IHTMLElement, IHTMLElementVtbl>();
    t.get_outerHTML = elementOuterHtml;
    t.click = elementClick;
    return t;
}();
const IHTMLElementCollectionVtbl listTable = [] {
    auto t = misuseTable<IHTMLElementCollection, IHTMLElementCollectionVtbl>();
    t.item = listItem;
    t.tags = listTags;
    t.get_length = listLength;
    return t;
}();
const IHTMLInputElementVtbl inputTable = [] {
    auto t = misuseTable<IHTMLInputElement, IHTMLInputElementVtbl>();
    t.get_value = inputGetValue;
    t.put_value = inputPutValue;
    t.put_checked = inputPutChecked;
    return t;
}();
const IHTMLTextAreaElementVtbl textAreaTable = [] {
    auto t = misuseTable<IHTMLTextAreaElement, IHTMLTextAreaElementVtbl>();
    t.put_value = textAreaPutValue;
    return t;
}();
const IHTMLSelectElementVtbl selectTable = [] {
    auto t = misuseTable<IHTMLSelectElement, IHTMLSelectElementVtbl>();
    t.put_value = selectPutValue;
    return t;
}();
const IHTMLImgElementVtbl imgTable = [] {
    auto t = misuseTable<IHTMLImgElement, IHTMLImgElementVtbl>();
    t.get_src = imgGetSrc;
    t.get_complete = imgGetComplete;
    return t;
}();
const IOleCommandTargetVtbl commandTable = [] {
    auto t = misuseTable<IOleCommandTarget, IOleCommandTargetVtbl>();
    t.Exec = commandExec;
    return t;
}();

template <class I, class V>
void bind(Face<I>& face, const V& table, Obj* owner) {
    face.iface.lpVtbl = const_cast<V*>(&table);
    face.owner = owner;
}

std::string describe(const Element& e) {
    std::string text = e.tag;
    if (!e.name.empty()) text += " '" + narrow(e.name) + "'";
    if (e.name.empty() && !e.src.empty()) text += " " + narrow(e.src);
    return text;
}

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

}  // namespace

ElementObj::ElementObj(Double::Impl* impl, Load* load, int index)
    : Obj(impl, index < 0 ? std::string("body") : describe(load->page.elements[index])),
      load(load),
      index(index) {
    bind(element, elementTable, this);
    bind(input, inputTable, this);
    bind(textArea, textAreaTable, this);
    bind(select, selectTable, this);
    bind(img, imgTable, this);
    bind(command, commandTable, this);
}

CollectionObj::CollectionObj(Double::Impl* impl, Load* load, std::vector<int> items,
                             std::string what)
    : Obj(impl, "collection (" + what + ")"), load(load), items(std::move(items)) {
    bind(list, listTable, this);
}

DocumentObj::DocumentObj(Double::Impl* impl, Load* load)
    : Obj(impl, "document of " + narrow(load->page.url)), load(load) {
    bind(document, documentTable, this);
}

BrowserObj::BrowserObj(Double::Impl* impl) : Obj(impl, "browser") {
    bind(web, browserTable, this);
}

void Double::Impl::navigate(Page page) {
    if (owner->behaviour.commitAfterMs == 0) {
        startLoad(std::move(page));
        return;
    }
    // A later navigation replaces one not committed yet, as IE cancels it.
    pending = std::make_unique<Page>(std::move(page));
    pendingSince = GetTickCount();
}

void Double::Impl::advance() {
    if (clicked && GetTickCount() - clickedAt >= owner->behaviour.clickSubmitsAfterMs) {
        ElementObj* from = clicked;
        clicked = nullptr;
        submit(from);
    }
    if (pending && GetTickCount() - pendingSince >= owner->behaviour.commitAfterMs) {
        std::unique_ptr<Page> page = std::move(pending);
        startLoad(std::move(*page));
    }
}

void Double::Impl::startLoad(Page page) {
    if (Load* before = loads.empty() ? nullptr : loads.back().get()) {
        const Page& was = before->page;
        previousLocation = was.reportedUrl.empty() ? was.url : was.reportedUrl;
    } else {
        previousLocation = owner->freshLocation;
    }
    auto load = std::make_unique<Load>();
    load->page = std::move(page);
    load->elements.assign(load->page.elements.size(), nullptr);
    loads.push_back(std::move(load));
}

// ---- the class object ----

namespace {

HRESULT STDMETHODCALLTYPE factoryQuery(IClassFactory* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = self;
        return S_OK;
    }
    return E_NOINTERFACE;
}
// The class object is static: its count does not matter.
ULONG STDMETHODCALLTYPE factoryAddRef(IClassFactory*) {
    return 2;
}
ULONG STDMETHODCALLTYPE factoryRelease(IClassFactory*) {
    return 1;
}
HRESULT STDMETHODCALLTYPE factoryCreate(IClassFactory*, IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Double::Impl* impl = activeImpl();
    if (outer) {
        impl->misuse("the browser was asked for with an aggregating object");
        return CLASS_E_NOAGGREGATION;
    }
    if (HRESULT failed = impl->failure("CreateInstance"); FAILED(failed)) return failed;
    ++impl->owner->instances;
    BrowserObj* browser = impl->make<BrowserObj>();
    browser->refs = 1;  // the creation's own, given back below
    HRESULT hr = browser->query(iid, out);
    browser->release();
    return hr;
}
HRESULT STDMETHODCALLTYPE factoryLock(IClassFactory*, BOOL) {
    return S_OK;
}
IClassFactoryVtbl factoryTable = {factoryQuery, factoryAddRef, factoryRelease, factoryCreate,
                                  factoryLock};
IClassFactory factory = {&factoryTable};

}  // namespace

// ---- the model's builders and the double's own operations ----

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

bool Double::install() {
    if (impl->cookie) return true;
    watchingTexts = textWatch.start();
    return SUCCEEDED(CoRegisterClassObject(CLSID_InternetExplorer,
                                           reinterpret_cast<IUnknown*>(&factory),
                                           CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &impl->cookie));
}

void Double::uninstall() {
    if (impl && impl->cookie) CoRevokeClassObject(impl->cookie);
    if (impl) impl->cookie = 0;
    textWatch.stop();
    watchingTexts = false;
}

std::vector<std::string> Double::leaks() const {
    std::vector<std::string> held;
    if (!impl) return held;
    for (const auto& object : impl->objects)
        if (object->refs > 0)
            held.push_back(object->what + " holds " + std::to_string(object->refs) +
                           " reference(s)");
    for (const std::string& text : textWatch.unfreed()) held.push_back(text);
    return held;
}

Page* Double::shown() {
    Load* load = impl ? impl->current() : nullptr;
    return load ? &load->page : nullptr;
}

void Double::reset() {
    if (impl) {
        impl->objects.clear();
        impl->loads.clear();
        impl->previousLocation.clear();
        impl->pending.reset();
        impl->clicked = nullptr;
    }
    textWatch.forget();
    failures.clear();
    misuse.clear();
    instances = quits = visibleCalls = 0;
    visible = everShown = false;
    navigations.clear();
    submissions.clear();
    calls = 0;
}

Double::~Double() {
    uninstall();
    delete impl;
}

Double& theDouble() {
    static Double instance;
    if (!instance.impl) {
        instance.impl = new Double::Impl;
        instance.impl->owner = &instance;
    }
    return instance;
}

}  // namespace iedouble
