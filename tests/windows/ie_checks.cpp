// The Internet Explorer binding (platform/windows/ie_browser.cpp, linked in here as parvel.dll
// links it) against the page double, one operation at a time: what each COM call is given,
// what comes back of each kind, and every failure code passed through unchanged. Each case
// ends with no object of the double still referenced and nothing misused.
#include <windows.h>
#include <exdisp.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "parvel/webform/Browser.h"
#include "tests/windows/check.h"
#include "tests/windows/ie_double.h"
#include "tests/windows/ie_checks.h"

using iedouble::Double;
using iedouble::Page;
using iedouble::Steps;

namespace iechecks {

// Any character from 128 up becomes '?', so two different non-ASCII texts can compare equal. It
// suits the ASCII addresses and values used here.
std::string narrow(const std::wstring& wide) {
    std::string out;
    for (wchar_t c : wide) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Call it after the case's Binding and handles have gone out of scope, since whatever is still
// referenced is reported as a leak. Each leak and each misuse counts as a failure of its own, and
// quits is the exact number of successful quits expected.
void endCase(int quits) {
    Double& d = iedouble::theDouble();
    for (const std::string& leak : d.leaks())
        check::report(false, "no reference left", leak, __FILE__, __LINE__);
    for (const std::string& wrong : d.misuse)
        check::report(false, "no misuse", wrong, __FILE__, __LINE__);
    CHECK_EQ(d.quits, quits);
    // Last, because the checks above read their records from the same double, and the next case
    // must start with none of them.
    d.reset();
}

// Returns true only if the clipboard holds a bitmap of exactly this size and every row could be
// read. On failure pixels still has width * height entries.
bool clipboardPixels(int width, int height, std::vector<uint32_t>& pixels) {
    pixels.assign(static_cast<size_t>(width) * height, 0);
    if (!OpenClipboard(nullptr)) return false;
    // The handle belongs to the clipboard: it is used only until CloseClipboard and is not deleted
    // here.
    auto bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    bool ok = false;
    if (bitmap) {
        BITMAP shape{};
        GetObjectA(bitmap, sizeof shape, &shape);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height asks for rows from the top down, so pixels[0] is the top left corner.
        // At 32 bits a pixel the rows need no padding, and width * height entries are exactly
        // enough.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        HDC screen = GetDC(nullptr);
        // The size is compared first, so a bitmap of another shape is refused without copying any
        // rows.
        ok = shape.bmWidth == width && shape.bmHeight == height &&
             GetDIBits(screen, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) == height;
        ReleaseDC(nullptr, screen);
    }
    CloseClipboard();
    // The top byte of a 32-bit BI_RGB pixel carries no colour and may hold anything, so it is
    // cleared before pixels are compared.
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return ok;
}

// Run before a copy, so that an image left from earlier cannot pass for the new one. If the
// clipboard cannot be opened, it is left as it was.
void clearClipboard() {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

}  // namespace iechecks

namespace {

using iechecks::endCase;
using iechecks::narrow;

const wchar_t* const formUrl = L"http://operator.test/form";

// A form with one of each kind, two inputs sharing a name, a radio group and two images.
Page formPage() {
    // The order matters: the cases reach elements by index, such as 2 for "prefix", 3 for
    // "translit" and 9 for the second image, and they also count them. Inserting an element shifts
    // these numbers.
    Page page;
    page.url = formUrl;
    page.text = L"Send a message";
    page.elements = {
        iedouble::input(L"phone", L"text", L"555"),
        iedouble::textArea(L"message"),
        iedouble::select(L"prefix", {L"916", L"926"}),
        iedouble::input(L"translit", L"checkbox", L"1"),
        iedouble::input(L"kind", L"radio", L"a"),
        iedouble::input(L"kind", L"radio", L"b"),
        iedouble::input(L"go", L"submit"),
        iedouble::other("div", L"note"),
        iedouble::image(L"http://operator.test/logo.png"),
        iedouble::image(L"http://operator.test/code.png?id=7", 24, 10, 3),
    };
    // Element 6 is the "go" button. Its identifier differs from its name, so a lookup of
    // "submitter" can succeed through the identifier alone.
    page.elements[6].id = L"submitter";
    return page;
}

// A browser with the handles that most cases need. Members are destroyed in reverse order, so the
// three handles are released before the browser even when end() is not called.
struct Binding {
    std::unique_ptr<Browser> browser = createPlatformBrowser();
    BrowserRef document, all, images;

    bool started() { return browser && browser->start() == S_OK; }

    // Loads the form and takes its document, all elements and images.
    bool open() {
        // Puts a fresh form at formUrl each time, replacing any page that a case has set there. A
        // case with its own page therefore has to load it without open().
        Double& d = iedouble::theDouble();
        d.pages[formUrl] = formPage();
        if (!started() || browser->load(formUrl) != S_OK) return false;
        BrowserRef raw;
        // Success alone is not enough: an instance that has loaded nothing answers S_OK with an
        // empty handle.
        if (browser->document(raw) != S_OK || !raw) return false;
        // The later calls want a handle of kind Document; given one of another kind, they answer
        // E_NOINTERFACE.
        if (browser->convert(raw, BrowserKind::Document, document) != S_OK) return false;
        return browser->allElements(document, all) == S_OK &&
               browser->images(document, images) == S_OK;
    }

    // Looks in all, so open() must have succeeded first. An unknown name gives an empty handle
    // with S_OK, so the handle has to be tested as well as the result.
    BrowserRef named(const wchar_t* name, HRESULT* hr = nullptr) {
        BrowserRef found;
        HRESULT result = browser->itemByName(all, name, found);
        if (hr) *hr = result;
        return found;
    }
    // Converts without checking the result itself: an empty handle means that the kind was
    // refused, and hr tells why if the caller asks for it.
    BrowserRef as(const BrowserRef& object, BrowserKind kind, HRESULT* hr = nullptr) {
        BrowserRef out;
        HRESULT result = browser->convert(object, kind, out);
        if (hr) *hr = result;
        return out;
    }
    // Gives up the page's objects first, then quits and drops the browser. Handles held in a
    // case's own variables are not covered. The result of quit() is not looked at here.
    void end() {
        images.reset();
        all.reset();
        document.reset();
        if (browser) browser->quit();
        browser.reset();
    }
};

// The double's own records, which every case below relies on: a method the binding may not
// use answers E_NOTIMPL with the caller's stack intact and is noted, and so is a release too
// many.
void checkDoubleRecords() {
    check::section("page double: what it records (the three misuses below are expected)");
    Double& d = iedouble::theDouble();
    // The double is used directly here, without the binding, so the reference counts below are
    // exactly those made by these lines.
    IWebBrowser2* web = nullptr;
    CHECK_EQ(CoCreateInstance(CLSID_InternetExplorer, nullptr, CLSCTX_LOCAL_SERVER,
                              IID_IWebBrowser2, reinterpret_cast<void**>(&web)),
             S_OK);
    if (!web) return;
    CHECK_EQ(web->GoBack(), E_NOTIMPL);
    VARIANT url;
    VariantInit(&url);
    CHECK_EQ(web->Navigate2(&url, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    CHECK_EQ(d.misuse.size(), 2u);
    CHECK_EQ(d.leaks().size(), 1u);  // our own reference, still held
    // Balances the reference from CoCreateInstance, so nothing may be listed as leaked afterwards.
    web->Release();
    CHECK(d.leaks().empty());
    // The deliberate extra release, and the third misuse. The double must still be callable
    // through this pointer although its last reference is gone.
    web->Release();
    CHECK_EQ(d.misuse.size(), 3u);
    // Reset directly, because endCase() would report the three expected misuses as failures.
    d.reset();
}

void checkInstance() {
    check::section("IE binding: start, show, load, location, ready state, quit");
    Double& d = iedouble::theDouble();
    {
        // The inner block ends the binding's life before endCase() looks for references that
        // remain.
        Binding b;
        CHECK(b.started());
        CHECK_EQ(d.instances, 1);
        // A fresh instance answers S_FALSE and no address: the blank page, so a load follows.
        WString location;
        CHECK_EQ(b.browser->location(location), S_FALSE);
        CHECK_EQ(narrow(location), "about:blank");
        LONG state = -1;
        CHECK_EQ(b.browser->readyState(state), S_OK);
        CHECK(state != BrowserReadyComplete);
        BrowserRef none;
        // No document yet is not an error: the call succeeds and the handle stays empty.
        CHECK_EQ(b.browser->document(none), S_OK);
        CHECK(!none);

        CHECK_EQ(b.browser->setVisible(true), S_OK);
        CHECK(d.visible);
        CHECK_EQ(b.browser->setVisible(false), S_OK);
        CHECK(!d.visible);

        Page slow = formPage();
        // The two counters run separately. With after(2) the first two reads of the address give
        // the old answer and the third the new one; with after(3) the ready state turns complete
        // on the fourth read.
        slow.location = Steps::after(2);
        slow.ready = Steps::after(3);
        d.pages[formUrl] = slow;
        CHECK_EQ(b.browser->load(formUrl), S_OK);
        // Comparing the whole list shows that one load makes one navigation, to exactly this
        // address.
        CHECK(d.navigations == std::vector<std::wstring>{formUrl});
        // The address shows after the reads the page takes; so does the complete state.
        for (int read = 0; read < 2; ++read) {
            // The result is S_OK now, although the text is still the blank page's; before the load
            // the same text came with S_FALSE. The result therefore tells a pending load from a
            // fresh instance.
            CHECK_EQ(b.browser->location(location), S_OK);
            CHECK_EQ(narrow(location), "about:blank");
        }
        CHECK_EQ(b.browser->location(location), S_OK);
        CHECK_EQ(narrow(location), narrow(formUrl));
        for (int read = 0; read < 3; ++read) {
            CHECK_EQ(b.browser->readyState(state), S_OK);
            CHECK(state != BrowserReadyComplete);
        }
        CHECK_EQ(b.browser->readyState(state), S_OK);
        CHECK_EQ(state, BrowserReadyComplete);
        // The binding is destroyed right after this, and endCase(1) still expects one quit, so the
        // destructor must not add a second.
        CHECK_EQ(b.browser->quit(), S_OK);
        CHECK_EQ(d.quits, 1);
    }
    endCase(1);

    // The start's own failure is what the owner sees.
    d.failures["CreateInstance"] = CO_E_SERVER_EXEC_FAILURE;
    {
        Binding b;
        // Calls start() itself, because started() would reduce the code to true or false.
        CHECK_EQ(b.browser->start(), CO_E_SERVER_EXEC_FAILURE);
        CHECK_EQ(d.instances, 0);
        // Nothing to work on: each operation refuses by itself.
        WString location;
        CHECK_EQ(b.browser->location(location), E_FAIL);
        // No instance was made, so there is nothing to quit, and the case ends with a count of 0.
        CHECK_EQ(b.browser->quit(), E_FAIL);
    }
    endCase(0);
}

void checkDocument() {
    check::section("IE binding: document, body and its markup, the lists");
    Double& d = iedouble::theDouble();
    {
        Binding b;
        CHECK(b.open());
        BrowserRef body, wrongKind;
        CHECK_EQ(b.browser->body(b.document, body), S_OK);
        CHECK(body != nullptr);
        WString markup;
        CHECK_EQ(b.browser->outerHtml(body, markup), S_OK);
        std::string text = narrow(markup);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        CHECK(text.rfind("<BODY>Send a message", 0) == 0);
        CHECK(text.size() > 7 && text.substr(text.size() - 7) == "</BODY>");
        // The document is not an element, nor a list.
        HRESULT hr = S_OK;
        b.as(b.document, BrowserKind::Element, &hr);
        CHECK_EQ(hr, E_NOINTERFACE);
        b.as(b.document, BrowserKind::List, &hr);
        CHECK_EQ(hr, E_NOINTERFACE);
        // A handle of the wrong kind never reaches the page: no call, no misuse.
        long calls = d.calls;
        CHECK_EQ(b.browser->outerHtml(b.document, markup), E_NOINTERFACE);
        CHECK_EQ(b.browser->body(b.all, wrongKind), E_NOINTERFACE);
        CHECK_EQ(d.calls, calls);
        LONG count = 0;
        CHECK_EQ(b.browser->length(b.all, count), S_OK);
        CHECK_EQ(count, 11);  // the body and the ten elements
        CHECK_EQ(b.browser->length(b.images, count), S_OK);
        // Only the logo and the code picture count here, out of the ten elements.
        CHECK_EQ(count, 2);
        b.end();
    }
    endCase(1);

    // A page without a body.
    Page bare = formPage();
    bare.hasBody = false;
    d.pages[formUrl] = bare;
    {
        Binding b;
        // Loads by hand, since open() would put the ordinary form, which has a body, back at this
        // address.
        CHECK(b.started() && b.browser->load(formUrl) == S_OK);
        BrowserRef raw, document, body;
        CHECK_EQ(b.browser->document(raw), S_OK);
        CHECK_EQ(b.browser->convert(raw, BrowserKind::Document, document), S_OK);
        // A missing body is reported like a missing document: success with an empty handle.
        CHECK_EQ(b.browser->body(document, body), S_OK);
        CHECK(!body);
        // These two are locals that end() does not know about, so they are released before it
        // quits the browser.
        raw.reset();
        document.reset();
        b.end();
    }
    endCase(1);
}

void checkLookups() {
    check::section("IE binding: item by name and by position, tags, conversions");
    {
        Binding b;
        CHECK(b.open());
        // Starts as a failure, so the S_OK checked after the lookup must have been written by it.
        HRESULT hr = E_FAIL;
        // One element bears the name: an element, not a list.
        BrowserRef phone = b.named(L"phone", &hr);
        CHECK_EQ(hr, S_OK);
        CHECK(b.as(phone, BrowserKind::Element) != nullptr);
        b.as(phone, BrowserKind::List, &hr);
        CHECK_EQ(hr, E_NOINTERFACE);
        // An identifier answers as a name does; letter case counts.
        CHECK(b.as(b.named(L"submitter"), BrowserKind::Input) != nullptr);
        // Differs from "phone" only in its capital letter, and must find nothing.
        CHECK(!b.named(L"Phone", &hr));
        CHECK_EQ(hr, S_OK);
        // Several: a list in page order, not an element.
        BrowserRef kinds = b.named(L"kind");
        b.as(kinds, BrowserKind::Element, &hr);
        CHECK_EQ(hr, E_NOINTERFACE);
        BrowserRef kindList = b.as(kinds, BrowserKind::List);
        LONG count = 0;
        CHECK_EQ(b.browser->length(kindList, count), S_OK);
        CHECK_EQ(count, 2);
        BrowserRef second, beyond;
        // Positions count from 0, so 1 is the second radio button, whose value is "b".
        CHECK_EQ(b.browser->itemAt(kindList, 1, second), S_OK);
        WString value;
        bool present = false;
        CHECK_EQ(b.browser->inputValue(b.as(second, BrowserKind::Input), value, present), S_OK);
        CHECK(present && narrow(value) == "b");
        // One past the end of a list of two: the call succeeds and gives an empty handle, so a
        // loop can't rely on the result to stop.
        CHECK_EQ(b.browser->itemAt(kindList, 2, beyond), S_OK);
        CHECK(!beyond);
        // None at all.
        CHECK(!b.named(L"nothing", &hr));
        CHECK_EQ(hr, S_OK);

        // "input" elements: always a list, in page order.
        BrowserRef inputs, inputList, first;
        CHECK_EQ(b.browser->tags(b.all, L"input", inputs), S_OK);
        inputList = b.as(inputs, BrowserKind::List);
        CHECK_EQ(b.browser->length(inputList, count), S_OK);
        // The five are phone, translit, the two radio buttons and go; the text area and the select
        // have tags of their own.
        CHECK_EQ(count, 5);
        CHECK_EQ(b.browser->itemAt(inputList, 0, first), S_OK);
        CHECK_EQ(b.browser->inputValue(b.as(first, BrowserKind::Input), value, present), S_OK);
        CHECK(present && narrow(value) == "555");

        // Each element converts to its own kind only; the copy command is the image's.
        struct Row {
            const wchar_t* name;
            BrowserKind kind;
            bool converts;
        };
        const Row rows[] = {
            {L"phone", BrowserKind::Input, true},      {L"phone", BrowserKind::TextArea, false},
            {L"phone", BrowserKind::Select, false},    {L"phone", BrowserKind::CopyTarget, false},
            {L"message", BrowserKind::TextArea, true}, {L"message", BrowserKind::Input, false},
            {L"prefix", BrowserKind::Select, true},    {L"prefix", BrowserKind::Input, false},
            {L"prefix", BrowserKind::List, false},     {L"note", BrowserKind::Element, true},
            {L"note", BrowserKind::Input, false},
        };
        for (const Row& row : rows) {
            // hr is overwritten by every conversion, so a row does not see the result of the one
            // before.
            b.as(b.named(row.name), row.kind, &hr);
            // Called without the macro, so that a failure prints the element's name instead of the
            // same expression for every row.
            check::equal(check::Value(hr), check::Value(row.converts ? S_OK : E_NOINTERFACE),
                         narrow(row.name).c_str(), __FILE__, __LINE__);
        }
        BrowserRef logo, code;
        CHECK_EQ(b.browser->itemAt(b.images, 1, code), S_OK);
        CHECK(b.as(code, BrowserKind::Image) != nullptr);
        // The copy command is reached from the image's own handle, the path that checkWrites()
        // takes before it copies.
        CHECK(b.as(b.as(code, BrowserKind::Image), BrowserKind::CopyTarget) != nullptr);
        b.as(code, BrowserKind::Input, &hr);
        CHECK_EQ(hr, E_NOINTERFACE);
        b.end();
    }
    endCase(1);
}

void checkWrites() {
    check::section("IE binding: values, check marks, images, copy and click");
    Double& d = iedouble::theDouble();
    {
        Binding b;
        CHECK(b.open());
        BrowserRef phone = b.as(b.named(L"phone"), BrowserKind::Input);
        // The values written from here on are not only read back: the click near the end has to
        // send them, so the writes must come before it.
        CHECK_EQ(b.browser->setInputValue(phone, L"1234567"), S_OK);
        BrowserRef box = b.as(b.named(L"translit"), BrowserKind::Input);
        CHECK_EQ(b.browser->setInputChecked(box, true), S_OK);
        CHECK(d.shown()->elements[3].checked);
        // Clearing the mark comes last, and the form is later expected to be sent with "translit"
        // unchecked.
        CHECK_EQ(b.browser->setInputChecked(box, false), S_OK);
        CHECK(!d.shown()->elements[3].checked);
        CHECK_EQ(b.browser->setTextAreaValue(b.as(b.named(L"message"), BrowserKind::TextArea),
                                             L"Hello, world"),
                 S_OK);
        BrowserRef prefix = b.as(b.named(L"prefix"), BrowserKind::Select);
        CHECK_EQ(b.browser->setSelectValue(prefix, L"926"), S_OK);
        // An element may have no value at all. The "?" turns that into a failed comparison instead
        // of an access to an empty optional.
        CHECK(narrow(d.shown()->elements[2].value.value_or(L"?")) == "926");
        CHECK(narrow(d.shown()->elements[0].value.value_or(L"?")) == "1234567");
        CHECK(narrow(d.shown()->elements[1].value.value_or(L"?")) == "Hello, world");

        // The submit button has no value: the read gives no text.
        WString value = L"x";
        bool present = true;
        CHECK_EQ(b.browser->inputValue(b.as(b.named(L"go"), BrowserKind::Input), value, present),
                 S_OK);
        CHECK(!present && value.empty());

        BrowserRef entry;
        CHECK_EQ(b.browser->itemAt(b.images, 1, entry), S_OK);
        BrowserRef code = b.as(entry, BrowserKind::Image);
        WString src;
        CHECK_EQ(b.browser->imageSource(code, src), S_OK);
        CHECK_EQ(narrow(src), "http://operator.test/code.png?id=7");
        // Set on the page already shown, so the delay affects only the image: the first read says
        // incomplete, the second complete.
        d.shown()->elements[9].complete = Steps::after(1);
        // Starts as true, so the false expected next must come from the call.
        bool complete = true;
        CHECK_EQ(b.browser->imageComplete(code, complete), S_OK);
        CHECK(!complete);
        CHECK_EQ(b.browser->imageComplete(code, complete), S_OK);
        CHECK(complete);

        iechecks::clearClipboard();
        CHECK_EQ(b.browser->copyImage(b.as(code, BrowserKind::CopyTarget)), S_OK);
        std::vector<uint32_t> pixels;
        // The size must match the picture's 24 by 10, which gives 240 pixels to compare with the
        // double's own.
        CHECK(iechecks::clipboardPixels(24, 10, pixels));
        CHECK(pixels == d.shown()->elements[9].pixels);

        // The click sends the form with what was written.
        d.onSubmit = [](const iedouble::Submission&) {
            Page answer;
            answer.url = L"http://operator.test/sent";
            answer.text = L"Accepted";
            return answer;
        };
        CHECK_EQ(b.browser->click(b.as(b.named(L"go"), BrowserKind::Element)), S_OK);
        CHECK_EQ(d.submissions.size(), 1u);
        // The count was checked above, but a failed check does not stop the case, so the first
        // entry is read only if there is one.
        if (!d.submissions.empty()) {
            const iedouble::Submission& sent = d.submissions[0];
            CHECK(narrow(sent.values.at(L"phone")) == "1234567");
            CHECK(narrow(sent.values.at(L"message")) == "Hello, world");
            CHECK(!sent.checked.at(L"translit"));
        }
        WString location;
        CHECK_EQ(b.browser->location(location), S_OK);
        CHECK_EQ(narrow(location), "http://operator.test/sent");
        // The handler belongs to this case alone and is removed before the browser ends.
        d.onSubmit = nullptr;
        b.end();
    }
    endCase(1);
}

// Each operation hands the browser's own failure back unchanged, and nothing of the page
// is held after it.
void checkFailures() {
    check::section("IE binding: failure codes pass through unchanged");
    Double& d = iedouble::theDouble();
    // An unusual code is chosen over E_FAIL because the binding returns E_FAIL by itself when it
    // has no instance; this one can only have come from the double.
    const HRESULT code = static_cast<HRESULT>(0x800A01B6);  // a page's own error code
    // One operation and how to provoke it. The method text is both the key under which the double
    // is told to fail and the label printed for a wrong result.
    struct Row {
        const char* method;
        std::function<HRESULT(Binding&)> call;
    };
    // Each call first fetches the handles it needs. Only the named method fails, so these
    // preparations still work and the code returned belongs to the step under test.
    const Row rows[] = {
        {"put_Visible", [](Binding& b) { return b.browser->setVisible(true); }},
        {"Navigate", [](Binding& b) { return b.browser->load(L"http://operator.test/x"); }},
        {"get_LocationURL",
         [](Binding& b) {
             WString url;
             return b.browser->location(url);
         }},
        {"get_ReadyState",
         [](Binding& b) {
             LONG state = 0;
             return b.browser->readyState(state);
         }},
        {"get_Document",
         [](Binding& b) {
             BrowserRef out;
             HRESULT hr = b.browser->document(out);
             // A failed call must not leave a document behind. If it does, E_UNEXPECTED replaces
             // the code and the row fails.
             return out ? E_UNEXPECTED : hr;
         }},
        {"QueryInterface IHTMLDocument2",
         [](Binding& b) {
             BrowserRef raw;
             b.browser->document(raw);
             HRESULT hr = S_OK;
             return b.as(raw, BrowserKind::Document, &hr) ? E_UNEXPECTED : hr;
         }},
        {"get_body",
         [](Binding& b) {
             BrowserRef out;
             return b.browser->body(b.document, out);
         }},
        {"get_outerHTML",
         [](Binding& b) {
             BrowserRef body;
             b.browser->body(b.document, body);
             WString markup;
             return b.browser->outerHtml(body, markup);
         }},
        {"get_all",
         [](Binding& b) {
             BrowserRef out;
             return b.browser->allElements(b.document, out);
         }},
        {"get_images",
         [](Binding& b) {
             BrowserRef out;
             return b.browser->images(b.document, out);
         }},
        {"item BSTR",
         [](Binding& b) {
             // Lookup by name and lookup by position have separate keys in the double, so each
             // path is made to fail without the other.
             HRESULT hr = S_OK;
             b.named(L"phone", &hr);
             return hr;
         }},
        {"item I4",
         [](Binding& b) {
             BrowserRef out;
             return b.browser->itemAt(b.all, 0, out);
         }},
        {"tags",
         [](Binding& b) {
             BrowserRef out;
             return b.browser->tags(b.all, L"input", out);
         }},
        {"get_length",
         [](Binding& b) {
             LONG count = 0;
             return b.browser->length(b.all, count);
         }},
        {"QueryInterface IHTMLInputElement",
         [](Binding& b) {
             HRESULT hr = S_OK;
             b.as(b.named(L"phone"), BrowserKind::Input, &hr);
             return hr;
         }},
        {"get_value",
         [](Binding& b) {
             WString value;
             bool present = false;
             return b.browser->inputValue(b.as(b.named(L"phone"), BrowserKind::Input), value,
                                          present);
         }},
        {"put_value input",
         [](Binding& b) {
             // Writing a value exists for three kinds of element, each with its own key, so this
             // failure does not touch the text area or the select.
             return b.browser->setInputValue(b.as(b.named(L"phone"), BrowserKind::Input), L"1");
         }},
        {"put_checked",
         [](Binding& b) {
             return b.browser->setInputChecked(b.as(b.named(L"translit"), BrowserKind::Input),
                                               true);
         }},
        {"put_value textarea",
         [](Binding& b) {
             return b.browser->setTextAreaValue(b.as(b.named(L"message"), BrowserKind::TextArea),
                                                L"1");
         }},
        {"put_value select",
         [](Binding& b) {
             return b.browser->setSelectValue(b.as(b.named(L"prefix"), BrowserKind::Select),
                                              L"916");
         }},
        {"get_src",
         [](Binding& b) {
             BrowserRef entry;
             b.browser->itemAt(b.images, 0, entry);
             WString src;
             return b.browser->imageSource(b.as(entry, BrowserKind::Image), src);
         }},
        {"get_complete",
         [](Binding& b) {
             BrowserRef entry;
             b.browser->itemAt(b.images, 0, entry);
             // Starts as true, because a failed read must also set it to false: an image whose
             // state is unknown may not pass for a finished one.
             bool complete = true;
             HRESULT hr = b.browser->imageComplete(b.as(entry, BrowserKind::Image), complete);
             return complete ? E_UNEXPECTED : hr;
         }},
        {"Exec",
         [](Binding& b) {
             BrowserRef entry;
             b.browser->itemAt(b.images, 1, entry);
             return b.browser->copyImage(b.as(entry, BrowserKind::CopyTarget));
         }},
        {"click",
         [](Binding& b) { return b.browser->click(b.as(b.named(L"go"), BrowserKind::Element)); }},
        {"Quit", [](Binding& b) { return b.browser->quit(); }},
    };
    for (const Row& row : rows) {
        {
            // Every row gets its own browser and page, so a failure in one cannot affect the next.
            Binding b;
            CHECK(b.open());
            // Set only after open(), which itself uses Navigate, get_Document, get_all and
            // get_images and would fail on those rows.
            d.failures[row.method] = code;
            HRESULT hr = row.call(b);
            check::equal(check::Value(hr), check::Value(code), row.method, __FILE__, __LINE__);
            // Cleared before end(), whose own quit must succeed. In the "Quit" row the first
            // attempt fails and this second one ends the browser.
            d.failures.clear();
            b.end();
        }
        // One quit is expected for the "Quit" row too, so the failed attempt must not be counted.
        endCase(1);
    }
}

}  // namespace

// Runs all the cases in order between installing the double and removing it. Failures are only
// counted and printed, so a failing case does not keep the later ones from running.
void checkIeBinding() {
    Double& d = iedouble::theDouble();
    check::section("IE binding: the page double answers for InternetExplorer");
    // Must come before any browser is created, since from here on the double answers for the class
    // that the binding asks COM for.
    CHECK(d.install());
    // Strings are watched when oleaut32 frees them at once; run_wine.sh asks for that.
    if (std::getenv("OANOCACHE"))
        CHECK(d.watchingTexts);
    else
        check::note("OANOCACHE is not set: strings handed out are not checked for leaks");
    // Goes first because endCase() in the later cases trusts the double's lists of leaks and
    // misuses.
    checkDoubleRecords();
    checkInstance();
    checkDocument();
    checkLookups();
    checkWrites();
    checkFailures();
    d.uninstall();
}
