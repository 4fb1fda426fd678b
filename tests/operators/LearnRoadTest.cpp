// SPDX-License-Identifier: GPL-2.0-or-later
// learn as a user has it: plughost in a host folder of its own, the real Chromium, the demo
// operator. For each form shape, `learn --yes --record` writes a section with no hand edits,
// and a real send through that section arrives in the outbox with the right fields. Bad pages
// and bad operator files get a clear message and leave the file as it was.
#include "tests/operators/LearnRoad.h"
#include "tests/operators/PostedFields.h"

#include <sys/stat.h>

#include <map>
#include <optional>

namespace {

using namespace learnroad;

struct Shape {
    const char* name;
    const char* query;
    bool translit;
    const char* message;
    // The posted fields that must arrive; nullopt: the field must not be posted.
    optest::PostedFields fields;
    bool picture = true;  // false: a send types no picture code
};

// Test names carry the shape's name; the rest of the row is shown by the failures.
void PrintTo(const Shape& shape, std::ostream* out) {
    *out << shape.name;
}

class LearnShape : public LearnRoad, public ::testing::WithParamInterface<Shape> {};

TEST_P(LearnShape, LearnedSectionSendsWithoutHandEdits) {
    const Shape& shape = GetParam();
    std::string before = readFile(ini());
    ProgramRun learned = learnAndRecord(form(shape.query), shape.translit);
    ASSERT_EQ(learned.status, 0) << describe(learned);
    EXPECT_TRUE(has(learned.out, "The section passes.")) << describe(learned);
    // The file as it was is the backup, and it still begins the file.
    EXPECT_EQ(readFile(ini().string() + ".bak"), before);
    EXPECT_EQ(readFile(ini()).substr(0, before.size()), before);
    ASSERT_EQ(outbox().size(), 1u) << "record mode sends one real message";

    // The learned section comes after the demo's.
    std::vector<std::string> args = {"--operator", nextOperator(before), "--message",
                                     shape.message};
    if (shape.translit) args.push_back("--translit");
    if (!shape.picture) args.insert(args.end(), {"--picture-code", ""});
    ProgramRun sent = send(args);
    ASSERT_EQ(sent.status, 0) << describe(sent);
    EXPECT_TRUE(has(sent.out, "SMS was successfully sent.")) << describe(sent);
    nlohmann::json box = outbox();
    ASSERT_EQ(box.size(), 2u) << describe(sent);
    const nlohmann::json& m = box[1];
    EXPECT_EQ(m["message"], shape.message);
    optest::expectPosted(m, shape.fields);
}

const Shape kShapes[] = {
    {"PlainForm", "", false, "Hello", {{"prefix", "916"}, {"phone", "1234567"}, {"translit", {}}}},
    {"SharedButtonName", "?shared=1", false, "Hello", {{"send", "Send SMS"}}},
    {"OnePhoneField",
     "?phone=combined",
     false,
     "Hello",
     {{"number", "+7(916)1234567"}, {"prefix", {}}, {"phone", {}}}},
    {"TypedCode", "?code=input", false, "Hello", {{"prefix", "916"}, {"phone", "1234567"}}},
    {"FormByScript", "?script=1", false, "Hello", {{"prefix", "916"}, {"phone", "1234567"}}},
    {"LatinOrCyrillicRadio", "?translit=radio", true, "Hello", {{"translit", "1"}}},
    {"CyrillicBox", "?translit=cyrillic", true, "Hello", {{"cyrillic", {}}}},
    {"Windows1251",
     "?charset=windows-1251",
     false,
     "Привет, мир",
     {{"send", "Отправить"}, {"prefix", "916"}}},
    {"ImageButton", "?imagebutton=1", false, "Hello", {{"send", {}}, {"phone", "1234567"}}},
    {"ImageInput", "?imagebutton=input", false, "Hello", {{"sendimg.x", "0"}}},
    // No picture: the post that must be refused goes without a number.
    {"NoPicture", "?nopic=1", false, "Hello", {{"phone", "1234567"}, {"piccode", {}}}, false},
};

INSTANTIATE_TEST_SUITE_P(DemoShapes, LearnShape, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LearnRoad, OperatorFileInUtf16KeepsItsEncodingAndSends) {
    // The demo's definitions as UTF-16 with a byte-order mark and CRLF line ends.
    std::string utf8 = readFile(ini());
    std::string bytes = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\n') bytes += std::string("\r\0", 2);
        bytes += utf8[i];
        bytes += '\0';
    }
    std::ofstream(ini(), std::ios::binary | std::ios::trunc) << bytes;
    ProgramRun learned = learnAndRecord(form(), false);
    ASSERT_EQ(learned.status, 0) << describe(learned);
    EXPECT_TRUE(has(learned.out, "(UTF-16 (little-endian))")) << learned.out;
    std::string after = readFile(ini());
    EXPECT_EQ(after.substr(0, bytes.size()), bytes);
    EXPECT_EQ(after.substr(after.size() - 4), std::string("\r\0\n\0", 4));
    ProgramRun sent = send({"--operator", nextOperator(utf8)});
    EXPECT_EQ(sent.status, 0) << describe(sent);
    EXPECT_EQ(outbox().size(), 2u);
}

// Record mode with the browser shown: learn posts the form once with a code that cannot be
// right, then the user fills the form and presses its own button, and learn takes from the
// page's events what went where. Here the page plays the user, at once when learn watches it: a
// number written as 8-916-1234567 and the second of two buttons; and it plays the operator, which
// refuses any picture code but 4711.
TEST_F(LearnRoad, WatchingTheUserLearnsFieldsButtonAndSuccessText) {
    TestServer pages;
    pages.route("/pic.png",
                {200, "image/png", encodePng(40, 20, std::vector<unsigned>(800, 0xFF336699u))});
    pages.page("/form",
               "<html><head><title>Shop SMS</title></head><body><form action=\"/sent\">"
               "<p>Number <input name=\"tel\" maxlength=\"13\"></p>"
               "<p>Text <textarea name=\"txt\"></textarea></p>"
               "<p><img src=\"/pic.png\"> <input name=\"pc\" size=\"5\"></p>"
               "<p><input type=\"submit\" name=\"a\" value=\"Send\">"
               "<input type=\"submit\" name=\"b\" value=\"Go\"></p></form><script>"
               "document.forms[0].addEventListener('submit', (e) => {"
               "  if (document.getElementsByName('pc')[0].value !== '4711')"
               "    e.target.action = '/refused'; });"
               // The user acts the moment the watch begins, before learn has read anything.
               "const play = () => {"
               "  const put = (n, v) => { const e = document.getElementsByName(n)[0]; e.value = v;"
               "    e.dispatchEvent(new Event('input', {bubbles: true})); };"
               "  put('tel', '8-916-1234567'); put('txt', 'Hello there'); put('pc', '4711');"
               "  document.getElementsByName('b')[0].click(); };"
               "let watched = false;"
               "Object.defineProperty(window, '__parvelWatching', {configurable: true,"
               "  get: () => watched, set: (v) => { watched = v; queueMicrotask(play); }});"
               "</script></body></html>");
    pages.page("/refused", "<html><body><p>Wrong code: nothing was sent</p></body></html>");
    pages.page("/sent",
               "<html><body><p>Message queued for delivery</p>"
               "<p>To 8-916-1234567</p></body></html>");
    ProgramRun run = learn(pages.url("/form"), {"--watch", "--code", "916", "--phone", "1234567",
                                                "--message", "Hello there"});
    EXPECT_EQ(run.status, 0) << describe(run);
    std::string file = readFile(ini());
    for (const char* line :
         {"codeFieldName=tel", "combineFormula=8-$-#", "phoneFieldName=\n", "textFieldName=txt",
          "picName=/pic.png", "picCodeFieldName=pc", "buttonName=b", "buttonText=Go",
          "buttonType=1", "successStr=Message queued for delivery"}) {
        EXPECT_TRUE(has(file, std::string("\n") + line)) << line << "\n" << describe(run);
    }
    EXPECT_EQ(pages.hits("/refused"), 1) << "the post that must be refused comes first";
    EXPECT_EQ(pages.hits("/sent"), 1);
}

// Given no code, number or message, the user types them once, in the browser: the first post,
// with 0 as the picture code, is the refusal, from which learn reads back what went where (here
// code and number written together as +7 916 123-45-67); the form comes back filled with the
// same, and the page, playing the user, only types the picture code then. A post that arrives
// without the values filled again is answered by a page of its own, which must not be learned.
TEST_F(LearnRoad, WatchingReadsBackWhatTheUserTypedInTheRefusedPost) {
    TestServer pages;
    pages.route("/pic.png",
                {200, "image/png", encodePng(40, 20, std::vector<unsigned>(800, 0xFF336699u))});
    pages.page("/form",
               "<html><body><form action=\"/sent\">"
               "<p>Number <input name=\"tel\"></p>"
               "<p>Text <textarea name=\"txt\"></textarea></p>"
               "<p><img src=\"/pic.png\"> <input name=\"pc\" size=\"5\"></p>"
               "<p><input type=\"submit\" name=\"a\" value=\"Send\"></p></form><script>"
               "const el = (n) => document.getElementsByName(n)[0];"
               "const put = (n, v) => { el(n).value = v;"
               "  el(n).dispatchEvent(new Event('input', {bubbles: true})); };"
               "document.forms[0].addEventListener('submit', (e) => {"
               "  if (el('pc').value !== '4711') e.target.action = '/refused';"
               "  else if (el('tel').value !== '+7 916 1234567' || el('txt').value !== 'Hi there')"
               "    e.target.action = '/unfilled'; });"
               "let tries = 0;"
               "const wait = setInterval(() => {"
               "  if (!window.__parvelWatching) return;"
               "  if (!sessionStorage.getItem('refused')) {"
               "    clearInterval(wait); sessionStorage.setItem('refused', '1');"
               "    put('tel', '+7 916 123-45-67'); put('txt', 'Hi there'); put('pc', '0');"
               "    el('a').click(); return; }"
               // The user waits for the whole form to come back filled (field by field).
               "  if ((!el('tel').value || !el('txt').value) && ++tries < 100) return;"
               "  clearInterval(wait); put('pc', '4711'); el('a').click();"
               "}, 100);</script></body></html>");
    pages.page("/refused", "<html><body><p>Wrong code: nothing was sent</p></body></html>");
    pages.page("/unfilled", "<html><body><p>Please give the number</p></body></html>");
    pages.page("/sent", "<html><body><p>Message queued for delivery</p></body></html>");
    ProgramRun run = learn(pages.url("/form"), {"--watch"});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(has(run.out,
                    "Read back from the browser: code 916, number 1234567, message "
                    "\"Hi there\"; tel took the code and the number, as +7 $ #"))
        << describe(run);
    std::string file = readFile(ini());
    for (const char* line :
         {"codeFieldName=tel", "combineFormula=+7 $ #", "phoneFieldName=\n", "textFieldName=txt",
          "picCodeFieldName=pc", "successStr=Message queued for delivery"}) {
        EXPECT_TRUE(has(file, std::string("\n") + line)) << line << "\n" << describe(run);
    }
    EXPECT_EQ(pages.hits("/refused"), 1) << "the user's first post is the refusal";
    EXPECT_EQ(pages.hits("/unfilled"), 0) << "the form came back filled";
    EXPECT_EQ(pages.hits("/sent"), 1);
}

// On a terminal the proposal is shown key by key: Enter keeps a value, a text replaces it,
// "-" empties it. Record mode asks before it sends, and a no sends nothing and writes nothing.
TEST_F(LearnRoad, TerminalReviewsKeyByKeyAndAsksBeforeSending) {
    auto lastLine = [](const std::string& out) {
        size_t at = out.find_last_of('\n');
        return at == std::string::npos ? out : out.substr(at + 1);
    };
    auto review = [&](const std::string& out) -> std::optional<std::string> {
        std::string line = lastLine(out);
        if (!line.ends_with(": ") && !line.ends_with("] ")) return std::nullopt;
        if (line.starts_with("maxChars")) return "120";
        if (line.starts_with("translitFieldName")) return "-";
        if (line.starts_with("The text the answer page shows")) return "Message accepted";
        return "";
    };
    std::vector<std::string> argv = {hostExe.string(), "--profile", profile.string(),
                                     "operators",      "learn",     form()};
    ProgramRun reviewed = e2e::runOnTerminal(argv, env, 100, review, 120000);
    ASSERT_EQ(reviewed.status, 0) << describe(reviewed);
    EXPECT_TRUE(has(reviewed.out, "Enter keeps a value")) << reviewed.out;
    std::string file = readFile(ini());
    EXPECT_TRUE(has(file, "\nmaxChars=120\n")) << file;
    EXPECT_TRUE(has(file, "\ntranslitFieldName=\nboxEnablesTranslit=1\n")) << file;
    EXPECT_TRUE(has(file, "\ncodeFieldName=prefix\n")) << file;
    // An empty successStr was asked for again, with what it would do.
    EXPECT_TRUE(has(reviewed.out, "successStr is empty: every answer page would count as sent"))
        << reviewed.out;
    EXPECT_TRUE(has(file, "\nsuccessStr=Message accepted\n")) << file;

    const std::string before = readFile(ini());
    bool asked = false;
    auto refuse = [&](const std::string& out) -> std::optional<std::string> {
        std::string line = lastLine(out);
        if (line.ends_with("[y/N] ")) {
            asked = has(line, "This sends a real message to 916 1234567");
            return "n";
        }
        if (line.starts_with("Area code")) return "916";
        if (line.starts_with("Phone number")) return "1234567";
        if (line.starts_with("Message")) return "Hello";
        return review(out);
    };
    argv.push_back("--record");
    ProgramRun refused = e2e::runOnTerminal(argv, env, 100, refuse, 120000);
    EXPECT_EQ(refused.status, 1) << describe(refused);
    EXPECT_TRUE(asked) << refused.out;
    EXPECT_TRUE(has(refused.out, "Nothing was sent.")) << refused.out;
    EXPECT_EQ(readFile(ini()), before);
    EXPECT_EQ(outbox().size(), 0u);
}

// Pages learn cannot use, and files it must not write: a clear message, the file unchanged.
TEST_F(LearnRoad, BadPagesAndFilesLeaveTheFileAsItWas) {
    TestServer pages;
    std::string many = "<html><head><title>Many forms</title></head><body>";
    for (int i = 0; i < 49; ++i)
        many += "<form action=\"/s\"><input name=\"q" + std::to_string(i) +
                "\"><input type=\"submit\" value=\"Search\"></form>";
    many +=
        "<form action=\"/sms\"><select name=\"code\"><option>916</option></select>"
        "<input name=\"num\" maxlength=\"7\"><textarea name=\"text\"></textarea>"
        "<input type=\"submit\" name=\"go\" value=\"Send\"></form></body></html>";
    pages.page("/many", many);

    struct Case {
        const char* name;
        std::string url;
        std::function<void()> prepare;  // makes the file what the row needs
        int status;
        std::vector<std::string> says;  // in stdout or stderr
        bool writes;                    // the section is added after all
        bool givesSuccessText = true;   // --success-text, which a section needs to be written
    };
    const fs::path file = ini();
    std::string hundred;
    for (int i = 1; i <= 100; ++i)
        hundred += "[S" + std::to_string(i) + "]\nname=Operator " + std::to_string(i) + "\n";
    const Case cases[] = {
        {"a URL that does not answer",
         "http://127.0.0.1:1/form",
         {},
         1,
         {"does not answer"},
         false},
        {"an error status",
         form("?status=404"),
         {},
         1,
         {"answers with the HTTP status 404 (Not Found): an error page, not the form"},
         false},
        {"a page with no form",
         form().substr(0, form().size() - 5) + "/outbox",
         {},
         1,
         {"The page has no form"},
         false},
        {"a read-only file", form(), [&] { chmod(file.c_str(), 0444); }, 1, {"read-only"}, false},
        // Without --record nothing tells the answer page: a section that would report every
        // answer as sent is not written.
        {"no success text",
         form(),
         {},
         1,
         {"successStr is missing", "--record", "--success-text", "nothing was written"},
         false,
         false},
        {"a hundred sections already",
         form(),
         [&] { std::ofstream(file, std::ios::trunc) << hundred; },
         1,
         {"reads only the first 100"},
         false},
        {"a page with 50 forms",
         pages.url("/many"),
         {},
         0,
         {"The page has 50 forms", "codeFieldName=code", "phoneFieldName=num", "textFieldName=text",
          "buttonName=go"},
         true},
        {"a page of 20 MB",
         form("?bigbody=20"),
         {},
         0,
         {"codeFieldName=prefix", "picName=/picture"},
         true},
        {"an alert()",
         form("?alert=1"),
         {},
         0,
         {"dialog", "Welcome to the demo operator", "codeFieldName=prefix"},
         true},
    };
    const std::string original = readFile(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chmod(file.c_str(), 0644);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
        if (c.prepare) c.prepare();
        const std::string before = readFile(file);
        ProgramRun run = c.givesSuccessText ? learn(c.url, {"--success-text", "Message accepted"})
                                            : learn(c.url);
        EXPECT_EQ(run.status, c.status) << describe(run);
        for (const std::string& text : c.says)
            EXPECT_TRUE(has(run.out + run.err, text)) << text << "\n" << describe(run);
        const std::string after = readFile(file);
        if (c.writes) {
            EXPECT_EQ(after.substr(0, before.size()), before);
            EXPECT_GT(after.size(), before.size());
            EXPECT_TRUE(has(after, "\nsuccessStr=Message accepted\n")) << describe(run);
        } else {
            EXPECT_EQ(after, before) << describe(run);
        }
    }
    chmod(file.c_str(), 0644);
    EXPECT_EQ(outbox().size(), 0u) << "learn without --record sends nothing";
}

}  // namespace
