// SPDX-License-Identifier: GPL-2.0-or-later
// The DevTools protocol client: framing, commands and their replies, events. It knows nothing
// of pages or processes; the bytes come through a Pipe, so tests feed it hand-written messages.
//
// Every call waits for its own reply under its own time limit, measured on a monotonic clock
// of the client's own (not the driver's clock: these limits guard against a stuck browser,
// they are not the driver's waits). Once the browser is gone every pending and every later
// call fails at once with ServerUnavailable, as COM reports a dead out-of-process server.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cdp {

using Json = nlohmann::json;

// RPC_S_SERVER_UNAVAILABLE as an HRESULT.
constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BAu);
// ERROR_TIMEOUT as an HRESULT.
constexpr HRESULT kCallTimedOut = static_cast<HRESULT>(0x800705B4u);
// ERROR_INSUFFICIENT_BUFFER as an HRESULT: a reply (or a page's markup) larger than the
// binding accepts.
constexpr HRESULT kReplyTooLong = static_cast<HRESULT>(0x8007007Au);
// The most one message may carry: far above any real form page, and it bounds the memory a
// hostile page can make the host spend.
constexpr size_t kMessageLimitBytes = size_t(64) << 20;

// The byte channel to the browser. Messages are UTF-8 JSON, each ended by one NUL byte. The
// page's broken UTF-16 and NULs inside them are read by the rule of Utf.h.
class Pipe {
public:
    enum class Read { Data, Timeout, Closed };
    virtual ~Pipe() = default;
    // Writes the message and its NUL. False when the browser can no longer be reached.
    virtual bool write(std::string_view message) = 0;
    // Waits at most timeoutMs (0: only what is there) and appends the bytes that arrived,
    // a bounded amount per call, so the client can skip an oversized message as it comes.
    virtual Read read(std::string& into, int timeoutMs) = 0;
};

struct Reply {
    HRESULT result = S_OK;
    Json value;         // the "result" object of a successful reply
    std::string error;  // the protocol's error message, for the log
};

class Client {
public:
    using MonotonicClock = std::function<int64_t()>;  // milliseconds
    using Listener = std::function<void(const std::string& method, const Json& params,
                                        const std::string& sessionId)>;
    using ReplyHandler = std::function<void(const Reply&)>;

    explicit Client(std::unique_ptr<Pipe> pipe, MonotonicClock clock = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Listeners run while a call waits or while pump runs, on the caller's thread. They may
    // post commands and mark the client dead, but must not make a blocking call.
    void addListener(Listener listener);

    // Sends a command and waits for its reply. timeoutMs < 0: the default limit.
    Reply call(const std::string& method, const Json& params = Json::object(),
               const std::string& sessionId = {}, int timeoutMs = -1);
    // The two halves of call, so that commands that do not depend on each other travel
    // together: begin sends and gives the id that wait then takes the reply of (0: nothing was
    // sent, and wait fails at once). Every id begun must be waited for.
    int begin(const std::string& method, const Json& params = Json::object(),
              const std::string& sessionId = {});
    Reply wait(int id, int timeoutMs = -1);
    // Gives up an id begun and no longer needed: its reply, if it still comes, is dropped.
    void forget(int id) { pending_.erase(id); }
    // Sends a command without waiting. Its reply (or the failure, if the browser dies first)
    // goes to onReply when a later call or pump reads it; an empty handler drops it.
    HRESULT post(const std::string& method, const Json& params = Json::object(),
                 const std::string& sessionId = {}, ReplyHandler onReply = {});
    // Handles what has arrived, waiting at most timeoutMs for the first bytes.
    void pump(int timeoutMs = 0);

    bool dead() const { return dead_; }
    // How many commands were sent so far: whether anything went out between two moments.
    int commandsSent() const { return nextId_ - 1; }
    // Every byte that came from the browser, for tests and the benchmark.
    uint64_t bytesRead() const { return bytesRead_; }
    // The browser is gone (a crash event, the process ended): fail everything from now on.
    void markDead(const char* why);

    // Called now and then while a call has waited a while, so a desktop front-end can
    // repaint while the thread is blocked.
    void setIdleHook(std::function<void()> hook) { idleHook_ = std::move(hook); }

    void setDefaultTimeout(int ms) { defaultTimeoutMs_ = ms; }
    // From now on no call waits past `ms` milliseconds from now, whatever its own limit; a
    // negative value lifts that. A caller's own wait so bounds every call made within it.
    void limitCallsTo(int64_t ms);
    // A message longer than this is skipped, not buffered (its call then fails with
    // ReplyTooLong).
    void setMessageLimit(size_t bytes) { messageLimit_ = bytes; }

private:
    struct Pending {
        bool done = false;
        bool posted = false;
        std::string method;  // for the log
        Reply reply;
        ReplyHandler handler;  // posted commands only
    };

    int64_t now() const;
    HRESULT send(int id, const std::string& method, const Json& params,
                 const std::string& sessionId);
    // Reads once (at most timeoutMs) and handles every whole message in the buffer; true
    // when bytes arrived.
    bool readOnce(int timeoutMs);
    void handleMessage(std::string_view text);
    void complete(int id, Reply reply);
    void failAll(HRESULT result);

    std::unique_ptr<Pipe> pipe_;
    MonotonicClock clock_;
    std::vector<Listener> listeners_;
    std::function<void()> idleHook_;
    std::map<int, Pending> pending_;
    int nextId_ = 1;
    bool dead_ = false;
    int defaultTimeoutMs_ = 10000;
    int64_t callDeadline_ = -1;  // on the clock; -1: none
    size_t messageLimit_ = kMessageLimitBytes;

    uint64_t bytesRead_ = 0;
    std::string buffer_;
    size_t scanned_ = 0;     // bytes of buffer_ known to hold no NUL
    bool skipping_ = false;  // inside a message that is too long: drop bytes to its NUL
};

}  // namespace cdp
