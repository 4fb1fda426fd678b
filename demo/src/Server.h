// A small HTTP/1.1 server on 127.0.0.1: one thread per connection, a bounded number of them,
// one request per connection. Slow and never-ending bodies are delivered here, so a handler
// only says what it wants.
#pragma once

#include "demo/src/Http.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace demo {

struct ServerLimits : RequestLimits {
    std::size_t maxConnections = 64;
    int idleTimeoutMs = 10000;  // a client that sends nothing for this long is dropped
    int writeStallMs = 30000;   // a client that reads nothing for this long is dropped
    int neverHoldMs = 600000;   // how long a never-ending page is held at most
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

private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void reapFinished();
    void serve(int fd);
    bool readMore(int fd, std::string& buf, int timeoutMs);
    bool sendAll(int fd, std::string_view data);
    bool pause(int ms);  // false when the server is stopping
    void deliver(int fd, const Request& request, const Response& response);
    void holdOpen(int fd);
    void lingeringClose(int fd);

    Handler handler_;
    ServerLimits limits_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};

// The response head as sent; exposed for the error answers written without a handler.
std::string responseHead(const Response& response, bool chunked);

}  // namespace demo
