// SPDX-License-Identifier: GPL-2.0-or-later
// An in-memory pipe for the protocol client: the test queues the browser's bytes by hand and
// reads back what the client wrote. Time is a counter that a read without data advances by
// its whole timeout, so limits are reached at once and exactly.
#pragma once

#include "platform/chromium/CdpClient.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct FakeWire {
    std::deque<std::string> incoming;  // delivered one entry per read
    std::vector<cdp::Json> written;
    bool closed = false;  // EOF once incoming is drained
    int64_t nowMs = 0;
    // Runs for each message the client writes; may queue the browser's answer.
    std::function<void(const cdp::Json& sent, FakeWire& wire)> respond;

    void queue(std::string_view text) { incoming.push_back(std::string(text) + '\0'); }
    void queue(const char* text) { queue(std::string_view(text)); }
    void queue(const std::string& text) { queue(std::string_view(text)); }
    void queue(const cdp::Json& message) { queue(message.dump()); }
    // Sent by the browser `afterMs` from now: a read before then waits until it is due (or
    // for its whole timeout, when that is shorter).
    void queueLater(const cdp::Json& message, int64_t afterMs) {
        later.push_back({nowMs + afterMs, message.dump() + '\0'});
    }
    std::deque<std::pair<int64_t, std::string>> later;  // in the order they are due
};

class FakePipe : public cdp::Pipe {
public:
    explicit FakePipe(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {}

    bool write(std::string_view message) override {
        if (wire_->closed && wire_->incoming.empty()) return false;
        cdp::Json sent = cdp::Json::parse(message);
        wire_->written.push_back(sent);
        if (wire_->respond) wire_->respond(sent, *wire_);
        return true;
    }

    Read read(std::string& into, int timeoutMs) override {
        if (!wire_->incoming.empty()) {
            into += wire_->incoming.front();
            wire_->incoming.pop_front();
            return Read::Data;
        }
        if (wire_->closed) return Read::Closed;
        auto& later = wire_->later;
        if (!later.empty() && later.front().first <= wire_->nowMs + timeoutMs) {
            wire_->nowMs = std::max(wire_->nowMs, later.front().first);
            into += later.front().second;
            later.pop_front();
            return Read::Data;
        }
        wire_->nowMs += timeoutMs;
        return Read::Timeout;
    }

private:
    std::shared_ptr<FakeWire> wire_;
};

inline std::unique_ptr<cdp::Client> fakeClient(const std::shared_ptr<FakeWire>& wire) {
    return std::make_unique<cdp::Client>(std::make_unique<FakePipe>(wire),
                                         [wire] { return wire->nowMs; });
}
