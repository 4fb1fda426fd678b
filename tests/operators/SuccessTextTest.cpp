// The success text record mode takes from an answer page: a phrase the form page lacks, as it
// stands in the markup the plug-in searches, never an echo of what the user typed, and none at
// all when the answer is a refusal.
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

// A line break splits text even inside one tag, so "  one\n two " gives two phrases with their
// spaces trimmed. The content of the style element yields none.
TEST(SuccessText, PhrasesAreTheTrimmedLinesBetweenTags) {
    EXPECT_EQ(operators::markupPhrases("<p>  one\n two </p><style>p{}</style><b>three</b>"),
              (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
