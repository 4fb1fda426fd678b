// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/chromium/SocketPipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace cdp {

namespace {

// The host's end of the socket pair that the browser sees as fds 3 and 4. A socket rather
// than two pipes: a write after the browser died gives EPIPE instead of a SIGPIPE that would
// kill the host.
class SocketPipe : public Pipe {
public:
    SocketPipe(int socket, int pidfd) : socket_(socket), pidfd_(pidfd) {}
    ~SocketPipe() override {
        if (socket_ >= 0) close(socket_);
        if (pidfd_ >= 0) close(pidfd_);
    }

    bool write(std::string_view message) override {
        if (!sendAll(message.data(), message.size())) return false;
        const char nul = '\0';
        return sendAll(&nul, 1);
    }

    Read read(std::string& into, int timeoutMs) override {
        // Enough to keep up with the browser, little enough that a huge message is seen
        // to be too long before it is all in memory.
        constexpr size_t kMostPerRead = size_t(4) << 20;
        pollfd fds[2] = {{socket_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        int count = poll(fds, pidfd_ >= 0 ? 2 : 1, timeoutMs < 0 ? 0 : timeoutMs);
        if (count <= 0) return Read::Timeout;  // EINTR too: the caller keeps its own deadline
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            bool any = false;
            for (size_t taken = 0; taken < kMostPerRead;) {
                char chunk[65536];
                ssize_t got = recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got > 0) {
                    into.append(chunk, static_cast<size_t>(got));
                    taken += static_cast<size_t>(got);
                    any = true;
                    continue;
                }
                if (got == 0) return Read::Closed;
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return Read::Closed;
            }
            if (any) return Read::Data;
        }
        // The process ended and nothing is left to read.
        if (pidfd_ >= 0 && (fds[1].revents & POLLIN)) return Read::Closed;
        return Read::Timeout;
    }

private:
    bool sendAll(const char* data, size_t size) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (size > 0) {
            ssize_t sent = send(socket_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                data += sent;
                size -= static_cast<size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The browser is not reading: give it a while, not forever.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count();
                if (left <= 0) return false;
                pollfd out = {socket_, POLLOUT, 0};
                poll(&out, 1, static_cast<int>(left));
                continue;
            }
            return false;
        }
        return true;
    }

    int socket_;
    int pidfd_;
};

}  // namespace

std::unique_ptr<Pipe> makeSocketPipe(int socket, int pidfd) {
    return std::make_unique<SocketPipe>(socket, pidfd);
}

}  // namespace cdp
