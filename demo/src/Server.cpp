#include "demo/src/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;

int msSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out(size);
    out.append(data);
    out.append("\r\n");
    return out;
}

// Where the closing tags begin, in either letter case; the body ends before them.
std::size_t closingTagsAt(std::string_view body) {
    for (std::size_t at = body.size(); at-- > 0;) {
        if (body[at] == '<' && body.size() - at >= 7 &&
            (body.compare(at, 7, "</body>") == 0 || body.compare(at, 7, "</BODY>") == 0)) {
            return at;
        }
    }
    return body.size() / 2;
}

}  // namespace

std::string responseHead(const Response& response, bool chunked) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.empty()) head += "Content-Type: " + response.contentType + "\r\n";
    // Every answer here is made for one visitor at one moment: pictures above all.
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
    for (const Header& h : response.headers) head += h.name + ": " + h.value + "\r\n";
    if (chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    head += "\r\n";
    return head;
}

HttpServer::HttpServer(Handler handler, ServerLimits limits)
    : handler_(std::move(handler)), limits_(limits) {}

HttpServer::~HttpServer() {
    stop();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool HttpServer::listen(std::uint16_t port, std::string& error) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (wakeFd_ < 0 || listenFd_ < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    // Lets a restart reuse the port at once; a port another server listens on stays refused.
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EADDRINUSE) {
            error = "port " + std::to_string(port) + " on 127.0.0.1 is already in use";
        } else {
            error = "cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        }
        return false;
    }
    if (::listen(listenFd_, 128) != 0) {
        error = std::string("cannot listen: ") + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    return true;
}

void HttpServer::start() {
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void HttpServer::stop() {
    if (stopping_.exchange(true)) return;
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) {
        if (c->thread.joinable()) c->thread.join();
    }
    connections_.clear();
}

void HttpServer::reapFinished() {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void HttpServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // The timeout only paces the reaping of finished connections.
        int n = ::poll(fds, 2, 1000);
        if (stopping_) return;
        reapFinished();
        if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        if (connections_.size() >= limits_.maxConnections) {
            // Full: say so in one write that cannot block, rather than leave the client hanging.
            std::string busy = responseHead(textResponse(503, "busy\n"), false) + "busy\n";
            [[maybe_unused]] ssize_t w = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
            // Closing on an unread request would reset the connection and lose the answer.
            char sink[4096];
            while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        Connection* raw = connection.get();
        connection->thread = std::thread([this, fd, raw] {
            serve(fd);
            raw->done = true;
        });
        connections_.push_back(std::move(connection));
    }
}

bool HttpServer::pause(int ms) {
    pollfd wake{wakeFd_, POLLIN, 0};
    ::poll(&wake, 1, ms);
    return !stopping_;
}

bool HttpServer::readMore(int fd, std::string& buf, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0 || stopping_) return false;
    char tmp[16384];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
}

bool HttpServer::sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, limits_.writeStallMs) <= 0 || stopping_) return false;
        if (fds[0].revents & (POLLERR | POLLHUP)) return false;
    }
    return true;
}

void HttpServer::lingeringClose(int fd) {
    // Read what the client still sends before closing: closing with unread data makes the
    // kernel reset the connection, and the client may then never see our answer.
    ::shutdown(fd, SHUT_WR);
    auto start = Clock::now();
    std::string sink;
    std::size_t drained = 0;
    while (msSince(start) < 2000 && drained < 32u * 1024 * 1024) {
        sink.clear();
        if (!readMore(fd, sink, 500) || sink.empty()) break;
        drained += sink.size();
    }
    ::close(fd);
}

void HttpServer::holdOpen(int fd) {
    auto start = Clock::now();
    std::string sink;
    while (msSince(start) < limits_.neverHoldMs) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0 || stopping_) return;
        if (fds[0].revents & (POLLHUP | POLLERR)) return;
        if (fds[0].revents & POLLIN) {
            char tmp[4096];
            ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
        }
    }
}

void HttpServer::deliver(int fd, const Request& request, const Response& response) {
    // HTTP/1.0 knows no chunks: such a client gets the whole body at once.
    bool chunked = response.delivery != Delivery::Whole && request.version == "HTTP/1.1";
    if (!chunked) {
        sendAll(fd, responseHead(response, false) + response.body);
        return;
    }
    std::string_view body = response.body;
    if (response.delivery == Delivery::Never) {
        std::size_t cut = closingTagsAt(body);
        if (!sendAll(fd, responseHead(response, true) + chunk(body.substr(0, cut)))) return;
        holdOpen(fd);
        return;
    }
    constexpr std::size_t kPieces = 10;
    std::size_t pieceSize = std::max<std::size_t>(1, (body.size() + kPieces - 1) / kPieces);
    int interval = static_cast<int>(response.slowMs / kPieces);
    if (!sendAll(fd, responseHead(response, true))) return;
    while (!body.empty()) {
        std::string_view piece = body.substr(0, pieceSize);
        body.remove_prefix(piece.size());
        if (!sendAll(fd, chunk(piece))) return;
        if (!body.empty() && !pause(interval)) return;
    }
    sendAll(fd, "0\r\n\r\n");
}

void HttpServer::serve(int fd) {
    std::string buf;
    Request request;
    HeadResult head;
    auto fail = [&](int status, std::string_view text) {
        sendAll(fd, responseHead(textResponse(status, text), false) + std::string(text));
        lingeringClose(fd);
    };
    for (;;) {
        head = parseRequestHead(buf, limits_, request);
        if (head.status != ParseStatus::Incomplete) break;
        if (!readMore(fd, buf, limits_.idleTimeoutMs)) {
            ::close(fd);
            return;
        }
    }
    switch (head.status) {
        case ParseStatus::Incomplete:
        case ParseStatus::Done:
            break;
        case ParseStatus::Bad:
            return fail(400, "bad request\n");
        case ParseStatus::TooLarge:
            return fail(413, "request too large\n");
        case ParseStatus::NotImplemented:
            return fail(501, "request bodies in a transfer coding are not supported\n");
    }
    while (buf.size() < head.headBytes + head.contentLength) {
        if (!readMore(fd, buf, limits_.idleTimeoutMs)) {
            ::close(fd);
            return;
        }
    }
    request.body = buf.substr(head.headBytes, head.contentLength);

    Response response;
    try {
        response = handler_(request);
    } catch (const std::exception&) {
        response = textResponse(500, "internal error\n");
    }
    deliver(fd, request, response);
    lingeringClose(fd);
}

}  // namespace demo
