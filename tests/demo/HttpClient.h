// SPDX-License-Identifier: GPL-2.0-or-later
// A tiny loopback HTTP client for the demo operator's tests: raw bytes out, the answer parsed
// back, with the arrival times of its pieces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace demotest {

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;             // de-chunked
    bool complete = false;        // the whole message arrived
    bool timedOut = false;        // we gave up while the connection was still open
    std::vector<int> arrivalsMs;  // when each read returned data, since the request went out

    std::string header(std::string_view name) const;  // case-insensitive; "" if absent
    std::string sessionCookie() const;                // "sid=..." from Set-Cookie, or ""
};

// Sends raw to 127.0.0.1:port, reads until the answer is complete, the server closes, or
// timeoutMs passes.
Reply roundTrip(std::uint16_t port, std::string_view raw, int timeoutMs = 5000);

Reply get(std::uint16_t port, std::string_view target, std::string_view cookie = {},
          int timeoutMs = 5000);
Reply post(std::uint16_t port, std::string_view target, std::string_view body,
           std::string_view cookie = {},
           std::string_view contentType = "application/x-www-form-urlencoded");

// A connection held open without a word, or with a few bytes now and then, for the limits
// tests; closed by the destructor.
class SilentConnection {
public:
    explicit SilentConnection(std::uint16_t port);
    ~SilentConnection();
    SilentConnection(const SilentConnection&) = delete;
    SilentConnection& operator=(const SilentConnection&) = delete;
    // True when the server closed it within timeoutMs.
    bool closedByServer(int timeoutMs);
    // False when the bytes could not be sent at once (the server has gone, or is not reading).
    bool send(std::string_view bytes);
    // What arrives within timeoutMs, or until the server closes.
    std::string receive(int timeoutMs);

private:
    int fd_ = -1;
};

}  // namespace demotest
