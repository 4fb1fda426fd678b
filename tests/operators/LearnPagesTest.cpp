// SPDX-License-Identifier: GPL-2.0-or-later
// learn on the kinds of page real operators have, each a shape of the demo operator: labels in
// table cells of a windows-1251 page, inputs that nothing tells apart, a form in a frameset or
// an iframe, a data: picture beside a masked number, rotating banners above a search form, a
// link that sends. For each, `learn --yes --record` writes a section that a real send through
// the plug-in then uses with no hand edit; and where the plug-in cannot drive a form, learn
// says why and writes nothing.
#include "tests/chromium/TestServer.h"
#include "tests/e2e/RoadFixture.h"
#include "tests/operators/PostedFields.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using e2e::ProgramRun;

using testing_support::readFile;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" +
           run.err;
}

// The part of the file after `before`: the section learn added.
std::string added(const std::string& before, const std::string& after) {
    return after.size() > before.size() ? after.substr(before.size()) : std::string();
}

class LearnPages : public e2e::SendRoad {
protected:
    fs::path ini() const { return root / "host" / "plugins" / "parvel.ini"; }
    std::string form(const std::string& query) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/form" + query;
    }
    // The file as the demo wrote it, once it is whole.
    std::string demoFile() {
        std::string text;
        for (int i = 0; i < 500; ++i) {
            text = readFile(ini());
            if (has(text, "[DemoLink]")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }
    static int sections(const std::string& text) {
        int n = 0;
        for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1))
            ++n;
        return n;
    }
    ProgramRun learn(const std::string& url, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"operators", "learn", url, "--yes"};
        args.insert(args.end(), more.begin(), more.end());
        return plughost(args);
    }
    nlohmann::json outbox() { return nlohmann::json::parse(demoGet("/api/outbox")); }
};

struct PageShape {
    const char* name;
    const char* query;
    bool translit;
    const char* message;
    std::vector<std::string> says;     // in learn's account
    std::vector<std::string> learned;  // lines of the learned section ("@" is the demo's address)
    // The posted fields that must arrive; nullopt: the field must not be posted.
    optest::PostedFields fields;
};

void PrintTo(const PageShape& shape, std::ostream* out) {
    *out << shape.name;
}

class LearnPageShape : public LearnPages, public ::testing::WithParamInterface<PageShape> {};

TEST_P(LearnPageShape, LearnedSectionSendsWithoutHandEdits) {
    const PageShape& shape = GetParam();
    const std::string before = demoFile();
    ASSERT_TRUE(has(before, "[DemoLink]")) << "the demo wrote no operator file";
    std::vector<std::string> more = {"--record",     "--code",    "916",   "--phone",
                                     "1234567",      "--message", "Learn", "--picture-code-url",
                                     latestCodeUrl()};
    if (shape.translit) more.push_back("--translit");
    ProgramRun learned = learn(form(shape.query), more);
    ASSERT_EQ(learned.status, 0) << describe(learned);
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    auto expand = [&](std::string text) {
        if (text.find('@') != std::string::npos) text.replace(text.find('@'), 1, address);
        return text;
    };
    for (const std::string& text : shape.says)
        EXPECT_TRUE(has(learned.out, expand(text))) << text << "\n" << describe(learned);
    const std::string section = added(before, readFile(ini()));
    for (const std::string& line : shape.learned)
        EXPECT_TRUE(has(section, "\n" + expand(line) + "\n")) << line << "\n" << section;
    ASSERT_EQ(outbox().size(), 1u) << "record mode sends one real message";

    std::vector<std::string> args = {"--operator", std::to_string(sections(before) + 1),
                                     "--message", shape.message};
    if (shape.translit) args.push_back("--translit");
    ProgramRun sent = send(args);
    ASSERT_EQ(sent.status, 0) << describe(sent);
    EXPECT_TRUE(has(sent.out, "SMS was successfully sent.")) << describe(sent);
    nlohmann::json box = outbox();
    ASSERT_EQ(box.size(), 2u) << describe(sent);
    const nlohmann::json& m = box[1];
    optest::expectPosted(m, shape.fields);
}

const PageShape kPageShapes[] = {
    {"LabelsInTableCells",
     "?layout=cells&charset=windows-1251",
     true,
     "Привет",
     {},
     {"codeFieldName=f1", "phoneFieldName=f2", "textFieldName=f3", "translitFieldName=f4",
      "boxEnablesTranslit=1", "picCodeFieldName=f5"},
     {{"f1", "916"}, {"f2", "1234567"}, {"f3", "Привет"}, {"f4", "1"}}},
    {"InputsWithoutLabels",
     "?fields=bare",
     false,
     "Hello",
     {"No label, hint or length tells these inputs apart: c3, p7."},
     {"codeFieldName=c3", "phoneFieldName=p7"},
     {{"c3", "916"}, {"p7", "1234567"}, {"translit", {}}}},
    {"FormInAFrameset",
     "?frame=set",
     false,
     "Hello",
     {"The form is in a frame of the page, at @/form?framed=set"},
     {"url=@/form?framed=set"},
     {{"prefix", "916"}, {"phone", "1234567"}}},
    {"FormInAnIframe",
     "?frame=iframe",
     false,
     "Hello",
     {"The form is in a frame of the page"},
     {"url=@/form?framed=iframe"},
     {{"prefix", "916"}, {"phone", "1234567"}}},
    {"DataPictureAndMaskedNumber",
     "?pic=data&phone=masked",
     false,
     "Hello",
     {},
     {"picName=data:image/png", "codeFieldName=msisdn", "combineFormula=+7 ($) #",
      "phoneFieldName="},
     // The page's mask formats the number as it is written.
     {{"msisdn", "+7 (916) 123-45-67"}}},
    {"BannersAndASearchForm",
     "?banners=1",
     false,
     "Hello",
     {"The page has 2 forms"},
     {"picName=/picture", "codeFieldName=prefix"},
     {{"prefix", "916"}, {"q", {}}}},
    {"SessionTokenWithPreviewAndSend",
     "?token=1&shared=1",
     false,
     "Hello",
     {},
     {"buttonName=send", "buttonText=Send SMS"},
     {{"send", "Send SMS"}}},
    {"OneFieldForEightAndTenDigits",
     "?phone=eight",
     false,
     "Hello",
     {},
     {"codeFieldName=num", "combineFormula=8$#", "phoneFieldName="},
     {{"num", "89161234567"}}},
    {"FormAfterASlowFetch",
     "?script=fetch",
     false,
     "Hello",
     {},
     {"codeFieldName=prefix"},
     {{"prefix", "916"}, {"phone", "1234567"}}},
    {"SentByALink",
     "?button=link",
     false,
     "Hello",
     {"sent by a link"},
     {"buttonName=sendlink", "buttonType=1"},
     {{"prefix", "916"}, {"phone", "1234567"}}},
};

INSTANTIATE_TEST_SUITE_P(RealPageShapes, LearnPageShape, ::testing::ValuesIn(kPageShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// On a terminal, inputs that nothing tells apart are asked about by name, and the answers are
// what the section holds (here the reverse of learn's guess, so the answer shows).
TEST_F(LearnPages, TerminalAsksWhichInputIsTheCodeAndWhichTheNumber) {
    const std::string before = demoFile();
    auto lastLine = [](const std::string& out) {
        size_t at = out.find_last_of('\n');
        return at == std::string::npos ? out : out.substr(at + 1);
    };
    bool asked = false;
    auto answer = [&](const std::string& out) -> std::optional<std::string> {
        std::string line = lastLine(out);
        if (!line.ends_with(": ")) return std::nullopt;
        if (line.starts_with("Which input takes the area code? (c3, p7")) {
            asked = true;
            return "p7";
        }
        if (line.starts_with("Which input takes the seven-digit number?")) return "c3";
        // The section needs its success text before it is written.
        if (line.starts_with("The text the answer page shows only when a message was accepted"))
            return "Your message has been accepted";
        return "";
    };
    std::vector<std::string> argv = {hostExe.string(), "--profile", profile.string(),
                                     "operators",      "learn",     form("?fields=bare")};
    ProgramRun run = e2e::runOnTerminal(argv, env, 100, answer, 120000);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(asked) << run.out;
    EXPECT_TRUE(has(run.out, "Nothing on the page tells these inputs apart: c3, p7.")) << run.out;
    const std::string section = added(before, readFile(ini()));
    EXPECT_TRUE(has(section, "\ncodeFieldName=p7\n")) << section;
    EXPECT_TRUE(has(section, "\nphoneFieldName=c3\n")) << section;
}

// A link with no id of its own is the only send control: no rule of the plug-in presses it, so
// learn says so and writes nothing.
TEST_F(LearnPages, LinkWithoutIdIsRefusedWithTheReason) {
    const std::string before = demoFile();
    ProgramRun run = learn(form("?button=plainlink"));
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_TRUE(has(run.err, "the form's only send control is a link (\"Send SMS\") with no id"))
        << describe(run);
    EXPECT_TRUE(has(run.err, "no section can be proposed")) << describe(run);
    EXPECT_EQ(readFile(ini()), before);
}

// Frames within frames, on a server other than the form's (so the top page cannot see into
// them): learn goes down to the frame that holds the form and uses its address.
TEST_F(LearnPages, FormInAFrameOfAFrameOnAnotherServerIsFound) {
    const std::string before = demoFile();
    TestServer pages;
    pages.page("/outer",
               "<html><frameset cols='20%,*'><frame src=/menu><frame src=/middle></frameset>"
               "</html>");
    pages.page("/menu", "<html><body><p>Menu</p></body></html>");
    pages.page("/middle", "<html><frameset rows='*'><frame src='" + form("?framed=deep") +
                              "'></frameset></html>");
    ProgramRun run =
        learn(pages.url("/outer"), {"--record", "--code", "916", "--phone", "1234567", "--message",
                                    "Deep", "--picture-code-url", latestCodeUrl()});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(has(run.out, "The form is in a frame of the page, at " + form("?framed=deep")))
        << describe(run);
    EXPECT_TRUE(has(added(before, readFile(ini())), "\nurl=" + form("?framed=deep") + "\n"));
    EXPECT_EQ(outbox().size(), 1u);
}

}  // namespace
