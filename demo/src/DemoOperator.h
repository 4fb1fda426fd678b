// SPDX-License-Identifier: GPL-2.0-or-later
// The demo operator itself: a web SMS form with a picture code tied to the visitor's session,
// the answer page, the outbox, and the test endpoints that let scripts read the code.
#pragma once

#include "demo/src/Http.h"
#include "demo/src/Picture.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace demo {

inline constexpr std::uint16_t kDefaultPort = 47110;
inline constexpr const char* kSuccessText = "Your message has been accepted";
inline constexpr const char* kWrongCodeText = "Wrong picture code";
inline constexpr const char* kSendCaption = "Send SMS";
inline constexpr const char* kPreviewCaption = "Preview";
// The windows-1251 page (charset=windows-1251) speaks Russian; these are its texts in UTF-8.
inline constexpr const char* kRussianSuccessText = "Сообщение принято";
inline constexpr const char* kRussianSendCaption = "Отправить";
// refusal=similar: an answer and a refusal one word apart, the refusal showing the form again.
inline constexpr const char* kSimilarSuccessText = "Your message has been sent.";
inline constexpr const char* kSimilarRefusalText = "Your message has not been sent.";
// session=url: where the form is, for the visit that got the address only.
inline constexpr const char* kSessionPath = "/sms/form.jsp;jsessionid=";
inline constexpr const char* kSessionExpiredText = "Your session has expired.";

// The operator definitions that describe this server, for the plug-in's parvel.ini.
std::string operatorIni(std::uint16_t port);

// The form page's switches (its query), in Switches.h.
struct Switches;

struct AcceptedMessage {
    std::uint64_t id = 0;
    std::string time;   // UTC, ISO 8601
    FormFields fields;  // everything posted, in order
};

class DemoOperator {
public:
    DemoOperator();
    // Codes and pictures from a fixed seed, so that tests see the same sequence every run.
    explicit DemoOperator(std::uint32_t seed);
    // The port that absolute addresses (the redirect) point to.
    void setPort(std::uint16_t port) { port_ = port; }

    Response handle(const Request& request);

    std::optional<std::string> sessionCode(const std::string& sid);
    std::vector<AcceptedMessage> outbox();

private:
    struct Session {
        std::string code;  // empty: used up, or no picture fetched yet
        std::uint64_t pictureSerial = 0;
        std::string lastPicture;
        std::string urlToken;  // session=url: the jsessionid its form address carries
        std::string token;     // the hidden token of the form served last, with token=1
    };

    Response formPage(const Request& request, const FormFields& query);
    // What the form address answers instead of the form (an error status, a redirect to a
    // session address, an expired one), or nothing.
    std::optional<Response> notTheForm(const Request& request, const FormFields& query,
                                       const Switches& s);
    Response framePage(const FormFields& query, const Switches& s);
    std::string formHtml(const Switches& s, const std::string& sid, const std::string& token);
    std::string pictureHtml(const Switches& s, const std::string& sid);
    std::string newPicture(const std::string& sid, const std::string& code,
                           const PictureLayout& layout, bool fast);
    Response picture(const Request& request, const FormFields& query);
    Response send(const Request& request, const FormFields& query);
    Response outboxPage();
    Response outboxJson();
    Response sessionCodeApi(const Request& request, const FormFields& query);
    Response picturePngApi(const Request& request, const FormFields& query);
    // The code of the picture served last, to whichever session: for a script that drives a
    // browser whose cookie it cannot see.
    Response latestCodeApi();

    // The session named by the request's cookie, or nothing.
    std::optional<std::string> knownSession(const Request& request);
    // The request's session, or a new one announced with Set-Cookie on response.
    std::string sessionFor(const Request& request, Response& response);
    std::string randomHex(std::size_t bytes);
    std::string randomCode();

    std::mutex mutex_;
    std::mt19937 rng_;
    std::uint16_t port_ = kDefaultPort;
    std::map<std::string, Session> sessions_;
    std::deque<std::string> sessionOrder_;  // oldest first, for eviction
    std::string latestPictureSid_;          // the session of the picture served last
    std::vector<AcceptedMessage> outbox_;
    std::uint64_t nextId_ = 1;
};

}  // namespace demo
