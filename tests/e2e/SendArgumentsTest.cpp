// SPDX-License-Identifier: GPL-2.0-or-later
// What `plughost send` accepts on its command line, and what it refuses before anything loads.
#include "plughost/send/SendCommand.h"
#include "terminal/LocalHttp.h"

#include <gtest/gtest.h>

namespace {

using plughost::send::parseSendArguments;
using terminal::UsageError;

// Checks the argument parser of send and the local URL parser on literal inputs, without starting
// a program or a connection. The send tests either read the parsed options or go through
// usageError, which turns a thrown UsageError into its message and gives an empty string when the
// arguments are accepted. Any other exception passes through and fails the test. The canPrompt
// flag decides whether missing values are an error or may be left out.
std::string usageError(const std::vector<std::string>& args, bool canPrompt) {
    try {
        parseSendArguments(args, canPrompt);
    } catch (const UsageError& e) {
        return e.message;
    }
    return "";
}

// Mixes "--name=value" with "--name", "value" in one command line. canPrompt is false, so the call
// also proves that this set is complete without asking for anything.
TEST(SendArguments, TakesEveryValueInBothForms) {
    auto o = parseSendArguments({"--operator=2", "--code", "916", "--phone=1234567", "--message",
                                 "a b", "--picture-code-url", "http://127.0.0.1:8080/api/x",
                                 "--translit", "--add-recipient", "Ann", "--picture-file", "p.png"},
                                false);
    EXPECT_EQ(o.operatorChoice, "2");
    EXPECT_EQ(o.code, "916");
    EXPECT_EQ(o.phone, "1234567");
    EXPECT_EQ(o.message, "a b");
    EXPECT_EQ(o.pictureCodeUrl, "http://127.0.0.1:8080/api/x");
    EXPECT_TRUE(o.translit);
    EXPECT_EQ(o.addRecipient, "Ann");
    EXPECT_EQ(o.pictureFile, "p.png");
    // --add-recipient names someone to add and must not count as choosing a --recipient.
    EXPECT_FALSE(o.recipient);
}

// With canPrompt false, an empty value taken for a missing one would throw here. The closing "--"
// must be accepted too, and not reported as an unexpected argument.
TEST(SendArguments, EmptyValuesAreValues) {
    // An empty message or picture code is the window's business: its checks judge it.
    auto o = parseSendArguments(
        {
            "--recipient",
            "Ann",
            "--message",
            "",
            "--picture-code",
            "",
            "--",
        },
        false);
    EXPECT_EQ(o.message, "");
    EXPECT_EQ(o.pictureCode, "");
}

TEST(SendArguments, RefusesWhatItCannotUse) {
    // Complete and valid by itself, so each refusal below comes from the extra arguments alone:
    // "--code", "926" is the second --code, and --picture-code-url meets the --picture-code
    // already here.
    const std::vector<std::string> full = {"--operator",     "1",       "--code",    "916",
                                           "--phone",        "1234567", "--message", "m",
                                           "--picture-code", "1"};
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        const char* expected;  // part of the message
    };
    const Case cases[] = {
        {"unknown option", {"--colour"}, "unknown option --colour"},
        {"positional", {"hello"}, "unexpected argument \"hello\""},
        {"missing value", {"--add-recipient"}, "--add-recipient needs a value"},
        {"twice", {"--code", "926"}, "--code given twice"},
        {"both code sources", {"--picture-code-url", "http://127.0.0.1/"}, "not both"},
        {"empty picture file", {"--picture-file="}, "--picture-file needs a file name"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = full;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // An accepted command line gives an empty string, in which the expected text is not found,
        // so a missing refusal fails as well as a wrong message.
        EXPECT_NE(usageError(args, true).find(c.expected), std::string::npos)
            << c.name << ": " << usageError(args, true);
    }
}

TEST(SendArguments, WithoutATerminalNamesEverythingMissing) {
    // Compared whole, so the order of the options and the "or" between alternatives are fixed as
    // well.
    EXPECT_EQ(usageError({}, false),
              "no terminal to ask on; give --operator or --recipient, --code, --phone, --message, "
              "--picture-code or --picture-code-url");
    // A recipient brings its own code and number.
    EXPECT_EQ(usageError({"--recipient", "Ann"}, false),
              "no terminal to ask on; give --message, --picture-code or --picture-code-url");
    // The same empty command line is accepted when there is a terminal to ask on.
    EXPECT_EQ(usageError({}, true), "");
}

TEST(LocalUrl, OnlyThisMachineOverPlainHttp) {
    struct Case {
        const char* url;
        bool accepted;
        uint16_t port;
        const char* target;
    };
    const Case cases[] = {
        {"http://127.0.0.1:47110/api/latest-code", true, 47110, "/api/latest-code"},
        {"http://127.0.0.1/", true, 80, "/"},
        {"http://127.0.0.1", true, 80, "/"},
        {"http://127.0.0.1:9/a?b=c", true, 9, "/a?b=c"},
        {"http://localhost:47110/", false, 0, ""},
        {"https://127.0.0.1/", false, 0, ""},
        {"http://127.0.0.1.example.com/", false, 0, ""},
        {"http://127.0.0.1@example.com/", false, 0, ""},
        {"http://127.0.0.10/", false, 0, ""},
        {"http://127.0.0.1:0/", false, 0, ""},
        {"http://127.0.0.1:65536/", false, 0, ""},
        {"http://127.0.0.1:80x/", false, 0, ""},
        // Would add a header to the request.
        {"http://127.0.0.1/a\r\nX-Evil: 1", false, 0, ""},
        {"http://127.0.0.1/a b", false, 0, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        auto url = terminal::parseLocalUrl(c.url, &error);
        EXPECT_EQ(url.has_value(), c.accepted) << c.url;
        // Refused rows hold only filler for port and target, so these are compared just when the
        // URL was both expected and accepted.
        if (url && c.accepted) {
            EXPECT_EQ(url->port, c.port) << c.url;
            EXPECT_EQ(url->target, c.target) << c.url;
        }
        // A refusal must also say why, since callers show or log nothing else from an empty
        // result.
        if (!url) {
            EXPECT_FALSE(error.empty()) << c.url;
        }
    }
}

}  // namespace
