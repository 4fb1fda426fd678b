// SPDX-License-Identifier: GPL-2.0-or-later
// What `plughost send` refuses or rewrites before it opens a form, and what it reads out of
// the plug-in's record of its steps.
#include "plughost/send/PluginSteps.h"
#include "plughost/send/SendChecks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

using namespace plughost::send;

// Checks the helpers behind the send command by calling them directly, with no window, browser or
// operator involved. They split a phone number, check the input, read the operators' limits from
// an ini file, and turn the plug-in's recorded steps into causes and progress text. Most tests
// loop over a table of cases, with SCOPED_TRACE naming the failing row. The tests share no state,
// so they can run in any order.
TEST(SplitNumber, SplitsOnlyWhatIsUnambiguous) {
    struct Case {
        // No value means the user gave no code, so it has to come out of the phone text: "8 916
        // 765 43 21" alone must yield 916 and 7654321.
        std::optional<std::string> code;
        std::string phone;
        const char* wantCode;
        const char* wantPhone;
        // True when the accepted number differs from what was typed, even by punctuation alone:
        // "765-43-21" becomes 7654321 and counts as rewritten, while "1234567" does not.
        bool rewritten;
        const char* problemPart;  // empty: accepted
    };
    const Case cases[] = {
        {"916", "1234567", "916", "1234567", false, ""},
        {"916", "765-43-21", "916", "7654321", true, ""},
        {std::nullopt, "+7 916 765-43-21", "916", "7654321", true, ""},
        {std::nullopt, "8 916 765 43 21", "916", "7654321", true, ""},
        {std::nullopt, "916 7654321", "916", "7654321", true, ""},
        {std::nullopt, "+7 (916) 765.43.21", "916", "7654321", true, ""},
        {"916", "+7 916 765-43-21", "916", "7654321", true, ""},
        // Never cut: a code that disagrees, a country that is not +7, a digit too many.
        {"926", "+7 916 765-43-21", "", "", false, "has the code 916, not 926"},
        {std::nullopt, "+1 916 765 43 21", "", "", false, "cannot tell the code"},
        {std::nullopt, "+8 916 765 43 21", "", "", false, "cannot tell the code"},
        {"916", "79167654", "", "", false, "cannot tell the code"},
        {std::nullopt, "9167654321 0", "", "", false, "cannot tell the code"},
        {"9161", "1234567", "", "", false, "3 digits, not 4"},
        {"+7", "1234567", "", "", false, "is not an area code"},
        {"916", "123 45 6x", "", "", false, "is not a phone number"},
        // Too short is left for the window's own texts.
        {"91", "123", "91", "123", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phone);
        NumberParts parts = splitNumber(c.code, c.phone);
        // A refused row is matched by a fragment of its problem text only. The loop then moves on,
        // so that row's wantCode, wantPhone and rewritten are never compared.
        if (*c.problemPart) {
            EXPECT_NE(parts.problem.find(c.problemPart), std::string::npos) << parts.problem;
            continue;
        }
        EXPECT_EQ(parts.problem, "");
        EXPECT_EQ(parts.code, c.wantCode);
        EXPECT_EQ(parts.phone, c.wantPhone);
        EXPECT_EQ(parts.rewritten, c.rewritten);
    }
}

// The early rows pin the order of the checks by being wrong in several ways at once. "91", "123"
// and an empty message must report the code; with the code corrected, the short phone is reported
// before the empty message.
TEST(CheckInput, UsesTheWindowsTextsInItsOrderThenTheOperatorsLimits) {
    // The limit of 10 keeps the boundary rows short: ten characters pass and eleven are refused.
    OperatorLimits demo{"Demo", "901, 916", 10};
    struct Case {
        const char* code;
        const char* phone;
        // Rows built with asFieldText show the counting: "1234\n5678" is 4 + 2 + 4 = 10 and fits,
        // "12345\n6789" is 5 + 2 + 4 = 11 and does not. The Cyrillic row is 18 bytes of UTF-8 but
        // 12 units, and 12 is the number reported.
        std::string message;
        // Null stands for an operator without known limits: code 495 then passes, and only the
        // window's own ceiling of 499 characters still applies.
        const OperatorLimits* limits;
        std::optional<InputField> field;
        const char* text;
    };
    const Case cases[] = {
        {"91", "123", "", &demo, InputField::Code, "Your code is too short"},
        {"916", "123456", "", &demo, InputField::Phone, "Your phone number is too short"},
        {"916", "1234567", "", &demo, InputField::Message, "Enter the message"},
        {"495", "1234567", "hi", &demo, InputField::Code,
         "Wrong code. Only codes 901, 916 are allowed by this operator's sms webform."},
        {"495", "1234567", "hi", nullptr, std::nullopt, ""},
        {"916", "1234567", std::string(10, 'x'), &demo, std::nullopt, ""},
        {"916", "1234567", std::string(11, 'x'), &demo, InputField::Message,
         "The message has 11 characters; Demo takes at most 10"},
        // Counted as the window counts: UTF-16 units, a line break as two.
        {"916", "1234567", asFieldText("1234\n5678"), &demo, std::nullopt, ""},
        {"916", "1234567", asFieldText("12345\n6789"), &demo, InputField::Message,
         "The message has 11 characters"},
        {"916", "1234567", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 12345", &demo,
         InputField::Message, "The message has 12 characters"},
        {"916", "1234567", std::string(500, 'x'), nullptr, InputField::Message,
         "The message has 500 characters; the window takes at most 499"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto problem = checkInput(c.code, c.phone, c.message, c.limits);
        // Must be an ASSERT: the lines below dereference both optionals, which is valid only once
        // they agree on whether there is a problem.
        ASSERT_EQ(problem.has_value(), c.field.has_value()) << (problem ? problem->text : "");
        if (!problem) continue;
        EXPECT_EQ(problem->field, *c.field);
        // Position 0 makes this a prefix match, so a row may leave off the end of the text, such
        // as the part naming the operator's limit.
        EXPECT_EQ(problem->text.find(c.text), 0u) << problem->text;
    }
}

TEST(OperatorLimits, AreReadInFileOrderWithThePluginsDefaults) {
    char name[] = "/tmp/limits-XXXXXX";
    // mkstemp writes the chosen name over the X's, so the name must be a writable array. The
    // descriptor is closed at once because the file is reopened by name.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. B stands before A so that sorting by section would show, and A omits
    // two keys to bring out their defaults.
    std::ofstream(name) << "[B]\nname=Second\nphoneNums=916\nmaxChars=70\n[A]\nname=First\n";
    auto limits = readOperatorLimits(name);
    // Removed before the assertions, so a failing ASSERT leaves no file behind.
    std::remove(name);
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_EQ(limits[0].name, "Second");
    EXPECT_EQ(limits[0].phoneNums, "916");
    EXPECT_EQ(limits[0].maxChars, 70);
    EXPECT_EQ(limits[1].phoneNums, "");
    EXPECT_EQ(limits[1].maxChars, 100);
    EXPECT_TRUE(readOperatorLimits("/nonexistent/parvel.ini").empty());
}

TEST(FailureCauses, NameWhatAUserCanActOn) {
    struct Case {
        std::vector<std::string> steps;
        // Compared as a whole list, so order and number count: "piccode" is missing in two steps
        // but must give one cause.
        std::vector<std::string> causes;
    };
    const Case cases[] = {
        {{"browser: no executable browser at \"/opt/none\"", "webform: start: 0x80004005"},
         {"no browser at \"/opt/none\": install chromium, or name the browser in "
          "PARVEL_CHROMIUM"}},
        // The binding's reason wins over the driver's later consequences.
        {{"webform: navigate http://127.0.0.1:9/form (refresh 1)",
          "browser: load of http://127.0.0.1:9/form failed: net::ERR_CONNECTION_REFUSED",
          "webform: wait for \"send\" or \"\", 10 s", "webform: wait timed out",
          "webform: button text never showed: 0x80004005"},
         {"http://127.0.0.1:9/form did not answer (net::ERR_CONNECTION_REFUSED)"}},
        {{"webform: navigate http://h/form (refresh 1)", "webform: wait for \"go\" or \"\", 10 s",
          "webform: button text never showed: 0x80004005"},
         {"the page at http://h/form never showed \"go\" (the operator's buttonName or "
          "buttonText)"}},
        {{"webform: button by name \"\", text \"Send SMS\"",
          "webform: no input element matches the button text"},
         {"no button of the form reads \"Send SMS\" (the operator's buttonText)"}},
        {{"webform: button by name \"send\", text \"\"",
          "webform: no element answers to the button name"},
         {"the form has no element named \"send\" (the operator's buttonName)"}},
        {{"webform: field phone: input filled", "webform: field piccode: no element",
          "webform: field piccode: no element", "webform: click: 0x00000000",
          "webform: success text not found"},
         {"the form has no field named \"piccode\"",
          "the answer page does not hold the operator's successStr"}},
        // The operator stopped answering between the form and the press of Send: the click
        // lands on the browser's error page, which is the cause; the success text that page
        // lacks is not, and the form's reload names its reason.
        {{"webform: click: 0x00000000", "browser: error page for http://h:9/send",
          "webform: success text not found", "webform: navigate http://h:9/form (refresh 1)",
          "browser: error page for http://h:9/form",
          "browser: load of http://h:9/form failed: net::ERR_CONNECTION_REFUSED",
          "webform: button text never showed: 0x80004005"},
         {"http://h:9/send did not answer",
          "http://h:9/form did not answer (net::ERR_CONNECTION_REFUSED)"}},
        {{"webform: no image address contains \"/pic\""},
         {"no picture of the form has \"/pic\" in its address (the operator's picName)"}},
        {{"webform: navigate done: 0x00000000", "webform: picture copied: 0x00000000"}, {}},
    };
    for (const Case& c : cases) {
        // Labels the row by its first step, so each row needs at least one.
        SCOPED_TRACE(c.steps.front());
        EXPECT_EQ(failureCauses(c.steps), c.causes);
    }
}

TEST(FailureCauses, TheProgressLineNamesTheCurrentStep) {
    // Only the address is kept; the refresh count is dropped.
    EXPECT_EQ(activityOf("webform: navigate http://h/form (refresh 1)"), "loading http://h/form");
    EXPECT_EQ(activityOf("webform: click: 0x00000000"), "waiting after the click");
    EXPECT_EQ(activityOf("webform: field a: input filled"), "filling the form");
    // A step it does not recognise gives an empty text, not an error.
    EXPECT_EQ(activityOf("something else"), "");
}

}  // namespace
