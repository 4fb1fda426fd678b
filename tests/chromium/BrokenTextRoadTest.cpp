// SPDX-License-Identifier: GPL-2.0-or-later
// A form page whose script puts a broken UTF-16 string (a lone surrogate, as a script that cuts
// an emoji in two makes) and a NUL into one place of the page, through each road a user has:
// `operators learn`, `operators check` and `send`, in plughost with the real plug-in and
// Chromium. The page loads like any other, and every road must work on it.
#include "tests/chromium/TestServer.h"
#include "tests/e2e/RoadFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using e2e::describe;
using e2e::ProgramRun;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Where the script puts the string; `name` is the test's name.
struct Place {
    const char* name;
    const char* script;     // runs at the end of the body, with `bad` and `form` defined
    const char* phoneName;  // the phone field's name as the binding reports it
};

void PrintTo(const Place& place, std::ostream* out) {
    *out << place.name;
}

// U+FFFD in UTF-8: what a lone surrogate reads as.
#define FFFD "\xef\xbf\xbd"

const Place kPlaces[] = {
    {"BodyText", "document.querySelector('label').textContent = bad;", "phone"},
    {"Title", "document.title = bad;", "phone"},
    {"Attribute",
     "form.elements.phone.setAttribute('placeholder', bad); form.setAttribute('data-x', bad);",
     "phone"},
    {"Option", "form.elements.prefix.add(new Option(bad, bad));", "phone"},
    // The phone field itself: learn reads its name as the rule has it, and the send finds the
    // field again by that name.
    {"FieldName", "form.elements.phone.name = 'ph\\uD800one\\u0000';", "ph" FFFD "one"},
};

class BrokenText : public e2e::SendRoad, public ::testing::WithParamInterface<Place> {
protected:
    void SetUp() override {
        e2e::SendRoad::SetUp();
        const Place& place = GetParam();
        // The form checks at its submission that every field was filled, so a field the send
        // could not find shows as a failed send.
        pages.page("/form",
                   std::string("<html><head><title>Broken text</title></head><body>"
                               "<form action=\"/sent\" method=\"get\"><label>Phone</label>"
                               "<select name=\"prefix\"><option value=\"916\">916</option>"
                               "</select><input name=\"phone\" maxlength=\"7\">"
                               "<textarea name=\"message\"></textarea>"
                               "<img src=\"/picture.png\"><input name=\"piccode\">"
                               "<input type=\"submit\" name=\"send\" value=\"Send SMS\"></form>"
                               "<script>const bad = 'a\\uD800b\\u0000c\\uDC00';"
                               " const form = document.forms[0]; ") +
                       place.script +
                       " form.addEventListener('submit', () => {"
                       " for (const e of form.elements) if (e.name && e.type !== 'submit' &&"
                       " e.value === '') form.action = '/missing'; });</script></body></html>");
        pages.page("/sent", "<html><body>Your message has been accepted</body></html>");
        pages.page("/missing", "<html><body>A field was left empty</body></html>");
        pages.route(
            "/picture.png",
            {200, "image/png", encodePng(2, 2, {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000})});
        std::ofstream(root / "host" / "plugins" / "parvel.ini", std::ios::trunc)
            << "[Broken]\nname=Broken text\nphoneNums=916\nurl=" << pages.url("/form")
            << "\nrefreshAfterSend=1\nbuttonName=send\nbuttonText=Send SMS\nbuttonType=1\n"
               "picName=/picture.png\ncodeFieldName=prefix\ncombineFormula=$\nphoneFieldName="
            << place.phoneName
            << "\ntextFieldName=message\nmaxChars=140\npicCodeFieldName=piccode\n"
               "successStr=Your message has been accepted\n";
    }
    TestServer pages;
};

TEST_P(BrokenText, LearnCheckAndSendWork) {
    const Place& place = GetParam();

    const fs::path learned = root / "learned.ini";
    std::ofstream(learned).close();
    ProgramRun learn =
        plughost({"operators", "learn", pages.url("/form"), "--yes", "--success-text",
                  "Your message has been accepted", "--file", learned.string()});
    EXPECT_EQ(learn.status, 0) << describe(learn);
    EXPECT_TRUE(has(learn.out, std::string("phoneFieldName=") + place.phoneName))
        << describe(learn);
    EXPECT_TRUE(has(learn.out, "buttonName=send")) << describe(learn);

    ProgramRun check = plughost({"operators", "check", "1"});
    EXPECT_EQ(check.status, 0) << describe(check);
    EXPECT_FALSE(has(check.out + check.err, "did not load")) << describe(check);

    ProgramRun sent = send({"--picture-code", "1234"});
    EXPECT_EQ(sent.status, 0) << describe(sent);
    EXPECT_TRUE(has(sent.out, "SMS was successfully sent.")) << describe(sent);
    EXPECT_EQ(pages.hits("/sent"), 1);
    EXPECT_EQ(pages.hits("/missing"), 0);
}

INSTANTIATE_TEST_SUITE_P(Places, BrokenText, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
