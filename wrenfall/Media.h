// SPDX-License-Identifier: GPL-2.0-or-later
// The media operations the sound player needs: a filter graph that renders one file, runs,
// stops and is released. Each platform binds them (DirectShow on Windows, GStreamer
// elsewhere); tests bind them to a recorder.
//
// Every operation returns a COM result code; negative means failure. Handles are opaque: each
// one the binding hands out holds one reference, given back exactly once with release(). The
// graph itself lives until its last handle is released.
#pragma once

#include <windows.h>

#include <memory>

struct MediaObject;
using MediaHandle = MediaObject*;

class Media {
public:
    virtual ~Media() = default;

    // Prepares the calling thread (COM's CoInitialize). Any non-negative result is success,
    // including "already initialised".
    virtual HRESULT initialise() = 0;
    // A new, empty filter graph: its builder facet.
    virtual HRESULT createGraph(MediaHandle* graph) = 0;
    // The graph's control facet (run, stop) and its audio facet (volume).
    virtual HRESULT queryControl(MediaHandle graph, MediaHandle* control) = 0;
    virtual HRESULT queryAudio(MediaHandle graph, MediaHandle* audio) = 0;
    // Hundredths of a decibel below full; 0 is full volume.
    virtual HRESULT setVolume(MediaHandle audio, LONG volume) = 0;
    // Builds the chain that plays the file. Bindings may do the work later, off the caller's
    // thread; a file that cannot be played then simply stays silent.
    virtual HRESULT renderFile(MediaHandle graph, const WCHAR* path) = 0;
    virtual HRESULT run(MediaHandle control) = 0;
    virtual HRESULT stop(MediaHandle control) = 0;
    // Gives back one handle; the result is the references left on that object.
    virtual ULONG release(MediaHandle handle) = 0;

    // False when the binding found, after it was initialised, that it can play nothing at all
    // (its framework does not start, or has no player). A binding that learns this only off
    // the caller's thread may wait a bounded time here for the answer. Bindings that know at
    // creation (DirectShow fails the graph's creation) keep this default.
    virtual bool canPlay() { return true; }
};

// The platform's media: each binding defines createPlatformMedia, and the plug-in's shared
// library installs it as the factory; tests install their own. Without a factory the player
// cannot build a graph.
std::unique_ptr<Media> createPlatformMedia();
using MediaFactory = std::unique_ptr<Media> (*)();
MediaFactory setMediaFactory(MediaFactory factory);  // returns the previous one
std::unique_ptr<Media> makeMedia();                  // null when no factory is set

// Named options for the platform's binding, set by the shared library before the first graph
// is built (for instance "audioSink", where the binding has a choice of output). A binding
// ignores names it does not know. Defined by each binding.
void setPlatformMediaOption(const char* name, const char* value);
// The options the binding takes, ended by a null: the shared library reads each as a string
// setting of its own module at Load, and reads nothing a binding has no use for.
extern const char* const kPlatformMediaOptions[];
