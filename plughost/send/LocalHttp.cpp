#include "plughost/send/LocalHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>

namespace plughost::send {

namespace {

// 1,048,576 bytes, counted over head and body together.
constexpr size_t MaxReply = 1 << 20;

// Owns the descriptor and closes it on every return path; a copy would close it twice.
class Socket {
public:
    Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as waiting without end.
int remainingMs(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// A signal only restarts the wait, with the time that is then left. True can also mean an error or
// hang-up on the descriptor, which the caller's next socket call reports.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = poll(&p, 1, remainingMs(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::optional<LocalUrl> parseLocalUrl(const std::string& url, std::string* error) {
    const std::string scheme = "http://", host = "127.0.0.1";
    // The order matters: a match of the scheme proves that the text is long enough for the second
    // compare(), which throws when its start lies past the end.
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
        // Five digits at most keep stoul() from overflowing; 65536 to 99999 are refused by the
        // range check below.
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
    // One deadline for connecting, sending and reading together, not one for each.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Socket s;
    if (s.fd() < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(url.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS || !waitFor(s.fd(), POLLOUT, deadline)) {
            *error = "cannot connect to 127.0.0.1:" + std::to_string(url.port);
            return std::nullopt;
        }
        int failure = 0;
        socklen_t size = sizeof failure;
        // A socket also turns writable when the connection fails; SO_ERROR tells the two apart.
        getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &failure, &size);
        if (failure != 0) {
            *error = "cannot connect to 127.0.0.1:" + std::to_string(url.port) + ": " +
                     std::strerror(failure);
            return std::nullopt;
        }
    }
    // With HTTP/1.0 and "Connection: close" the end of the answer is the server's close, so no
    // length or chunk needs to be parsed.
    std::string request = "GET " + url.target +
                          " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(url.port) +
                          "\r\nConnection: close\r\n\r\n";
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
        // the process. A partial send goes on from sent.
        ssize_t n = ::send(s.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(s.fd(), POLLOUT, deadline)) break;
        } else {
            break;
        }
    }
    if (sent < request.size()) {
        *error = "cannot send the request";
        return std::nullopt;
    }
    std::string reply;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(s.fd(), buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.append(buffer, static_cast<size_t>(n));
            if (reply.size() > MaxReply) {
                *error = "the answer is too long";
                return std::nullopt;
            }
        } else if (n == 0) {
            break;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!waitFor(s.fd(), POLLIN, deadline)) {
                *error = "no complete answer within " + std::to_string(timeoutMs) + " ms";
                return std::nullopt;
            }
        } else {
            *error = std::string("reading the answer: ") + std::strerror(errno);
            return std::nullopt;
        }
    }
    size_t headEnd = reply.find("\r\n\r\n");
    int status = 0;
    // The starred fields are read but not counted, so 1 means that the status was found.
    if (headEnd == std::string::npos ||
        std::sscanf(reply.c_str(), "HTTP/%*d.%*d %d", &status) != 1) {
        *error = "the answer is not HTTP";
        return std::nullopt;
    }
    // The 4 skips the blank line's "\r\n\r\n". The status is passed on unjudged: a 404 is a reply
    // too, not a failure here.
    return LocalReply{status, reply.substr(headEnd + 4)};
}

}  // namespace plughost::send
