// SPDX-License-Identifier: GPL-2.0-or-later
// The IE binding's failures: the page double fails one method at a time, and the binding
// hands that code back unchanged.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "parvel/webform/Browser.h"
#include "tests/windows/IeBinding.h"
#include "tests/windows/IeChecks.h"
#include "tests/windows/IeDouble.h"

using iecases::Binding;
using iechecks::endCase;
using iedouble::Double;

// Each operation hands the browser's own failure back unchanged, and nothing of the page
// is held after it.
TEST_F(IeBinding, FailureCodesPassThroughUnchanged) {
    Double& d = iedouble::theDouble();
    const HRESULT code = static_cast<HRESULT>(0x800A01B6);  // a page's own error code
    struct Row {
        const char* method;
        std::function<HRESULT(Binding&)> call;
    };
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
        SCOPED_TRACE(row.method);
        {
            Binding b;
            EXPECT_TRUE(b.open());
            d.failures[row.method] = code;
            HRESULT hr = row.call(b);
            EXPECT_HR(hr, code);
            d.failures.clear();
            b.end();
        }
        endCase(1);
    }
}
