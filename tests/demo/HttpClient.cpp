// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/demo/HttpClient.h"

#include "tests/support/Loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace demotest {

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::connectLoopback;

// Builds raw HTTP/1.1 requests, sends them over a loopback socket and parses what comes back. get
// and post only assemble the request text; roundTrip does the socket work under one deadline and
// hands the bytes gathered so far to parseReply after a read, to learn whether the answer has
// ended. parseReply keeps no state between calls, so it starts from the first byte again, and it
// relies on dechunk for chunked bodies. SilentConnection stands apart: it holds one socket for its
// whole life and leaves the bytes unparsed.
bool lowerEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Returns false when the chunks end early.
bool dechunk(std::string_view in, std::string& out) {
    for (;;) {
        // A chunk is a hexadecimal size line, that many bytes, then CRLF. With
        // "5\r\nhello\r\n0\r\n\r\n", eol is 1, size is 5, "hello" is appended and 7 bytes are
        // dropped; the next size line reads 0 and ends the body.
        std::size_t eol = in.find("\r\n");
        if (eol == std::string_view::npos) return false;
        std::size_t size = std::strtoul(std::string(in.substr(0, eol)).c_str(), nullptr, 16);
        in.remove_prefix(eol + 2);
        if (size == 0) return true;
        if (in.size() < size + 2) {
            // A chunk cut short still gives up the bytes that did arrive, so a test can look at a
            // partial body.
            out.append(in.substr(0, std::min(size, in.size())));
            return false;
        }
        out.append(in.substr(0, size));
        in.remove_prefix(size + 2);
    }
}

}  // namespace

std::string Reply::header(std::string_view name) const {
    // With repeated headers the first one wins, in order of arrival.
    for (const auto& [n, v] : headers) {
        if (lowerEquals(n, name)) return v;
    }
    return {};
}

std::string Reply::sessionCookie() const {
    std::string cookie = header("Set-Cookie");
    // Cuts the attributes off: "sid=abc; Path=/" gives "sid=abc", ready to be passed back as the
    // cookie argument. Without a ';' find returns npos and the whole value stays.
    return cookie.substr(0, cookie.find(';'));
}

namespace {

// The answer in `in` so far. It is complete once its length is reached or its last chunk is
// in; an answer with neither ends when the server closes.
Reply parseReply(const std::string& in, bool eof) {
    Reply reply;
    std::size_t headEnd = in.find("\r\n\r\n");
    // Until the blank line after the headers is in, the reply stays at its defaults: status 0 and
    // not complete.
    if (headEnd == std::string::npos) return reply;
    std::string_view head(in.data(), headEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string_view statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200" is 12 characters long, and the code sits at offset 9.
    if (statusLine.size() >= 12)
        reply.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        std::string_view line = head.substr(0, lineEnd);
        std::size_t colon = line.find(':');
        // lineEnd has already moved on, so skipping a line without a colon still advances the
        // loop.
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    std::string_view body(in.data() + headEnd + 4, in.size() - headEnd - 4);
    if (lowerEquals(reply.header("Transfer-Encoding"), "chunked")) {
        reply.complete = dechunk(body, reply.body);
    } else {
        reply.body = body;
        std::string length = reply.header("Content-Length");
        // Without a Content-Length only the server's close proves the end, so such an answer stays
        // incomplete after a timeout.
        reply.complete = length.empty() ? eof : body.size() >= std::stoul(length);
    }
    return reply;
}

}  // namespace

Reply roundTrip(std::uint16_t port, std::string_view raw, int timeoutMs) {
    Reply reply;
    int fd = connectLoopback(port);
    // A failed connection looks like an empty reply: status 0, not complete and not timed out.
    if (fd < 0) return reply;
    auto start = Clock::now();
    auto elapsed = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    };
    std::string in;
    // Send and read together: the server may answer (and stop reading) before we are done.
    std::string_view out = raw;
    bool eof = false;
    while (!eof) {
        // The budget covers the whole exchange, not a single wait: after 1200 ms of 5000, poll
        // gets at most 3800.
        int left = timeoutMs - elapsed();
        if (left <= 0) {
            reply.timedOut = true;
            break;
        }
        // POLLOUT is asked for only while bytes remain. A socket is writable most of the time, so
        // asking for it afterwards would make poll return at once and spin.
        pollfd p{fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, left) <= 0) continue;
        // Reading comes before the hang-up check, so data that arrived ahead of the close is still
        // collected.
        if (p.revents & POLLIN) {
            char buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                eof = true;
            } else {
                in.append(buf, static_cast<std::size_t>(n));
                reply.arrivalsMs.push_back(elapsed());
                // A kept-alive connection stays open after the answer: stop at its end.
                if (parseReply(in, false).complete) break;
            }
        } else if (p.revents & POLLOUT) {
            ssize_t n =
                ::send(fd, out.data(), std::min<std::size_t>(out.size(), 65536), MSG_NOSIGNAL);
            if (n < 0) {
                // A failed send ends the writing but not the loop, because the server may have
                // answered before it stopped reading.
                out = {};
            } else {
                out.remove_prefix(static_cast<std::size_t>(n));
            }
        } else if (p.revents & (POLLHUP | POLLERR)) {
            eof = true;
        }
    }
    ::close(fd);
    Reply parsed = parseReply(in, eof);
    // The final parse makes a fresh Reply, so what the loop recorded has to be carried over.
    parsed.timedOut = reply.timedOut;
    parsed.arrivalsMs = std::move(reply.arrivalsMs);
    return parsed;
}

Reply get(std::uint16_t port, std::string_view target, std::string_view cookie, int timeoutMs) {
    std::string raw = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) raw += "Cookie: " + std::string(cookie) + "\r\n";
    raw += "\r\n";
    return roundTrip(port, raw, timeoutMs);
}

Reply post(std::uint16_t port, std::string_view target, std::string_view body,
           std::string_view cookie, std::string_view contentType) {
    std::string raw = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) raw += "Cookie: " + std::string(cookie) + "\r\n";
    raw += "Content-Type: " + std::string(contentType) + "\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    raw += body;
    return roundTrip(port, raw);
}

SilentConnection::SilentConnection(std::uint16_t port) : fd_(connectLoopback(port)) {}

SilentConnection::~SilentConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool SilentConnection::closedByServer(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed. A byte of data gives false and is consumed, so a later receive() won't see it.
    return ::recv(fd_, &c, 1, 0) <= 0;
}

bool SilentConnection::send(std::string_view bytes) {
    // One attempt without blocking: a full socket buffer or a partial write gives false.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // process.
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                           static_cast<ssize_t>(bytes.size());
}

std::string SilentConnection::receive(int timeoutMs) {
    std::string in;
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Recomputed on each pass, so a server that trickles bytes can't stretch the wait past the
        // deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return in;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return in;
        in.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace demotest
