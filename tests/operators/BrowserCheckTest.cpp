// SPDX-License-Identifier: GPL-2.0-or-later
// The check with the browser: the plug-in's own driver opening real forms in a real Chromium,
// the demo operator's (as a user runs it) and small pages of the test's own. The check must
// pass every demo section, find each fault of a table of broken sections, and say clearly why
// a page that does not answer, has no form, is huge or opens an alert() cannot be used.
#include "operators/Check.h"
#include "operators/OperatorFile.h"
#include "tests/chromium/TestServer.h"
#include "tests/operators/IniFiles.h"
#include "tests/support/Loopback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// Feeds operator sections to the check as ini text and compares the verdict lines it reports with
// what each page should give. The fixture first starts the demo operator as a child process and
// waits for its port, since the sections' addresses are built from it. A test joins the text of
// its sections, and check() writes, parses and runs them in one call; the results are then read by
// position, so the order of the sections matters. Pages the test needs to shape itself come from a
// second server, whose routes are set before the check runs.
extern char** environ;

namespace optest {
namespace {

using operators::OperatorCheck;
using operators::Verdict;

// The demo operator as a user starts it, on a free port.
class DemoProgram {
public:
    // Spawns the program with port 0 and waits until it has written the port it got into the port
    // file. If the spawn fails or no port appears, port_ stays 0, which SetUp turns into a
    // failure.
    explicit DemoProgram(const std::filesystem::path& folder) {
        portFile_ = folder / "demo.port";
        // Named, writable strings, because posix_spawn wants an array of char* and argv points
        // straight into them: they must live until the call returns.
        std::string program = DEMO_OPERATOR_EXE, portFile = portFile_.string();
        std::vector<char*> argv = {program.data(),         const_cast<char*>("--port"),
                                   const_cast<char*>("0"), const_cast<char*>("--port-file"),
                                   portFile.data(),        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only descriptor 1 is redirected, so what the program writes to its standard error still
        // shows among the test's output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and leaves the pid unspecified on failure, hence the
        // explicit -1 that the loop below and the destructor test for.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // At most 1000 rounds of 10 ms, about ten seconds. While the file is missing or empty the
        // read leaves port_ at 0 and the loop goes on; after a failed spawn it does not run at
        // all.
        for (int i = 0; i < 1000 && pid_ > 0 && port_ == 0; ++i) {
            std::ifstream(portFile_) >> port_;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~DemoProgram() {
        // The guard matters: kill() with a pid of -1 would signal every process the user may
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits for the child to end, so no zombie is left and the program is gone before the
            // fixture's folder is destroyed.
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    std::string url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }

private:
    std::filesystem::path portFile_;
    // -1 means there is no child to stop.
    pid_t pid_ = -1;
    // 0 means the port is not known.
    int port_ = 0;
};

class BrowserCheck : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so no section is built with port 0
    // in its address.
    void SetUp() override { ASSERT_GT(demo.port(), 0) << "the demo operator did not start"; }

    // Returns the results in the order of the sections in the ini text, which the tests rely on.
    // The parsed operators are kept in the fixture and so outlive the call, until another check()
    // in the same test replaces them.
    std::vector<OperatorCheck> check(const std::string& ini) {
        file = operators::readOperators(folder.write(ini));
        operators::CheckOptions options;
        options.jobs = 8;
        return operators::checkOperators(*file, {}, options, nullptr);
    }

    // A demo section for the demo form, with some keys changed.
    std::string demoSection(const std::string& header, std::map<std::string, std::string> changes,
                            const std::string& target = "/form") {
        // emplace does not overwrite, so a url or name the caller put into changes wins. With url
        // set to a page of the test's own, the address built from target is dropped.
        changes.emplace("url", demo.url(target));
        changes.emplace("name", header);
        return section(header, changes);
    }

    // The declaration order is needed: demo is built from folder, so folder must come first.
    // Destruction runs the other way round, so the demo program is stopped while its folder still
    // exists.
    IniFolder folder;
    DemoProgram demo{folder.folder()};
    TestServer pages;
    std::unique_ptr<operators::OperatorFile> file;
};

// The shipped demo file names a fixed port, while the program here listens on a free one, so each
// address is rewritten before the check. The dots are escaped because a bare dot in the pattern
// would match any character.
TEST_F(BrowserCheck, PassesEverySectionOfTheDemoFile) {
    std::ifstream in(DEMO_INI);
    std::stringstream text;
    text << in.rdbuf();
    std::string ini = std::regex_replace(text.str(), std::regex("127\\.0\\.0\\.1:47110"),
                                         "127.0.0.1:" + std::to_string(demo.port()));
    auto results = check(ini);
    // Without this lower bound an empty list of results would pass the loop below without a single
    // check.
    ASSERT_GE(results.size(), 3u);
    for (const OperatorCheck& result : results) {
        EXPECT_FALSE(result.failed()) << operators::formatCheck(result);
        // The form was opened and looked at, not only judged offline.
        EXPECT_GE(result.count(Verdict::Ok), 7) << operators::formatCheck(result);
    }
}

// One way to break a demo section: what serves as the section's header and names the row in
// failure messages, changes holds the altered keys. The report must have a line with exactly this
// subject and verdict whose text contains says.
struct FormFault {
    const char* what;
    std::map<std::string, std::string> changes;
    const char* target;  // on the demo operator; a path of the test's own pages starts with "="
    const char* subject;
    Verdict verdict;
    const char* says;
};

// A page with faults the table needs: two inputs sharing the name translit, a disabled piccode
// field, and an image at /missing.png, for which the test sets no route. Rows reach it with the
// target "=/radio".
const char kRadioPage[] =
    "<html><body><form action=/send method=post>"
    "<input name=prefix><input name=phone><textarea name=message></textarea>"
    "<input type=radio name=translit value=1><input type=radio name=translit value=0>"
    "<input name=piccode disabled><img src=/picture.png><img src=/missing.png>"
    "<input type=submit name=send value='Send SMS'></form></body></html>";

// Rows are matched to results by index, so a new row can go anywhere as long as it makes exactly
// one section. Only the altered keys differ from the demo section. In the row with combineFormula
// "8$", for example, the code 916 becomes 8916, a value the list does not offer.
const FormFault kFormFaults[] = {
    {"wrong phone field",
     {{"phoneFieldName", "telephone"}},
     "/form",
     "phoneFieldName",
     Verdict::Fault,
     "no element bears the name or id \"telephone\": a send leaves this field empty"},
    {"field name in other case",
     {{"phoneFieldName", "Phone"}},
     "/form",
     "phoneFieldName",
     Verdict::Fault,
     "the page has \"phone\" (names are matched with their case)"},
    {"button name not in the page",
     {{"buttonName", "nosuch"}},
     "/form",
     "button",
     Verdict::Fault,
     "no element bears the name or id \"nosuch\""},
    {"caption of no button",
     {{"buttonName", ""}, {"buttonText", "Send it now"}},
     "/form",
     "button",
     Verdict::Fault,
     "no input element's caption contains \"Send it now\""},
    {"shared name, caption of none",
     {{"buttonText", "Send it now"}},
     "/form?shared=1",
     "button",
     Verdict::Fault,
     "2 elements bear the name \"send\""},
    {"image button of no image",
     {{"buttonType", "2"}, {"buttonName", "nosuch.png"}, {"buttonText", ""}},
     "/form?imagebutton=1",
     "button",
     Verdict::Fault,
     "no image's address contains \"nosuch.png\""},
    {"image input is no image",
     {{"buttonType", "2"}, {"buttonName", "send-button"}, {"buttonText", ""}},
     "/form?imagebutton=input",
     "button",
     Verdict::Fault,
     "it is an input, not one of the page's images, so buttonType 2 never finds it; "
     "buttonType=1 with buttonName=sendimg does"},
    {"image named as a button of type 1",
     {{"buttonName", "send-button"}, {"buttonText", ""}},
     "/form?imagebutton=1",
     "button",
     Verdict::Fault,
     "buttonType=2 with buttonName=send-button finds that image"},
    {"picture not found",
     {{"picName", "/nopicture"}},
     "/form",
     "picName",
     Verdict::Fault,
     "no image's address contains \"/nopicture\""},
    {"picture that does not load",
     {{"picName", "/missing.png"}},
     "=/radio",
     "picName",
     Verdict::Fault,
     "did not load or has no pixels"},
    {"code missing from the list",
     {{"phoneNums", "916, 999"}},
     "/form",
     "codeFieldName",
     Verdict::Fault,
     "no option of the value \"999\""},
    {"formula the list does not hold",
     {{"combineFormula", "8$"}},
     "/form",
     "codeFieldName",
     Verdict::Fault,
     "\"8916\""},
    {"the form itself named as a field",
     {{"textFieldName", "sms"}},
     "/form",
     "textFieldName",
     Verdict::Fault,
     "which the plug-in cannot fill"},
    {"success text on the form page",
     {{"successStr", "Code from the picture"}},
     "/form",
     "successStr",
     Verdict::Fault,
     "already in the form page"},
    {"radio group for transliteration",
     {{"picName", "/picture.png"}},
     "=/radio",
     "translitFieldName",
     Verdict::Fault,
     "2 elements bear the name \"translit\" (a radio group)"},
    {"disabled field",
     {{"picName", "/picture.png"}},
     "=/radio",
     "picCodeFieldName",
     Verdict::Fault,
     "is disabled"},
};

// All rows go into one ini text and are checked together, then each result is compared with the
// row of the same index.
TEST_F(BrowserCheck, FindsEachFaultOfABrokenSection) {
    pages.page("/radio", kRadioPage);
    // Four by two pixels, hence the eight colour values. This gives the rows on the test's own
    // page a picture that does load.
    pages.route("/picture.png",
                {200, "image/png", encodePng(4, 2, std::vector<unsigned>(8, 0xFF102030))});
    std::string ini;
    for (const FormFault& row : kFormFaults) {
        std::map<std::string, std::string> changes = row.changes;
        std::string target = row.target;
        // "=/radio" becomes "/radio" on the test's own server. The url set here takes precedence
        // in demoSection, so the target passed along with its "=" has no effect for such a row.
        if (target.starts_with("=")) changes["url"] = pages.url(target.substr(1));
        ini += demoSection(row.what, changes, target);
    }
    auto results = check(ini);
    // Fatal on purpose: the loop indexes the table by result, which holds only if both have the
    // same length.
    ASSERT_EQ(results.size(), std::size(kFormFaults));
    for (size_t i = 0; i < results.size(); ++i) {
        const FormFault& row = kFormFaults[i];
        // Any matching line will do, because a section can have more than one fault: the rows that
        // use /picture.png both see the radio group and the disabled field on the same page.
        bool found = false;
        for (const auto& line : results[i].lines)
            found = found || (line.subject == row.subject && line.verdict == row.verdict &&
                              line.text.find(row.says) != std::string::npos);
        EXPECT_TRUE(found) << row.what << ":\n" << operators::formatCheck(results[i]);
        // A row may expect a milder verdict than Fault, and then the section as a whole need not
        // fail.
        if (row.verdict == Verdict::Fault) {
            EXPECT_TRUE(results[i].failed()) << row.what;
        }
    }
}

TEST_F(BrowserCheck, SaysWhyABadPageCannotServe) {
    pages.page("/empty", "<html><body><p>Nothing to send here.</p></body></html>");
    // The fields appear a second after the page has loaded, as some operators write theirs.
    pages.page("/late",
               "<html><body><form><div id=slot></div>"
               "<input type=submit name=send value=\"Send SMS\"></form><script>"
               "setTimeout(function() {document.getElementById('slot').innerHTML = "
               "'<input name=prefix><input name=phone><textarea name=message></textarea>"
               "<input type=checkbox name=translit value=1><input name=piccode>';}, 2000);"
               "</script><img src=/picture.png></body></html>");
    pages.route("/picture.png",
                {200, "image/png", encodePng(4, 2, std::vector<unsigned>(8, 0xFF102030))});
    // A server that takes the request and never answers: a busy operator.
    TestServer::Route silent;
    silent.never = true;
    pages.route("/busy", silent);
    std::string ini =
        demoSection(
            "NoAnswer",
            {{"url", "http://127.0.0.1:" + std::to_string(testing_support::closedLoopbackPort()) +
                         "/form"}}) +
        demoSection("NoForm", {{"url", pages.url("/empty")}}) +
        demoSection("Huge", {}, "/form?bigbody=20") + demoSection("Alert", {}, "/form?alert=1") +
        demoSection("Late", {{"url", pages.url("/late")}, {"picName", "/picture.png"}}) +
        demoSection("Busy", {{"url", pages.url("/busy")}});
    // The indices below follow the order above: 0 NoAnswer, 1 NoForm, 2 Huge, 3 Alert, 4 Late, 5
    // Busy. Moving a section means moving its expectations.
    auto results = check(ini);
    ASSERT_EQ(results.size(), 6u);
    auto report = [&](size_t i) { return operators::formatCheck(results[i]); };

    EXPECT_TRUE(results[0].failed());
    // The match stops at the opening quote because the address after it holds a port that differs
    // from run to run.
    EXPECT_THAT(report(0), ::testing::HasSubstr("FAIL  url: \""));
    EXPECT_THAT(report(0),
                ::testing::HasSubstr("did not load (net::ERR_CONNECTION_REFUSED: nothing "
                                     "answers at that address); the send window says"));

    // The page itself loads, so the absent form is only a warning; the missing button is what is
    // reported as a fault.
    EXPECT_TRUE(results[1].failed());
    EXPECT_THAT(report(1), ::testing::HasSubstr("warn  url: the page has no form"));
    EXPECT_THAT(report(1),
                ::testing::HasSubstr("FAIL  button: no element bears the name or id \"send\""));

    // Twenty megabytes of page are read as a send reads them.
    EXPECT_FALSE(results[2].failed()) << report(2);

    // A dialog is told as a note with its text, and does not fail the section.
    EXPECT_FALSE(results[3].failed()) << report(3);
    EXPECT_THAT(report(3),
                ::testing::HasSubstr(
                    "note  url: the page opened a dialog (\"Welcome to the demo operator\")"));

    // The script adds the fields from a 2000 ms timer, so a check that judged the page as soon as
    // it had loaded would find none of them.
    EXPECT_FALSE(results[4].failed()) << report(4);
    EXPECT_THAT(report(4), ::testing::HasSubstr("ms after the page had loaded"));

    // The connection is accepted but nothing comes back, so this ends by the driver's time limit
    // and must read differently from the refused connection of NoAnswer.
    EXPECT_TRUE(results[5].failed());
    EXPECT_THAT(report(5), ::testing::HasSubstr("did not load: no answer, or a page that never "
                                                "ended, within the driver's limits"));
}

// An address that does not answer with a form is one fault of url, and what depends on the
// form says it was not looked at; an address that leads elsewhere is told apart from one that
// only gains a session part.
TEST_F(BrowserCheck, AnAddressThatIsNoFormIsOneFaultOfUrl) {
    pages.route("/gone", {404, "text/html; charset=utf-8",
                          "<html><body><h1>Not Found</h1><form><input type=submit name=send "
                          "value='Send SMS'></form></body></html>"});
    // url is a std::string because most addresses are put together at run time from the servers'
    // ports; the other two are literals.
    struct Row {
        const char* section;
        std::string url;
        const char* says;
    };
    const Row rows[] = {
        {"Status404", demo.url("/form?status=404"), "answers with the HTTP status 404 (Not Found)"},
        {"Status500", demo.url("/form?status=500"), "HTTP status 500 (Internal Server Error)"},
        // An error page that even holds the button's name: the status alone tells.
        {"Gone", pages.url("/gone"), "answers with the HTTP status 404"},
        {"NoScheme", "htp//x", "is not an http:// or https:// address"},
    };
    std::string ini;
    for (const Row& row : rows) ini += demoSection(row.section, {{"url", row.url}});
    auto results = check(ini);
    ASSERT_EQ(results.size(), std::size(rows));
    for (size_t i = 0; i < results.size(); ++i) {
        const std::string report = operators::formatCheck(results[i]);
        SCOPED_TRACE(report);
        // Exactly one: if the button or a field were also reported as missing, the count would
        // rise and hide the real cause, the address.
        EXPECT_EQ(results[i].count(Verdict::Fault), 1);
        EXPECT_THAT(report, ::testing::HasSubstr(std::string("FAIL  url: ")));
        EXPECT_THAT(report, ::testing::HasSubstr(rows[i].says));
        for (const char* subject : {"button", "phoneFieldName", "picName"})
            EXPECT_THAT(report, ::testing::HasSubstr(std::string("note  ") + subject +
                                                     ": not checked: the form did not load"));
    }
    // The address without a scheme is not handed to the browser at all.
    EXPECT_LT(results[3].elapsedMs, 1000);
}

TEST_F(BrowserCheck, SessionAddressesAndRedirectsAreTold) {
    // The address as the user gave it: the server adds the session part on every load.
    // The session address itself, taken from an earlier visit: expired for the check's browser.
    auto results = check(demoSection("Entry", {}, "/form?session=url") +
                         demoSection("Copied", {}, "/sms/form.jsp;jsessionid=0123456789abcdef") +
                         demoSection("Moved", {}, "/form?redirect=1"));
    // Three outcomes to keep apart: Entry passes with a note, Copied fails and is warned about,
    // Moved passes despite a warning. A warn line alone does not fail a section, which is why
    // failed() is asserted separately for each.
    ASSERT_EQ(results.size(), 3u);
    const std::string entry = operators::formatCheck(results[0]);
    EXPECT_FALSE(results[0].failed()) << entry;
    EXPECT_THAT(entry, ::testing::HasSubstr("note  url: the server moves the browser to an "
                                            "address with a session part (\";jsessionid=\")"));
    const std::string copied = operators::formatCheck(results[1]);
    EXPECT_TRUE(results[1].failed()) << copied;
    EXPECT_THAT(copied, ::testing::HasSubstr("warn  url: holds a session part"));
    const std::string moved = operators::formatCheck(results[2]);
    EXPECT_FALSE(results[2].failed()) << moved;
    EXPECT_THAT(moved, ::testing::HasSubstr("warn  url: redirects to another address"));
}

// A form in a frame, and pictures that are no code picture: a logo that stays the same from
// one load to the next, an address part that two images hold. A real code picture (also one
// given as a data: address) changes, and is not warned about.
TEST_F(BrowserCheck, SaysWhenTheFormIsInAFrameOrThePictureIsNoCode) {
    // The picName "/logo.png" is contained in both "/logo.png?top" and "/logo.png", which gives
    // the two images of the first warning.
    pages.page("/logo",
               "<html><body><form action=/send method=post><img src=/logo.png?top>"
               "<select name=prefix><option>916</option></select><input name=phone>"
               "<textarea name=message></textarea><input type=checkbox name=translit value=1>"
               "<img src=/logo.png><input name=piccode>"
               "<input type=submit name=send value='Send SMS'></form></body></html>");
    // The route hands out the same bytes on every request, so a second load shows the same
    // picture, as a logo would and a code picture would not.
    pages.route("/logo.png",
                {200, "image/png", encodePng(4, 2, std::vector<unsigned>(8, 0xFF102030))});
    // In the Data section a formula fills the single field msisdn, so phoneFieldName is left
    // empty; its picName matches the start of a data: address instead of a path.
    std::string ini = demoSection("Frameset", {}, "/form?frame=set") +
                      demoSection("Iframe", {}, "/form?frame=iframe") +
                      demoSection("Logo", {{"url", pages.url("/logo")}, {"picName", "/logo.png"}}) +
                      demoSection("Data",
                                  {{"picName", "data:image/png"},
                                   {"codeFieldName", "msisdn"},
                                   {"combineFormula", "+7 ($) #"},
                                   {"phoneFieldName", ""}},
                                  "/form?pic=data&phone=masked");
    auto results = check(ini);
    ASSERT_EQ(results.size(), 4u);
    auto report = [&](size_t i) { return operators::formatCheck(results[i]); };
    // A frameset and an iframe must give the same fault, and the message must name the frame's own
    // address, which is the one a user could put into url.
    for (size_t i : {0, 1}) {
        EXPECT_TRUE(results[i].failed()) << report(i);
        EXPECT_THAT(report(i), ::testing::HasSubstr("FAIL  url: the page has no form of its own; "
                                                    "its form is in a frame at \""));
        EXPECT_THAT(report(i), ::testing::HasSubstr("/form?framed="));
    }
    EXPECT_THAT(report(2), ::testing::HasSubstr("warn  picName: 2 images' addresses contain"));
    EXPECT_THAT(report(2), ::testing::HasSubstr("warn  picName: the image it finds is the same at "
                                                "a second load of url"));
    EXPECT_FALSE(results[3].failed()) << report(3);
    // This is the counterpart of the Logo section: a picture that changes between loads must not
    // bring the warning about a second load.
    EXPECT_THAT(report(3), ::testing::Not(::testing::HasSubstr("second load"))) << report(3);
}

}  // namespace
}  // namespace optest
