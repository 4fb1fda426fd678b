// SPDX-License-Identifier: GPL-2.0-or-later
#include "terminal/LocalHttp.h"

#include <httplib.h>

#include <chrono>

namespace terminal {

namespace {

constexpr size_t kMaxReply = 1 << 20;

}  // namespace

std::optional<LocalUrl> parseLocalUrl(const std::string& url, std::string* error) {
    const std::string scheme = "http://", host = "127.0.0.1";
    if (url.compare(0, scheme.size(), scheme) != 0 ||
        url.compare(scheme.size(), host.size(), host) != 0) {
        *error = "only http://127.0.0.1 addresses are fetched, not \"" + url + "\"";
        return std::nullopt;
    }
    LocalUrl parsed;
    size_t at = scheme.size() + host.size();
    if (at < url.size() && url[at] == ':') {
        size_t end = url.find('/', at + 1);
        std::string digits = url.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        unsigned long port = 0;
        bool ok = !digits.empty() && digits.size() <= 5;
        for (char c : digits) ok = ok && c >= '0' && c <= '9';
        if (ok) port = std::stoul(digits);
        if (!ok || port == 0 || port > 65535) {
            *error = "bad port in \"" + url + "\"";
            return std::nullopt;
        }
        parsed.port = static_cast<uint16_t>(port);
        at = end == std::string::npos ? url.size() : end;
    }
    if (at < url.size() && url[at] != '/') {
        // "http://127.0.0.1.example.com/" or a user part: not this machine.
        *error = "only http://127.0.0.1 addresses are fetched, not \"" + url + "\"";
        return std::nullopt;
    }
    parsed.target = at < url.size() ? url.substr(at) : "/";
    for (unsigned char c : parsed.target) {
        // The target goes into the request line as it is.
        if (c <= 0x20 || c == 0x7F) {
            *error = "the address holds a space or control character";
            return std::nullopt;
        }
    }
    return parsed;
}

std::optional<LocalReply> httpGetLocal(const LocalUrl& url, int timeoutMs, std::string* error) {
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(timeoutMs);
    const auto deadline = Clock::now() + limit;
    httplib::Client client("127.0.0.1", url.port);
    client.set_connection_timeout(limit);
    client.set_read_timeout(limit);
    client.set_write_timeout(limit);
    std::string body;
    bool tooLong = false, late = false;
    httplib::Result result = client.Get(url.target, [&](const char* data, size_t size) {
        body.append(data, size);
        tooLong = body.size() > kMaxReply;
        late = Clock::now() > deadline;
        return !tooLong && !late;
    });
    if (tooLong) {
        *error = "the answer is too long";
    } else if (late || (result.error() == httplib::Error::Read && Clock::now() >= deadline)) {
        *error = "no complete answer within " + std::to_string(timeoutMs) + " ms";
    } else if (result.error() == httplib::Error::Read) {
        *error = "the answer ended early or is not HTTP";
    } else if (result.error() == httplib::Error::Connection ||
               result.error() == httplib::Error::ConnectionTimeout) {
        *error = "cannot connect to 127.0.0.1:" + std::to_string(url.port);
    } else if (!result) {
        *error = httplib::to_string(result.error());
    } else {
        return LocalReply{result->status, std::move(body)};
    }
    return std::nullopt;
}

}  // namespace terminal
