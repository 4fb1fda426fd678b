// SPDX-License-Identifier: GPL-2.0-or-later
// What learn reads of a page, through the real Chromium: the text a user sees beside each field
// (a label by for= or around it, aria-label, the text before it, the table cell before its
// own, never the whole form's), the hints of its attributes, the links of a form and the
// frames of a page with the number of forms in each.
#include "operators/PageFacts.h"
#include "operators/PageForms.h"
#include "parvel/webform/WebFormDriver.h"
#include "tests/chromium/TestServer.h"

#include <win32layer.h>

#include <gtest/gtest.h>

#include <map>

namespace {

using operators::Control;
using operators::PageForms;

// Runs the page reader against HTML served by a local test server. SetUp puts the headless browser
// factory in place and keeps the one it replaced, and TearDown puts that one back, so a later test
// in the same process does not inherit this one. A test first registers its pages and then calls
// read(), which navigates at once and returns the facts to compare.
class PageFormsRead : public ::testing::Test {
protected:
    void SetUp() override { previous_ = setBrowserFactory(operators::headlessBrowser); }
    void TearDown() override { setBrowserFactory(previous_); }

    PageForms read(const std::string& path) {
        WebFormDriver driver;
        // The cast below hands these UTF-16 units to the driver as WCHAR, so the string must stay
        // alive until navigate() returns.
        std::u16string url = win32::widen(pages.url(path));
        PageForms facts;
        HRESULT hr = driver.navigate(reinterpret_cast<const WCHAR*>(url.c_str()), true);
        // A failed navigation does not end the read: the page that is shown is read instead, and
        // that result replaces hr. The check below therefore judges the reading, not the
        // navigation.
        if (SUCCEEDED(hr))
            hr = operators::readPageForms(driver, facts);
        else
            hr = operators::readShownPage(driver, facts);
        EXPECT_TRUE(SUCCEEDED(hr)) << path;
        return facts;
    }
    // Controls of every form go into one map, so a name used twice keeps its last control. The
    // pages read through it need a distinct name for each field.
    static std::map<std::string, Control> byName(const PageForms& facts) {
        std::map<std::string, Control> all;
        for (const auto& f : facts.forms)
            for (const Control& c : f.controls) all[c.name] = c;
        return all;
    }

    TestServer pages;

private:
    BrowserFactory previous_ = nullptr;
};

TEST_F(PageFormsRead, EachFieldHasTheTextBesideItAndNeverTheWholeForms) {
    // Each field is one case of where its text stands. The cell before a6 is empty, and its label
    // stays empty although it has a placeholder and a title. b1 has no cell before it and takes
    // the row above; b2 and b3 are boxes with their text after them. a7 and a8 take neither the
    // paragraph before them nor the link's "Send".
    pages.page("/form",
               "<html><body><form action=/s>"
               "<h2>Send a message to any number of our network</h2>"
               "<label for=a1>Area code</label> <input name=a1 id=a1>"
               "<p><label>Number <input name=a2></label></p>"
               "<p><input name=a3 aria-label='Message text'></p>"
               "<p>Code from the picture:<br><input name=a4></p>"
               "<table><tr><td>Транслитерация:</td><td><input type=checkbox name=a5></td></tr>"
               "<tr><td></td><td><input name=a6 placeholder='+7 (___) ___-__-__' "
               "title='Your phone' type=tel inputmode=tel autocomplete=tel pattern='[0-9]{10}' "
               "data-mask='+7 (900) 000-00-00'></td></tr>"
               "<tr><td colspan=2>Your number, ten digits</td></tr>"
               "<tr><td><input name=b1></td><td></td></tr>"
               "<tr><td><input type=checkbox name=b2></td><td>Latin letters</td></tr>"
               "</table><p><input type=checkbox name=b3> Write in translit</p>"
               "<input name=a7><input name=a8>"
               "<a id=go href=# onclick='return false'>Send</a></form></body></html>");
    PageForms facts = read("/form");
    // Stops the test here if the form was not found, since forms[0] is indexed further down.
    ASSERT_EQ(facts.forms.size(), 1u);
    auto fields = byName(facts);
    const std::map<std::string, std::string> labels = {
        {"a1", "Area code"},
        {"a2", "Number"},
        {"a3", "Message text"},
        {"a4", "Code from the picture:"},
        {"a5", "Транслитерация:"},
        {"a6", ""},
        {"a7", ""},
        {"b1", "Your number, ten digits"},
        {"b2", "Latin letters"},
        {"b3", "Write in translit"},
        {"a8", ""},
    };
    for (const auto& [name, label] : labels) EXPECT_EQ(fields[name].label, label) << name;
    const Control& a6 = fields["a6"];
    EXPECT_EQ(a6.type, "tel");
    EXPECT_EQ(a6.placeholder, "+7 (___) ___-__-__");
    EXPECT_EQ(a6.title, "Your phone");
    EXPECT_EQ(a6.inputMode, "tel");
    EXPECT_EQ(a6.autocomplete, "tel");
    EXPECT_EQ(a6.pattern, "[0-9]{10}");
    EXPECT_EQ(a6.mask, "+7 (900) 000-00-00");
    ASSERT_EQ(facts.forms[0].links.size(), 1u);
    EXPECT_EQ(facts.forms[0].links[0].id, "go");
    EXPECT_EQ(facts.forms[0].links[0].text, "Send");
    EXPECT_EQ(facts.forms[0].links[0].idCount, 1);
}

TEST_F(PageFormsRead, FramesAreListedWithTheFormsTheyHold) {
    // One page with a form and one without, so that the counts expected of the frames differ: 1
    // for /inner and 0 for /empty.
    pages.page("/inner", "<html><body><form><textarea name=t></textarea></form></body></html>");
    pages.page("/empty", "<html><body><p>Welcome</p></body></html>");
    pages.page("/set",
               "<html><frameset rows='20%,*'><frame src=/empty><frame src=/inner></frameset>"
               "</html>");
    pages.page("/page", "<html><body><h1>SMS</h1><iframe src=/inner></iframe></body></html>");
    for (const char* path : {"/set", "/page"}) {
        SCOPED_TRACE(path);
        PageForms facts = read(path);
        // The form inside a frame is counted on that frame and is not merged into the forms of the
        // outer page.
        EXPECT_TRUE(facts.forms.empty());
        std::vector<std::pair<std::string, int>> frames;
        for (const auto& f : facts.frames) frames.emplace_back(f.src, f.forms);
        std::vector<std::pair<std::string, int>> want = {{pages.url("/inner"), 1}};
        // The comparison depends on order, and /empty is the first frame of the set, so it goes in
        // front of /inner.
        if (std::string(path) == "/set") want.insert(want.begin(), {pages.url("/empty"), 0});
        EXPECT_EQ(frames, want);
    }
}

}  // namespace
