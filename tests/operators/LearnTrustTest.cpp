// SPDX-License-Identifier: GPL-2.0-or-later
// learn must never leave a section that reports a refused message as sent: record mode tells
// the answer from a refusal it provoked itself, a session address is not written as the form's
// address, and a section without a success text is not written at all.
#include "tests/operators/LearnRoad.h"

#include <string>
#include <vector>

namespace {

using namespace learnroad;

// The line of `key` in the section learn appended to the file.
std::string learnedValue(const std::string& file, const std::string& before,
                         const std::string& key) {
    std::string added = file.substr(before.size());
    size_t at = added.find("\n" + key + "=");
    if (at == std::string::npos) return "(absent)";
    at += key.size() + 2;
    return added.substr(at, added.find('\n', at) - at);
}

// The success text and the refusal are one word apart, and the refusal shows the form again:
// only a phrase the refusal does not hold, even in part, tells them apart.
TEST_F(LearnRoad, RecordModeTellsTheAnswerFromARefusalOneWordApart) {
    const std::string before = readFile(ini());
    ProgramRun learned = learnAndRecord(form("?refusal=similar"), false);
    ASSERT_EQ(learned.status, 0) << describe(learned);
    EXPECT_TRUE(has(learned.out, "a post that the operator must refuse")) << learned.out;
    EXPECT_TRUE(has(learned.out, "the plug-in's own wait finds it there")) << learned.out;
    const std::string file = readFile(ini());
    EXPECT_EQ(learnedValue(file, before, "successStr"), "Your message has been sent.");
    // The post with the impossible code sent nothing; the real one arrived.
    ASSERT_EQ(outbox().size(), 1u);

    const std::string op = nextOperator(before);
    ProgramRun sent = send({"--operator", op});
    EXPECT_TRUE(has(sent.out, "SMS was successfully sent.")) << describe(sent);
    EXPECT_EQ(outbox().size(), 2u);
    // A wrong picture code is refused by the operator, and the plug-in says so.
    ProgramRun wrong = send({"--operator", op, "--picture-code", "12"});
    EXPECT_FALSE(has(wrong.out, "SMS was successfully sent.")) << describe(wrong);
    EXPECT_TRUE(has(wrong.out + wrong.err, "Error sending sms.")) << describe(wrong);
    EXPECT_EQ(outbox().size(), 2u);
}

// A wrong code typed for the real message gives an answer that is the refusal again: nothing
// in it tells acceptance, so nothing is learned and nothing written.
TEST_F(LearnRoad, RecordModeLearnsNothingFromAnAnswerLikeTheRefusal) {
    for (const char* query : {"", "?refusal=similar"}) {
        SCOPED_TRACE(query);
        const std::string before = readFile(ini());
        ProgramRun learned = learn(form(query), {"--record", "--code", "916", "--phone", "1234567",
                                                 "--message", "Learning", "--picture-code", "12"});
        EXPECT_EQ(learned.status, 1) << describe(learned);
        EXPECT_TRUE(has(learned.out + learned.err, "Wrong picture code") ||
                    has(learned.out, "the picture code typed was probably wrong"))
            << describe(learned);
        EXPECT_EQ(readFile(ini()), before);
        EXPECT_EQ(outbox().size(), 0u);
    }
}

// The entry address answers 302 to a ;jsessionid= address that works for that visit only:
// learn writes the address given, and a send in a browser of its own still finds the form.
TEST_F(LearnRoad, SessionAddressIsNotWrittenAsTheFormsAddress) {
    const std::string before = readFile(ini());
    ProgramRun learned = learnAndRecord(form("?session=url"), false);
    ASSERT_EQ(learned.status, 0) << describe(learned);
    EXPECT_TRUE(has(learned.out, "a session address; the section keeps the address given"))
        << learned.out;
    EXPECT_TRUE(has(learned.out,
                    "note  url: the server moves the browser to an address with a "
                    "session part"))
        << learned.out;
    const std::string file = readFile(ini());
    EXPECT_EQ(learnedValue(file, before, "url"), form("?session=url"));

    ProgramRun sent = send({"--operator", nextOperator(before)});
    EXPECT_TRUE(has(sent.out, "SMS was successfully sent.")) << describe(sent);
    EXPECT_EQ(outbox().size(), 2u);
}

// Without --record, --success-text gives what learn cannot see; the section then passes.
TEST_F(LearnRoad, SuccessTextGivenIsWrittenAndChecked) {
    const std::string before = readFile(ini());
    ProgramRun learned = learn(form(), {"--success-text", "Your message has been accepted"});
    ASSERT_EQ(learned.status, 0) << describe(learned);
    EXPECT_TRUE(has(learned.out, "The section passes.")) << learned.out;
    // learn saw no refusal, and says what that leaves to the user.
    EXPECT_TRUE(has(learned.out, "learn has not seen a refused post")) << learned.out;
    EXPECT_EQ(learnedValue(readFile(ini()), before, "successStr"),
              "Your message has been accepted");
    // A text that the form page holds would report a refusal that shows the form as sent.
    ProgramRun inForm = learn(form(), {"--success-text", "Send an SMS"});
    EXPECT_EQ(inForm.status, 1) << describe(inForm);
    EXPECT_TRUE(has(inForm.out, "FAIL  successStr: \"Send an SMS\" is already in the form page"))
        << inForm.out;
    EXPECT_FALSE(has(inForm.out, "The section passes.")) << inForm.out;
    EXPECT_EQ(outbox().size(), 0u);
}

// On a terminal, learn without --record asks for the success text after the review; Enter
// records it. A mistyped picture code gives the refusal again: learn says so, offers another
// picture, and the right code then teaches the text.
TEST_F(LearnRoad, TerminalOffersRecordingAndAnotherPictureAfterAMistypedCode) {
    const std::string before = readFile(ini());
    int pictures = 0;
    bool told = false;
    auto answer = [&](const std::string& shown) -> std::optional<std::string> {
        size_t at = shown.find_last_of('\n');
        std::string line = at == std::string::npos ? shown : shown.substr(at + 1);
        if (!line.ends_with(": ") && !line.ends_with("] ")) return std::nullopt;
        if (line.starts_with("Area code")) return "916";
        if (line.starts_with("Phone number")) return "1234567";
        if (line.starts_with("Message")) return "Typed";
        if (line.starts_with("This sends a real message")) return "y";
        if (line.starts_with("Try again with a new picture?")) {
            told = has(shown, "the picture code typed was probably wrong");
            return "y";
        }
        // The first picture gets a wrong code, the second its own.
        if (line.starts_with("The code in the picture"))
            return ++pictures == 1 ? std::string("12") : demoGet("/api/latest-code");
        return "";  // every key as proposed; Enter at the success text: record it
    };
    std::vector<std::string> argv = {hostExe.string(), "--profile", profile.string(),
                                     "operators",      "learn",     form("?refusal=similar")};
    ProgramRun run = e2e::runOnTerminal(argv, env, 100, answer, 180000);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(told) << run.out;
    EXPECT_EQ(pictures, 2) << run.out;
    EXPECT_EQ(learnedValue(readFile(ini()), before, "successStr"), "Your message has been sent.");
    EXPECT_TRUE(has(run.out, "The section passes.")) << run.out;
    EXPECT_EQ(outbox().size(), 1u);
}

}  // namespace
