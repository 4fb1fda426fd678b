// SPDX-License-Identifier: GPL-2.0-or-later
// Under cpp-httplib on Linux: one client's socket as the library reads and writes it, and the
// thread each connection gets. Only ServerLinux.cpp includes this.
#pragma once

#include "demo/src/Server.h"

#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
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

namespace demo::linux_wire {

using Clock = std::chrono::steady_clock;

// Rounded up, so that a wait does not end just before its time.
inline int msUntil(Clock::time_point t) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

inline Clock::time_point msFromNow(int ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Whether the connection this thread serves is within the limit of connections at once.
inline thread_local bool admitted = false;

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
inline thread_local Connection* current = nullptr;

}  // namespace demo::linux_wire
