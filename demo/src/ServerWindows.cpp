// SPDX-License-Identifier: GPL-2.0-or-later
// The demo operator's wire on Windows: HTTP/1.1 on 127.0.0.1 over Winsock, one thread per
// connection, with the same request and response as on Linux and the same three ways of
// delivering a body. (Debian's cpp-httplib is built as a Linux library, its header holding
// declarations only, so the cross build cannot use it.) Limits as on Linux where they matter
// to a demo that listens on 127.0.0.1: the head's and body's size, the headers' count, the
// keep-alive silence and requests per connection.
#include "demo/src/Server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

namespace demo {

namespace {

// Serves HTTP/1.1 on the loopback address with blocking Winsock calls. An accept thread hands each
// admitted client to a worker thread, which loops over reading a head, parsing it, reading the
// body, calling the handler and writing the reply. A buffer per connection carries bytes left over
// from one request to the next. The expected order is bind, start, shutdown; the atomic stopping_
// tells the threads to end, and mutex_ guards the list of workers.
const char* reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            // A status without a phrase above still gets a well-formed status line, such as
            // "HTTP/1.1 418 Status".
            return "Status";
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for a negative char, hence the casts for bytes above 127.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips blanks at both ends and a carriage return at the back only: " close \t" gives "close",
// and a value of blanks alone gives an empty string.
std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// One client's socket: buffered reads, whole writes.
class Connection {
public:
    // The socket is borrowed: nothing here closes it, so whoever made the Connection does that
    // afterwards.
    explicit Connection(SOCKET s) : socket_(s) {}

    bool send(std::string_view data) {
        while (!data.empty()) {
            // Winsock takes the length as an int, so a piece is capped at 1 MiB. send may also
            // take less than it was offered, which is why the loop goes on with the remainder.
            int n = ::send(socket_, data.data(),
                           static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Until the head's blank line; false when the client closed or was silent past the wait.
    bool readHead(std::string& head, std::size_t limit, bool& tooLarge) {
        for (;;) {
            // The buffer is searched before the socket is read, because a client that sends
            // requests back to back may have left a whole head here along with the previous body.
            std::size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                // Keeps the CRLF of the last header line but not the blank line, so parseHead
                // finds a CRLF after every line. For "GET / HTTP/1.1", "Host: a" and the blank
                // line, end is 23: head gets 25 bytes and 27 leave the buffer.
                head = buffer_.substr(0, end + 2);
                buffer_.erase(0, end + 4);
                return true;
            }
            // Reached only while no blank line has been found, so it stops a head that goes on
            // without end. tooLarge lets the caller answer 413 here, where a closed or silent
            // client gets no answer.
            if (buffer_.size() > limit) {
                tooLarge = true;
                return false;
            }
            if (!fill()) return false;
        }
    }
    bool readBody(std::size_t length, std::string& body) {
        // Bytes that came in with the head count towards the body. With a length of 0 nothing is
        // read and body becomes empty.
        while (buffer_.size() < length)
            if (!fill()) return false;
        body = buffer_.substr(0, length);
        // Only the body is removed; what follows it is the start of the next request.
        buffer_.erase(0, length);
        return true;
    }
    void waitMs(int ms) const { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    bool fill() {
        char chunk[8192];
        int n = ::recv(socket_, chunk, sizeof chunk, 0);
        // 0 means the client closed its side, a negative value an error or the receive timeout set
        // in acceptLoop. The callers treat them alike and give up the connection.
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    SOCKET socket_;
    std::string buffer_;
};

class WinsockEngine final : public HttpServer::Engine {
public:
    WinsockEngine(HttpServer::Handler handler, const ServerLimits& limits)
        : handler_(std::move(handler)), limits_(limits) {
        WSADATA data;
        // A constructor has no way to return the failure, so it is remembered and bind reports it.
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockEngine() override {
        // The threads must have ended and the sockets be closed before WSACleanup, which is called
        // only to match a WSAStartup that succeeded.
        shutdown();
        if (started_) WSACleanup();
    }

    // Returns the port in use, or -1 with the reason in error. It has to succeed before start, as
    // the accept thread works on listener_.
    int bind(std::uint16_t port, std::string& error) override {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (!started_ || listener_ == INVALID_SOCKET) {
            error = "cannot create a socket";
            return -1;
        }
        // Another server on the port must be refused, not shared.
        BOOL yes = TRUE;
        ::setsockopt(listener_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&yes),
                     sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 128) != 0) {
            error = WSAGetLastError() == WSAEADDRINUSE
                        ? "port " + std::to_string(port) + " on 127.0.0.1 is already in use"
                        : "cannot bind 127.0.0.1:" + std::to_string(port);
            return -1;
        }
        // With port 0 the system picks a free port, so the number is read back from the socket and
        // not taken from the argument.
        int size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

    void start() override {
        loop_ = std::thread([this] { acceptLoop(); });
    }

    void shutdown() override {
        // A second call, such as the destructor's after an explicit stop, finds the flag already
        // set and does nothing.
        if (stopping_.exchange(true)) return;
        // Closing the listener makes a blocked accept return, after which the loop sees stopping_
        // and ends.
        if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
        // The accept thread is joined before mutex_ is taken: it takes the same mutex to add a
        // worker, so joining it under the lock could deadlock. Once it is gone, the list can't
        // grow any more.
        if (loop_.joinable()) loop_.join();
        std::lock_guard lock(mutex_);
        // A worker may be blocked in recv for as long as the keep-alive wait; shutting its socket
        // down wakes it, so the joins below need not wait that long.
        for (Worker& w : workers_) ::shutdown(w.socket, SD_BOTH);
        for (Worker& w : workers_) w.thread.join();
        workers_.clear();
    }

private:
    // One client's thread with its socket. The thread holds a reference to its Worker, so the
    // object must stay at one address until the join; std::list gives that when others are added
    // or erased.
    struct Worker {
        SOCKET socket;
        std::thread thread;
        // Set by the worker as its last act and read by reap on the accept thread, hence atomic.
        std::atomic<bool> done{false};
    };

    void acceptLoop() {
        while (!stopping_) {
            SOCKET client = ::accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) {
                // A short pause keeps an accept that fails repeatedly from spinning a core; the
                // loop condition then checks for a stop.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // The timeout is a DWORD of milliseconds on Windows. It applies to each recv, not to a
            // whole request, and is set before the worker starts reading.
            DWORD wait = static_cast<DWORD>(limits_.keepAliveMs);
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&wait),
                         sizeof wait);
            std::lock_guard lock(mutex_);
            // Finished workers are cleared before the count is compared, so that they don't take
            // places from new clients.
            reap();
            if (workers_.size() >= limits_.maxConnections) {
                // Over the limit the client is answered from the accept thread with a fixed text
                // and gets no worker. Content-Length 5 is "busy" and its newline.
                Connection(client).send(
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\n"
                    "Connection: close\r\n\r\nbusy\n");
                ::closesocket(client);
                continue;
            }
            // The Worker is in the list before its thread starts, since the lambda captures a
            // reference to it.
            Worker& w = workers_.emplace_back();
            w.socket = client;
            w.thread = std::thread([this, &w] {
                serveConnection(w.socket);
                ::closesocket(w.socket);
                // Set after the socket is closed, so a worker that reap removes has nothing left
                // to do but return.
                w.done = true;
            });
        }
    }

    void reap() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done) {
                // A joinable std::thread must not be destroyed, so the join comes before the
                // erase. It hardly waits, because done is the thread's last step.
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void serveConnection(SOCKET socket) {
        Connection connection(socket);
        for (std::size_t served = 0; served < limits_.maxRequestsPerConnection && !stopping_;
             ++served) {
            // With a limit of 3 the request at served == 2 is the last, and its reply can already
            // announce "Connection: close".
            bool last = served + 1 == limits_.maxRequestsPerConnection;
            if (!serveOne(connection, last)) return;
        }
    }

    // One request; false when the connection is to be closed.
    bool serveOne(Connection& connection, bool last) {
        std::string head;
        bool tooLarge = false;
        if (!connection.readHead(head, limits_.maxHeadBytes, tooLarge)) {
            if (tooLarge) reply(connection, {}, textResponse(413, "request too large\n"), true);
            return false;
        }
        Request request;
        std::string refusal;
        std::size_t length = 0;
        if (!parseHead(head, request, length, refusal)) {
            // The first three characters of refusal choose the status, and substr(4) drops them
            // with their space: "413 request too large" is sent as status 413 with the text
            // "request too large".
            Response r = textResponse(refusal.rfind("501", 0) == 0   ? 501
                                      : refusal.rfind("413", 0) == 0 ? 413
                                                                     : 400,
                                      refusal.substr(4));
            reply(connection, request, r, true);
            return false;
        }
        // The body is read only after parseHead has held its length against the limit, so an
        // oversized one is refused before it is buffered.
        if (!connection.readBody(length, request.body)) return false;
        Response response;
        // An exception that left the thread's function would end the whole program, so one from
        // the handler becomes a 500 for this client alone.
        try {
            response = handler_(request);
        } catch (const std::exception&) {
            response = textResponse(500, "internal error\n");
        }
        const std::string* c = request.header("Connection");
        // Anything but HTTP/1.1 is closed after one reply, even if the client asked for
        // keep-alive.
        bool close =
            last || request.version != "HTTP/1.1" || (c && equalsIgnoringCase(*c, "close"));
        return reply(connection, request, response, close) && !close;
    }

    // The request line and headers; refusal is "NNN text" when it is not to be served.
    bool parseHead(const std::string& head, Request& request, std::size_t& length,
                   std::string& refusal) const {
        std::size_t lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        std::size_t a = line.find(' '), b = line.rfind(' ');
        // The line is cut at its first and its last space, so at least two are needed. "GET /" has
        // one, which makes a equal to b.
        if (a == std::string::npos || a == b) {
            refusal = "400 bad request line\n";
            return false;
        }
        request.method = line.substr(0, a);
        request.target = line.substr(a + 1, b - a - 1);
        request.version = line.substr(b + 1);
        if (!wire::isRequestTarget(request.target)) {
            refusal = "400 bad request target\n";
            return false;
        }
        std::size_t q = request.target.find('?');
        request.path = request.target.substr(0, q);
        // "/form?slow=5" gives the path "/form" and the query "slow=5"; without a question mark
        // the query is empty.
        request.query = q == std::string::npos ? std::string() : request.target.substr(q + 1);
        for (std::size_t at = lineEnd + 2; at < head.size();) {
            std::size_t end = head.find("\r\n", at);
            std::string text = head.substr(at, end - at);
            at = end + 2;
            std::size_t colon = text.find(':');
            // A line that starts with a blank is an old-style continuation of the header before
            // it, and is refused, not joined.
            if (colon == std::string::npos || colon == 0 || text[0] == ' ' || text[0] == '\t') {
                refusal = "400 bad header line\n";
                return false;
            }
            request.headers.push_back({text.substr(0, colon), trimmed(text.substr(colon + 1))});
        }
        if (request.headers.size() > limits_.maxHeaders) {
            refusal = "413 request too large\n";
            return false;
        }
        // Bodies are read by Content-Length alone. A chunked body left unread would be taken for
        // the next request's head, so the request is refused and the connection closed.
        if (request.header("Transfer-Encoding")) {
            refusal = "501 request bodies in a transfer coding are not supported\n";
            return false;
        }
        length = 0;
        for (const Header& h : request.headers) {
            if (!equalsIgnoringCase(h.name, "Content-Length")) continue;
            if (!wire::isContentLength(h.value) ||
                (length != 0 && std::stoull(h.value) != length)) {
                refusal = "400 bad Content-Length\n";
                return false;
            }
            length = static_cast<std::size_t>(std::stoull(h.value));
        }
        if (length > limits_.maxBodyBytes) {
            refusal = "413 request too large\n";
            return false;
        }
        return true;
    }

    bool reply(Connection& connection, const Request& request, const Response& response,
               bool close) {
        // HTTP/1.0 has no chunked coding, so such a client gets the body whole, whatever delivery
        // was asked for.
        bool chunked = response.delivery != Delivery::Whole && request.version == "HTTP/1.1";
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           reasonOf(response.status) + "\r\n";
        if (!response.contentType.empty()) head += "Content-Type: " + response.contentType + "\r\n";
        head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
        for (const Header& h : response.headers) head += h.name + ": " + h.value + "\r\n";
        head += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                        : "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        bool bodyless = request.method == "HEAD";
        if (!chunked) return connection.send(head) && (bodyless || connection.send(response.body));
        if (!connection.send(head)) return false;
        auto piece = [&connection](std::string_view data) {
            // A chunk of size 0 ends a chunked body, so an empty piece must not be written.
            if (data.empty()) return true;
            char size[16];
            // The size goes out in hexadecimal: a piece of 26 bytes is preceded by "1a".
            std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            return connection.send(size) && connection.send(data) && connection.send("\r\n");
        };
        const std::string& body = response.body;
        if (response.delivery == Delivery::Never) {
            // All but the closing tags, then the connection is held: the page stays loading.
            if (!piece(std::string_view(body).substr(0, wire::closingTagsAt(body)))) return false;
            auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.neverHoldMs);
            while (!stopping_ && std::chrono::steady_clock::now() < until) connection.waitMs(100);
            // The ending chunk is left out on purpose, and false makes the caller close the
            // connection.
            return false;
        }
        std::size_t size = wire::slowPieceSize(body.size());
        for (std::size_t at = 0; at < body.size(); at += size) {
            // The pause comes before every piece but the first, so the page starts to arrive at
            // once.
            if (at > 0) connection.waitMs(static_cast<int>(response.slowMs / wire::kSlowPieces));
            if (stopping_ || !piece(std::string_view(body).substr(at, size))) return false;
        }
        return connection.send("0\r\n\r\n");
    }

    // Called from several worker threads at once with no lock held, so what it reaches must cope
    // with that.
    HttpServer::Handler handler_;
    ServerLimits limits_;
    bool started_ = false;
    SOCKET listener_ = INVALID_SOCKET;
    std::atomic<bool> stopping_{false};
    std::thread loop_;
    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace

std::unique_ptr<HttpServer::Engine> HttpServer::makeEngine(Handler handler,
                                                           const ServerLimits& limits) {
    return std::make_unique<WinsockEngine>(std::move(handler), limits);
}

}  // namespace demo
