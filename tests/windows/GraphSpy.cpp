// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/windows/GraphSpy.h"

#include <windows.h>

#include <dshow.h>

namespace graphspy {

namespace {

// Puts a recording wrapper between code that creates a DirectShow filter graph through COM and the
// real graph from quartz.dll. install() fetches the real class factory and registers Factory for
// the same class; Factory then builds a real graph for each request and returns a Graph around it.
// Graph passes the graph, control and audio calls on and notes some of them by name in its own
// list in made. The lists outlive the graphs, so graphs() can be read after they are released.
// install() has to run before the graphs are created, on a thread where COM is initialized.
std::vector<Calls> made;

// One watched graph: the player's three interfaces over the real graph's.
class Graph final : public IGraphBuilder, public IMediaControl, public IBasicAudio {
public:
    // Takes over the caller's reference to real, without an AddRef, and starts with a count of 1
    // for the creator. The two queries each add a reference on the real object, given back in
    // Release(). A failed query leaves its pointer null, which whole() reports.
    Graph(IGraphBuilder* real, size_t number) : real_(real), number_(number) {
        real_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_));
        real_->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio_));
    }
    bool whole() const { return control_ && audio_; }

    // IUnknown, one count for the three interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Each interface needs its own cast, because the three bases have separate vtables in this
        // object. IUnknown always goes through IGraphBuilder, so COM identity comparisons hold. An
        // interface not named here is refused even if the real graph has it, so callers cannot get
        // past the log that way.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterGraph) ||
            IsEqualIID(iid, IID_IGraphBuilder))
            *out = static_cast<IGraphBuilder*>(this);
        else if (IsEqualIID(iid, IID_IMediaControl))
            *out = static_cast<IMediaControl*>(this);
        else if (IsEqualIID(iid, IID_IBasicAudio))
            *out = static_cast<IBasicAudio*>(this);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object may be gone by the return. "released" is
        // logged first, while number_ can still be read.
        LONG left = --refs_;
        if (left == 0) {
            log("released");
            if (control_) control_->Release();
            if (audio_) audio_->Release();
            real_->Release();
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // IFilterGraph and IGraphBuilder
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* f, LPCWSTR name) override {
        // Forwarded without a log entry, like the other calls here that have no log line.
        return real_->AddFilter(f, name);
    }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* f) override {
        return real_->RemoveFilter(f);
    }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** e) override {
        return real_->EnumFilters(e);
    }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** f) override {
        return real_->FindFilterByName(name, f);
    }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* t) override {
        return real_->ConnectDirect(out, in, t);
    }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) override { return real_->Reconnect(pin); }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override { return real_->Disconnect(pin); }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override {
        return real_->SetDefaultSyncSource();
    }
    HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) override {
        return real_->Connect(out, in);
    }
    HRESULT STDMETHODCALLTYPE Render(IPin* out) override { return real_->Render(out); }
    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR list) override {
        // Logged before the call, so the entry is there even when rendering fails; the result
        // itself is not recorded.
        log("RenderFile");
        return real_->RenderFile(file, list);
    }
    HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR name,
                                              IBaseFilter** f) override {
        return real_->AddSourceFilter(file, name, f);
    }
    HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) override {
        return real_->SetLogFile(file);
    }
    HRESULT STDMETHODCALLTYPE Abort() override { return real_->Abort(); }
    HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override {
        return real_->ShouldOperationContinue();
    }

    // IDispatch of the two automation interfaces: not used by the player.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        // The four IDispatch methods share one log name and fail without reaching the real graph,
        // so an entry shows that automation was used but not which method.
        log("IDispatch");
        if (n) *n = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
        log("IDispatch");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        log("IDispatch");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        log("IDispatch");
        return E_NOTIMPL;
    }

    // IMediaControl
    HRESULT STDMETHODCALLTYPE Run() override {
        // control_ needs no null check here, because Factory hands out only graphs for which
        // whole() is true.
        log("Run");
        return control_->Run();
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        log("Pause");
        return control_->Pause();
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        log("Stop");
        return control_->Stop();
    }
    HRESULT STDMETHODCALLTYPE GetState(LONG wait, OAFilterState* state) override {
        return control_->GetState(wait, state);
    }
    HRESULT STDMETHODCALLTYPE RenderFile(BSTR file) override {
        // The prefix tells this overload, which takes a BSTR, from the IGraphBuilder one logged as
        // plain "RenderFile".
        log("IMediaControl::RenderFile");
        return control_->RenderFile(file);
    }
    HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR file, IDispatch** out) override {
        return control_->AddSourceFilter(file, out);
    }
    HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** out) override {
        return control_->get_FilterCollection(out);
    }
    HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** out) override {
        return control_->get_RegFilterCollection(out);
    }
    HRESULT STDMETHODCALLTYPE StopWhenReady() override {
        log("StopWhenReady");
        return control_->StopWhenReady();
    }

    // IBasicAudio
    HRESULT STDMETHODCALLTYPE put_Volume(long volume) override {
        // Only the name is kept, not the volume.
        log("put_Volume");
        return audio_->put_Volume(volume);
    }
    HRESULT STDMETHODCALLTYPE get_Volume(long* volume) override {
        return audio_->get_Volume(volume);
    }
    HRESULT STDMETHODCALLTYPE put_Balance(long balance) override {
        return audio_->put_Balance(balance);
    }
    HRESULT STDMETHODCALLTYPE get_Balance(long* balance) override {
        return audio_->get_Balance(balance);
    }

private:
    // Private, so a Graph can be destroyed only through Release(), never as a local or by an
    // outside delete.
    ~Graph() = default;
    // Looks the list up by index each time, since made may move its elements when another graph is
    // added. The index must still exist, so a graph must not outlive an install() that clears the
    // lists.
    void log(const char* call) { made[number_].push_back(call); }

    IGraphBuilder* real_;
    IMediaControl* control_ = nullptr;
    IBasicAudio* audio_ = nullptr;
    size_t number_;
    LONG refs_ = 1;
};

IClassFactory* realFactory = nullptr;
HMODULE quartz = nullptr;
// Nonzero while Factory is registered; install() and uninstall() both use it as that flag.
DWORD cookie = 0;

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory) ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // Static: its count does not matter.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // An aggregated object would have to pass its IUnknown calls to outer, while Graph keeps
        // its own count.
        if (outer) return CLASS_E_NOAGGREGATION;
        IGraphBuilder* real = nullptr;
        // Asks the quartz factory directly. CoCreateInstance for this class would come back to
        // this method while Factory is registered.
        HRESULT hr = realFactory->CreateInstance(nullptr, IID_IGraphBuilder,
                                                 reinterpret_cast<void**>(&real));
        if (FAILED(hr)) return hr;
        // The list must exist before the Graph that logs to it: the first graph gets index 0, the
        // second 1. It stays even if the creation fails below.
        made.emplace_back();
        auto* graph = new Graph(real, made.size() - 1);
        if (!graph->whole()) {
            graph->Release();
            return E_NOINTERFACE;
        }
        // On success the count goes from 1 to 2 and the Release() below brings it back to 1, owned
        // by the caller. For an unsupported iid it drops from 1 to 0, which deletes the graph and
        // leaves out null.
        hr = graph->QueryInterface(iid, out);
        graph->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
Factory factory;

}  // namespace

bool install() {
    // A repeated call while registered keeps the lists already recorded.
    if (cookie) return true;
    made.clear();
    quartz = LoadLibraryA("quartz.dll");
    using GetClass = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = quartz ? reinterpret_cast<GetClass>(
                            reinterpret_cast<void*>(GetProcAddress(quartz, "DllGetClassObject")))
                      : nullptr;
    if (!get ||
        FAILED(get(CLSID_FilterGraph, IID_IClassFactory, reinterpret_cast<void**>(&realFactory)))) {
        return false;
    }
    return SUCCEEDED(CoRegisterClassObject(CLSID_FilterGraph, &factory, CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &cookie));
}

void uninstall() {
    // Revoked before the real factory is released, so COM stops handing out Factory before
    // realFactory becomes null. The two are tested separately, because a failed registration can
    // leave realFactory set with no cookie.
    if (cookie) CoRevokeClassObject(cookie);
    cookie = 0;
    if (realFactory) realFactory->Release();
    realFactory = nullptr;
}

// Refers to the live vector, so creating another graph can invalidate references to its elements.
// uninstall() leaves the lists alone; the next install() clears them.
const std::vector<Calls>& graphs() {
    return made;
}

}  // namespace graphspy
