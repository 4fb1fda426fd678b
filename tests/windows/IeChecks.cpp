// SPDX-License-Identifier: GPL-2.0-or-later
// The Internet Explorer binding (platform/windows/IeBrowser.cpp, linked in here as parvel.dll
// links it) against the page double, one operation at a time: what each COM call is given,
// what comes back of each kind (every failure code passed through unchanged is
// IeFailureChecks.cpp's). Each case ends with no object of the double still referenced and
// nothing misused.
#include <exdisp.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "parvel/webform/Browser.h"
#include "tests/windows/IeBinding.h"
#include "tests/windows/IeChecks.h"
#include "tests/windows/IeDouble.h"
#include "tests/windows/Tools.h"

using iedouble::Double;
using iedouble::Page;
using iedouble::Steps;

namespace iechecks {

// One character comes out for each wide unit going in: ASCII stays and the rest becomes '?', so a
// surrogate pair gives two of them. Two texts that differ only outside ASCII can therefore compare
// equal after it.
std::string narrow(const std::wstring& wide) {
    std::string out;
    for (wchar_t c : wide) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Call it after the case's Binding and other handles have gone out of scope, since a handle still
// alive counts as a leak. Leaks, misuses and the quit count are read before reset(), which clears
// them. A mismatch is reported without ending the test, so reset() is still reached and the next
// case starts with empty records.
void endCase(int quits) {
    Double& d = iedouble::theDouble();
    for (const std::string& leak : d.leaks()) ADD_FAILURE() << "no reference left: " << leak;
    for (const std::string& wrong : d.misuse) ADD_FAILURE() << "no misuse: " << wrong;
    EXPECT_EQ(d.quits, quits);
    d.reset();
}

// A bitmap of another size gives false; nothing is scaled. The pixels start as width times height
// zeros, so their content means something only when the result is true.
bool clipboardPixels(int width, int height, std::vector<uint32_t>& pixels) {
    pixels.assign(static_cast<size_t>(width) * height, 0);
    if (!OpenClipboard(nullptr)) return false;
    // The handle stays the clipboard's property: it is not deleted here, and it is used only
    // before CloseClipboard.
    auto bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    bool ok = false;
    if (bitmap) {
        BITMAP shape{};
        GetObjectA(bitmap, sizeof shape, &shape);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height asks GetDIBits for rows from the top. With a positive one the bottom
        // row would come first and the comparison with the element's pixels would fail.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        HDC screen = GetDC(nullptr);
        // The sizes are compared first, so GetDIBits runs only for a bitmap of the expected shape.
        // It returns the number of rows copied, 10 for the form's 24 by 10 picture; another number
        // counts as failure.
        ok = shape.bmWidth == width && shape.bmHeight == height &&
             GetDIBits(screen, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) == height;
        ReleaseDC(nullptr, screen);
    }
    CloseClipboard();
    // The top byte of a 32-bit BI_RGB pixel holds no colour and may be anything, so 0xFF102030
    // becomes 0x00102030 before anyone compares it.
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return ok;
}

// When the clipboard cannot be opened this leaves it as it was and does not tell the caller.
void clearClipboard() {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

}  // namespace iechecks

namespace iecases {

namespace {

// The cast matches %lX, since HRESULT is a signed long. E_FAIL comes out as 0x80004005: ten
// characters and the terminator, within the 16.
std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

}  // namespace

// EXPECT_PRED_FORMAT2 needs this signature: Google Test passes the source text of both arguments,
// then their values. The codes must be equal, not merely both successful, so S_FALSE fails where
// S_OK is expected.
testing::AssertionResult sameHresult(const char* actualText, const char* expectedText,
                                     HRESULT actual, HRESULT expected) {
    if (actual == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << actualText << " gave " << hex(actual) << ", expected "
                                       << expectedText << " (" << hex(expected) << ")";
}

// The order and the number of elements matter to the cases. They reach elements by position (0
// phone, 1 message, 2 prefix, 3 translit, 9 the code picture) and expect five inputs, two images
// and eleven elements with the body. An element inserted here shifts those numbers.
Page formPage() {
    Page page;
    page.url = kFormUrl;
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
    // Element 6 is the "go" button. Its identifier differs from its name, so that a lookup by
    // identifier cannot succeed through the name.
    page.elements[6].id = L"submitter";
    return page;
}

}  // namespace iecases

using iecases::Binding;
using iecases::formPage;
using iecases::kFormUrl;
using iechecks::endCase;
using iechecks::narrow;

// Strings are watched when oleaut32 frees them at once; run_wine.sh asks for that.
TEST_F(IeBinding, WatchesTheStringsItHandsOut) {
    if (!std::getenv("OANOCACHE"))
        GTEST_SKIP() << "OANOCACHE is not set: strings handed out are not checked for leaks";
    // install() set this flag when the suite was set up, from the result of starting the string
    // watch.
    EXPECT_TRUE(iedouble::theDouble().watchingTexts);
}

// The double's own records, which every case of the binding relies on: a method it may not
// use answers E_NOTIMPL with the caller's stack intact and is noted, and so is a release too
// many.
TEST_F(IeBinding, PageDoubleRecordsMisuse) {
    tools::note("the three misuses below are expected");
    Double& d = iedouble::theDouble();
    IWebBrowser2* web = nullptr;
    // The interface is taken directly, without the binding, because the case makes calls and a
    // release that the binding must not make. The context has to be the local server one, for
    // which the double registers its class object.
    EXPECT_HR(CoCreateInstance(CLSID_InternetExplorer, nullptr, CLSCTX_LOCAL_SERVER,
                               IID_IWebBrowser2, reinterpret_cast<void**>(&web)),
              S_OK);
    // Everything below goes through this pointer; the failure is already recorded by the check
    // above.
    if (!web) return;
    EXPECT_HR(web->GoBack(), E_NOTIMPL);
    VARIANT url;
    VariantInit(&url);
    // The double's table fills in Navigate but not Navigate2, which keeps the misuse answer.
    EXPECT_HR(web->Navigate2(&url, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(d.misuse.size(), 2u);
    EXPECT_EQ(d.leaks().size(), 1u);  // our own reference, still held
    web->Release();
    EXPECT_TRUE(d.leaks().empty());
    // The count is already zero, but the object stays in the double's list until reset(), so this
    // extra release can be noted.
    web->Release();
    EXPECT_EQ(d.misuse.size(), 3u);
    // endCase() would report the three expected misuses as failures, so the records are dropped
    // directly.
    d.reset();
}

TEST_F(IeBinding, StartShowLoadLocationReadyStateQuit) {
    Double& d = iedouble::theDouble();
    {
        Binding b;
        EXPECT_TRUE(b.started());
        EXPECT_EQ(d.instances, 1);
        // A fresh instance answers S_FALSE and no address: the blank page, so a load follows.
        WString location;
        EXPECT_HR(b.browser->location(location), S_FALSE);
        EXPECT_EQ(narrow(location), "about:blank");
        LONG state = -1;
        EXPECT_HR(b.browser->readyState(state), S_OK);
        EXPECT_TRUE(state != BrowserReadyComplete);
        BrowserRef none;
        // Before the first load the answer is S_OK with a null document: success alone does not
        // mean there is one.
        EXPECT_HR(b.browser->document(none), S_OK);
        EXPECT_TRUE(!none);

        EXPECT_HR(b.browser->setVisible(true), S_OK);
        EXPECT_TRUE(d.visible);
        EXPECT_HR(b.browser->setVisible(false), S_OK);
        EXPECT_TRUE(!d.visible);

        Page slow = formPage();
        // With after(2) the first two location reads answer for the page before and the third for
        // the form; with after(3) the ready state is complete at the fourth read. The double
        // counts the two kinds separately, so an extra read added below shifts the count it
        // belongs to.
        slow.location = Steps::after(2);
        slow.ready = Steps::after(3);
        d.pages[kFormUrl] = slow;
        EXPECT_HR(b.browser->load(kFormUrl), S_OK);
        EXPECT_TRUE(d.navigations == std::vector<std::wstring>{kFormUrl});
        // The address shows after the reads the page takes; so does the complete state.
        for (int read = 0; read < 2; ++read) {
            // A page is loaded by now, so the code is S_OK and no longer S_FALSE, though the
            // address is still the earlier one.
            EXPECT_HR(b.browser->location(location), S_OK);
            EXPECT_EQ(narrow(location), "about:blank");
        }
        EXPECT_HR(b.browser->location(location), S_OK);
        EXPECT_EQ(narrow(location), narrow(kFormUrl));
        for (int read = 0; read < 3; ++read) {
            EXPECT_HR(b.browser->readyState(state), S_OK);
            EXPECT_TRUE(state != BrowserReadyComplete);
        }
        EXPECT_HR(b.browser->readyState(state), S_OK);
        EXPECT_EQ(state, BrowserReadyComplete);
        // The case quits by itself here. The end of the scope must not add a second quit, which
        // endCase(1) checks.
        EXPECT_HR(b.browser->quit(), S_OK);
        EXPECT_EQ(d.quits, 1);
    }
    endCase(1);
}

// The start's own failure is what the owner sees.
TEST_F(IeBinding, StartFailurePassesThrough) {
    Double& d = iedouble::theDouble();
    // The class object looks this name up before it counts an instance, so instances stays 0. The
    // entry goes with reset() in endCase().
    d.failures["CreateInstance"] = CO_E_SERVER_EXEC_FAILURE;
    {
        Binding b;
        EXPECT_HR(b.browser->start(), CO_E_SERVER_EXEC_FAILURE);
        EXPECT_EQ(d.instances, 0);
        // Nothing to work on: each operation refuses by itself.
        WString location;
        EXPECT_HR(b.browser->location(location), E_FAIL);
        EXPECT_HR(b.browser->quit(), E_FAIL);
    }
    // No browser was made, so the double has no quit to count.
    endCase(0);
}

TEST_F(IeBinding, DocumentBodyMarkupAndLists) {
    Double& d = iedouble::theDouble();
    {
        Binding b;
        EXPECT_TRUE(b.open());
        BrowserRef body, wrongKind;
        EXPECT_HR(b.browser->body(b.document, body), S_OK);
        EXPECT_TRUE(body != nullptr);
        WString markup;
        EXPECT_HR(b.browser->outerHtml(body, markup), S_OK);
        std::string text = narrow(markup);
        // rfind with position 0 looks only at the start of the text.
        EXPECT_TRUE(text.rfind("<BODY>Send a message", 0) == 0);
        // The size is tested first: on a text shorter than the seven characters of the closing tag
        // the unsigned subtraction would wrap and substr would throw.
        EXPECT_TRUE(text.size() > 7 && text.substr(text.size() - 7) == "</BODY>");
        // The document is not an element, nor a list.
        HRESULT hr = S_OK;
        b.as(b.document, BrowserKind::Element, &hr);
        EXPECT_HR(hr, E_NOINTERFACE);
        b.as(b.document, BrowserKind::List, &hr);
        EXPECT_HR(hr, E_NOINTERFACE);
        // A handle of the wrong kind never reaches the page: no call, no misuse.
        long calls = d.calls;
        EXPECT_HR(b.browser->outerHtml(b.document, markup), E_NOINTERFACE);
        EXPECT_HR(b.browser->body(b.all, wrongKind), E_NOINTERFACE);
        EXPECT_EQ(d.calls, calls);
        LONG count = 0;
        EXPECT_HR(b.browser->length(b.all, count), S_OK);
        EXPECT_EQ(count, 11);  // the body and the ten elements
        EXPECT_HR(b.browser->length(b.images, count), S_OK);
        EXPECT_EQ(count, 2);
        b.end();
    }
    endCase(1);
}

TEST_F(IeBinding, PageWithoutBody) {
    Double& d = iedouble::theDouble();
    Page bare = formPage();
    bare.hasBody = false;
    d.pages[kFormUrl] = bare;
    {
        Binding b;
        // open() is not used here, since it would put the full formPage() under this address again
        // and replace the page without a body.
        EXPECT_TRUE(b.started() && b.browser->load(kFormUrl) == S_OK);
        BrowserRef raw, document, body;
        EXPECT_HR(b.browser->document(raw), S_OK);
        EXPECT_HR(b.browser->convert(raw, BrowserKind::Document, document), S_OK);
        // A missing body is success with a null handle, so a caller has to test the handle as well
        // as the code.
        EXPECT_HR(b.browser->body(document, body), S_OK);
        EXPECT_TRUE(!body);
        // end() lets go only of the Binding's own handles. These belong to the case and are
        // released before the browser is told to quit.
        raw.reset();
        document.reset();
        b.end();
    }
    endCase(1);
}

TEST_F(IeBinding, ItemByNameAndPositionTagsConversions) {
    {
        Binding b;
        EXPECT_TRUE(b.open());
        HRESULT hr = E_FAIL;
        // One element bears the name: an element, not a list.
        BrowserRef phone = b.named(L"phone", &hr);
        EXPECT_HR(hr, S_OK);
        EXPECT_TRUE(b.as(phone, BrowserKind::Element) != nullptr);
        b.as(phone, BrowserKind::List, &hr);
        EXPECT_HR(hr, E_NOINTERFACE);
        // An identifier answers as a name does; letter case counts.
        EXPECT_TRUE(b.as(b.named(L"submitter"), BrowserKind::Input) != nullptr);
        // The double matches letter case unless namesIgnoreCase is set. No match is success with a
        // null handle, so both are checked.
        EXPECT_TRUE(!b.named(L"Phone", &hr));
        EXPECT_HR(hr, S_OK);
        // Several: a list in page order, not an element.
        BrowserRef kinds = b.named(L"kind");
        b.as(kinds, BrowserKind::Element, &hr);
        EXPECT_HR(hr, E_NOINTERFACE);
        BrowserRef kindList = b.as(kinds, BrowserKind::List);
        LONG count = 0;
        EXPECT_HR(b.browser->length(kindList, count), S_OK);
        EXPECT_EQ(count, 2);
        BrowserRef second, beyond;
        // Positions count from 0: 1 is the second radio button, with the value "b", and 2 is past
        // the end, which gives S_OK and a null handle.
        EXPECT_HR(b.browser->itemAt(kindList, 1, second), S_OK);
        WString value;
        bool present = false;
        EXPECT_HR(b.browser->inputValue(b.as(second, BrowserKind::Input), value, present), S_OK);
        EXPECT_TRUE(present && narrow(value) == "b");
        EXPECT_HR(b.browser->itemAt(kindList, 2, beyond), S_OK);
        EXPECT_TRUE(!beyond);
        // None at all.
        EXPECT_TRUE(!b.named(L"nothing", &hr));
        EXPECT_HR(hr, S_OK);

        // "input" elements: always a list, in page order.
        BrowserRef inputs, inputList, first;
        EXPECT_HR(b.browser->tags(b.all, L"input", inputs), S_OK);
        inputList = b.as(inputs, BrowserKind::List);
        EXPECT_HR(b.browser->length(inputList, count), S_OK);
        // These are phone, translit, the two named kind and go. The text area and the selection
        // list have tags of their own.
        EXPECT_EQ(count, 5);
        EXPECT_HR(b.browser->itemAt(inputList, 0, first), S_OK);
        EXPECT_HR(b.browser->inputValue(b.as(first, BrowserKind::Input), value, present), S_OK);
        EXPECT_TRUE(present && narrow(value) == "555");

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
            // Each row looks its element up anew and the conversion overwrites hr, so no row
            // depends on the one before.
            b.as(b.named(row.name), row.kind, &hr);
            EXPECT_HR(hr, row.converts ? S_OK : E_NOINTERFACE)
                << narrow(row.name) << " as kind " << static_cast<int>(row.kind);
        }
        BrowserRef logo, code;
        // Position 1 among the images is the code picture, element 9 of the page.
        EXPECT_HR(b.browser->itemAt(b.images, 1, code), S_OK);
        EXPECT_TRUE(b.as(code, BrowserKind::Image) != nullptr);
        EXPECT_TRUE(b.as(b.as(code, BrowserKind::Image), BrowserKind::CopyTarget) != nullptr);
        b.as(code, BrowserKind::Input, &hr);
        EXPECT_HR(hr, E_NOINTERFACE);
        b.end();
    }
    endCase(1);
}

TEST_F(IeBinding, ValuesCheckMarksImagesCopyAndClick) {
    Double& d = iedouble::theDouble();
    {
        Binding b;
        EXPECT_TRUE(b.open());
        BrowserRef phone = b.as(b.named(L"phone"), BrowserKind::Input);
        EXPECT_HR(b.browser->setInputValue(phone, L"1234567"), S_OK);
        BrowserRef box = b.as(b.named(L"translit"), BrowserKind::Input);
        EXPECT_HR(b.browser->setInputChecked(box, true), S_OK);
        // shown() gives the loaded copy of the page, not the entry in d.pages, so what the binding
        // writes is visible here.
        EXPECT_TRUE(d.shown()->elements[3].checked);
        // The mark is left cleared, and the submission below must carry it as false.
        EXPECT_HR(b.browser->setInputChecked(box, false), S_OK);
        EXPECT_TRUE(!d.shown()->elements[3].checked);
        EXPECT_HR(b.browser->setTextAreaValue(b.as(b.named(L"message"), BrowserKind::TextArea),
                                              L"Hello, world"),
                  S_OK);
        BrowserRef prefix = b.as(b.named(L"prefix"), BrowserKind::Select);
        EXPECT_HR(b.browser->setSelectValue(prefix, L"926"), S_OK);
        // A value that was never written reads as "?", which equals none of the expected texts.
        EXPECT_TRUE(narrow(d.shown()->elements[2].value.value_or(L"?")) == "926");
        EXPECT_TRUE(narrow(d.shown()->elements[0].value.value_or(L"?")) == "1234567");
        EXPECT_TRUE(narrow(d.shown()->elements[1].value.value_or(L"?")) == "Hello, world");

        // The submit button has no value: the read gives no text.
        WString value = L"x";
        bool present = true;
        EXPECT_HR(b.browser->inputValue(b.as(b.named(L"go"), BrowserKind::Input), value, present),
                  S_OK);
        EXPECT_TRUE(!present && value.empty());

        BrowserRef entry;
        EXPECT_HR(b.browser->itemAt(b.images, 1, entry), S_OK);
        BrowserRef code = b.as(entry, BrowserKind::Image);
        WString src;
        EXPECT_HR(b.browser->imageSource(code, src), S_OK);
        EXPECT_EQ(narrow(src), "http://operator.test/code.png?id=7");
        // This changes the copy already loaded: the first read then says not complete and the
        // second complete.
        d.shown()->elements[9].complete = Steps::after(1);
        bool complete = true;
        EXPECT_HR(b.browser->imageComplete(code, complete), S_OK);
        EXPECT_TRUE(!complete);
        EXPECT_HR(b.browser->imageComplete(code, complete), S_OK);
        EXPECT_TRUE(complete);

        // Without this, the same picture left on the clipboard earlier could pass for a successful
        // copy.
        iechecks::clearClipboard();
        EXPECT_HR(b.browser->copyImage(b.as(code, BrowserKind::CopyTarget)), S_OK);
        std::vector<uint32_t> pixels;
        EXPECT_TRUE(iechecks::clipboardPixels(24, 10, pixels));
        // Both sides are 0x00RRGGBB with the top row first, so the vectors compare directly.
        EXPECT_TRUE(pixels == d.shown()->elements[9].pixels);

        // The click sends the form with what was written.
        d.onSubmit = [](const iedouble::Submission&) {
            Page answer;
            answer.url = L"http://operator.test/sent";
            answer.text = L"Accepted";
            return answer;
        };
        // Both delays of Behaviour are 0 by default, so the form is sent and the answer loaded
        // without waiting.
        EXPECT_HR(b.browser->click(b.as(b.named(L"go"), BrowserKind::Element)), S_OK);
        EXPECT_EQ(d.submissions.size(), 1u);
        // A missing submission has already failed above; this only keeps the index off an empty
        // vector.
        if (!d.submissions.empty()) {
            const iedouble::Submission& sent = d.submissions[0];
            EXPECT_TRUE(narrow(sent.values.at(L"phone")) == "1234567");
            EXPECT_TRUE(narrow(sent.values.at(L"message")) == "Hello, world");
            EXPECT_TRUE(!sent.checked.at(L"translit"));
        }
        WString location;
        EXPECT_HR(b.browser->location(location), S_OK);
        EXPECT_EQ(narrow(location), "http://operator.test/sent");
        // reset() keeps the site, this handler included. Left in place, it would answer the clicks
        // of later cases and hide that they set none.
        d.onSubmit = nullptr;
        b.end();
    }
    endCase(1);
}
