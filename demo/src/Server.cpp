// SPDX-License-Identifier: GPL-2.0-or-later
#include "demo/src/Server.h"

#include <httplib.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;

// Rounded up, so that a wait does not end just before its time.
int msUntil(Clock::time_point t) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

Clock::time_point msFromNow(int ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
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

// Headers the library adds to a request itself; they were not sent.
bool addedByLibrary(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

bool isLength(const std::string& s) {
    return !s.empty() && s.size() <= 15 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the connection this thread serves is within the limit of connections at once.
thread_local bool admitted = false;

// Each connection gets a thread of its own: one that waits on a slow client holds up nobody
// else, as a turn in a shared pool would.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    ThreadPerConnection(std::atomic<std::size_t>& active, std::size_t max)
        : active_(active), max_(max) {}

    // Called by the listening thread, once per connection in the order they came, so that
    // the ones turned away are the latest.
    void enqueue(std::function<void()> fn) override {
        bool within = active_.fetch_add(1) < max_;
        auto serve = [fn, within, &active = active_] {
            admitted = within;
            fn();
            --active;
        };
        std::lock_guard lock(mutex_);
        reap();
        auto worker = std::make_unique<Worker>();
        Worker* raw = worker.get();
        try {
            worker->thread = std::thread([serve, raw] {
                serve();
                raw->done = true;
            });
        } catch (const std::system_error&) {
            serve();  // out of threads: serving it here beats leaking its socket
            return;
        }
        workers_.push_back(std::move(worker));
    }
    void shutdown() override {
        std::lock_guard lock(mutex_);
        for (auto& w : workers_) w->thread.join();
        workers_.clear();
    }
    void on_idle() override {
        std::lock_guard lock(mutex_);
        reap();
    }

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void reap() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::atomic<std::size_t>& active_;
    const std::size_t max_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Worker>> workers_;
};

// One client's socket as the library reads and writes it. Every wait also watches the stop
// signal; reads end at the request's deadline and at the most a head may take.
class Connection final : public httplib::Stream {
public:
    Connection(int fd, int wakeFd, const ServerLimits& limits)
        : fd_(fd), wakeFd_(wakeFd), limits_(limits) {}

    void beginRequest() {
        deadline_ = msFromNow(limits_.readDeadlineMs);
        headLeft_ = limits_.maxHeadBytes;
        inHead_ = true;
        headTooLarge_ = false;
        folded_ = false;
        afterLineEnd_ = false;
        timedOut_ = false;
        mustClose_ = false;
    }
    void headArrived() { inHead_ = false; }
    bool headIsIn() const { return !inHead_; }
    bool headTooLarge() const { return headTooLarge_; }
    bool timedOut() const { return timedOut_; }
    // A header line continued on the next: obsolete, and a classic smuggling vector. The
    // library would quietly drop the continuation.
    bool headFolded() const { return folded_; }
    // For an answer given before the body was read: what follows cannot be parsed.
    void closeAfterThisRequest() { mustClose_ = true; }
    bool mustClose() const { return mustClose_; }

    // True when the next request begins to arrive within ms.
    bool awaitNext(int ms) const { return pos_ < end_ || waitReadable(msFromNow(ms)); }

    // Pauses that end early when the server stops; false then.
    bool pause(int ms) const {
        pollfd wake{wakeFd_, POLLIN, 0};
        return ::poll(&wake, 1, ms) == 0;
    }

    // Read what the client still sends before closing: closing with unread data makes the
    // kernel reset the connection, and the client may then never see our answer.
    void lingeringClose() {
        ::shutdown(fd_, SHUT_WR);
        auto until = msFromNow(2000);
        std::size_t drained = 0;
        char sink[16384];
        while (drained < 32u * 1024 * 1024 && waitReadable(until)) {
            ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (n > 0) drained += static_cast<std::size_t>(n);
        }
        ::close(fd_);
    }

    bool is_readable() const override { return pos_ < end_ || waitReadable(deadline_); }
    // The library asks this between pieces of a streamed body: a client that has gone ends it.
    bool is_writable() const override {
        pollfd p[2] = {{fd_, POLLRDHUP, 0}, {wakeFd_, POLLIN, 0}};
        return ::poll(p, 2, 0) == 0;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (inHead_) {
            if (headLeft_ == 0) {
                headTooLarge_ = true;
                return -1;
            }
            size = std::min(size, headLeft_);
        }
        while (pos_ == end_) {
            if (Wait w = wait(deadline_); w != Wait::Ready) {
                timedOut_ = w == Wait::Deadline;
                return -1;
            }
            ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            if (n == 0) return 0;
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return -1;
            }
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, end_ - pos_);
        std::memcpy(ptr, buffer_ + pos_, n);
        if (inHead_) {
            headLeft_ -= n;
            for (std::size_t i = 0; i < n; ++i) {
                char c = ptr[i];
                if (afterLineEnd_ && (c == ' ' || c == '\t')) folded_ = true;
                afterLineEnd_ = c == '\n';
            }
        }
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
            pollfd p[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
            if (::poll(p, 2, limits_.writeStallMs) <= 0 || p[1].revents) return -1;
            if (p[0].revents & (POLLERR | POLLHUP)) return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return fd_; }

private:
    enum class Wait { Ready, Deadline, Stop };
    Wait wait(Clock::time_point until) const {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            int n = ::poll(p, 2, msUntil(until));
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) return Wait::Deadline;
            return n > 0 && !p[1].revents ? Wait::Ready : Wait::Stop;
        }
    }
    bool waitReadable(Clock::time_point until) const { return wait(until) == Wait::Ready; }

    template <typename Query>
    void address(Query query, std::string& ip, int& port) const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (query(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
        ip = "127.0.0.1";  // the only address we listen on or hear from
        port = ntohs(a.sin_port);
    }

    int fd_;
    int wakeFd_;
    const ServerLimits& limits_;
    Clock::time_point deadline_ = Clock::now();
    std::size_t headLeft_ = 0;
    bool inHead_ = true;
    bool headTooLarge_ = false;
    bool folded_ = false;
    bool afterLineEnd_ = false;
    bool timedOut_ = false;
    bool mustClose_ = false;
    char buffer_[16384];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// The connection this thread serves, for the library's callbacks, which see only the request.
thread_local Connection* current = nullptr;

}  // namespace

class HttpServer::Engine final : public httplib::Server {
public:
    Engine(HttpServer::Handler handler, const ServerLimits& limits)
        : handler_(std::move(handler)), limits_(limits) {
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        new_task_queue = [this] {
            return new ThreadPerConnection(active_, limits_.maxConnections);
        };
        set_address_family(AF_INET);
        // Lets a restart reuse the port at once; a port another server listens on stays refused.
        set_socket_options([](socket_t s) {
            int yes = 1;
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        set_payload_max_length(limits.maxBodyBytes);
        set_keep_alive_max_count(limits.maxRequestsPerConnection);
        set_keep_alive_timeout(std::max(1, limits.keepAliveMs / 1000));
        // Every answer here is made for one visitor at one moment: pictures above all.
        set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
        set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return checkProtocol(req, res);
        });
        // The library answers 400 to every head it could not read; say why where we know.
        set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (current && !current->headIsIn()) res.set_header("Connection", "close");
            if (current && current->headTooLarge()) {
                res.status = 413;
                res.set_content("request too large\n", "text/plain; charset=utf-8");
            } else if (current && current->timedOut()) {
                res.status = 408;
                res.set_content("the request took too long to arrive\n",
                                "text/plain; charset=utf-8");
            } else {
                return HandlerResponse::Unhandled;
            }
            return HandlerResponse::Handled;
        }));
        set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
                res.status = 500;
                res.set_content("internal error\n", "text/plain; charset=utf-8");
            });
        auto plain = [this](const httplib::Request& req, httplib::Response& res) {
            serve(req, res, {});
        };
        auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& read) {
            std::string body;
            read([&body](const char* data, size_t size) {
                body.append(data, size);
                return true;
            });
            serve(req, res, std::move(body));
        };
        // Every path goes to the handler, which decides what is there and which methods it takes.
        Get(".*", plain);
        Options(".*", plain);
        Post(".*", withBody);
        Put(".*", withBody);
        Patch(".*", withBody);
        Delete(".*", withBody);
    }
    ~Engine() override {
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    int bind(std::uint16_t port, std::string& error) {
        if (wakeFd_ < 0) {
            error = std::string("cannot create an event: ") + std::strerror(errno);
            return -1;
        }
        errno = 0;
        int bound = port == 0 ? bind_to_any_port("127.0.0.1")
                              : (bind_to_port("127.0.0.1", port) ? port : -1);
        if (bound <= 0) {
            int e = errno;
            if (e == EADDRINUSE) {
                error = "port " + std::to_string(port) + " on 127.0.0.1 is already in use";
            } else {
                error = "cannot bind 127.0.0.1:" + std::to_string(port) +
                        (e ? std::string(": ") + std::strerror(e) : std::string());
            }
            return -1;
        }
        // The library's backlog is a handful; a burst of clients should queue, not be dropped.
        ::listen(svr_sock_, 128);
        return bound;
    }

    void start() {
        loop_ = std::thread([this] { listen_after_bind(); });
        // stop() can only end a loop that is running.
        while (!is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void shutdown() {
        if (stopping_.exchange(true)) return;
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
        httplib::Server::stop();
        if (loop_.joinable()) loop_.join();
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        if (!admitted) {
            turnAway(sock);
            return true;
        }
        ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
        Connection connection(sock, wakeFd_, limits_);
        current = &connection;
        for (std::size_t served = 0; served < limits_.maxRequestsPerConnection; ++served) {
            if (served > 0 && !connection.awaitNext(limits_.keepAliveMs)) break;
            connection.beginRequest();
            bool last = served + 1 == limits_.maxRequestsPerConnection || stopping_;
            bool closed = false;
            bool written = process_request(connection, last, closed,
                                           [](httplib::Request& req) { prepare(req); });
            // After a head or a body cut short, what follows is no request.
            if (!written || closed || last || !connection.headIsIn() || connection.timedOut() ||
                connection.mustClose()) {
                break;
            }
        }
        current = nullptr;
        connection.lingeringClose();
        return true;
    }

    // Full: say so in one write that cannot block, rather than leave the client hanging.
    static void turnAway(int fd) {
        static const char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: 5\r\n\r\nbusy\n";
        [[maybe_unused]] ssize_t w =
            ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Closing on an unread request would reset the connection and lose the answer.
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    // Called once the head is in, before anything is answered.
    static void prepare(httplib::Request& req) {
        if (current) current->headArrived();
        // Bodies go out as the pages made them: a compressor would hold back the pieces of a
        // slow or never-ending page, and ranges would cut pages in two.
        req.headers.erase("Accept-Encoding");
        req.headers.erase("Range");
        req.ranges.clear();
        // Without a length the library would read a body until the client closes.
        bool bodyMethod = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                          req.method == "DELETE" || req.method == "PRI";
        if (bodyMethod && !req.has_header("Content-Length") &&
            !req.has_header("Transfer-Encoding")) {
            req.set_header("Content-Length", "0");
        }
    }

    // What the library lets through and we do not, answered before any body is read.
    HandlerResponse checkProtocol(const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](int status, const char* text) {
            res.status = status;
            res.set_content(text, "text/plain; charset=utf-8");
            res.set_header("Connection", "close");
            if (current) current->closeAfterThisRequest();
            return HandlerResponse::Handled;
        };
        const std::string& target = req.target;
        if (target.empty() || target.front() != '/' ||
            std::any_of(target.begin(), target.end(), [](char c) {
                auto u = static_cast<unsigned char>(c);
                return u <= 0x20 || u >= 0x7f;
            })) {
            return refuse(400, "bad request target\n");
        }
        if (current && current->headFolded()) return refuse(400, "folded header line\n");
        std::size_t headers = 0;
        std::string length;
        for (const auto& [name, value] : req.headers) {
            if (addedByLibrary(name)) continue;
            ++headers;
            if (::strcasecmp(name.c_str(), "Content-Length") == 0) {
                // Two different lengths are a classic smuggling vector.
                if (!isLength(value) || (!length.empty() && length != value)) {
                    return refuse(400, "bad Content-Length\n");
                }
                length = value;
            }
        }
        if (headers > limits_.maxHeaders) return refuse(413, "request too large\n");
        if (req.has_header("Transfer-Encoding")) {
            return refuse(501, "request bodies in a transfer coding are not supported\n");
        }
        if (!length.empty() && std::stoull(length) > limits_.maxBodyBytes) {
            return refuse(413, "request too large\n");
        }
        // A body the library will not read for this method would be taken for the next request.
        if (!length.empty() && length != "0" && req.method != "POST" && req.method != "PUT" &&
            req.method != "PATCH" && req.method != "DELETE" && current) {
            current->closeAfterThisRequest();
        }
        return HandlerResponse::Unhandled;
    }

    void serve(const httplib::Request& in, httplib::Response& out, std::string body) {
        Request request;
        request.method = in.method;
        request.target = in.target;
        std::size_t q = in.target.find('?');
        request.path = in.target.substr(0, q);
        request.query = q == std::string::npos ? std::string() : in.target.substr(q + 1);
        request.version = in.version;
        for (const auto& [name, value] : in.headers) {
            if (!addedByLibrary(name)) request.headers.push_back({name, value});
        }
        request.body = std::move(body);
        Response response;
        try {
            response = handler_(request);
        } catch (const std::exception&) {
            response = textResponse(500, "internal error\n");
        }
        deliver(in, response, out);
    }

    void deliver(const httplib::Request& in, const Response& response, httplib::Response& out) {
        out.status = response.status;
        for (const Header& h : response.headers) out.set_header(h.name, h.value);
        // HTTP/1.0 knows no chunks: such a client gets the whole body at once.
        bool chunked = response.delivery != Delivery::Whole && in.version == "HTTP/1.1";
        if (!chunked) {
            if (response.contentType.empty()) {
                out.body = response.body;
            } else {
                out.set_content(response.body, response.contentType);
            }
            return;
        }
        auto body = std::make_shared<const std::string>(response.body);
        if (response.delivery == Delivery::Never) {
            std::size_t cut = closingTagsAt(*body);
            out.set_chunked_content_provider(
                response.contentType, [this, body, cut](size_t, httplib::DataSink& sink) {
                    if (cut > 0 && !sink.write(body->data(), cut)) return false;
                    holdOpen(sink);
                    return false;  // no last chunk: the page stays loading
                });
            return;
        }
        constexpr std::size_t kPieces = 10;
        std::size_t pieceSize = std::max<std::size_t>(1, (body->size() + kPieces - 1) / kPieces);
        int interval = static_cast<int>(response.slowMs / kPieces);
        out.set_chunked_content_provider(
            response.contentType,
            [body, pieceSize, interval](size_t offset, httplib::DataSink& sink) {
                if (offset > 0 && current && !current->pause(interval)) return false;
                std::size_t n = std::min(pieceSize, body->size() - offset);
                // An empty piece would end the body without its last chunk.
                if (n > 0 && !sink.write(body->data() + offset, n)) return false;
                if (offset + n >= body->size()) sink.done();
                return true;
            });
    }

    // Until the client goes, the server stops, or the longest hold is over.
    void holdOpen(httplib::DataSink& sink) const {
        auto until = msFromNow(limits_.neverHoldMs);
        while (Clock::now() < until && sink.is_writable()) {
            if (!current || !current->pause(1000)) return;
        }
    }

    HttpServer::Handler handler_;
    ServerLimits limits_;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> active_{0};
    std::thread loop_;
};

HttpServer::HttpServer(Handler handler, ServerLimits limits)
    : engine_(std::make_unique<Engine>(std::move(handler), limits)) {}

HttpServer::~HttpServer() {
    stop();
}

bool HttpServer::listen(std::uint16_t port, std::string& error) {
    int bound = engine_->bind(port, error);
    if (bound <= 0) return false;
    port_ = static_cast<std::uint16_t>(bound);
    return true;
}

void HttpServer::start() {
    engine_->start();
}

void HttpServer::stop() {
    engine_->shutdown();
}

}  // namespace demo
