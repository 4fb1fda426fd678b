// SPDX-License-Identifier: GPL-2.0-or-later
#include "demo/src/DemoOperator.h"

#include "demo/src/PageMarkup.h"
#include "demo/src/Picture.h"
#include "demo/src/Switches.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace demo {

namespace {

constexpr std::size_t kMaxSessions = 10000;
constexpr std::size_t kMaxOutbox = 10000;
constexpr std::size_t kSidHexLength = 32;

bool isSid(std::string_view s) {
    // Lower-case hex alone, which is what randomHex writes. An id with upper-case letters is
    // refused.
    return s.size() == kSidHexLength && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string utcNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // gmtime_r fills the local tm, whereas gmtime would use a static one shared between threads.
    // The result, such as 2001-02-03T04:05:06Z, takes 20 characters and fits the buffer.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

DemoOperator::DemoOperator() : rng_(std::random_device{}()) {}

// A fixed seed repeats the sequence of picture codes for the same order of fetches. Session ids
// still differ from run to run, as randomHex does not draw from rng_.
DemoOperator::DemoOperator(std::uint32_t seed) : rng_(seed) {}

std::string DemoOperator::randomHex(std::size_t bytes) {
    // Session ids must not be guessable from each other: take them from the system's source.
    std::random_device device;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned v = device() & 0xff;
        out.push_back(kHex[v >> 4]);
        out.push_back(kHex[v & 15]);
    }
    return out;
}

std::string DemoOperator::randomCode() {
    // Four to six digits, leading zeros included, so a code has to be handled as text. The length
    // is drawn once, when the loop starts. rng_ is shared, so the caller must hold mutex_.
    std::uniform_int_distribution<int> length(4, 6), digit(0, 9);
    std::string code;
    for (int i = length(rng_); i > 0; --i) code.push_back(static_cast<char>('0' + digit(rng_)));
    return code;
}

// The caller must hold mutex_. A cookie that is missing, malformed or names an evicted session
// gives the same empty result, and no session is made.
std::optional<std::string> DemoOperator::knownSession(const Request& request) {
    const std::string* cookies = request.header("Cookie");
    if (!cookies) return std::nullopt;
    std::optional<std::string> sid = cookieValue(*cookies, "sid");
    if (!sid || !isSid(*sid) || !sessions_.count(*sid)) return std::nullopt;
    return sid;
}

// The caller must hold mutex_. A known visitor keeps the session and gets no new cookie; otherwise
// the cookie goes into the response passed in, which therefore has to be the one sent.
std::string DemoOperator::sessionFor(const Request& request, Response& response) {
    if (std::optional<std::string> sid = knownSession(request)) return *sid;
    std::string sid = randomHex(kSidHexLength / 2);
    // sessions_ and sessionOrder_ hold the same ids and must change together. Eviction goes by age
    // of creation, so using a session does not prolong its life.
    if (sessions_.size() >= kMaxSessions) {
        sessions_.erase(sessionOrder_.front());
        sessionOrder_.pop_front();
    }
    sessions_[sid] = Session{};
    sessionOrder_.push_back(sid);
    response.headers.push_back(
        {"Set-Cookie", "sid=" + sid + "; Path=/; HttpOnly; SameSite=Strict"});
    return sid;
}

std::optional<std::string> DemoOperator::sessionCode(const std::string& sid) {
    // Takes the lock itself, unlike knownSession and sessionFor. An unknown id gives no value,
    // while a known session whose code is spent gives an empty string.
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return std::nullopt;
    return it->second.code;
}

std::vector<AcceptedMessage> DemoOperator::outbox() {
    // Returns a copy, so the pages can format the messages without holding up other requests.
    std::lock_guard lock(mutex_);
    return outbox_;
}

Response DemoOperator::formPage(const Request& request, const FormFields& query) {
    Switches s;
    std::string error;
    if (!readSwitches(query, s, error)) return textResponse(400, error + "\n");
    Response r;
    if (s.redirect && request.path != "/redirected/form") {
        r.status = 302;
        r.contentType.clear();
        r.headers.push_back({"Location", "http://127.0.0.1:" + std::to_string(port_) +
                                             "/redirected/form" + queryWithout(query, "redirect")});
        return r;
    }
    if (std::optional<Response> other = notTheForm(request, query, s)) return std::move(*other);
    if (!s.frame.empty()) return framePage(query, s);
    std::string sid, token;
    if (s.token) token = randomHex(8);
    {
        std::lock_guard lock(mutex_);
        sid = sessionFor(request, r);
        if (s.token) sessions_[sid].token = token;
    }
    const PageTexts& t = textsFor(s);
    std::string form = formHtml(s, sid, token);

    std::string page = pageStart(t.formTitle, s);
    page += std::string("<h1>") + t.heading + "</h1>\n";
    if (s.banners) page += bannersHtml();
    if (s.scripted) {
        // The form is not in the markup as served: a script puts it in place once the page has
        // loaded, as some operators build theirs. "</" is escaped so that the text cannot end
        // the script element.
        std::string literal = nlohmann::json(form).dump();
        for (std::size_t at = literal.find("</"); at != std::string::npos;
             at = literal.find("</", at + 3)) {
            literal.replace(at, 2, "<\\/");
        }
        // script=fetch: the page asks its server first, and the answer comes late.
        const std::string put = "document.getElementById('formholder').innerHTML = " + literal;
        page +=
            "<div id=\"formholder\"></div>\n<script>window.addEventListener('load', function() "
            "{ " +
            (s.scriptDelayMs ? "fetch('/api/outbox').then(function() { setTimeout(function() { " +
                                   put + "; }, " + std::to_string(s.scriptDelayMs) + "); });"
                             : put + ";") +
            " });</script>\n";
    } else {
        page += form;
    }
    page += filler(s.bigBodyMb);
    page += kFooter;
    page += "</body></html>\n";
    applyLetterCase(page, s);
    finishPage(r, std::move(page), s);
    applyDelivery(r, s);
    return r;
}

std::optional<Response> DemoOperator::notTheForm(const Request& request, const FormFields& query,
                                                 const Switches& s) {
    if (s.status) {
        Response r = textResponse(static_cast<int>(s.status), "");
        r.contentType = "text/html; charset=utf-8";
        r.body = "<!DOCTYPE html>\n<html><head><title>Error " + std::to_string(s.status) +
                 "</title></head>\n<body><h1>Error " + std::to_string(s.status) +
                 "</h1><p>The page you asked for is not here.</p></body></html>\n";
        return r;
    }
    const bool atSessionAddress = request.path.starts_with(kSessionPath);
    if (!s.sessionUrl && !atSessionAddress) return std::nullopt;
    Response r;
    std::lock_guard lock(mutex_);
    if (!atSessionAddress) {
        // Each visit gets an address of its own, which works only with that visit's cookie.
        std::string token = randomHex(16);
        sessions_[sessionFor(request, r)].urlToken = token;
        r.status = 302;
        r.contentType.clear();
        r.headers.push_back({"Location", "http://127.0.0.1:" + std::to_string(port_) +
                                             kSessionPath + token +
                                             queryWithout(query, "session")});
        return r;
    }
    std::optional<std::string> sid = knownSession(request);
    const std::string token = request.path.substr(std::string_view(kSessionPath).size());
    if (sid && !token.empty() && sessions_[*sid].urlToken == token) return std::nullopt;
    // Another visit's address: its session has ended, as it does on a server that keeps
    // sessions in the address.
    r.body =
        "<!DOCTYPE html>\n<html><head><title>Demo operator: session expired</title></head>"
        "\n<body><h1>Session expired</h1><p>" +
        std::string(kSessionExpiredText) +
        " <a href=\"/form?session=url\">Start again</a>.</p></body></html>\n";
    return r;
}

// A page whose form is in a frame: a frameset, or an iframe inside a page of its own. The
// frame's address is the form page itself, which works loaded alone.
Response DemoOperator::framePage(const FormFields& query, const Switches& s) {
    std::string inner = "/form" + queryWithout(query, "frame");
    inner += (inner.find('?') == std::string::npos ? "?" : "&") + std::string("framed=") + s.frame;
    std::string page;
    if (s.frame == "set") {
        page =
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">\n<html><head><title>"
            "Demo operator</title></head>\n<frameset rows=\"50,*\"><frame name=\"top\" "
            "src=\"/img/send-button.png\"><frame name=\"main\" src=\"" +
            htmlEscape(inner) + "\"></frameset></html>\n";
    } else {
        page = pageStart("Demo operator", Switches{}) +
               "<h1>Demo operator</h1>\n<iframe name=\"main\" src=\"" + htmlEscape(inner) +
               "\" width=\"700\" height=\"600\"></iframe>\n" + kFooter + "</body></html>\n";
    }
    Response r;
    r.body = std::move(page);
    return r;
}

// A new code for the session and its picture, which the session keeps for the test endpoints.
// The caller holds the lock.
std::string DemoOperator::newPicture(const std::string& sid, const std::string& code,
                                     const PictureLayout& layout, bool fast) {
    Session& session = sessions_[sid];
    session.code = code;
    latestPictureSid_ = sid;
    std::mt19937 rng(rng_());
    std::string png = encodePng(drawCode(code, layout, rng), fast);
    session.lastPicture = png;
    ++session.pictureSerial;
    return png;
}

// The picture's element: by the picture's address, or with the picture itself in a data:
// address (drawn now, for the visitor's session, as wide as its code).
std::string DemoOperator::pictureHtml(const Switches& s, const std::string& sid) {
    if (s.noPic) return {};
    std::string src;
    PictureLayout layout = s.hugePic ? kHugePicture : kNormalPicture;
    if (s.dataPicture) {
        std::lock_guard lock(mutex_);
        std::string code = randomCode();
        layout.width = 2 * layout.originX + static_cast<int>(code.size()) * layout.pitch();
        src = "data:image/png;base64," + base64(newPicture(sid, code, layout, false));
    } else {
        src = "/picture?s=" + randomHex(4);
        if (s.brokenPic) src += "&brokenpic=1";
        if (s.hugePic) src += "&hugepic=1";
    }
    return "<img id=\"picture\" src=\"" + htmlEscape(src) + "\" width=\"" +
           std::to_string(layout.width) + "\" height=\"" + std::to_string(layout.height) +
           "\" alt=\"picture code\">";
}

// The form itself, for the form page and for a refusal that shows it again: its picture for
// the visitor's session, and the session's token where the shape posts one.
std::string DemoOperator::formHtml(const Switches& s, const std::string& sid,
                                   const std::string& token) {
    const PageTexts& t = textsFor(s);
    const FieldNames names = namesFor(s);
    std::string form = "<form name=\"sms\" id=\"sms\" method=\"post\" action=\"/send" +
                       htmlEscape(answerQuery(s)) + "\" accept-charset=\"" +
                       (s.cp1251 ? "windows-1251" : "utf-8") + "\">\n";
    const std::string picture = pictureHtml(s, sid);
    if (s.cells) {
        form += cellsForm(t, names, picture);
    } else {
        form += numberFields(s, t);
        form += std::string("<p><label>") + t.message +
                "<br><textarea name=\"message\" rows=\"5\" cols=\"40\" maxlength=\"140\">"
                "</textarea></label></p>\n";
        form += translitField(s, t);
        if (!picture.empty()) {
            form += "<p>" + picture + "<br>\n" + std::string("<label>") + t.pictureCode +
                    " <input type=\"text\" name=\"piccode\" size=\"8\" "
                    "autocomplete=\"off\" value=\"\"></label></p>\n";
        }
    }
    for (unsigned i = 1; i <= s.inputs; ++i) {
        std::string n = std::to_string(i);
        form += "<input type=\"hidden\" name=\"extra" + n + "\" value=\"x" + n + "\">\n";
    }
    if (s.token) form += "<input type=\"hidden\" name=\"token\" value=\"" + token + "\">\n";
    form += "<p>" + sendControl(s, t) + "</p>\n</form>\n";
    return form;
}

Response DemoOperator::picture(const Request& request, const FormFields& query) {
    Response r;
    r.contentType = "image/png";
    const bool huge = flag(query, "hugepic");
    std::string sid;
    std::string code;
    std::uint64_t serial = 0;
    std::mt19937 rng;
    {
        // Every fetch makes a new code, as real operators do.
        std::lock_guard lock(mutex_);
        // Works without a visit to the form first: an unknown client gets a session and its cookie
        // along with the picture.
        sid = sessionFor(request, r);
        Session& session = sessions_[sid];
        session.code = randomCode();
        code = session.code;
        // Marks which fetch this is, for the check after the drawing, which runs without the lock.
        serial = ++session.pictureSerial;
        latestPictureSid_ = sid;
        // Drawing gets a generator of its own, seeded under the lock, so that it does not touch
        // the shared rng_ later.
        rng.seed(rng_());
    }
    // The slow part, done outside the lock so that other requests can go on meanwhile.
    std::string png = encodePng(drawCode(code, huge ? kHugePicture : kNormalPicture, rng), huge);
    if (png.empty()) return textResponse(500, "cannot draw the picture\n");
    // Cut before it is stored, so /api/picture-png returns the same half.
    if (flag(query, "brokenpic")) png.resize(png.size() / 2);
    {
        std::lock_guard lock(mutex_);
        // The session may have been evicted during the drawing. Of two fetches with serials 1 and
        // 2, if the second ends first, the first finds 2 and stores nothing, so the stored picture
        // belongs to the current code.
        auto it = sessions_.find(sid);
        // A later fetch of the same session may have finished first; its picture stays.
        if (it != sessions_.end() && it->second.pictureSerial == serial)
            it->second.lastPicture = png;
    }
    r.body = std::move(png);
    return r;
}

Response DemoOperator::send(const Request& request, const FormFields& query) {
    Switches s;
    std::string error;
    if (!readSwitches(query, s, error)) return textResponse(400, error + "\n");
    const std::string* type = request.header("Content-Type");
    std::string_view mime = type ? std::string_view(*type) : std::string_view{};
    mime = mime.substr(0, mime.find(';'));
    while (!mime.empty() && mime.back() == ' ') mime.remove_suffix(1);
    if (mime != "application/x-www-form-urlencoded") {
        return textResponse(415, "the form must be sent as application/x-www-form-urlencoded\n");
    }
    FormFields fields;
    if (!parseUrlEncoded(request.body, fields)) {
        return textResponse(400, "broken percent-encoding in the form\n");
    }
    if (s.cp1251) {
        // A windows-1251 form posts in that code page; the outbox keeps UTF-8.
        for (auto& [name, value] : fields.pairs) {
            std::optional<std::string> text = convert(value, "UTF-8", "WINDOWS-1251");
            if (!text) return textResponse(400, "the form is not in windows-1251\n");
            value = std::move(*text);
        }
    }
    const PageTexts& t = textsFor(s);

    std::string page;
    if (fields.get("send") == std::string(t.preview)) {
        // Looking before sending spends nothing: the code stays for the real press.
        // The message itself is not echoed: it could hold the success text.
        page = pageStart("Demo operator: preview", s) + "<h1>Preview</h1>\n<p id=\"preview\">" +
               std::to_string(fields.get("message").value_or("").size()) +
               " bytes; press Send SMS to send.</p>\n";
    } else {
        bool accepted = false;
        // Without a picture the number is what the form insists on: a post without any is
        // refused.
        const bool numbered =
            !fields.get("phone").value_or("").empty() || !fields.get("number").value_or("").empty();
        std::string visitorSid, visitorToken;  // for the form a refusal shows again
        {
            std::lock_guard lock(mutex_);
            std::optional<std::string> sid = knownSession(request);
            Session* session = sid ? &sessions_[*sid] : nullptr;
            std::string typed = fields.get(namesFor(s).picCode).value_or("");
            if (sid) visitorSid = *sid;
            if (session) visitorToken = session->token;
            // A form of another session, or none, is refused as a session that ended.
            bool tokenOk = !s.token || (session && !session->token.empty() &&
                                        fields.get("token").value_or("") == session->token);
            accepted =
                tokenOk &&
                (s.noPic ? numbered : session && !session->code.empty() && typed == session->code);
            // One try per picture, right or wrong.
            if (session) session->code.clear();
            if (accepted) {
                if (outbox_.size() >= kMaxOutbox) outbox_.erase(outbox_.begin());
                outbox_.push_back(AcceptedMessage{nextId_++, utcNow(), fields});
            }
        }
        page = pageStart(accepted ? "Demo operator: sent" : "Demo operator: not sent", s);
        if (accepted) {
            std::string to = fields.has("number")
                                 ? htmlEscape(fields.get("number").value_or(""))
                                 : "+7 " + htmlEscape(fields.get("prefix").value_or("")) + " " +
                                       htmlEscape(fields.get("phone").value_or(""));
            page += std::string("<h1>") + t.done + "</h1>\n<p id=\"result\" class=\"ok\">" +
                    (s.similarRefusal ? kSimilarSuccessText : t.success) + "</p>\n<p>To: " + to +
                    "</p>\n";
        } else if (s.similarRefusal) {
            // One word from the success text, and the form again for another try.
            page += std::string("<p id=\"result\" class=\"error\">") + kSimilarRefusalText +
                    "</p>\n" + formHtml(s, visitorSid, visitorToken);
        } else {
            // Nothing the visitor typed is echoed here: a message could hold the success text.
            page += std::string("<h1>") + t.notSent + "</h1>\n<p id=\"result\" class=\"error\">" +
                    (numbered ? t.wrongCode : t.noNumber) + "</p>\n";
        }
    }
    page += "<p><a href=\"/form" + htmlEscape(answerQuery(s)) + "\">" + t.another + "</a></p>\n";
    page += filler(s.bigBodyMb);
    page += kFooter;
    page += "</body></html>\n";
    applyLetterCase(page, s);
    Response r;
    finishPage(r, std::move(page), s);
    applyDelivery(r, s);
    return r;
}

}  // namespace demo
