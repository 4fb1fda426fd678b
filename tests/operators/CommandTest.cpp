// SPDX-License-Identifier: GPL-2.0-or-later
// `plughost operators list|show|check` as a user types them: what they print, their exit
// status, and the command lines they refuse.
#include "operators/Command.h"
#include "operators/Tool.h"
#include "plughost/CommandLine.h"
#include "tests/operators/IniFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace optest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What a user would see of one command: the exit status and the two output streams, kept apart.
struct Outcome {
    int status;
    std::string out, err;
};

// Calls the command in this process with string streams. A UsageError is not caught here and would
// end the calling test as a failure, so refused command lines are tested without this helper.
Outcome run(std::vector<std::string> args) {
    std::ostringstream out, err;
    int status = operators::runOperatorsCommand(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(OperatorsCommand, ListShowsTheOperatorsInFileOrderWithTheFileAndItsEncoding) {
    IniFolder folder;
    // Zulu is written before Alpha, so a list sorted by name would be noticed.
    auto path =
        folder.write(section("Zed", {{"name", "Zulu"}}) + section("Alpha", {{"name", "Alpha"}}));
    Outcome list = run({"list", "--file", path.string()});
    EXPECT_EQ(list.status, 0);
    EXPECT_THAT(list.out, HasSubstr(path.string() + " (UTF-8)"));
    size_t zulu = list.out.find("1  \"Zulu\""), alpha = list.out.find("2  \"Alpha\"");
    // Both must be found before they are compared: npos is the largest size_t, so a missing Alpha
    // would otherwise satisfy the comparison.
    ASSERT_NE(zulu, std::string::npos) << list.out;
    ASSERT_NE(alpha, std::string::npos) << list.out;
    EXPECT_LT(zulu, alpha);

    // A file that cannot be read is not a usage error: it gives status 1, with the message on the
    // normal output.
    Outcome missing = run({"list", "--file", (folder.folder() / "none.ini").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.out, HasSubstr("cannot be read"));
}

TEST(OperatorsCommand, ShowGivesEachKeyAsThePluginHoldsIt) {
    IniFolder folder;
    // Each entry sets up one expectation below: 2 is shown as 1, the unset maxChars falls back to
    // 100, and the key in capitals supplies the phoneFieldName.
    auto path = folder.write(section("Op", {{"refreshAfterSend", "2"},
                                            {"maxChars", "-"},
                                            {"buttonText", "'Send SMS'"},
                                            {"PHONEFIELDNAME", "tel"},
                                            {"phoneFieldName", "-"},
                                            {"colour", "red"}}));
    Outcome show = run({"show", "1", "--file", path.string()});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_THAT(show.out, HasSubstr("refreshAfterSend   = 1             (read from \"2\")"));
    EXPECT_THAT(show.out, HasSubstr("maxChars           = 100           (not set: the default)"));
    EXPECT_THAT(show.out, HasSubstr("buttonText         = \"Send SMS\"\n"));  // quotes gone
    EXPECT_THAT(show.out, HasSubstr("phoneFieldName     = \"tel\"\n"));       // any case
    EXPECT_THAT(show.out, HasSubstr("colour             = \"red\"  (not a key the plug-in reads"));
}

TEST(OperatorsCommand, OfflineCheckFailsOnAFaultAndPassesTheDemoFile) {
    IniFolder folder;
    // Good comes first, so the broken section is operator 2 in the report.
    auto broken =
        folder.write(section("Good") + section("Bad", {{"name", "Bad"}, {"buttonType", "0"}}));
    Outcome check = run({"check", "--offline", "--file", broken.string()});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, HasSubstr("Operator 2: \"Bad\"\n  FAIL  buttonType: 0"));
    EXPECT_THAT(check.out, HasSubstr("1 of 2 operators pass (offline"));

    // Choosing operator 1 leaves the broken one out of both the report and the exit status.
    Outcome one = run({"check", "1", "--offline", "--file", broken.string()});
    EXPECT_EQ(one.status, 0);
    EXPECT_THAT(one.out, Not(HasSubstr("Operator 2")));

    // The demo file is used unchanged and no demo operator runs, as the offline check needs no
    // server.
    Outcome demo = run({"check", "--offline", "--file", DEMO_INI});
    EXPECT_EQ(demo.status, 0) << demo.out;
}

TEST(OperatorsCommand, RefusesWrongCommandLines) {
    IniFolder folder;
    auto path = folder.write(section("Op"));
    // The file holds one operator, so 0 and 2 lie just outside the valid numbers on either side.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frob"},
        {"show"},
        {"show", "0", "--file", path.string()},
        {"show", "2", "--file", path.string()},
        {"show", "1", "2", "--file", path.string()},
        {"check", "x", "--file", path.string()},
        {"check", "--bogus", "--file", path.string()},
        {"check", "--jobs", "0", "--file", path.string()},
        {"list", "--file"},
    };
    // The arguments are printed on failure, since the rows have no names of their own.
    for (const auto& args : wrong) {
        std::ostringstream out, err;
        EXPECT_THROW(operators::runOperatorsCommand(args, out, err), operators::UsageError)
            << ::testing::PrintToString(args);
    }
    // Through plughost's own command line: exit status 2 with the reason.
    std::ostringstream out, err;
    // Here the same kind of refusal passes through the outer command line, which returns a status
    // and a message instead of letting the exception out.
    EXPECT_EQ(plughost::runCommandLine({"--profile", folder.folder().string(), "operators", "show"},
                                       out, err),
              2);
    EXPECT_THAT(err.str(), HasSubstr("operators show needs an operator number"));
}

}  // namespace
}  // namespace optest
