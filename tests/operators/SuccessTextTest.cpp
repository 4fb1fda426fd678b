// SPDX-License-Identifier: GPL-2.0-or-later
// The success text record mode takes from an answer page: a phrase that the form page and a
// refusal lack, as it stands in the markup the plug-in searches, never an echo of what the
// user typed, and none at all when the answer is a refusal.
#include "operators/Record.h"

#include <gtest/gtest.h>

namespace {

// Phrases found here cannot prove success. "Send another message" is the one that a case below
// repeats in its answer.
const char* const kForm =
    "<body><h1>Send an SMS</h1><form><textarea name=\"message\"></textarea>"
    "<input type=\"submit\" value=\"Send SMS\"></form>"
    "<p><a href=\"/form\">Send another message</a></p><p class=\"footer\">Demo.</p></body>";

// In each case one of success and refusal is filled and the other empty: an answer is read as one
// or the other.
struct Case {
    const char* name;
    const char* answer;
    const char* success;
    const char* refusal;
};

TEST(SuccessText, PhraseOfTheAnswerThatTheFormLacks) {
    const Case cases[] = {
        {"acceptance words win over a longer phrase",
         "<body><h1>Done</h1><p id=\"result\">Your message has been accepted</p>"
         "<p>Here is a much longer line that says nothing at all</p></body>",
         "Your message has been accepted", ""},
        {"Russian",
         "<body><p>\xD0\xA1\xD0\xBE\xD0\xBE\xD0\xB1\xD1\x89\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5"
         " \xD0\xBF\xD1\x80\xD0\xB8\xD0\xBD\xD1\x8F\xD1\x82\xD0\xBE</p></body>",
         "\xD0\xA1\xD0\xBE\xD0\xBE\xD0\xB1\xD1\x89\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5"
         " \xD0\xBF\xD1\x80\xD0\xB8\xD0\xBD\xD1\x8F\xD1\x82\xD0\xBE",
         ""},
        {"what the form page holds too is no sign",
         "<body><p>Send another message</p><p>Queued for delivery</p></body>",
         "Queued for delivery", ""},
        {"an echo of the typed number is left out",
         "<body><p>To: +7 916 1234567</p><p>Thank you</p></body>", "Thank you", ""},
        {"a refusal gives nothing", "<body><h1>Not sent</h1><p>Wrong picture code</p></body>", "",
         "Wrong picture code"},
        {"script text is not page text",
         "<body><script>var sent = 'Message sent';</script><p>Accepted.</p></body>", "Accepted.",
         ""},
        {"escaped text stays escaped, as in the markup", "<body><p>Sent &amp; queued</p></body>",
         "Sent &amp; queued", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string refusal;
        // The list holds what the user typed. "To: +7 916 1234567" contains the typed 1234567, so
        // that line is dropped and "Thank you" is left.
        EXPECT_EQ(operators::chooseSuccessText(kForm, c.answer, {"1234567", "Hello"}, &refusal),
                  c.success);
        // Checked for accepted answers too, where the refusal must stay empty.
        EXPECT_EQ(refusal, c.refusal);
    }
}

// With the answer to a post the operator refused: a phrase of the real answer that the refusal
// does not hold, not even inside a longer text, since the plug-in looks for it anywhere.
TEST(SuccessText, PhraseThatTheRefusalLacks) {
    const std::string refusal = "<body><p class=\"error\">Your message has not been sent.</p>" +
                                std::string(kForm) +
                                "<p>Operator news: sent 2 million messages today</p></body>";
    struct Row {
        const char* name;
        const char* answer;
        std::vector<std::string> best;  // the first candidates, in order; empty: none
    };
    const Row rows[] = {
        {"one word apart",
         "<body><p class=\"ok\">Your message has been sent.</p><p>To: +7 916 1234567</p></body>",
         {"Your message has been sent."}},
        {"the refusal again, as after a mistyped code",
         "<body><p class=\"error\">Your message has not been sent.</p></body>",
         {}},
        {"a part of the refusal's text is no sign",
         "<body><p>has not been sent</p><p>Accepted for delivery</p></body>",
         {"Accepted for delivery"}},
        {"changing numbers come last",
         "<body><p>Message 4711 queued</p><p>Queued for delivery</p></body>",
         {"Queued for delivery", "Message 4711 queued"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> all =
            operators::successCandidates(kForm, refusal, row.answer, {"1234567", "Hello"}, nullptr);
        if (row.best.empty()) {
            EXPECT_TRUE(all.empty()) << all.front();
            continue;
        }
        all.resize(std::min(all.size(), row.best.size()));
        EXPECT_EQ(all, row.best);
    }
}

// A line break splits text even inside one tag, so "  one\n two " gives two phrases with their
// spaces trimmed. The content of the style element yields none.
TEST(SuccessText, PhrasesAreTheTrimmedLinesBetweenTags) {
    EXPECT_EQ(operators::markupPhrases("<p>  one\n two </p><style>p{}</style><b>three</b>"),
              (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace

// A number the user wrote in one field splits into code and number, and the formula writes
// them as the user did, without the separators inside either.
TEST(SuccessText, NumberWrittenInOneFieldSplitsIntoCodeNumberAndFormula) {
    struct Case {
        const char* written;
        const char* code;  // nullptr: not a number of code and number
        const char* phone;
        const char* formula;
    };
    const Case cases[] = {
        {"8-916-1234567", "916", "1234567", "8-$-#"},
        {"+7 916 123-45-67", "916", "1234567", "+7 $ #"},
        {"+7(916)1234567", "916", "1234567", "+7($)#"},
        {"(916) 123 45 67", "916", "1234567", "($) #"},
        {"9161234567", "916", "1234567", "$#"},
        {"89161234567", "916", "1234567", "8$#"},
        {"1234567", nullptr, nullptr, nullptr},
        {"19161234567", nullptr, nullptr, nullptr},  // eleven digits, but not after 7 or 8
        {"916 1234567 8", nullptr, nullptr, nullptr},
        {"tel 9161234567", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::optional<operators::WrittenNumber> n = operators::splitNumber(c.written);
        if (!c.code) {
            EXPECT_FALSE(n) << c.written;
            continue;
        }
        ASSERT_TRUE(n) << c.written;
        EXPECT_EQ(n->code, c.code) << c.written;
        EXPECT_EQ(n->phone, c.phone) << c.written;
        EXPECT_EQ(n->formula, c.formula) << c.written;
    }
}
