// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/chromium/CdpClient.h"

#include "host/Debug.h"
#include "platform/chromium/Utf.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace cdp {

namespace {

// The id of a reply whose JSON does not parse. The browser writes "id" first, so a reply
// that is cut or malformed can still fail its own call at once instead of at its limit.
int leadingId(std::string_view text) {
    // For text that begins {"id":42, the result is 42. Zero means that no id was found, which
    // cannot be mistaken for a command because ids start at 1.
    constexpr std::string_view prefix = "{\"id\":";
    if (text.substr(0, prefix.size()) != prefix) return 0;
    int id = 0;
    size_t i = prefix.size();
    // The bound on id lets in nine digits at most, so the largest result is 999999999 and the
    // multiplication cannot overflow an int.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && id < 100000000) {
        id = id * 10 + (text[i] - '0');
        ++i;
    }
    return id;
}

// Events the binding never asked for but a page can make by the thousand (its console and its
// uncaught exceptions): dropped unread, by their name, which the browser writes first.
bool unwantedEvent(std::string_view text) {
    constexpr std::string_view prefix = "{\"method\":\"";
    if (text.substr(0, prefix.size()) != prefix) return false;
    std::string_view rest = text.substr(prefix.size());
    for (std::string_view name : {"Runtime.consoleAPICalled", "Runtime.exceptionThrown",
                                  "Runtime.exceptionRevoked", "Log.entryAdded"}) {
        // The closing quote is compared too, so an event whose longer name merely starts with one
        // of these is kept.
        if (rest.substr(0, name.size()) == name && rest.substr(name.size(), 1) == "\"") {
            return true;
        }
    }
    return false;
}

// A text of 1000 bytes is logged as its first 160 bytes followed by "... (1000 bytes)". The cut
// counts bytes and may fall inside a UTF-8 character.
std::string shortForm(std::string_view text) {
    constexpr size_t keep = 160;
    if (text.size() <= keep) return std::string(text);
    return std::string(text.substr(0, keep)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace

Client::Client(std::unique_ptr<Pipe> pipe, MonotonicClock clock)
    : pipe_(std::move(pipe)), clock_(std::move(clock)) {}

Client::~Client() = default;

int64_t Client::now() const {
    if (clock_) return clock_();
    using namespace std::chrono;
    // The steady clock is not moved by changes to the system time, so those cannot stretch or
    // shorten a deadline.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Client::addListener(Listener listener) {
    listeners_.push_back(std::move(listener));
}

HRESULT Client::send(int id, const std::string& method, const Json& params,
                     const std::string& sessionId) {
    Json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    // Texts from the page or the operator may hold broken UTF-16; they were made valid UTF-8
    // already, and "replace" keeps a stray byte from throwing here all the same.
    std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (debug::enabled(debug::Topic::Cdp))
        debug::log(debug::Topic::Cdp, "-> %s", shortForm(text).c_str());
    if (!pipe_->write(text)) {
        markDead("the pipe refused a write");
        return kServerUnavailable;
    }
    return S_OK;
}

void Client::limitCallsTo(int64_t ms) {
    // Stored as a point in time: at 5000 on the clock, a limit of 2000 gives 7000. Zero is a limit
    // that has already run out, not the lifting of one.
    callDeadline_ = ms < 0 ? -1 : now() + ms;
}

Reply Client::call(const std::string& method, const Json& params, const std::string& sessionId,
                   int timeoutMs) {
    return wait(begin(method, params, sessionId), timeoutMs);
}

int Client::begin(const std::string& method, const Json& params, const std::string& sessionId) {
    if (dead_) return 0;
    int id = nextId_++;
    pending_[id].method = method;
    // failAll leaves the entries of waiting calls in the map for wait to remove. The caller gets 0
    // here and will not wait for this id, so the entry is removed now.
    if (FAILED(send(id, method, params, sessionId))) {
        pending_.erase(id);
        return 0;
    }
    return id;
}

Reply Client::wait(int id, int timeoutMs) {
    if (id == 0) return Reply{kServerUnavailable, {}, "browser gone"};
    if (timeoutMs < 0) timeoutMs = defaultTimeoutMs_;
    if (callDeadline_ >= 0) {
        // At least a moment, so a reply that is already on its way is still taken.
        const int64_t left = std::max<int64_t>(callDeadline_ - now(), 1);
        timeoutMs = static_cast<int>(std::min<int64_t>(timeoutMs, left));
    }
    const int64_t started = now();
    const int64_t deadline = started + timeoutMs;
    constexpr int64_t kIdleAfterMs = 100;
    for (;;) {
        auto it = pending_.find(id);
        if (it == pending_.end()) return Reply{kServerUnavailable, {}, "browser gone"};
        if (it->second.done) {
            Reply reply = std::move(it->second.reply);
            pending_.erase(it);
            return reply;
        }
        if (dead_) {
            pending_.erase(it);
            return Reply{kServerUnavailable, {}, "browser gone"};
        }
        const int64_t remaining = deadline - now();
        if (remaining <= 0) {
            // A reply that still comes later finds no entry and is dropped.
            debug::log(debug::Topic::Cdp, "%s (id %d): no reply within %d ms",
                       it->second.method.c_str(), id, timeoutMs);
            pending_.erase(it);
            return Reply{kCallTimedOut, {}, "timed out"};
        }
        if (idleHook_ && now() - started >= kIdleAfterMs) {
            idleHook_();
            readOnce(static_cast<int>(std::min<int64_t>(remaining, 50)));
        } else {
            readOnce(static_cast<int>(std::min<int64_t>(remaining, kIdleAfterMs)));
        }
    }
}

HRESULT Client::post(const std::string& method, const Json& params, const std::string& sessionId,
                     ReplyHandler onReply) {
    if (dead_) return kServerUnavailable;
    int id = nextId_++;
    Pending& entry = pending_[id];
    entry.posted = true;
    entry.handler = std::move(onReply);
    HRESULT hr = send(id, method, params, sessionId);
    if (FAILED(hr)) pending_.erase(id);
    return hr;
}

void Client::pump(int timeoutMs) {
    if (dead_) return;
    // Then whatever else is already there, so that the state read next is current.
    for (bool more = readOnce(timeoutMs); more && !dead_;) more = readOnce(0);
}

bool Client::readOnce(int timeoutMs) {
    const size_t had = buffer_.size();
    const Pipe::Read status = pipe_->read(buffer_, timeoutMs);
    bytesRead_ += buffer_.size() - had;

    // Take every whole message out of the buffer first: handlers may post, and a post must
    // never see the buffer half consumed.
    std::vector<std::string> messages;
    size_t start = 0;
    for (;;) {
        size_t end = buffer_.find('\0', scanned_);
        if (end == std::string::npos) {
            scanned_ = buffer_.size();
            break;
        }
        if (skipping_) {
            skipping_ = false;
        } else {
            messages.emplace_back(buffer_, start, end - start);
        }
        start = end + 1;
        scanned_ = start;
    }
    buffer_.erase(0, start);
    scanned_ -= start;
    if (skipping_) {
        buffer_.clear();
        scanned_ = 0;
    } else if (buffer_.size() > messageLimit_) {
        int id = leadingId(buffer_);
        debug::log(debug::Topic::Cdp, "message over %zu bytes skipped (id %d)", messageLimit_, id);
        buffer_.clear();
        scanned_ = 0;
        skipping_ = true;
        if (id > 0) complete(id, Reply{kReplyTooLong, {}, "reply too long"});
    }

    for (const std::string& message : messages) {
        if (dead_) break;
        handleMessage(message);
    }
    if (status == Pipe::Read::Closed) markDead("the browser closed its end of the pipe");
    return status == Pipe::Read::Data;
}

void Client::handleMessage(std::string_view text) {
    if (unwantedEvent(text)) return;
    if (debug::enabled(debug::Topic::Cdp))
        debug::log(debug::Topic::Cdp, "<- %s", shortForm(text).c_str());
    // A page's broken UTF-16 and NULs arrive as escapes a strict parser refuses (Utf.h).
    std::string scratch;
    Json message = Json::parse(wellFormedJson(text, scratch), nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        int id = leadingId(text);
        debug::log(debug::Topic::Cdp, "unreadable message skipped (id %d)", id);
        if (id > 0) complete(id, Reply{E_FAIL, {}, "unreadable reply"});
        return;
    }
    auto idField = message.find("id");
    if (idField != message.end()) {
        if (!idField->is_number_integer()) {
            debug::log(debug::Topic::Cdp, "reply with a malformed id skipped");
            return;
        }
        Reply reply;
        auto error = message.find("error");
        if (error != message.end()) {
            reply.result = E_FAIL;
            if (error->is_object() && error->contains("message") &&
                (*error)["message"].is_string()) {
                reply.error = (*error)["message"].get<std::string>();
            } else {
                reply.error = "error";
            }
        } else {
            auto result = message.find("result");
            reply.value = result != message.end() ? std::move(*result) : Json::object();
        }
        complete(idField->get<int>(), std::move(reply));
        return;
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    const std::string name = method->get<std::string>();
    auto paramsField = message.find("params");
    const Json params =
        paramsField != message.end() && paramsField->is_object() ? *paramsField : Json::object();
    std::string sessionId;
    auto session = message.find("sessionId");
    if (session != message.end() && session->is_string()) sessionId = session->get<std::string>();
    // A listener may add another; walk a copy.
    const std::vector<Listener> listeners = listeners_;
    for (const Listener& listener : listeners) {
        listener(name, params, sessionId);
        if (dead_) break;
    }
}

void Client::complete(int id, Reply reply) {
    auto it = pending_.find(id);
    if (it == pending_.end()) {
        debug::log(debug::Topic::Cdp, "reply to id %d, which nobody waits for, dropped", id);
        return;
    }
    if (it->second.posted) {
        // The handler is moved out and its entry erased before it runs, because it may post or
        // mark the client dead, and both change pending_.
        ReplyHandler handler = std::move(it->second.handler);
        pending_.erase(it);
        if (handler) handler(reply);
        return;
    }
    // The first reply to an id stands; a second one that arrives before wait collects it is
    // ignored.
    if (it->second.done) return;
    it->second.done = true;
    it->second.reply = std::move(reply);
}

void Client::markDead(const char* why) {
    if (dead_) return;
    dead_ = true;
    debug::log(debug::Topic::Cdp, "browser gone: %s", why);
    failAll(kServerUnavailable);
}

void Client::failAll(HRESULT result) {
    // Handlers are gathered first and run after the walk, so nothing they do can disturb the
    // iteration over pending_. Entries of waiting calls stay, marked done, until wait takes them
    // out.
    std::vector<ReplyHandler> handlers;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.posted) {
            if (it->second.handler) handlers.push_back(std::move(it->second.handler));
            it = pending_.erase(it);
        } else {
            it->second.done = true;
            it->second.reply = Reply{result, {}, "browser gone"};
            ++it;
        }
    }
    for (ReplyHandler& handler : handlers) handler(Reply{result, {}, "browser gone"});
}

}  // namespace cdp
