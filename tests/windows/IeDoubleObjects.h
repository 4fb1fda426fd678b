// SPDX-License-Identifier: GPL-2.0-or-later
// The page double's objects, shared by its sources: IeDouble.cpp (the browser, its navigation
// and the double's own operations), IeDoubleDocument.cpp (the page model's builders, its markup
// and the document object), IeDoubleElements.cpp (elements and collections) and
// IeDoubleTexts.cpp (the watch on strings handed out).
//
// The objects are written against the interfaces' vtables (C style), so that every slot we do
// not implement can be filled from its own function type: the misuse stub of a slot has
// exactly that slot's parameters, so it answers E_NOTIMPL with the stack as the caller left it.
// The COM headers must see CINTERFACE first: include this header before any other.
#pragma once

#define CINTERFACE
#define COBJMACROS
// Win32 first: the COM headers build on its declarations.
#include <windows.h>

#include <docobj.h>
#include <exdisp.h>
#include <mshtml.h>
#include <ole2.h>
#include <oleauto.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/windows/IeDouble.h"

namespace iedouble {

std::string narrow(const std::wstring& wide);
std::string iidName(REFIID iid);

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

// A string the binding made for us must be a real BSTR: its length prefix matches its text.
inline bool validBstr(BSTR text) {
    return text && SysStringLen(text) == std::wcslen(text);
}

inline bool isVariantBool(VARIANT_BOOL value) {
    return value == VARIANT_TRUE || value == VARIANT_FALSE;
}

inline std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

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
    std::vector<std::string> unfreed();
    void forget();

    // The allocator's side.
    void allocated(void* block, SIZE_T size);
    void freed(void* block);
    SIZE_T pending = 0;  // the size asked for, between the two halves of an allocation

private:
    void watch(BSTR text, std::string whose);

    CRITICAL_SECTION lock_;
    std::map<void*, SIZE_T> blocks_;
    std::map<BSTR, std::string> lent_;
    bool on_ = false;
    bool registered_ = false;
};
extern TextWatch textWatch;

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

inline Double::Impl* activeImpl() {
    return theDouble().impl;
}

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

template <class I, class V>
void bind(Face<I>& face, const V& table, Obj* owner) {
    face.iface.lpVtbl = const_cast<V*>(&table);
    face.owner = owner;
}

// The one check each implemented method starts with: a live object, an out pointer if any,
// and the failure injected for it.
#define IEDOUBLE_ENTER(self, name)                 \
    Obj* object = ownerOf(self);                   \
    if (!object->alive(name)) return E_UNEXPECTED; \
    if (HRESULT failed = object->impl->failure(name); FAILED(failed)) return failed

// ---- the objects: elements, collections and the document (the browser is IeDouble.cpp's) ----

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
        static const std::string kBody = "body";
        return index < 0 ? kBody : load->page.elements[index].tag;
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

// The element object of an element index (-1: the body), made when first asked for.
ElementObj* elementObject(Double::Impl* impl, Load* load, int index);
// Hands out an element or a list as the bare IDispatch the browser gives.
IDispatch* handOut(ElementObj* element);
IDispatch* handOut(CollectionObj* list);
// The form's values go to the site, which answers with the next page.
void submit(ElementObj* from);

// A text handed out (watched until freed), and a text the binding passed in.
HRESULT giveText(const std::wstring& text, BSTR* out, const char* method);
bool textArgument(Obj* object, BSTR text, const char* method);

// How the page's markup is written: IE up to 8 (upper-case tags, attributes as held) or IE9+
// standards mode (lower case, "&" as "&amp;", image addresses as the source wrote them).
struct Serialiser {
    bool ie9 = false;

    std::wstring tag(const std::string& name) const;
    std::wstring attribute(const wchar_t* name, const std::wstring& value) const;
    std::wstring element(const Element& e) const;
};
Serialiser serialiser(const Double::Impl* impl);
// The body as the browser serialises it; while the page loads its end tag is not there yet.
std::wstring bodyMarkup(Load& load, const Serialiser& as);
bool readyNow(Load& load);

}  // namespace iedouble
