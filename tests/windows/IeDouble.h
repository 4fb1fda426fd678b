// SPDX-License-Identifier: GPL-2.0-or-later
// A page double at the COM level, for the Win32 test host: objects of our own that answer as
// the browser's automation object and the page's document object model do (IWebBrowser2,
// IHTMLDocument2, IHTMLElement, IHTMLElementCollection, the input, text area, selection list
// and image elements, and the image's IOleCommandTarget), over a small page model.
//
// It stands in for the InternetExplorer class of this process: install() registers its class
// object for CLSCTX_LOCAL_SERVER, so that the binding's own CoCreateInstance (unchanged, out
// of process by default) is answered here, and the objects handed out are ours, called
// directly.
//
// Every method the binding is not meant to call answers E_NOTIMPL and is recorded as misuse,
// as is a call on an object after its last reference went, a release too many, a variant or
// string of the wrong kind. Each object counts its references; leaks() names those still held.
//
// This header shows no COM types: the objects are built in C style in IeDouble.cpp, which
// sees the interfaces as their vtables.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace iedouble {

// When a state turns: after that many reads said "not yet"; or never.
struct Steps {
    int reads = 0;
    bool never = false;
    static Steps now() { return {}; }
    static Steps after(int n) { return {n, false}; }
    static Steps neverDone() { return {0, true}; }
};

// One element of a page.
struct Element {
    std::string tag;  // "input", "textarea", "select", "img", "div", ...
    std::wstring name, id, type;
    std::optional<std::wstring> value;  // none: the value read gives no text
    bool checked = false;
    std::vector<std::wstring> options;  // a selection list's option values
    std::wstring src;                   // an image's address, as the browser reports it
    // The address as the page's source writes it (relative), when it differs from src: the
    // markup shows it with IE9+ serialisation.
    std::wstring writtenSrc;
    uint32_t seed = 0;     // the picture's, repainted anew for every load
    Steps complete;        // an image's loading
    bool submits = false;  // a click sends the form
    // The image's pixels (0x00RRGGBB, rows from the top), for a code picture.
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

Element input(const std::wstring& name, const std::wstring& type,
              std::optional<std::wstring> value = std::nullopt);
Element textArea(const std::wstring& name);
Element select(const std::wstring& name, std::vector<std::wstring> options);
Element image(const std::wstring& src, int width = 0, int height = 0, uint32_t seed = 0);
Element other(const std::string& tag, const std::wstring& name = L"");

struct Page {
    std::wstring url;               // the address it is loaded from
    std::wstring reportedUrl;       // the location once loaded, when it differs (a redirect)
    Steps location = Steps::now();  // location reads after the load before it shows the page
    Steps ready = Steps::now();     // ready-state reads before it is complete
    bool hasBody = true;
    std::wstring text;  // text of the body besides its elements
    std::vector<Element> elements;
    // The form lives in a frame of the page: the top document's body holds only the frame, and
    // none of the elements are in its all or images (they belong to the frame's document).
    bool inFrame = false;
};

// Where IE's answers differ from the plain model, one switch each (by IE version or document
// mode, or to keep the plain model for the binding's own checks).
struct Behaviour {
    // Navigate (and a submission) commits this long after it was asked for; until then
    // ReadyState, Document and LocationURL answer for the page before. 0: at once.
    DWORD commitAfterMs = 0;
    // IE9+ standards mode: lower-case tags, "&" in attribute values as "&amp;", image addresses
    // as the source writes them (writtenSrc) while get_src gives them resolved.
    bool ie9Markup = false;
    // item(name) matches names and ids without regard to case.
    bool namesIgnoreCase = false;
    // A click on a submitting element sends the form this long afterwards, not during the call.
    DWORD clickSubmitsAfterMs = 0;
};

// What a click on a submitting element sends: each named control's value, and the check
// marks of check boxes and radio buttons.
struct Submission {
    std::wstring url;
    std::wstring via;  // the value (or the address, for an image) of what was clicked
    std::map<std::wstring, std::wstring> values;
    std::map<std::wstring, bool> checked;
};

class Double {
public:
    // The site: the page served for an address, and the answer to a sent form.
    std::map<std::wstring, Page> pages;
    std::function<Page(const Submission&)> onSubmit;

    // Fails every call of the named method with that code while it is set: the method's name
    // ("get_LocationURL", "Navigate", "CreateInstance"), "item BSTR" or "item I4" for the two
    // lookups, "put_value input" (or textarea, select), "QueryInterface IHTMLInputElement"...
    std::map<std::string, HRESULT> failures;

    // The location of a fresh instance, as measured under Wine: S_FALSE and an empty string.
    std::wstring freshLocation;

    Behaviour behaviour;

    // Registers the class object in this process (COM must be initialised), and starts
    // watching the strings handed out; uninstall undoes both.
    bool install();
    void uninstall();

    // Whether strings handed out are watched until freed (see leaks()).
    bool watchingTexts = false;

    // What the case left: every misuse, every object still referenced, every string handed
    // out and not freed, and the records.
    std::vector<std::string> misuse;
    std::vector<std::string> leaks() const;
    int instances = 0;  // browsers created
    int quits = 0;
    int visibleCalls = 0;
    bool visible = false;
    bool everShown = false;                 // put_Visible(VARIANT_TRUE) was called in this case
    std::vector<std::wstring> navigations;  // every address loaded, in order
    std::vector<Submission> submissions;
    long calls = 0;  // every call of a method the binding may use

    // The state of the page shown now (after a load the new page's copy), for checks.
    Page* shown();

    // Ends the case: forgets every object and every record (the site stays).
    void reset();

    ~Double();

    // The objects themselves (IeDouble.cpp); made with the one double, theDouble().
    struct Impl;
    Impl* impl = nullptr;
};

// The one double of the process (its class object is process-wide).
Double& theDouble();

}  // namespace iedouble
