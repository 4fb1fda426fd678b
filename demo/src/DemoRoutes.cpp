// SPDX-License-Identifier: GPL-2.0-or-later
// What each address of the demo operator answers, and the pages and endpoints for scripts
// that read what was sent.
#include "demo/src/DemoOperator.h"

#include "demo/src/PageMarkup.h"
#include "demo/src/Picture.h"

#include <nlohmann/json.hpp>

namespace demo {

namespace {

// A port other than ours means the request was meant for another server.
bool hostAllowed(const Request& request, std::uint16_t port) {
    const std::string* host = request.header("Host");
    // HTTP/1.1 requires a Host header, so only an HTTP/1.0 request may come without one.
    if (!host) return request.version == "HTTP/1.0";
    std::string_view h = *host;
    // The last colon splits name from port: "localhost:47110" gives "47110", compared as text with
    // our port, and then "localhost". A Host without a colon skips the port test and is judged by
    // its name alone.
    std::size_t colon = h.rfind(':');
    if (colon != std::string_view::npos) {
        if (h.substr(colon + 1) != std::to_string(port)) return false;
        h = h.substr(0, colon);
    }
    return h == "127.0.0.1" || h == "localhost";
}

// A page elsewhere can post to us (a form can); only our own pages, and scripts, which send
// no Origin, may empty the outbox.
bool ownOrigin(const Request& request, std::uint16_t port) {
    const std::string* origin = request.header("Origin");
    if (!origin) return true;
    const std::string p = ":" + std::to_string(port);
    // An Origin is scheme, host and port in one string, so it must match whole; "null", which
    // browsers send for opaque origins, is refused.
    return *origin == "http://127.0.0.1" + p || *origin == "http://localhost" + p;
}

Response methodNotAllowed(std::string_view allow) {
    Response r = textResponse(405, "method not allowed\n");
    r.headers.push_back({"Allow", std::string(allow)});
    return r;
}

}  // namespace

// Checks run from general to specific: Host, then the query's encoding, then path, then method. A
// known path with the wrong method therefore gets 405, and only an unknown path gets 404. The
// handlers called from here lock mutex_ themselves and std::mutex is not recursive, so it must not
// be held around these calls.
Response DemoOperator::handle(const Request& request) {
    // Only local pages may talk to us: a foreign name in Host means a rebinding trick.
    if (!hostAllowed(request, port_)) return textResponse(400, "unexpected Host\n");
    FormFields query;
    if (!parseUrlEncoded(request.query, query)) {
        return textResponse(400, "broken percent-encoding in the query\n");
    }
    const std::string& p = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    // The session address carries its token at the end of the path, so it is matched by prefix;
    // formPage has notTheForm compare the token with the visitor's session.
    if (p == "/" || p == "/form" || p == "/redirected/form" || p.starts_with(kSessionPath)) {
        return get ? formPage(request, query) : methodNotAllowed("GET");
    }
    if (p == "/picture") return get ? picture(request, query) : methodNotAllowed("GET");
    if (p == "/img/send-button.png") {
        if (!get) return methodNotAllowed("GET");
        Response r;
        r.contentType = "image/png";
        r.body = encodePng(drawSendButton());
        return r;
    }
    if (p == "/send") return post ? send(request, query) : methodNotAllowed("POST");
    if (p == "/outbox") return get ? outboxPage() : methodNotAllowed("GET");
    if (p == "/api/outbox") return get ? outboxJson() : methodNotAllowed("GET");
    if (p == "/api/session-code") {
        return get ? sessionCodeApi(request, query) : methodNotAllowed("GET");
    }
    if (p == "/api/latest-code") return get ? latestCodeApi() : methodNotAllowed("GET");
    if (p == "/api/picture-png") {
        return get ? picturePngApi(request, query) : methodNotAllowed("GET");
    }
    if (p == "/api/reset") {
        if (!post) return methodNotAllowed("POST");
        if (!ownOrigin(request, port_)) return textResponse(403, "reset from another origin\n");
        std::lock_guard lock(mutex_);
        // Only the messages go. Sessions and their codes stay, and nextId_ runs on: after messages
        // 1 to 3 and a reset, the next one is number 4.
        outbox_.clear();
        return textResponse(200, "outbox cleared\n");
    }
    return textResponse(404, "not found\n");
}

Response DemoOperator::outboxPage() {
    // outbox() locks and returns a copy, so the page is built without holding up other requests.
    // Taking mutex_ here first would deadlock.
    std::vector<AcceptedMessage> messages = outbox();
    std::string page = pageStart("Demo operator: outbox", Switches{});
    page += "<h1>Outbox</h1>\n";
    if (messages.empty()) page += "<p id=\"empty\">No messages yet.</p>\n";
    page +=
        "<table id=\"outbox\" border=\"1\" cellpadding=\"4\">\n<tr><th>#</th><th>Time</th>"
        "<th>Number</th><th>Message</th><th>Translit</th><th>Picture code</th></tr>\n";
    for (const AcceptedMessage& m : messages) {
        const FormFields& f = m.fields;
        // The fields are kept as posted, so each one must be escaped before it goes into the
        // markup.
        page += "<tr><td>" + std::to_string(m.id) + "</td><td>" + htmlEscape(m.time) + "</td><td>" +
                htmlEscape(f.get("prefix").value_or("")) + " " +
                htmlEscape(f.get("phone").value_or("")) + "</td><td>" +
                htmlEscape(f.get("message").value_or("")) + "</td><td>" +
                htmlEscape(f.get("translit").value_or("")) + "</td><td>" +
                htmlEscape(f.get("piccode").value_or("")) + "</td></tr>\n";
    }
    page += "</table>\n";
    page += kFooter;
    page += "</body></html>\n";
    Response r;
    r.body = std::move(page);
    return r;
}

Response DemoOperator::outboxJson() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const AcceptedMessage& m : outbox()) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
        for (const auto& [name, value] : m.fields.pairs) {
            // The first of repeated names at the top; all of them, in order, under "fields".
            if (!entry.contains(name)) entry[name] = value;
            // On an array, this pair of strings is appended as a two-element array. A post of
            // phone=1&phone=2 gives "phone": "1" at the top and [["phone","1"],["phone","2"]]
            // under "fields".
            pairs.push_back({name, value});
        }
        // These three are set after the loop so that they win over posted fields of the same
        // names; a posted "id" still shows under "fields".
        entry["id"] = m.id;
        entry["time"] = m.time;
        entry["fields"] = std::move(pairs);
        list.push_back(std::move(entry));
    }
    Response r;
    r.contentType = "application/json";
    // Posted bytes need not be UTF-8; show what cannot be shown as U+FFFD instead of failing.
    r.body = list.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    return r;
}

// An explicit sid in the query wins over the cookie. knownSession does not lock, so the lock is
// taken before it is called.
Response DemoOperator::sessionCodeApi(const Request& request, const FormFields& query) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> sid = query.get("sid");
    if (!sid) sid = knownSession(request);
    // Looked up with find, since operator[] would create a session for any unknown sid.
    auto it = sid ? sessions_.find(*sid) : sessions_.end();
    if (it == sessions_.end()) return textResponse(404, "unknown session\n");
    // The body is empty, still with status 200, when the session has fetched no picture or its
    // code is used up.
    return textResponse(200, it->second.code);
}

Response DemoOperator::latestCodeApi() {
    std::lock_guard lock(mutex_);
    // The id is empty until a picture is served, and its session may since have been evicted by
    // sessionFor; both end in the 404.
    auto it = sessions_.find(latestPictureSid_);
    if (it == sessions_.end()) return textResponse(404, "no picture served yet\n");
    // Empty once that picture's one try is spent.
    return textResponse(200, it->second.code);
}

Response DemoOperator::picturePngApi(const Request& request, const FormFields& query) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> sid = query.get("sid");
    if (!sid) sid = knownSession(request);
    auto it = sid ? sessions_.find(*sid) : sessions_.end();
    if (it == sessions_.end()) return textResponse(404, "unknown session\n");
    // A session exists from its first form page on, before any picture is stored. Once stored, the
    // picture outlives its code: send clears the code only.
    if (it->second.lastPicture.empty()) return textResponse(404, "no picture served yet\n");
    Response r;
    r.contentType = "image/png";
    r.body = it->second.lastPicture;
    return r;
}

}  // namespace demo
