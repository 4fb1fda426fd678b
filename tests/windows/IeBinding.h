// SPDX-License-Identifier: GPL-2.0-or-later
// What the cases of the IE binding share (IeChecks.cpp, IeFailureChecks.cpp): the form the
// page double serves them, the binding with the form loaded, the suite that has the double
// answer for InternetExplorer, and HRESULTs compared as such.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "parvel/webform/Browser.h"
#include "tests/windows/IeDouble.h"

namespace iecases {

inline const wchar_t* const kFormUrl = L"http://operator.test/form";

// A form with one of each kind, two inputs sharing a name, a radio group and two images.
iedouble::Page formPage();

struct Binding {
    std::unique_ptr<Browser> browser = createPlatformBrowser();
    BrowserRef document, all, images;

    bool started() { return browser && browser->start() == S_OK; }

    // Loads the form and takes its document, all elements and images.
    bool open() {
        iedouble::Double& d = iedouble::theDouble();
        d.pages[kFormUrl] = formPage();
        if (!started() || browser->load(kFormUrl) != S_OK) return false;
        BrowserRef raw;
        if (browser->document(raw) != S_OK || !raw) return false;
        if (browser->convert(raw, BrowserKind::Document, document) != S_OK) return false;
        return browser->allElements(document, all) == S_OK &&
               browser->images(document, images) == S_OK;
    }

    BrowserRef named(const wchar_t* name, HRESULT* hr = nullptr) {
        BrowserRef found;
        HRESULT result = browser->itemByName(all, name, found);
        if (hr) *hr = result;
        return found;
    }
    BrowserRef as(const BrowserRef& object, BrowserKind kind, HRESULT* hr = nullptr) {
        BrowserRef out;
        HRESULT result = browser->convert(object, kind, out);
        if (hr) *hr = result;
        return out;
    }
    void end() {
        images.reset();
        all.reset();
        document.reset();
        if (browser) browser->quit();
        browser.reset();
    }
};

// HRESULTs compared and, when they differ, shown in hexadecimal as their documentation writes
// them.
testing::AssertionResult sameHresult(const char* actualText, const char* expectedText,
                                     HRESULT actual, HRESULT expected);

}  // namespace iecases

#define EXPECT_HR(actual, expected) EXPECT_PRED_FORMAT2(::iecases::sameHresult, actual, expected)

// The binding against the page double, which answers for InternetExplorer in this process
// while the suite runs.
class IeBinding : public testing::Test {
protected:
    static void SetUpTestSuite() { EXPECT_TRUE(iedouble::theDouble().install()); }
    static void TearDownTestSuite() { iedouble::theDouble().uninstall(); }
};
