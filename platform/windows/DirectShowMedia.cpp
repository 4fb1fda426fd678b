// SPDX-License-Identifier: GPL-2.0-or-later
// The media operations over DirectShow: a FilterGraph in process, its IGraphBuilder as the
// graph handle, IMediaControl and IBasicAudio as the facets. Handles are the interface
// pointers themselves, each holding the reference COM gave with it.
#include "wrenfall/Media.h"

#include <dshow.h>

namespace {

template <typename Interface>
Interface* as(MediaHandle handle) {
    return reinterpret_cast<Interface*>(handle);
}

template <typename Interface>
HRESULT queryFacet(MediaHandle graph, REFIID iid, MediaHandle* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!graph) return E_POINTER;
    Interface* facet = nullptr;
    HRESULT result =
        as<IGraphBuilder>(graph)->QueryInterface(iid, reinterpret_cast<void**>(&facet));
    if (SUCCEEDED(result)) *out = reinterpret_cast<MediaHandle>(facet);
    return result;
}

class DirectShowMedia final : public Media {
public:
    HRESULT initialise() override { return CoInitialize(nullptr); }

    HRESULT createGraph(MediaHandle* graph) override {
        if (!graph) return E_POINTER;
        *graph = nullptr;
        IGraphBuilder* builder = nullptr;
        HRESULT result = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IGraphBuilder, reinterpret_cast<void**>(&builder));
        if (SUCCEEDED(result)) *graph = reinterpret_cast<MediaHandle>(builder);
        return result;
    }

    HRESULT queryControl(MediaHandle graph, MediaHandle* control) override {
        return queryFacet<IMediaControl>(graph, IID_IMediaControl, control);
    }

    HRESULT queryAudio(MediaHandle graph, MediaHandle* audio) override {
        return queryFacet<IBasicAudio>(graph, IID_IBasicAudio, audio);
    }

    HRESULT setVolume(MediaHandle audio, LONG volume) override {
        if (!audio) return E_POINTER;
        return as<IBasicAudio>(audio)->put_Volume(volume);
    }

    HRESULT renderFile(MediaHandle graph, const WCHAR* path) override {
        if (!graph || !path) return E_POINTER;
        return as<IGraphBuilder>(graph)->RenderFile(path, nullptr);
    }

    HRESULT run(MediaHandle control) override {
        if (!control) return E_POINTER;
        return as<IMediaControl>(control)->Run();
    }

    HRESULT stop(MediaHandle control) override {
        if (!control) return E_POINTER;
        return as<IMediaControl>(control)->Stop();
    }

    ULONG release(MediaHandle handle) override {
        if (!handle) return 0;
        return as<IUnknown>(handle)->Release();
    }
};

}  // namespace

std::unique_ptr<Media> createPlatformMedia() {
    return std::make_unique<DirectShowMedia>();
}

// DirectShow picks its own output; there is nothing to choose here.
const char* const kPlatformMediaOptions[] = {nullptr};
void setPlatformMediaOption(const char*, const char*) {}
