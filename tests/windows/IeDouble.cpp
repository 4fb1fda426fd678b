// SPDX-License-Identifier: GPL-2.0-or-later
// The page double's browser: the automation object (visibility, navigation, location, ready
// state, document, quit) and its navigations, committed at once or after the behaviour's
// delay; the class object that answers for InternetExplorer; and the double's own operations.
#include "tests/windows/IeDoubleObjects.h"

namespace iedouble {

namespace {

struct IidName {
    const IID* iid;
    const char* name;
};
const IidName kKnownIids[] = {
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

}  // namespace

// An interface outside the table gives its GUID in braces, 38 characters and a terminator, within
// the buffer of 64.
std::string iidName(REFIID iid) {
    for (const IidName& known : kKnownIids)
        if (IsEqualIID(iid, *known.iid)) return known.name;
    wchar_t text[64] = {};
    StringFromGUID2(iid, text, 64);
    return narrow(text);
}

// ---- the browser ----

struct BrowserObj final : Obj {
    Face<IWebBrowser2> web;
    explicit BrowserObj(Double::Impl* impl);
    // One pointer serves all five interfaces because each derives from the one before, from
    // IUnknown up to IWebBrowser2, and so shares the start of its vtable. Any other interface gets
    // null.
    void* face(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, IID_IWebBrowser) || IsEqualIID(iid, IID_IWebBrowserApp) ||
            IsEqualIID(iid, IID_IWebBrowser2))
            return faceOf(web);
        return nullptr;
    }
};

namespace {

// IWebBrowser2
HRESULT STDMETHODCALLTYPE browserQuit(IWebBrowser2* self) {
    IEDOUBLE_ENTER(self, "Quit");
    // Repeated calls are counted too, so a second quit shows up where a case compares the number.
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
    // VARIANT_TRUE is -1, so the comparison is with the constant and not with 1.
    object->impl->owner->visible = visible == VARIANT_TRUE;
    // Stays true when the browser is hidden again, until reset().
    object->impl->owner->everShown = object->impl->owner->everShown || visible == VARIANT_TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE browserNavigate(IWebBrowser2* self, BSTR url, VARIANT* flags,
                                          VARIANT* frame, VARIANT* postData, VARIANT* headers) {
    IEDOUBLE_ENTER(self, "Navigate");
    if (!textArgument(object, url, "Navigate")) return E_INVALIDARG;
    // Each of the four must be a real VARIANT holding VT_EMPTY; a null pointer is misuse as well.
    for (VARIANT* optional : {flags, frame, postData, headers}) {
        if (!optional || V_VT(optional) != VT_EMPTY) {
            object->impl->misuse("Navigate with an optional argument that is not VT_EMPTY");
            return E_INVALIDARG;
        }
    }
    Double& owner = *object->impl->owner;
    // Recorded before the lookup, so addresses without a page are listed too.
    owner.navigations.push_back(url);
    auto found = owner.pages.find(url);
    Page page;
    if (found != owner.pages.end()) {
        // A copy is loaded, so what a case writes into the shown page does not change the site.
        page = found->second;
    } else {
        page.url = url;
        page.text = L"This page can't be displayed";
    }
    // The requested address wins over whatever the entry in pages says, so an entry may leave its
    // url empty.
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
    // With no page loaded, an empty fresh location is reported as S_FALSE and any other with the
    // code giveText() returned.
    if (!load) {
        HRESULT hr = giveText(impl->owner->freshLocation, out, "get_LocationURL");
        return SUCCEEDED(hr) && impl->owner->freshLocation.empty() ? S_FALSE : hr;
    }
    const Page& page = load->page;
    // With location set to after(2), the reads find the count at 0, 1 and 2: two answer with the
    // previous address and the third arrives. The count stops rising then, so later reads keep the
    // new address.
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
    // Before the first load the state stays uninitialized, as set above, and the call still
    // succeeds.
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
    // The document object is made at the first request and kept with its load, so repeated reads
    // give the same object and a new load gets its own.
    if (!load->document) load->document = object->impl->make<DocumentObj>(load);
    load->document->give();
    *out =
        reinterpret_cast<IDispatch*>(faceOf(static_cast<DocumentObj*>(load->document)->document));
    return S_OK;
}

const IWebBrowser2Vtbl kBrowserTable = [] {
    // The table starts with the misuse answers and then gets the methods the binding may use. A
    // method the binding newly calls has to be added here, or it answers E_NOTIMPL.
    auto t = misuseTable<IWebBrowser2, IWebBrowser2Vtbl>();
    t.Quit = browserQuit;
    t.put_Visible = browserVisible;
    t.Navigate = browserNavigate;
    t.get_LocationURL = browserLocation;
    t.get_ReadyState = browserReadyState;
    t.get_Document = browserDocument;
    return t;
}();

}  // namespace

BrowserObj::BrowserObj(Double::Impl* impl) : Obj(impl, "browser") {
    bind(web, kBrowserTable, this);
}

void Double::Impl::navigate(Page page) {
    // Without a delay the new page is current before Navigate returns.
    if (owner->behaviour.commitAfterMs == 0) {
        startLoad(std::move(page));
        return;
    }
    // A later navigation replaces one not committed yet, as IE cancels it.
    pending = std::make_unique<Page>(std::move(page));
    pendingSince = GetTickCount();
}

// No timer is involved: a click or navigation that is due takes effect when this is called. The
// click comes first, because sending the form can itself start a navigation.
void Double::Impl::advance() {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    if (clicked && GetTickCount() - clickedAt >= owner->behaviour.clickSubmitsAfterMs) {
        ElementObj* from = clicked;
        // Cleared before submit(), so that the same click cannot be sent twice.
        clicked = nullptr;
        submit(from);
    }
    if (pending && GetTickCount() - pendingSince >= owner->behaviour.commitAfterMs) {
        std::unique_ptr<Page> page = std::move(pending);
        startLoad(std::move(*page));
    }
}

void Double::Impl::startLoad(Page page) {
    // The address left behind is taken before the new load is added; a redirected page counts with
    // the address it reported. Location reads return it until the new page has arrived.
    if (Load* before = loads.empty() ? nullptr : loads.back().get()) {
        const Page& was = before->page;
        previousLocation = was.reportedUrl.empty() ? was.url : was.reportedUrl;
    } else {
        previousLocation = owner->freshLocation;
    }
    auto load = std::make_unique<Load>();
    load->page = std::move(page);
    load->elements.assign(load->page.elements.size(), nullptr);
    // Earlier loads stay in the list until reset(), because documents made for them hold a pointer
    // to their Load. Holding each by unique_ptr keeps that address valid while the vector grows.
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
    // A failure set by the case comes back before anything is counted or made.
    if (HRESULT failed = impl->failure("CreateInstance"); FAILED(failed)) return failed;
    ++impl->owner->instances;
    BrowserObj* browser = impl->make<BrowserObj>();
    // query() adds the caller's reference when it succeeds, so the release below leaves 1. For an
    // unsupported interface it leaves 0, and the object is not reported as a leak.
    browser->refs = 1;  // the creation's own, given back below
    HRESULT hr = browser->query(iid, out);
    browser->release();
    return hr;
}
HRESULT STDMETHODCALLTYPE factoryLock(IClassFactory*, BOOL) {
    return S_OK;
}
// The order is that of the IClassFactory vtable and must not change, since callers reach the
// functions by position.
IClassFactoryVtbl factoryTable = {factoryQuery, factoryAddRef, factoryRelease, factoryCreate,
                                  factoryLock};
IClassFactory factory = {&factoryTable};

}  // namespace

// ---- the double's own operations ----

bool Double::install() {
    // A cookie means the class object is registered already, so a second call changes nothing.
    if (impl->cookie) return true;
    watchingTexts = textWatch.start();
    return SUCCEEDED(CoRegisterClassObject(CLSID_InternetExplorer,
                                           reinterpret_cast<IUnknown*>(&factory),
                                           CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &impl->cookie));
}

// May be called twice, as the destructor does after a suite's own call. The zeroed cookie lets
// install() register again.
void Double::uninstall() {
    if (impl && impl->cookie) CoRevokeClassObject(impl->cookie);
    if (impl) impl->cookie = 0;
    textWatch.stop();
    watchingTexts = false;
}

std::vector<std::string> Double::leaks() const {
    std::vector<std::string> held;
    if (!impl) return held;
    // Objects whose count fell to zero are still listed until reset() and are passed over here.
    for (const auto& object : impl->objects)
        if (object->refs > 0)
            held.push_back(object->what + " holds " + std::to_string(object->refs) +
                           " reference(s)");
    for (const std::string& text : textWatch.unfreed()) held.push_back(text);
    return held;
}

// Null before the first load. The pointer leads into the load itself, so it must not be kept
// beyond reset().
Page* Double::shown() {
    Load* load = impl ? impl->current() : nullptr;
    return load ? &load->page : nullptr;
}

void Double::reset() {
    if (impl) {
        // The objects go before the loads they point to. The clicked element was one of them, so
        // its pointer is cleared as well.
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
    // uninstall() needs the cookie inside impl, so it runs before the delete.
    uninstall();
    delete impl;
}

Double& theDouble() {
    static Double instance;
    // Impl is made at the first call and given its way back to the double, which its functions use
    // to reach the site and the records.
    if (!instance.impl) {
        instance.impl = new Double::Impl;
        instance.impl->owner = &instance;
    }
    return instance;
}

}  // namespace iedouble
