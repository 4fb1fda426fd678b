// SPDX-License-Identifier: GPL-2.0-or-later
// One message's whole road: plughost opens the real send window, the plug-in drives a real
// Chromium through the demo operator's form, and the demo's outbox shows what arrived.
#include "demo/src/Picture.h"
#include "plughost/SettingsStore.h"
#include "tests/demo/PngReader.h"
#include "tests/e2e/RoadFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using e2e::ProgramRun;
namespace fs = std::filesystem;

const std::string kSendFailedText =
    "Error sending sms. Check that:\n1. Your code is 3-digit (916, 926, 495, etc)\t\t\t\t\t\t\n"
    "2. Your phone number is 7-digit\n3. Yor message is not empty\n"
    "4. Your picture code is correct\t\t\t\t\t\t\n5. You chose the right SMS-operator\n"
    "6. You are not trying to send messages too frequently\t\t\t\t\t\t\n\n"
    "And of course it can be my plug-in's or SMS-server's bug :)";

std::string describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" +
           run.err;
}

bool shows(const ProgramRun& run, const std::string& text) {
    return run.out.find(text) != std::string::npos;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SendRoadTest : public e2e::SendRoad {
protected:
    nlohmann::json outbox() { return nlohmann::json::parse(demoGet("/api/outbox")); }
    std::string latestCode() { return demoGet("/api/latest-code"); }
};

TEST_F(SendRoadTest, SentMessagesArriveAsTheOperatorDefinesThem) {
    struct Case {
        const char* operatorChoice;
        const char* code;
        bool translit;
        const char* message;
    };
    // One row per way the demo's definitions find the send button; the Cyrillic text takes
    // the wide road through the window, the page and the form's UTF-8.
    const Case cases[] = {
        {"1", "916", true, "Привет, мир"},
        {"Demo operator (caption)", "926", false, "Hello"},
        {"3", "901", true, "Image button <b>&amp;</b>"},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operatorChoice);
        std::vector<std::string> args = {"--operator", c.operatorChoice, "--code",
                                         c.code,       "--message",      c.message};
        if (c.translit) args.push_back("--translit");
        ProgramRun run = send(args);
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_TRUE(shows(run, "[Parvel] SMS was successfully sent.\n")) << describe(run);

        nlohmann::json box = outbox();
        ASSERT_EQ(box.size(), ++sent) << box.dump();
        const nlohmann::json& entry = box.back();
        // The demo's combineFormula is "$": the code alone goes into its prefix field.
        EXPECT_EQ(entry.value("prefix", ""), c.code);
        EXPECT_EQ(entry.value("phone", ""), "1234567");
        EXPECT_EQ(entry.value("message", ""), c.message);
        // boxEnablesTranslit=1: the form's box follows ours; a cleared box is not posted.
        if (c.translit) {
            EXPECT_EQ(entry.value("translit", "(none)"), "1");
        } else {
            EXPECT_FALSE(entry.contains("translit")) << entry.dump();
        }
        EXPECT_EQ(entry.value("piccode", ""), printedCode(run.out));
        // Not a terminal: the picture is only saved, never drawn.
        EXPECT_EQ(run.out.find("\x1b["), std::string::npos);
    }
}

TEST_F(SendRoadTest, OnATerminalItAsksForWhatIsMissingAndDrawsThePicture) {
    std::vector<std::string> argv = {hostExe.string(), "--profile", profile.string(), "send"};
    std::vector<std::string> asked;
    std::string drawn;
    auto answer = [&](const std::string& shown) -> std::optional<std::string> {
        // Everything since the last answer: the prompt is at its end.
        struct Prompt {
            const char* text;
            std::string reply;
        };
        // The operator prompt names the count of the demo's sections, whatever it is.
        if (size_t at = shown.rfind("Operator [1-"); at != std::string::npos &&
                                                     shown.ends_with("]: ") &&
                                                     shown.find('\n', at) == std::string::npos) {
            asked.push_back("Operator");
            return "2";
        }
        const Prompt prompts[] = {{"Code (901, 902, 903, 916, 926): ", "903"},
                                  {"Phone (7 digits): ", "7000001"},
                                  {"Message (at most 140 characters): ", "Typed on a terminal"},
                                  {"Picture code: ", ""}};
        for (const Prompt& p : prompts) {
            if (!shown.ends_with(p.text)) continue;
            asked.push_back(p.text);
            if (std::string_view(p.text) == "Picture code: ") {
                drawn = shown;
                return latestCode();
            }
            return p.reply;
        }
        return std::nullopt;
    };
    // A terminal that says nothing of itself: the half blocks, whatever the one running the
    // tests is.
    std::vector<std::string> plainEnv;
    for (const std::string& e : env) {
        if (!e.starts_with("TERM=") && !e.starts_with("COLORTERM=")) plainEnv.push_back(e);
    }
    ProgramRun run = e2e::runOnTerminal(argv, plainEnv, 60, answer, 120000);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(asked.size(), 5u) << run.out;
    EXPECT_NE(run.out.find("  2. Demo operator (caption)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[Parvel] SMS was successfully sent."), std::string::npos) << run.out;
    // The picture in 24-bit colour half blocks, scaled to the 60 columns.
    EXPECT_NE(drawn.find("\x1b[38;2;"), std::string::npos);
    EXPECT_NE(drawn.find("\xe2\x96\x80"), std::string::npos);
    for (size_t start = 0, end; (end = drawn.find('\n', start)) != std::string::npos;
         start = end + 1) {
        size_t cells = 0;
        for (size_t at = drawn.find("\xe2\x96\x80", start); at < end;
             at = drawn.find("\xe2\x96\x80", at + 1)) {
            ++cells;
        }
        EXPECT_LE(cells, 60u);
    }

    nlohmann::json box = outbox();
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].value("prefix", ""), "903");
    EXPECT_EQ(box[0].value("phone", ""), "7000001");
    EXPECT_EQ(box[0].value("message", ""), "Typed on a terminal");
}

TEST_F(SendRoadTest, OnATerminalAWrongPictureCodeAsksAgainWithTheNewPicture) {
    std::vector<std::string> argv = {
        hostExe.string(), "--profile",       profile.string(), "send",      "--operator", "1",
        "--phone",        "8 916 123 45 67", "--message",      "Second try"};
    int pictureAsks = 0, retryAsks = 0;
    auto answer = [&](const std::string& shown) -> std::optional<std::string> {
        if (shown.ends_with("Picture code: ")) {
            ++pictureAsks;
            return "000";  // the demo's codes have 4 to 6 digits
        }
        if (shown.ends_with("New picture code (empty to stop): ")) {
            // The new picture was drawn before the question.
            EXPECT_NE(shown.find("new picture saved as"), std::string::npos) << shown;
            return ++retryAsks == 1 ? latestCode() : "";
        }
        return std::nullopt;
    };
    ProgramRun run = e2e::runOnTerminal(argv, env, 80, answer, 120000);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(pictureAsks, 1);
    EXPECT_EQ(retryAsks, 1);
    EXPECT_NE(run.out.find("[Parvel] SMS was successfully sent."), std::string::npos) << run.out;
    // The waits were shown on one line, rewritten in place and cleared before the answer.
    EXPECT_NE(run.out.find("\r\x1b[KOpening the form of Demo operator"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\r\x1b[KSending"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Sending...\n"), std::string::npos) << run.out;
    nlohmann::json box = outbox();
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].value("message", ""), "Second try");
    EXPECT_EQ(box[0].value("phone", ""), "1234567");
}

TEST_F(SendRoadTest, OnATerminalAWrongValueIsAskedForAgain) {
    std::vector<std::string> argv = {hostExe.string(), "--profile",  profile.string(),
                                     "send",           "--operator", "1"};
    std::vector<std::string> asked;
    auto answer = [&](const std::string& shown) -> std::optional<std::string> {
        const std::pair<const char*, const char*> prompts[] = {
            {"Code (901, 902, 903, 916, 926): ", nullptr},
            {"Phone (7 digits): ", "7654321"},
            {"Message (at most 140 characters): ", "Checked first"},
            {"Picture code: ", ""}};
        for (const auto& [prompt, reply] : prompts) {
            if (!shown.ends_with(prompt)) continue;
            asked.push_back(prompt);
            if (std::string_view(prompt) == "Picture code: ") return latestCode();
            if (!reply) return asked.size() == 1 ? "495" : "901";  // 495 is not the demo's
            return reply;
        }
        return std::nullopt;
    };
    ProgramRun run = e2e::runOnTerminal(argv, env, 80, answer, 120000);
    ASSERT_EQ(run.status, 0) << describe(run);
    // The prompts name what the operator takes, and a code it does not take is refused at once.
    const std::vector<std::string> order = {
        "Code (901, 902, 903, 916, 926): ", "Code (901, 902, 903, 916, 926): ",
        "Phone (7 digits): ", "Message (at most 140 characters): ", "Picture code: "};
    EXPECT_EQ(asked, order) << run.out;
    EXPECT_NE(run.out.find("plughost: Wrong code. Only codes"), std::string::npos) << run.out;
    nlohmann::json box = outbox();
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].value("prefix", ""), "901");
}

TEST_F(SendRoadTest, ThePictureSavedIsTheOneTheOperatorIssued) {
    ProgramRun run = send({"--picture-file", (root / "code.png").string()});
    ASSERT_EQ(run.status, 0) << describe(run);
    ASSERT_TRUE(shows(run, "Picture saved as: " + (root / "code.png").string())) << run.out;
    auto image = demotest::decodePng(readFile((root / "code.png").string()));
    ASSERT_TRUE(image);
    // The window's control may be narrower than the picture: the digits that fit must be the
    // start of the code the demo issued.
    std::string digits = demotest::readDigits(*image, demo::kNormalPicture);
    std::string code = printedCode(run.out);
    EXPECT_GE(digits.size(), 3u) << digits;
    EXPECT_EQ(code.substr(0, digits.size()), digits) << "code " << code;
}

// A picture the window cannot show: before the code is asked for, the terminal says why
// nothing is drawn and where the PNG went, instead of asking for a code it never showed.
TEST_F(SendRoadTest, OnATerminalAPictureNotDrawnIsExplainedBeforeItsCodeIsAsked) {
    // The demo operator's section again, with a picture far larger than the window.
    const fs::path ini = root / "host" / "plugins" / "parvel.ini";
    std::string text = readFile(ini.string());
    size_t begin = text.find("[Demo]\n"), end = text.find("\n[", begin + 1);
    ASSERT_NE(begin, std::string::npos);
    std::string huge = text.substr(begin, end == std::string::npos ? end : end - begin + 1);
    huge.replace(0, 6, "[DemoHuge]");
    huge.replace(huge.find("name=Demo operator"), 18, "name=Huge picture");
    huge.replace(huge.find("/form\n"), 6, "/form?hugepic=1\n");
    std::ofstream(ini, std::ios::app) << "\n" << huge;

    std::vector<std::string> argv = {hostExe.string(), "--profile",    profile.string(), "send",
                                     "--operator",     "Huge picture", "--code",         "916",
                                     "--phone",        "1234567",      "--message",      "Hello"};
    std::string beforeAsking;
    auto answer = [&](const std::string& shown) -> std::optional<std::string> {
        if (shown.ends_with("Picture code: ")) {
            beforeAsking = shown;
            return latestCode();
        }
        return std::nullopt;
    };
    ProgramRun run = e2e::runOnTerminal(argv, env, 80, answer, 120000);
    EXPECT_EQ(run.status, 0) << describe(run);
    const std::string said = "The picture is not drawn here: the window's picture is blank";
    const std::string saved = "Picture saved as: " + (profile / "picture.png").string();
    ASSERT_NE(beforeAsking.find(said), std::string::npos) << run.out;
    EXPECT_GT(beforeAsking.find(saved), beforeAsking.find(said)) << run.out;
}

// The window takes a recipient at once, but the plug-in stores its book at Unload: the line
// that says it was added comes only when that write was stored.
TEST_F(SendRoadTest, ARecipientIsReportedAddedOnlyOnceStored) {
    ASSERT_EQ(plughost({"settings", "set", "Skin", "UseSound", "0", "--type", "byte"}).status, 0);
    {
        // Another program's write lock on the settings for the whole send.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((profile / "settings.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        ProgramRun locked = send({"--add-recipient", "Bob"});
        sqlite3_close(db);
        EXPECT_EQ(locked.status, 1) << describe(locked);
        EXPECT_EQ(locked.out.find("added"), std::string::npos) << describe(locked);
        EXPECT_NE(locked.err.find("not stored: Parvel/contact1"), std::string::npos)
            << describe(locked);
    }
    ProgramRun stored = send({"--add-recipient", "Bob"});
    EXPECT_EQ(stored.status, 0) << describe(stored);
    EXPECT_TRUE(shows(stored, "Recipient \"Bob\" added.\n")) << describe(stored);
}

TEST_F(SendRoadTest, AWrongPictureCodeShowsTheLongErrorAndANewPicture) {
    ProgramRun run = send({"--picture-code", "000"});  // the demo's codes have 4 to 6 digits
    EXPECT_EQ(run.status, 4) << describe(run);
    EXPECT_TRUE(shows(run, "[Parvel] " + kSendFailedText + "\n")) << describe(run);
    EXPECT_TRUE(outbox().empty());
    // The try spent the first picture's code; the form opened again fetched a new one.
    EXPECT_NE(latestCode(), "");
    EXPECT_TRUE(shows(run, "The form was opened again; new picture saved as")) << run.out;
}

TEST_F(SendRoadTest, NotSendLeavesTheFormFilledAndShowsNothing) {
    ProgramRun option = plughost({"options", "--set", "Parvel:1019=1", "--apply"});
    ASSERT_EQ(option.status, 0) << describe(option);
    ProgramRun stored = plughost({"settings", "get", "Parvel", "notSend"});
    ASSERT_EQ(stored.out, "1\n") << describe(stored);

    ProgramRun run = send({});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(shows(run, "The form was filled but not sent")) << run.out;
    EXPECT_FALSE(shows(run, "[Parvel]")) << run.out;
    EXPECT_TRUE(outbox().empty());
    // Nothing was pressed: the picture's code is still unspent.
    EXPECT_EQ(latestCode(), printedCode(run.out));
}

TEST_F(SendRoadTest, ASavedRecipientIsPickedInTheNextRunWithItsOperator) {
    ProgramRun first =
        send({"--operator", "2", "--code", "926", "--phone", "7654321", "--add-recipient", "Ann"});
    ASSERT_EQ(first.status, 0) << describe(first);
    ProgramRun stored = plughost({"settings", "get", "Parvel", "contact1"});
    EXPECT_EQ(stored.out, "926|7654321|Ann|Demo operator (caption)\n") << describe(stored);

    ProgramRun second = send({"--recipient", "Ann"});
    ASSERT_EQ(second.status, 0) << describe(second);
    EXPECT_TRUE(shows(second, "Operator: Demo operator (caption) (the recipient's)")) << second.out;

    // The stored operator name is matched as the start of a listed name, in any case.
    // Written straight into the profile, as another tool would.
    {
        std::string notice, error;
        auto store = plughost::SettingsStore::open(profile / "settings.db", &notice, &error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(
            store->put(0, "Parvel", "contact1",
                       {plughost::SettingType::String, 0, "926|7654321|Ann|DEMO OPERATOR (IMAGE"}));
    }
    ProgramRun third = send({"--recipient", "Ann", "--message", "Third"});
    ASSERT_EQ(third.status, 0) << describe(third);
    EXPECT_TRUE(shows(third, "Operator: Demo operator (image button) (the recipient's)"))
        << third.out;

    nlohmann::json box = outbox();
    ASSERT_EQ(box.size(), 3u) << box.dump();
    for (const auto& entry : box) {
        EXPECT_EQ(entry.value("prefix", ""), "926");
        EXPECT_EQ(entry.value("phone", ""), "7654321");
    }
    EXPECT_EQ(box[2].value("message", ""), "Third");
}

TEST_F(SendRoadTest, RefusedInputExitsThreeBeforeTheFormOpens) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        // The checks stop at the first failure: a short code wins over everything else.
        {{"--code", "91", "--phone", "123", "--message", ""}, "Your code is too short"},
        {{"--phone", "123456"}, "Your phone number is too short"},
        {{"--message", ""}, "Enter the message"},
        {{"--code", "495"},
         "Wrong code. Only codes 901, 902, 903, 916, 926 are allowed by this operator's sms "
         "webform."},
        // Never cut and sent: a message over the operator's 140, a number too long to split.
        {{"--message", std::string(200, 'x')},
         "The message has 200 characters; Demo operator takes at most 140"},
        {{"--phone", "+7 916 765 43 219"}, "cannot tell the code from the number"},
        {{"--code", "926", "--phone", "+7 916 765-43-21"}, "has the code 916, not 926"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ProgramRun run = send(c.args);
        EXPECT_EQ(run.status, 3) << describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << describe(run);
        // Refused before the operator was picked: no form opened, no picture code spent.
        EXPECT_FALSE(shows(run, "Operator: ")) << describe(run);
    }
    EXPECT_TRUE(outbox().empty());
}

// A picture-code server's answer reaches the terminal without its control characters, on
// stdout and on stderr alike.
TEST_F(SendRoadTest, ControlCharactersFromThePictureCodeServerAreNotPrinted) {
    testing_support::LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // The demo's code, wrapped in bytes that would drive a terminal.
    std::thread server([&] {
        int client = listener.accept();
        if (client < 0) return;
        char request[2048];
        (void)!recv(client, request, sizeof request, 0);
        const std::string body = "\x1b]0;owned\x07\x1b[H" + latestCode() + "\x1b\x08";
        const std::string reply =
            "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)!write(client, reply.data(), reply.size());
        close(client);
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/code";
    ProgramRun run = plughost({"send", "--operator", "1", "--code", "916", "--phone", "1234567",
                               "--message", "Hello", "--picture-code-url", url});
    server.join();
    // Too long for the field: refused before anything is typed, and told on stderr.
    EXPECT_EQ(run.status, 3) << describe(run);
    EXPECT_NE(run.err.find("a picture code has at most 10 characters"), std::string::npos)
        << describe(run);
    for (const std::string* text : {&run.out, &run.err}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos) << describe(run);
        EXPECT_EQ(text->find('\x07'), std::string::npos) << describe(run);
    }
}

TEST_F(SendRoadTest, AWholeNumberIsSplitAndShownBack) {
    ProgramRun run = plughost({"send", "--operator", "1", "--phone", "+7 926 765-43-21",
                               "--message", "Hi", "--picture-code-url", latestCodeUrl()});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(shows(run, "Number: code 926, number 7654321\n")) << run.out;
    nlohmann::json box = outbox();
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].value("prefix", ""), "926");
    EXPECT_EQ(box[0].value("phone", ""), "7654321");
}

TEST_F(SendRoadTest, UsageErrorsExitTwoBeforeAnythingLoads) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"send", "--code"}, "--code needs a value"},
        {{"send", "--operator", "1"}, "no terminal to ask on; give --code, --phone, --message"},
        {{"send", "--operator", "1", "--code", "916", "--phone", "1234567", "--message", "m",
          "--picture-code-url", "http://192.168.0.1/code"},
         "only http://127.0.0.1 addresses are fetched"},
    };
    for (const Case& c : cases) {
        ProgramRun run = plughost(c.args);
        EXPECT_EQ(run.status, 2) << describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << describe(run);
        // Nothing loaded: no window opened, so nothing was said in its name.
        EXPECT_EQ(run.out, "");
    }
    // An operator that is not listed is known only once the plug-in has loaded.
    ProgramRun run = send({"--operator", "Nobody"});
    EXPECT_EQ(run.status, 2) << describe(run);
    EXPECT_NE(run.err.find("no operator \"Nobody\"; the operators are:\n  1. Demo operator\n"),
              std::string::npos)
        << describe(run);
}

TEST_F(SendRoadTest, AFailureIsFollowedByItsCauseFromThePluginsSteps) {
    {
        env.push_back("PARVEL_CHROMIUM=/nonexistent/chromium");
        ProgramRun run = send({});
        env.pop_back();
        EXPECT_EQ(run.status, 4) << describe(run);
        EXPECT_TRUE(shows(run, "[Parvel] Error creating IE instance.\n")) << describe(run);
        EXPECT_NE(run.err.find("plughost: cause: no browser at \"/nonexistent/chromium\""),
                  std::string::npos)
            << describe(run);
    }
    // An operator file whose button and field names the form does not have.
    fs::path ini = root / "host" / "plugins" / "parvel.ini";
    std::string text = readFile(ini.string());
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        std::ofstream(ini, std::ios::trunc) << changed;
    };
    replace("picCodeFieldName=piccode", "picCodeFieldName=nosuch");
    ProgramRun field = send({});
    EXPECT_EQ(field.status, 4) << describe(field);
    EXPECT_NE(field.err.find("plughost: cause: the form has no field named \"nosuch\""),
              std::string::npos)
        << describe(field);

    replace("buttonName=send", "buttonName=nosend");
    ProgramRun button = send({});
    EXPECT_EQ(button.status, 4) << describe(button);
    EXPECT_TRUE(shows(button, "[Parvel] Error opening SMS form")) << describe(button);
    EXPECT_NE(button.err.find("never showed \"nosend\""), std::string::npos) << describe(button);
    EXPECT_TRUE(outbox().empty());
}

// The operator stops answering between the form and the press of Send: the cause line names
// the answer's address that did not answer, not the success text its error page lacks, and
// says how the demo operator starts.
TEST_F(SendRoadTest, OperatorStoppedMidSendIsTheCause) {
    // The picture code comes from a server of the test's own, which stops the demo first.
    testing_support::LoopbackListener server;
    ASSERT_TRUE(server.listening());
    std::thread stopper([&] {
        pollfd waiting{server.fd(), POLLIN, 0};
        if (poll(&waiting, 1, 120000) != 1) return;  // the send ended before it asked
        int client = server.accept();
        if (client < 0) return;
        char request[1024];
        [[maybe_unused]] ssize_t got = read(client, request, sizeof request);
        kill(demoPid, SIGTERM);
        waitpid(demoPid, nullptr, 0);
        demoPid = -1;
        const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n1234";
        [[maybe_unused]] ssize_t sent = write(client, reply, sizeof reply - 1);
        close(client);
    });
    ProgramRun run = plughost({"send", "--operator", "1", "--code", "916", "--phone", "1234567",
                               "--message", "Hello", "--picture-code-url",
                               "http://127.0.0.1:" + std::to_string(server.port()) + "/code"});
    stopper.join();
    EXPECT_EQ(run.status, 4) << describe(run);
    std::string answer = "http://127.0.0.1:" + std::to_string(port) + "/send";
    size_t first = run.err.find("plughost: cause: ");
    ASSERT_NE(first, std::string::npos) << describe(run);
    EXPECT_EQ(run.err.find("plughost: cause: " + answer + " did not answer"), first)
        << describe(run);
    EXPECT_EQ(run.err.find("successStr"), std::string::npos) << describe(run);
    EXPECT_NE(run.err.find("the demo operator starts with: "), std::string::npos) << describe(run);
}

}  // namespace

namespace {

// A private X server for the test, on the first free display number from :90.
class PrivateDisplay {
public:
    PrivateDisplay() {
        for (int number = 90; number < 120 && !server_; ++number) {
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            if (std::filesystem::exists(socket)) continue;
            std::string display = ":" + std::to_string(number);
            auto child = std::make_unique<testing_support::ChildProcess>(
                std::vector<std::string>{"Xvfb", display, "-nolisten", "tcp", "-screen", "0",
                                         "1024x768x24"},
                std::vector<std::string>{});
            for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) usleep(50000);
            if (std::filesystem::exists(socket)) {
                server_ = std::move(child);
                name_ = display;
            } else {
                child->end(SIGKILL);
            }
        }
    }
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<testing_support::ChildProcess> server_;  // ended with SIGTERM at the end
    std::string name_;
};

}  // namespace

// On a desktop the browser runs headed and minimised, and "Show IE window" shows it; either
// way the form is worked the same.
TEST_F(SendRoadTest, OnADesktopTheBrowserRunsInAWindowHiddenOrShown) {
    PrivateDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    env.push_back("DISPLAY=" + display.name());
    for (const char* showIE : {"0", "1"}) {
        ProgramRun option =
            plughost({"settings", "set", "Parvel", "showIE", showIE, "--type", "byte"});
        ASSERT_EQ(option.status, 0) << describe(option);
        ProgramRun run = send({"--message", std::string("headed, showIE ") + showIE});
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_TRUE(shows(run, "[Parvel] SMS was successfully sent.")) << describe(run);
    }
    nlohmann::json box = outbox();
    ASSERT_EQ(box.size(), 2u) << box.dump();
    EXPECT_EQ(box[1]["message"], "headed, showIE 1");
}

// A DISPLAY left from a session that has ended: the browser must not try to open a window
// there (it would fail to start); it runs headless and the message goes out.
TEST_F(SendRoadTest, AStaleDisplayLeavesTheBrowserHeadless) {
    env.push_back("DISPLAY=:987654");
    ProgramRun run = send({});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(shows(run, "[Parvel] SMS was successfully sent.")) << describe(run);
}
