// SPDX-License-Identifier: GPL-2.0-or-later
// The demo operator over real loopback HTTP: the form, the picture code and its session, the
// answer pages, the outbox, and the switches the driver's tests rely on.
#include "tests/demo/DemoFixture.h"
#include "tests/demo/PngReader.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace demotest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks the demo operator from the client's side of a loopback connection. The tests of codes
// share one path: get a form for its cookie, fetch a picture so that the session has a code, read
// that code through the /api pages, post it, then judge the answer page and the outbox. The order
// matters, as a session has no code before its first picture. The helpers below turn pages and the
// operator file into plain UTF-8 text that can be compared. Later tests send raw bytes, for
// requests that break the rules or arrive slowly, and LimitedServer runs with small limits so that
// these are reached quickly.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The windows-1251 page's bytes as UTF-8, for comparing with the operator file's texts.
std::string fromCp1251(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char16_t u = c;
        // The 64 letters from 0xC0 up lie in one run in both sets, so an offset is enough. 0xCF
        // becomes 0x410 + 0x0F = 0x41F.
        if (c >= 0xC0) u = static_cast<char16_t>(0x410 + (c - 0xC0));
        // The two forms of the letter Ё lie outside that run and need lines of their own.
        if (c == 0xA8) u = 0x401;
        if (c == 0xB8) u = 0x451;
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else {
            // Two bytes suffice because the largest value here is 0x44F, below the 0x800 where
            // UTF-8 needs a third. For 0x41F they are 0xC0 | 0x10 = 0xD0 and 0x80 | 0x1F = 0x9F.
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// The markup that a page's script writes, as it will stand in the document.
std::string unescapeScript(std::string text) {
    for (auto [from, to] : {std::pair{"\\\"", "\""}, std::pair{"<\\/", "</"}}) {
        // The search goes on from the place just replaced. The new text is shorter and does not
        // contain the old, so the loop ends. For example, <\/form> becomes </form>.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, std::string_view(from).size(), to);
    }
    return text;
}

// Reads the operator file into section, key and value. Nothing is trimmed, lines before the first
// section are dropped, and a key given twice in a section keeps its last value.
std::map<std::string, std::map<std::string, std::string>> parseIni(const std::string& text) {
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            // Creates the entry even if no key follows, so an empty section still counts in
            // size().
            sections[section];
        } else if (auto eq = line.find('='); eq != std::string::npos && !section.empty()) {
            sections[section][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return sections;
}

TEST_F(DemoServer, FormPageHasEveryFieldTheOperatorFileNames) {
    Reply form = get(port, "/form");
    ASSERT_EQ(form.status, 200);
    EXPECT_TRUE(form.complete);
    EXPECT_THAT(form.header("Set-Cookie"), HasSubstr("HttpOnly"));
    EXPECT_THAT(form.header("Set-Cookie"), HasSubstr("SameSite=Strict"));
    EXPECT_EQ(form.header("Cache-Control"), "no-store");
    for (const char* prefix : {"901", "902", "903", "916", "926"}) {
        EXPECT_THAT(form.body, HasSubstr("<option value=\"" + std::string(prefix) + "\">"));
    }
    EXPECT_THAT(form.body, HasSubstr("<select name=\"prefix\">"));
    EXPECT_THAT(form.body, HasSubstr("<textarea name=\"message\""));
    EXPECT_THAT(form.body, HasSubstr("<input type=\"checkbox\" name=\"translit\" value=\"1\">"));
    EXPECT_THAT(form.body, HasSubstr("<input type=\"submit\" name=\"send\" value=\"Send SMS\">"));
    EXPECT_THAT(form.body, HasSubstr("demo operator"));
    // A form that already showed either answer would fool the success check.
    EXPECT_THAT(form.body, Not(HasSubstr(demo::kSuccessText)));
    EXPECT_THAT(form.body, Not(HasSubstr(demo::kWrongCodeText)));

    // Every field, button and picture the operator file points at is in the page it names.
    auto ini = parseIni(demo::operatorIni(port));
    ASSERT_GE(ini.size(), 20u);
    for (const auto& [section, keys] : ini) {
        SCOPED_TRACE(section);
        std::string url = keys.at("url");
        std::string prefix = "http://127.0.0.1:" + std::to_string(port);
        ASSERT_EQ(url.rfind(prefix, 0), 0u);
        Reply page = get(port, url.substr(prefix.size()));
        if (page.status == 302) {
            // The session address, with the cookie of the visit that got it.
            std::string to = page.header("Location");
            ASSERT_EQ(to.rfind(prefix, 0), 0u) << to;
            page = get(port, to.substr(prefix.size()), page.sessionCookie());
        }
        ASSERT_EQ(page.status, 200);
        if (contains(url, "charset=windows-1251")) page.body = fromCp1251(page.body);
        if (contains(url, "script=")) page.body = unescapeScript(page.body);
        for (const char* key : {"codeFieldName", "phoneFieldName", "textFieldName",
                                "translitFieldName", "picCodeFieldName"}) {
            const std::string& field = keys.at(key);
            if (field.empty()) continue;
            // A field is found by its name, or by the id of one element of a group.
            EXPECT_TRUE(contains(page.body, "name=\"" + field + "\"") ||
                        contains(page.body, "id=\"" + field + "\""))
                << key;
        }
        // A picture's address, or the kind of a data: picture.
        EXPECT_TRUE(contains(page.body, "src=\"" + keys.at("picName") + "?") ||
                    contains(page.body, "src=\"" + keys.at("picName") + ";"));
        if (keys.at("buttonType") == "1" && keys.at("buttonText").empty()) {
            // A link, found by its id.
            EXPECT_THAT(page.body, HasSubstr("id=\"" + keys.at("buttonName") + "\""));
        } else if (keys.at("buttonType") == "1") {
            std::string caption = "value=\"" + keys.at("buttonText") + "\"";
            std::string name = keys.at("buttonName");
            EXPECT_THAT(page.body,
                        HasSubstr(name.empty() ? caption : "name=\"" + name + "\" " + caption));
        } else {
            EXPECT_EQ(keys.at("buttonType"), "2");
            EXPECT_THAT(page.body, HasSubstr("src=\"/img/" + keys.at("buttonName") + ".png\""));
            EXPECT_FALSE(contains("/img/send-button.png", keys.at("picName")));
        }
    }
}

// Follows one session through two pictures. Reading the digits out of the decoded pixels ties the
// picture itself to the code that the API reports.
TEST_F(DemoServer, EveryPictureFetchMakesANewCodeThatThePictureShows) {
    // Before any picture has been served there is no latest code, which is a 404. A known session
    // without a code, checked next, gets a 200 with an empty body instead.
    EXPECT_EQ(get(port, "/api/latest-code").status, 404);
    std::string visitor = newVisitor();
    EXPECT_EQ(codeOf(visitor), "") << "no code before the picture is fetched";
    EXPECT_EQ(get(port, "/api/picture-png?" + visitor).status, 404);

    std::string first = fetchPicture(visitor);
    std::string firstCode = codeOf(visitor);
    ASSERT_GE(firstCode.size(), 4u);
    ASSERT_LE(firstCode.size(), 6u);
    std::optional<demo::RgbImage> image = decodePng(first);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, demo::kNormalPicture.width);
    EXPECT_EQ(image->height, demo::kNormalPicture.height);
    EXPECT_EQ(readDigits(*image, demo::kNormalPicture), firstCode);
    // The API hands back the bytes already served. Drawing a new picture here would replace the
    // code being checked.
    EXPECT_EQ(get(port, "/api/picture-png?" + visitor).body, first);

    std::string second = fetchPicture(visitor);
    std::string secondCode = codeOf(visitor);
    ASSERT_NE(secondCode, firstCode);
    EXPECT_EQ(readDigits(*decodePng(second), demo::kNormalPicture), secondCode);
    EXPECT_EQ(get(port, "/api/picture-png?" + visitor).body, second);
    // The second picture has replaced the first code, so a visitor who types the older one is
    // refused.
    EXPECT_THAT(sendForm(visitor, firstCode).body, HasSubstr(demo::kWrongCodeText));
}

// Follows one accepted message from the posted bytes to the JSON outbox, the outbox page and the
// reset.
TEST_F(DemoServer, RightCodeIsAcceptedAndRecordedWithEveryPostedField) {
    std::string visitor = newVisitor("?inputs=2");
    fetchPicture(visitor);
    std::string code = codeOf(visitor);
    // "Привет <b>&" in UTF-8, and the form's extra inputs.
    Reply answer = post(port, "/send",
                        "prefix=926&phone=7654321&message=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82+"
                        "%3Cb%3E%26&piccode=" +
                            code + "&extra1=x1&extra2=x2&send=Send+SMS",
                        visitor);
    // ASSERT stops the test here, since the outbox checks mean nothing if the post failed.
    ASSERT_EQ(answer.status, 200);
    EXPECT_THAT(answer.body, HasSubstr(demo::kSuccessText));
    // Both texts are checked because a page that held the two together would pass the first check
    // alone.
    EXPECT_THAT(answer.body, Not(HasSubstr(demo::kWrongCodeText)));

    Reply json = get(port, "/api/outbox");
    EXPECT_EQ(json.header("Content-Type"), "application/json");
    nlohmann::json outbox = nlohmann::json::parse(json.body);
    ASSERT_EQ(outbox.size(), 1u);
    const nlohmann::json& m = outbox[0];
    EXPECT_EQ(m["prefix"], "926");
    EXPECT_EQ(m["phone"], "7654321");
    // The percent escapes and the plus sign are decoded before storing: %3Cb%3E%26 is kept as <b>&
    // and the plus as a space.
    EXPECT_EQ(m["message"], "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 <b>&");
    EXPECT_FALSE(m.contains("translit")) << "an unchecked box sends nothing";
    EXPECT_EQ(m["piccode"], code);
    EXPECT_EQ(m["extra2"], "x2");
    EXPECT_EQ(m["send"], "Send SMS");
    EXPECT_FALSE(m["time"].get<std::string>().empty());
    // Seven fields were posted: prefix, phone, message, piccode, extra1, extra2 and send. The time
    // is added by the operator and is not among them.
    EXPECT_EQ(m["fields"].size(), 7u);

    // The outbox page shows the message, escaped.
    Reply page = get(port, "/outbox");
    EXPECT_THAT(page.body, HasSubstr("&lt;b&gt;&amp;"));
    // Markup typed into a message must reach the browser as text, so the raw form may not appear
    // anywhere in the page.
    EXPECT_THAT(page.body, Not(HasSubstr("<b>&")));

    EXPECT_EQ(post(port, "/api/reset", "").status, 200);
    EXPECT_EQ(nlohmann::json::parse(get(port, "/api/outbox").body).size(), 0u);
}

TEST_F(DemoServer, CodeIsUsedUpByOneTryRightOrWrong) {
    std::string visitor = newVisitor();
    fetchPicture(visitor);
    std::string code = codeOf(visitor);
    // The right code with one digit more must fail, which shows that the whole text is compared
    // and not just its beginning.
    Reply wrong = sendForm(visitor, code + "9");
    EXPECT_THAT(wrong.body, HasSubstr(demo::kWrongCodeText));
    EXPECT_THAT(wrong.body, Not(HasSubstr(demo::kSuccessText)));
    // The code is right this time, but the wrong try before it has already used it up.
    EXPECT_THAT(sendForm(visitor, code).body, HasSubstr(demo::kWrongCodeText));
    EXPECT_EQ(codeOf(visitor), "");

    fetchPicture(visitor);
    code = codeOf(visitor);
    EXPECT_THAT(sendForm(visitor, code).body, HasSubstr(demo::kSuccessText));
    EXPECT_THAT(sendForm(visitor, code).body, HasSubstr(demo::kWrongCodeText));
    // A used-up code reads as empty text, so comparing alone would let an empty entry through.
    EXPECT_THAT(sendForm(visitor, "").body, HasSubstr(demo::kWrongCodeText))
        << "an empty code never matches a used-up one";
    // Five forms were sent and one was accepted. Refused messages leave no trace in the outbox.
    EXPECT_EQ(nlohmann::json::parse(get(port, "/api/outbox").body).size(), 1u);
}

// Two sessions run side by side, and one visitor's code is tried under no session, an unknown one,
// another visitor's and finally its own.
TEST_F(DemoServer, CodeBelongsToTheSessionThatFetchedThePicture) {
    std::string alice = newVisitor();
    std::string bob = newVisitor();
    ASSERT_NE(alice, bob);
    fetchPicture(alice);
    std::string aliceCode = codeOf(alice);
    fetchPicture(bob);
    std::string bobCode = codeOf(bob);
    // If the codes happened to be equal, the refusals below would prove nothing.
    ASSERT_NE(aliceCode, bobCode);
    EXPECT_EQ(codeOf(alice), aliceCode) << "another session's picture leaves this code alone";

    EXPECT_THAT(sendForm("", bobCode).body, HasSubstr(demo::kWrongCodeText));
    EXPECT_THAT(sendForm("sid=00000000000000000000000000000000", bobCode).body,
                HasSubstr(demo::kWrongCodeText));
    EXPECT_THAT(sendForm(alice, bobCode).body, HasSubstr(demo::kWrongCodeText));
    // Three refused tries with this code came before, none of them under bob's cookie, so it is
    // still unspent.
    EXPECT_THAT(sendForm(bob, bobCode).body, HasSubstr(demo::kSuccessText));

    // Without any cookie a script can still read the code of the picture served last.
    EXPECT_EQ(get(port, "/api/latest-code").body, "");
    fetchPicture(alice);
    EXPECT_EQ(get(port, "/api/latest-code").body, codeOf(alice));

    // An unknown session is a 404, unlike a known session that merely has no code.
    EXPECT_EQ(get(port, "/api/session-code?sid=00000000000000000000000000000000").status, 404);
    EXPECT_EQ(get(port, "/api/session-code", alice).status, 200) << "the cookie names it too";
}

// Two submit buttons share the name send, so the server too must go by the value posted to tell a
// preview from a real send.
TEST_F(DemoServer, PreviewAmongSharedButtonNamesSpendsNoCode) {
    Reply form = get(port, "/form?shared=1");
    std::string visitor = form.sessionCookie();
    std::size_t preview = form.body.find("name=\"send\" value=\"Preview\"");
    std::size_t send = form.body.find("name=\"send\" value=\"Send SMS\"");
    ASSERT_NE(preview, std::string::npos);
    ASSERT_NE(send, std::string::npos);
    EXPECT_LT(preview, send) << "the wrong caption comes first, so the caption must decide";

    fetchPicture(visitor);
    std::string code = codeOf(visitor);
    // The message reads like an acceptance. A preview that echoed it as it stands could be taken
    // for success by a client that looks for such a text.
    Reply looked =
        post(port, "/send",
             "message=Your+message+has+been+accepted&piccode=" + code + "&send=Preview", visitor);
    EXPECT_THAT(looked.body, Not(HasSubstr(demo::kSuccessText)));
    // The code outlives the preview and still works for the real send that follows.
    EXPECT_EQ(codeOf(visitor), code);
    EXPECT_THAT(sendForm(visitor, code).body, HasSubstr(demo::kSuccessText));
}

// One form address and the texts its page must and must not contain. The query brings its own
// question mark, or is empty for the plain form.
struct MarkupCase {
    const char* name;
    const char* query;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST_F(DemoServer, MarkupSwitchesShapeTheFormPage) {
    // The texts are compared with the page as sent, so they carry its escapes, such as &amp;
    // inside attributes. In the case with five switches, upper and alert pass into the form's
    // action, because they also shape the answer page, while inputs, shared and slow stay behind.
    // In the script case the form may appear in escaped form alone: a plain </form> would mean
    // that it stood in the page before the script ran.
    const MarkupCase cases[] = {
        {"upper", "?upper=1", {"<BODY>", "</BODY>"}, {"</body>"}},
        {"alert", "?alert=1", {"<body>\n<script>alert("}, {}},
        {"image",
         "?imagebutton=1",
         {"<img id=\"sendimg\" src=\"/img/send-button.png\"",
          "onclick=\"document.forms.sms.submit()\""},
         {"type=\"submit\""}},
        {"image input",
         "?imagebutton=input",
         {"<input type=\"image\" name=\"sendimg\" src=\"/img/send-button.png\""},
         {"type=\"submit\""}},
        {"inputs", "?inputs=3", {"name=\"extra3\" value=\"x3\""}, {"name=\"extra4\""}},
        {"nopic", "?nopic=1", {}, {"src=\"/picture", "name=\"piccode\""}},
        {"brokenpic", "?brokenpic=1", {"&amp;brokenpic=1\""}, {}},
        {"hugepic", "?hugepic=1", {"&amp;hugepic=1\" width=\"5000\" height=\"5000\""}, {}},
        {"action keeps answer switches",
         "?upper=1&alert=1&inputs=1&shared=1&slow=0",
         {"action=\"/send?upper=1&amp;alert=1\""},
         {}},
        {"plain action", "", {"action=\"/send\""}, {"<script>"}},
        {"one phone field",
         "?phone=combined",
         {"name=\"number\" maxlength=\"14\"", "placeholder=\"+7(XXX)XXXXXXX\""},
         {"name=\"prefix\"", "name=\"phone\""}},
        {"typed code",
         "?code=input",
         {"<input type=\"text\" name=\"prefix\" maxlength=\"3\""},
         {"<select"}},
        {"Latin or Cyrillic",
         "?translit=radio",
         {"type=\"radio\" name=\"translit\" id=\"translit-latin\" value=\"1\">",
          "id=\"translit-cyrillic\" value=\"0\" checked>"},
         {"type=\"checkbox\""}},
        {"Cyrillic box",
         "?translit=cyrillic",
         {"type=\"checkbox\" name=\"cyrillic\" value=\"1\" checked>"},
         {"name=\"translit\""}},
        {"form by script",
         "?script=1",
         {"<div id=\"formholder\"></div>", "addEventListener('load'", "<form name=\\\"sms\\\"",
          "<\\/form>"},
         {"<form name=\"sms\"", "</form>"}},
        {"windows-1251 action",
         "?charset=windows-1251&shared=1",
         {"action=\"/send?charset=windows-1251\" accept-charset=\"windows-1251\"",
          "<meta charset=\"windows-1251\">",
          // "Отправить" in windows-1251.
          "value=\"\xCE\xF2\xEF\xF0\xE0\xE2\xE8\xF2\xFC\">"},
         {"Send SMS"}},
    };
    for (const MarkupCase& c : cases) {
        // Names the failing case in the output, as the cases share the same few checks.
        SCOPED_TRACE(c.name);
        Reply form = get(port, std::string("/form") + c.query);
        ASSERT_EQ(form.status, 200);
        EXPECT_TRUE(form.complete);
        for (const std::string& s : c.present) EXPECT_THAT(form.body, HasSubstr(s));
        for (const std::string& s : c.absent) EXPECT_THAT(form.body, Not(HasSubstr(s)));
    }
}

TEST_F(DemoServer, ShapeSwitchesRefuseWordsTheyDoNotKnow) {
    // The words look plausible on purpose. Falling back to the plain form would hide a misspelt
    // switch from whoever wrote the address, so the answer is a 400.
    for (const char* query : {"?phone=split", "?code=select", "?translit=box", "?charset=koi8-r"}) {
        EXPECT_EQ(get(port, std::string("/form") + query).status, 400) << query;
    }
}

// Takes one message through the other code page in both directions: posted bytes become UTF-8 in
// the outbox, and the answer goes back in windows-1251.
TEST_F(DemoServer, Windows1251FormIsReadInItsCodePageAndAnsweredInIt) {
    std::string visitor = newVisitor("?charset=windows-1251");
    fetchPicture(visitor);
    // "Привет" and the caption "Отправить", as a windows-1251 form posts them.
    Reply answer =
        post(port, "/send?charset=windows-1251",
             "number=%2B7%28916%291234567&message=%CF%F0%E8%E2%E5%F2&piccode=" + codeOf(visitor) +
                 "&send=%CE%F2%EF%F0%E0%E2%E8%F2%FC",
             visitor);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=windows-1251");
    // The Russian text is compared after conversion. The line below needs none, because ASCII
    // characters have the same bytes in both encodings.
    EXPECT_THAT(fromCp1251(answer.body), HasSubstr(demo::kRussianSuccessText));
    EXPECT_THAT(answer.body, HasSubstr("To: +7(916)1234567"));
    nlohmann::json outbox = nlohmann::json::parse(get(port, "/api/outbox").body);
    ASSERT_EQ(outbox.size(), 1u);
    // The six posted bytes CF F0 E8 E2 E5 F2 have become twelve, two for each letter.
    EXPECT_EQ(outbox[0]["message"], "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    EXPECT_EQ(outbox[0]["send"], demo::kRussianSendCaption);
    EXPECT_EQ(outbox[0]["number"], "+7(916)1234567");
}

TEST_F(DemoServer, AnswerPageFollowsTheSwitchesOfTheAction) {
    std::string visitor = newVisitor();
    // No picture was fetched, so any code is refused. That is enough here, as the refusal page
    // must follow the switches as well.
    Reply answer = sendForm(visitor, "1", "", "?upper=1&alert=1");
    EXPECT_THAT(answer.body, HasSubstr("</BODY>"));
    EXPECT_THAT(answer.body, HasSubstr("<script>alert("));
    // The link back keeps the switches, so a visitor returns to the same kind of form.
    EXPECT_THAT(answer.body, HasSubstr("href=\"/form?upper=1&amp;alert=1\""));

    // Without a picture there is no code to check.
    Reply noPic = post(port, "/send?nopic=1", "phone=1234567&message=Hi&send=Send+SMS", visitor);
    EXPECT_THAT(noPic.body, HasSubstr(demo::kSuccessText));
}

TEST_F(DemoServer, BigBodyComesWholeAfterTheForm) {
    Reply form = get(port, "/form?bigbody=2", {}, 20000);
    ASSERT_TRUE(form.complete);
    EXPECT_GE(form.body.size(), 2u * 1024 * 1024);
    // The form stands before the filler, so a client can find its fields long before the page is
    // complete.
    EXPECT_LT(form.body.find("name=\"send\""), form.body.find("id=\"filler\""));
    // The closing tags and the line end are 7 + 7 + 1 = 15 characters, so this compares the very
    // end and shows that nothing was cut off.
    EXPECT_EQ(form.body.substr(form.body.size() - 15), "</body></html>\n");
}

TEST_F(DemoServer, SlowBodyArrivesInChunksSpreadOverTheTime) {
    Reply form = get(port, "/form?slow=600");
    ASSERT_TRUE(form.complete);
    // The body is sent piece by piece, so it comes in chunks rather than with a length given in
    // advance.
    EXPECT_EQ(form.header("Transfer-Encoding"), "chunked");
    EXPECT_THAT(form.body, HasSubstr("name=\"send\""));
    EXPECT_THAT(form.body, HasSubstr("</body></html>"));
    // Asks for fewer arrivals than there are pieces, because the network may deliver several
    // pieces together. It also guards the front() and back() below.
    ASSERT_GE(form.arrivalsMs.size(), 3u);
    // Nine pauses of 60 ms at least separate the first piece from the last.
    EXPECT_GE(form.arrivalsMs.back() - form.arrivalsMs.front(), 500);
}

TEST_F(DemoServer, NeverEndingPageKeepsTheConnectionOpen) {
    Reply form = get(port, "/form?never=1", {}, 400);
    // The status and the form arrive although the page does not end, so a client must be able to
    // work with a partial page.
    EXPECT_EQ(form.status, 200);
    EXPECT_TRUE(form.timedOut);
    EXPECT_FALSE(form.complete);
    EXPECT_THAT(form.body, HasSubstr("name=\"send\""));
    EXPECT_THAT(form.body, Not(HasSubstr("</body>")));

    // The answer text of such a page is there even though the page never completes.
    std::string visitor = form.sessionCookie();
    // The code has to exist before the body is put together below, so the picture comes first.
    fetchPicture(visitor);
    std::string raw = "POST /send?never=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + visitor +
                      "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    std::string body = "piccode=" + codeOf(visitor);
    // The length is counted from the finished body: with a code of four digits, piccode= and the
    // code make 8 + 4 = 12 bytes.
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    Reply answer = roundTrip(port, raw, 400);
    EXPECT_TRUE(answer.timedOut);
    EXPECT_THAT(answer.body, HasSubstr(demo::kSuccessText));

    // Stopping the server ends held connections rather than waiting for them.
    SilentConnection held(port);
    Reply another = get(port, "/form?never=1", {}, 200);
    EXPECT_TRUE(another.timedOut);
    // No check follows. A stop that waited for the silent client, which is still connected here,
    // would show as a test that stalls.
    server->stop();
}

TEST_F(DemoServer, RedirectLeadsToTheFormAtAnotherAddress) {
    Reply moved = get(port, "/form?redirect=1&shared=1");
    EXPECT_EQ(moved.status, 302);
    std::string target = "http://127.0.0.1:" + std::to_string(port) + "/redirected/form?shared=1";
    // The target keeps the other switches and drops redirect itself.
    EXPECT_EQ(moved.header("Location"), target);
    // The redirect starts no session, so the visitor gets a cookie from the page it leads to.
    EXPECT_EQ(moved.header("Set-Cookie"), "");

    // Where it leads the switch is not followed again, so there is no loop.
    Reply landed = get(port, "/redirected/form?shared=1&redirect=1");
    EXPECT_EQ(landed.status, 200);
    // The Preview button comes from the shared switch, which shows that the switches still work at
    // the second address.
    EXPECT_THAT(landed.body, HasSubstr("value=\"Preview\""));
}

// The shapes that must not fool the operator tools: a session address that only its visit can
// use, an error status, and a refusal one word from the success text that shows the form again.
TEST_F(DemoServer, SessionAddressServesTheFormOnlyToTheVisitThatGotIt) {
    Reply moved = get(port, "/form?session=url&shared=1");
    ASSERT_EQ(moved.status, 302);
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port);
    std::string to = moved.header("Location");
    ASSERT_EQ(to.rfind(prefix + demo::kSessionPath, 0), 0u) << to;
    EXPECT_TRUE(contains(to, "?shared=1")) << to;
    std::string path = to.substr(prefix.size());
    Reply form = get(port, path, moved.sessionCookie());
    EXPECT_THAT(form.body, HasSubstr("value=\"Preview\""));
    // Another browser, or the same address once that visit is over: no form.
    for (const std::string& cookie : {std::string(), newVisitor()}) {
        Reply expired = get(port, path, cookie);
        EXPECT_EQ(expired.status, 200);
        EXPECT_THAT(expired.body, HasSubstr(demo::kSessionExpiredText));
        EXPECT_THAT(expired.body, Not(HasSubstr("<form")));
    }
    // A second visit gets an address of its own.
    EXPECT_NE(get(port, "/form?session=url").header("Location"), to);
}

TEST_F(DemoServer, StatusSwitchAnswersAnErrorPageInsteadOfTheForm) {
    for (int status : {404, 500, 503}) {
        Reply r = get(port, "/form?status=" + std::to_string(status));
        EXPECT_EQ(r.status, status);
        EXPECT_THAT(r.body, Not(HasSubstr("<form")));
    }
    EXPECT_EQ(get(port, "/form?status=200").status, 400) << "only error statuses";
}

TEST_F(DemoServer, SimilarRefusalIsOneWordFromTheSuccessAndShowsTheFormAgain) {
    std::string visitor = newVisitor("?refusal=similar");
    fetchPicture(visitor);
    Reply refused = sendForm(visitor, "0", "", "?refusal=similar");
    EXPECT_THAT(refused.body, HasSubstr(demo::kSimilarRefusalText));
    EXPECT_THAT(refused.body, HasSubstr("<form name=\"sms\""));
    EXPECT_THAT(refused.body, HasSubstr("action=\"/send?refusal=similar\""));
    EXPECT_THAT(refused.body, Not(HasSubstr(demo::kSimilarSuccessText)));
    fetchPicture(visitor);
    Reply accepted = sendForm(visitor, codeOf(visitor), "", "?refusal=similar");
    EXPECT_THAT(accepted.body, HasSubstr(demo::kSimilarSuccessText));
    EXPECT_THAT(accepted.body, Not(HasSubstr("<form")));
    EXPECT_EQ(op.outbox().size(), 1u);
}

TEST_F(DemoServer, PostWithoutANumberIsRefusedEvenWithoutAPicture) {
    std::string visitor = newVisitor("?nopic=1");
    Reply refused = post(port, "/send?nopic=1", "phone=&message=Hi&send=Send+SMS", visitor);
    EXPECT_THAT(refused.body, HasSubstr("No number was given"));
    EXPECT_THAT(refused.body, Not(HasSubstr(demo::kSuccessText)));
    EXPECT_THAT(
        post(port, "/send?nopic=1", "number=%2B79161234567&message=Hi&send=Send+SMS", visitor).body,
        HasSubstr(demo::kSuccessText));
    EXPECT_EQ(op.outbox().size(), 1u);
}

TEST_F(DemoServer, PictureSwitchesServeBrokenAndHugePictures) {
    Reply button = get(port, "/img/send-button.png");
    EXPECT_EQ(button.header("Content-Type"), "image/png");
    std::optional<demo::RgbImage> buttonImage = decodePng(button.body);
    ASSERT_TRUE(buttonImage);
    EXPECT_EQ(buttonImage->width, 100);

    std::string visitor = newVisitor();
    // The extra query starts with an ampersand because fetchPicture already puts a first parameter
    // into the address.
    std::string broken = fetchPicture(visitor, "&brokenpic=1");
    // The request succeeds with status 200 and it is the decoding that fails, so a client learns
    // of the damage from the bytes alone.
    EXPECT_FALSE(decodePng(broken));
    EXPECT_FALSE(codeOf(visitor).empty()) << "a broken picture still makes a code";
    EXPECT_EQ(get(port, "/api/picture-png?" + visitor).body, broken);

    std::optional<demo::RgbImage> huge = decodePng(fetchPicture(visitor, "&hugepic=1"));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->width, 5000);
    EXPECT_EQ(huge->height, 5000);
    // The digits sit elsewhere in the huge picture, so they are read with its own layout. The
    // fetch has also made a new code, which is why it is asked for again.
    EXPECT_EQ(readDigits(*huge, demo::kHugePicture), codeOf(visitor));
}

// The exact bytes to send and the status they must get.
struct BadRequest {
    const char* name;
    std::string raw;
    int status;
};

TEST_F(DemoServer, MalformedRequestsGetAnErrorAndServingGoesOn) {
    const std::string host = "Host: 127.0.0.1\r\n";
    std::string manyHeaders = "GET /form HTTP/1.1\r\n" + host;
    // These 150 lines come to about 1,400 bytes, far less than the 10,000 of the long line below,
    // so it is their number that is refused and not their size.
    for (int i = 0; i < 150; ++i) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
    manyHeaders += "\r\n";
    // The headers passed in each end with CRLF, and the one added here makes the blank line before
    // the body.
    auto postSend = [&](const std::string& headers, const std::string& body) {
        return "POST /send HTTP/1.1\r\n" + host + headers + "\r\n" + body;
    };
    // Sizes and lengths are picked to hit one rule at a time. A single line of 10,000 bytes breaks
    // the 8 KiB line limit and is a 400, while 100,000 bytes are too much for the whole head and
    // give a 413. The body message=% is exactly the 9 bytes announced, so the cut escape is at
    // fault and not the length.
    const BadRequest cases[] = {
        {"garbage", "\x01\x02 hello there\r\n\r\n", 400},
        {"no Host", "GET /form HTTP/1.1\r\n\r\n", 400},
        {"foreign Host", "GET /form HTTP/1.1\r\nHost: evil.example\r\n\r\n", 400},
        {"unknown version", "GET /form HTTP/2.0\r\n" + host + "\r\n", 400},
        {"absolute target", "GET http://127.0.0.1/form HTTP/1.1\r\n" + host + "\r\n", 400},
        {"folded header", "GET /form HTTP/1.1\r\n" + host + "X-A: 1\r\n  more\r\n\r\n", 400},
        {"bare line feeds", "GET /form HTTP/1.1\nHost: 127.0.0.1\n\n", 400},
        {"header line over 8 KiB",
         "GET /form HTTP/1.1\r\n" + host + "X-Big: " + std::string(10000, 'a') + "\r\n\r\n", 400},
        {"huge header",
         "GET /form HTTP/1.1\r\n" + host + "X-Big: " + std::string(100000, 'a') + "\r\n\r\n", 413},
        {"many headers", manyHeaders, 413},
        {"bad escape in query", "GET /form?slow=%G1 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"cut escape in query", "GET /form?a=%4 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"switch not a number", "GET /form?slow=fast HTTP/1.1\r\n" + host + "\r\n", 400},
        {"switch too big", "GET /form?bigbody=100000 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"bad escape in body",
         postSend("Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n",
                  "message=%"),
         400},
        {"length not a number", postSend("Content-Length: 1x\r\n", ""), 400},
        {"negative length", postSend("Content-Length: -5\r\n", ""), 400},
        {"two lengths", postSend("Content-Length: 1\r\nContent-Length: 2\r\n", "ab"), 400},
        {"chunked request", postSend("Transfer-Encoding: chunked\r\n", "0\r\n\r\n"), 501},
        {"not a form", postSend("Content-Type: text/plain\r\nContent-Length: 2\r\n", "hi"), 415},
        {"wrong method", "GET /send HTTP/1.1\r\n" + host + "\r\n", 405},
        // Refused by the HTTP library before any page sees it.
        {"unknown method", "BREW /form HTTP/1.1\r\n" + host + "\r\n", 400},
        {"method the pages do not take", "PUT /form HTTP/1.1\r\n" + host + "\r\n", 405},
        {"unknown page", "GET /nothing HTTP/1.1\r\n" + host + "\r\n", 404},
    };
    for (const BadRequest& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = roundTrip(port, c.raw);
        EXPECT_EQ(reply.status, c.status);
        // An error must come as a whole answer, not as a connection cut halfway.
        EXPECT_TRUE(reply.complete);
        // A normal request after each case shows that the bad one did no lasting harm.
        EXPECT_EQ(get(port, "/form").status, 200);
    }
}

TEST_F(DemoServer, HostMustNameThisServerAtItsOwnPort) {
    const std::string own = std::to_string(port);
    // Port 65535 has no next one, so 1 stands in as the other port.
    const std::string other = std::to_string(port == 65535 ? 1 : port + 1);
    const std::pair<std::string, int> cases[] = {
        {"127.0.0.1", 200},           {"127.0.0.1:" + own, 200}, {"localhost:" + own, 200},
        {"127.0.0.1:" + other, 400},  {"localhost:80", 400},     {"127.0.0.1:", 400},
        {"evil.example:" + own, 400},
    };
    for (const auto& [host, status] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(roundTrip(port, "GET /form HTTP/1.1\r\nHost: " + host + "\r\n\r\n").status,
                  status);
    }
}

TEST_F(DemoServer, OnlyOwnPagesAndScriptsMayEmptyTheOutbox) {
    auto outboxSize = [&] { return nlohmann::json::parse(get(port, "/api/outbox").body).size(); };
    // Written out by hand to set the Origin header, which a browser adds when a page posts.
    auto reset = [&](const std::string& origin) {
        return roundTrip(port, "POST /api/reset HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
                                   "\r\nContent-Length: 0\r\n\r\n")
            .status;
    };
    std::string visitor = newVisitor();
    // Uses the form without a picture to put one message into the outbox, so that a reset that
    // wrongly worked would show.
    ASSERT_THAT(post(port, "/send?nopic=1", "phone=1&send=Send+SMS", visitor).body,
                HasSubstr(demo::kSuccessText));
    const std::string own = std::to_string(port);
    // Each origin differs from the server's own in one way: the host, the port, no usable origin
    // at all, or the scheme with the port right.
    for (const std::string& foreign :
         {std::string("http://evil.example"), "http://127.0.0.1:" + std::to_string(port + 1),
          std::string("null"), "https://127.0.0.1:" + own}) {
        SCOPED_TRACE(foreign);
        EXPECT_EQ(reset(foreign), 403);
        EXPECT_EQ(outboxSize(), 1u);
    }
    // The origin says localhost while the Host header says 127.0.0.1. Both name this server, so
    // they need not match each other.
    EXPECT_EQ(reset("http://localhost:" + own), 200);
    EXPECT_EQ(outboxSize(), 0u);
}

TEST_F(DemoServer, SlowClientsDoNotKeepOthersWaiting) {
    // A hundred clients trickle in their heads a byte at a time; everyone else is served
    // meanwhile, and a head that arrives in pieces within the deadline is answered.
    std::vector<std::unique_ptr<SilentConnection>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<SilentConnection>(port));
        // The head stops in the middle of a header value, so the server has to go on waiting for
        // the rest.
        ASSERT_TRUE(slow.back()->send("GET /form HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    }
    for (int round = 0; round < 20; ++round) {
        for (auto& c : slow) EXPECT_TRUE(c->send("a"));
        // With the hundred slow clients this makes 101 connections at once, so the default limit
        // has to allow at least that many.
        Reply probe = get(port, "/api/outbox", {}, 3000);
        EXPECT_EQ(probe.status, 200) << "probe " << round;
        EXPECT_TRUE(probe.complete);
    }
    // The first CRLF ends the X-Slow line, by now twenty letters long, and the blank line
    // completes the head.
    for (auto& c : slow) ASSERT_TRUE(c->send("\r\nConnection: close\r\n\r\n"));
    for (auto& c : slow) EXPECT_THAT(c->receive(2000), testing::StartsWith("HTTP/1.1 200"));
}

TEST_F(DemoServer, KeptAliveConnectionServesOneRequestAfterAnother) {
    SilentConnection c(port);
    const std::string request = "GET /api/outbox HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Both requests go out in one piece, so the server must keep what it has read beyond the first
    // and answer that too.
    ASSERT_TRUE(c.send(request + request));
    std::string both = c.receive(500);
    EXPECT_EQ(both.find("HTTP/1.1 200"), 0u);
    // Searching from position 1 skips the first answer and finds the second.
    EXPECT_NE(both.find("HTTP/1.1 200", 1), std::string::npos) << both;
    // The last one may ask to close.
    ASSERT_TRUE(c.send("GET /api/outbox HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    EXPECT_THAT(c.receive(2000), HasSubstr("Connection: close"));
    EXPECT_TRUE(c.closedByServer(1000));
}

TEST_F(DemoServer, TenMegabyteBodyIsRefusedWithoutReadingItIn) {
    // With its field name the body is 10,485,768 bytes. The requests after it show that the server
    // still serves and that nothing was recorded.
    std::string body(10 * 1024 * 1024, 'a');
    Reply reply = post(port, "/send", "message=" + body);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(get(port, "/form").status, 200);
    EXPECT_EQ(nlohmann::json::parse(get(port, "/api/outbox").body).size(), 0u);
}

// The same server with room for two connections and 300 ms to send a request, so that both limits
// are reached within a short test.
class LimitedServer : public DemoServer {
protected:
    // Replaces the base SetUp without calling it, as that would first start a server with the
    // default limits. Limits not set here keep their defaults.
    void SetUp() override {
        demo::ServerLimits limits;
        limits.maxConnections = 2;
        limits.readDeadlineMs = 300;
        startServer(limits);
    }
};

TEST_F(LimitedServer, ConnectionsBeyondTheLimitAreTurnedAwayAndSilentOnesDropped) {
    {
        SilentConnection first(port);
        SilentConnection second(port);
        // The two silent clients hold both places. A third is told so with a 503 at once instead
        // of being left to wait.
        Reply turnedAway = get(port, "/form");
        EXPECT_EQ(turnedAway.status, 503);
        // Waits far longer than the 300 ms deadline, so a busy machine does not fail the test.
        EXPECT_TRUE(first.closedByServer(5000));
        EXPECT_TRUE(second.closedByServer(5000));
    }
    // A slot is free again once the thread that closed the socket has ended, a moment after
    // the client saw the close.
    int status = 0;
    // Tries up to 100 times, 20 ms apart, which gives the server about two seconds. The first try
    // comes without a pause.
    for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = get(port, "/form").status;
    }
    EXPECT_EQ(status, 200);
}

TEST_F(LimitedServer, ATricklingHeadIsCutAtTheDeadlineHoweverOftenBytesCome) {
    SilentConnection trickle(port);
    ASSERT_TRUE(trickle.send("GET /form HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    auto start = std::chrono::steady_clock::now();
    std::string answer;
    // A byte every 50 ms would keep an idle timer of 300 ms from ever firing.
    for (int i = 0; i < 100 && answer.empty(); ++i) {
        // The result is not checked, since the server may close the connection between two bytes.
        trickle.send("a");
        // The wait for an answer also sets the pace of about 50 ms a byte. The deadline should end
        // the loop after some six rounds, and 100 rounds are the upper bound.
        answer = trickle.receive(50);
    }
    EXPECT_THAT(answer, testing::StartsWith("HTTP/1.1 408"));
    // Allows a little less than 300 ms because this clock starts after the connection was opened,
    // when the server's may already be running.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_TRUE(trickle.closedByServer(2000));
    EXPECT_EQ(get(port, "/form").status, 200);
}

}  // namespace
}  // namespace demotest
