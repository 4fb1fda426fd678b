// SPDX-License-Identifier: GPL-2.0-or-later
// The demo operator's wire on Linux: cpp-httplib, with a socket stream and a thread per
// connection of our own (ServerLinuxConnection.h) that hold each request to its limits.
#include "demo/src/Server.h"

#include "demo/src/ServerLinuxConnection.h"

#include <httplib.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/eventfd.h>

namespace demo {

namespace {

using namespace linux_wire;

// Headers the library adds to a request itself; they were not sent.
bool addedByLibrary(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

class HttplibEngine final : public httplib::Server, public HttpServer::Engine {
public:
    HttplibEngine(HttpServer::Handler handler, const ServerLimits& limits)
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
    ~HttplibEngine() override {
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    int bind(std::uint16_t port, std::string& error) override {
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

    void start() override {
        loop_ = std::thread([this] { listen_after_bind(); });
        // stop() can only end a loop that is running.
        while (!is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void shutdown() override {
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
        if (!wire::isRequestTarget(target)) return refuse(400, "bad request target\n");
        if (current && current->headFolded()) return refuse(400, "folded header line\n");
        std::size_t headers = 0;
        std::string length;
        for (const auto& [name, value] : req.headers) {
            if (addedByLibrary(name)) continue;
            ++headers;
            if (::strcasecmp(name.c_str(), "Content-Length") == 0) {
                // Two different lengths are a classic smuggling vector.
                if (!wire::isContentLength(value) || (!length.empty() && length != value)) {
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
            std::size_t cut = wire::closingTagsAt(*body);
            out.set_chunked_content_provider(
                response.contentType, [this, body, cut](size_t, httplib::DataSink& sink) {
                    if (cut > 0 && !sink.write(body->data(), cut)) return false;
                    holdOpen(sink);
                    return false;  // no last chunk: the page stays loading
                });
            return;
        }
        std::size_t pieceSize = wire::slowPieceSize(body->size());
        int interval = static_cast<int>(response.slowMs / wire::kSlowPieces);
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

}  // namespace

std::unique_ptr<HttpServer::Engine> HttpServer::makeEngine(Handler handler,
                                                           const ServerLimits& limits) {
    return std::make_unique<HttplibEngine>(std::move(handler), limits);
}

}  // namespace demo
