// SPDX-License-Identifier: GPL-2.0-or-later
// The demo operator on the wire: HTTP/1.1 on 127.0.0.1 (through cpp-httplib on Linux, over
// Winsock on Windows), one thread per connection up to a bound, each request with a deadline for
// its arrival. Slow and never-ending bodies are delivered here, so a handler only says what it
// wants.
#pragma once

#include "demo/src/Http.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace demo {

struct ServerLimits {
    std::size_t maxHeadBytes = 16 * 1024;
    std::size_t maxHeaders = 100;
    std::size_t maxBodyBytes = 64 * 1024;
    // Connections at once; each is a thread, and a slow one must not keep others out.
    std::size_t maxConnections = 256;
    // A request's head and body must have arrived within this, however slowly they trickle.
    int readDeadlineMs = 10000;
    int keepAliveMs = 5000;  // silence between two requests of one connection
    std::size_t maxRequestsPerConnection = 100;
    int writeStallMs = 30000;  // a client that reads nothing for this long is dropped
    int neverHoldMs = 600000;  // how long a never-ending page is held at most
};

class HttpServer {
public:
    using Handler = std::function<Response(const Request&)>;

    explicit HttpServer(Handler handler, ServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port). On failure error says why.
    bool listen(std::uint16_t port, std::string& error);
    std::uint16_t port() const { return port_; }
    void start();
    // Ends every connection, held ones included, and waits for their threads.
    void stop();

    // What a wire implements: cpp-httplib on Linux (ServerLinux.cpp), Winsock on Windows
    // (ServerWindows.cpp). The rest is the same on both (Server.cpp).
    class Engine {
    public:
        virtual ~Engine() = default;
        // The port bound, or -1 with error saying why.
        virtual int bind(std::uint16_t port, std::string& error) = 0;
        virtual void start() = 0;
        virtual void shutdown() = 0;
    };

private:
    static std::unique_ptr<Engine> makeEngine(Handler handler, const ServerLimits& limits);

    std::unique_ptr<Engine> engine_;
    std::uint16_t port_ = 0;
};

// What both wires read and write alike.
namespace wire {

// Where a never-ending page is cut: before its closing tags, in either letter case.
std::size_t closingTagsAt(std::string_view body);
// A Content-Length we take: digits only, few enough that they cannot overflow.
bool isContentLength(std::string_view value);
// A request target we serve: an absolute path, printable ASCII only.
bool isRequestTarget(std::string_view target);
// A slow page goes out in this many pieces, one per tenth of its time.
inline constexpr std::size_t kSlowPieces = 10;
std::size_t slowPieceSize(std::size_t bodySize);

}  // namespace wire

}  // namespace demo
