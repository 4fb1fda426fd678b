// SPDX-License-Identifier: GPL-2.0-or-later
// The protocol client against hand-written browser messages.
#include "tests/chromium/FakePipe.h"

#include <gtest/gtest.h>

using cdp::Json;

namespace {

// A listener's arguments, copied so that a test can check them after the call has returned.
struct Event {
    std::string method;
    Json params;
    std::string session;
};

// The client talks to a FakePipe over wire and takes its time from wire->nowMs, so limits run out
// without real waiting. A test sets wire->respond before it calls: it runs inside the client's
// write, so the answers are queued before the client first reads.
class CdpClientTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
    std::unique_ptr<cdp::Client> client = fakeClient(wire);
    std::vector<Event> events;

    void SetUp() override {
        // A call without a limit of its own moves nowMs by exactly 1000 when nothing answers; the
        // caller-limit test counts on that figure.
        client->setDefaultTimeout(1000);
        client->addListener([this](const std::string& m, const Json& p, const std::string& s) {
            events.push_back({m, p, s});
        });
    }
};

TEST_F(CdpClientTest, EventsBeforeTheReplyReachListenersAndTheCallStillGetsItsReply) {
    wire->respond = [](const Json& sent, FakeWire& w) {
        // One queue entry is one read. The call has to read through this event to reach its reply,
        // and the third message is still in the pipe when it returns.
        w.queue(R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page"}}})");
        w.queue(Json{{"id", sent["id"]}, {"result", {{"ok", 1}}}});
        w.queue(R"({"method":"Page.loadEventFired","params":{},"sessionId":"S"})");
    };
    cdp::Reply reply = client->call("Target.setDiscoverTargets", {{"discover", true}});
    EXPECT_EQ(reply.result, S_OK);
    EXPECT_EQ(reply.value["ok"], 1);
    ASSERT_EQ(events.size(), 1u);  // the later event waits for the next read
    EXPECT_EQ(events[0].method, "Target.targetCreated");
    client->pump();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].session, "S");
    EXPECT_EQ(wire->written[0]["method"], "Target.setDiscoverTargets");
    EXPECT_EQ(wire->written[0]["params"]["discover"], true);
}

TEST_F(CdpClientTest, RepliesOutOfOrderFindTheirOwnCommands) {
    std::vector<int> order;
    // No respond is set yet, so both posts stay unanswered until the replies queued during the
    // call below. Their ids are 1 and 2, as the first commands of a new client.
    client->post("A", {}, {}, [&](const cdp::Reply& r) { order.push_back(r.value["n"]); });
    client->post("B", {}, {}, [&](const cdp::Reply& r) { order.push_back(r.value["n"]); });
    wire->respond = [](const Json& sent, FakeWire& w) {
        // The posted ones answered after the call's, newest first.
        w.queue(Json{{"id", sent["id"]}, {"result", {{"n", 3}}}});
        w.queue(Json{{"id", 2}, {"result", {{"n", 2}}}});
        w.queue(Json{{"id", 1}, {"result", {{"n", 1}}}});
    };
    cdp::Reply reply = client->call("C");
    EXPECT_EQ(reply.value["n"], 3);
    // The call stopped at its own reply, which came first, so the two for A and B are still to be
    // read.
    client->pump();
    client->pump();
    // Handlers run in the order the replies come in, not in the order of posting.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST_F(CdpClientTest, RepliesToUnknownOrMalformedIdsAreDropped) {
    wire->respond = [](const Json& sent, FakeWire& w) {
        // The call has id 1. The string "1" and the number 1.5 are near misses: an id converted
        // loosely would hand the call n = 0 instead of 7.
        w.queue(R"({"id":999,"result":{"n":0}})");
        w.queue(R"({"id":"1","result":{"n":0}})");
        w.queue(R"({"id":1.5,"result":{"n":0}})");
        // Valid JSON, but an array has neither id nor method to look up.
        w.queue(R"([1,2,3])");
        w.queue(Json{{"id", sent["id"]}, {"result", {{"n", 7}}}});
    };
    cdp::Reply reply = client->call("X");
    EXPECT_EQ(reply.result, S_OK);
    EXPECT_EQ(reply.value["n"], 7);
    EXPECT_TRUE(events.empty());
}

TEST_F(CdpClientTest, AMessageArrivingInPiecesIsJoinedAtItsNul) {
    wire->respond = [](const Json& sent, FakeWire& w) {
        std::string text = Json{{"id", sent["id"]}, {"result", {{"s", "a\u00e9b"}}}}.dump();
        text += '\0';
        text += R"({"method":"E","params":{}})";
        text += '\0';
        // Every byte is a read of its own, so the two UTF-8 bytes of the accented letter come
        // apart and each NUL arrives alone.
        for (char c : text) w.incoming.push_back(std::string(1, c));
    };
    cdp::Reply reply = client->call("X");
    EXPECT_EQ(reply.value["s"], "a\u00e9b");
    // The call needs only the first message; the event behind it is put together from the reads
    // that follow.
    client->pump();
    while (!wire->incoming.empty()) client->pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].method, "E");
}

TEST_F(CdpClientTest, UnreadableReplyFailsItsOwnCallAtOnceAndLeavesTheRestWorking) {
    wire->respond = [](const Json& sent, FakeWire& w) {
        if (sent["method"] == "Cut") {
            // The text breaks off after its id, as in {"id":1,"result":{"va, which leaves enough
            // to tell whose reply it was.
            w.queue(R"({"id":)" + std::to_string(sent["id"].get<int>()) + R"(,"result":{"va)");
        } else {
            w.queue(R"({"method":"Page.fram)");  // an unreadable event: skipped
            w.queue(Json{{"id", sent["id"]}, {"result", Json::object()}});
        }
    };
    const int64_t before = wire->nowMs;
    EXPECT_EQ(client->call("Cut").result, E_FAIL);
    EXPECT_EQ(wire->nowMs, before);  // no waiting for a limit
    EXPECT_EQ(client->call("Next").result, S_OK);
    EXPECT_FALSE(client->dead());
}

TEST_F(CdpClientTest, ProtocolErrorIsAFailureWithItsMessage) {
    wire->respond = [](const Json& sent, FakeWire& w) {
        // An error member in place of result ends the call, and its message text is handed on in
        // reply.error.
        w.queue(Json{{"id", sent["id"]}, {"error", {{"code", -32000}, {"message", "No node"}}}});
    };
    cdp::Reply reply = client->call("DOM.x");
    EXPECT_EQ(reply.result, E_FAIL);
    EXPECT_EQ(reply.error, "No node");
}

TEST_F(CdpClientTest, NoReplyTimesOutAtItsOwnLimitAndALateReplyIsDropped) {
    // The limit of 250 given here goes before the default of 1000. Nothing answers, so the clock
    // stops at exactly 250.
    cdp::Reply reply = client->call("Slow", {}, {}, 250);
    EXPECT_EQ(reply.result, cdp::kCallTimedOut);
    EXPECT_EQ(wire->nowMs, 250);
    wire->queue(R"({"id":1,"result":{}})");  // the answer to the call given up
    wire->respond = [](const Json& sent, FakeWire& w) {
        w.queue(Json{{"id", sent["id"]}, {"result", {{"n", 2}}}});
    };
    // This call has id 2 but finds the answer for id 1 first in the pipe. Taking that one would
    // give it a result without n.
    reply = client->call("Next");
    EXPECT_EQ(reply.result, S_OK);
    EXPECT_EQ(reply.value["n"], 2);
}

TEST_F(CdpClientTest, ACallerLimitBoundsEveryCallMadeWithinIt) {
    // 300 ms left of the caller's wait: the first call may use them all, a later one only
    // what is left, and none its own 1000 ms.
    client->limitCallsTo(300);
    // The limit counts from when it was set, at 0. With 100 ms gone, the first call gets the
    // remaining 200 and ends at 300.
    wire->nowMs += 100;
    EXPECT_EQ(client->call("Slow").result, cdp::kCallTimedOut);
    EXPECT_EQ(wire->nowMs, 300);
    EXPECT_EQ(client->call("Slow").result, cdp::kCallTimedOut);
    // Nothing is left for this call; the check leaves room for a single millisecond of waiting.
    EXPECT_LE(wire->nowMs, 301);
    // An answer already there is still taken past the limit.
    wire->respond = [](const Json& sent, FakeWire& w) {
        // The answer is in the pipe before the client's first read, so the client must read once
        // even when no time is left.
        w.queue(Json{{"id", sent["id"]}, {"result", {}}});
    };
    EXPECT_EQ(client->call("Quick").result, S_OK);
    wire->respond = nullptr;
    // A limit of -1 lifts the bound, and the next call again waits its full default of 1000 ms.
    client->limitCallsTo(-1);
    const int64_t before = wire->nowMs;
    EXPECT_EQ(client->call("Slow").result, cdp::kCallTimedOut);
    EXPECT_EQ(wire->nowMs - before, 1000);
}

TEST_F(CdpClientTest, EndOfPipeMidCallFailsPendingAndLaterCallsAtOnce) {
    int handlerResult = 0;
    // Still pending when the pipe ends, so its handler must be told of the failure too, not just
    // the waiting call.
    client->post("Page.navigate", {}, "S",
                 [&](const cdp::Reply& r) { handlerResult = static_cast<int>(r.result); });
    wire->respond = [](const Json&, FakeWire& w) {
        w.queue(R"({"method":"Page.frameStartedLoading","params":{}})");
        // FakePipe reports the end only when incoming is empty, so the event queued above is
        // delivered first.
        w.closed = true;
    };
    const int64_t before = wire->nowMs;
    EXPECT_EQ(client->call("Runtime.evaluate").result, cdp::kServerUnavailable);
    EXPECT_EQ(wire->nowMs, before);
    EXPECT_EQ(handlerResult, static_cast<int>(cdp::kServerUnavailable));
    EXPECT_EQ(events.size(), 1u);  // what came before the end is still handled
    EXPECT_TRUE(client->dead());

    const size_t written = wire->written.size();
    EXPECT_EQ(client->call("Target.getTargetInfo").result, cdp::kServerUnavailable);
    // No one waits for a post without a handler, so its return value is what tells the caller of
    // the failure.
    EXPECT_EQ(client->post("Runtime.releaseObject"), cdp::kServerUnavailable);
    EXPECT_EQ(wire->written.size(), written);  // nothing more is sent
}

TEST_F(CdpClientTest, ListenerThatDeclaresTheBrowserDeadEndsTheWaitingCall) {
    // This listener runs while the call is reading, so the client is marked dead from inside its
    // own dispatch. The call must notice that before it reads again.
    client->addListener([this](const std::string& method, const Json&, const std::string&) {
        if (method == "Inspector.targetCrashed") client->markDead(method.c_str());
    });
    wire->respond = [](const Json&, FakeWire& w) {
        w.queue(R"({"method":"Inspector.targetCrashed","params":{},"sessionId":"S"})");
    };
    EXPECT_EQ(client->call("Runtime.evaluate", {}, "S").result, cdp::kServerUnavailable);
    // A further read would have found the pipe empty and moved the clock.
    EXPECT_EQ(wire->nowMs, 0);
}

TEST_F(CdpClientTest, OversizedMessageIsSkippedWithoutBufferingIt) {
    // Set before the call, so that the first piece of the reply, 23 characters and 100 more, is
    // already over it.
    client->setMessageLimit(64);
    wire->respond = [](const Json& sent, FakeWire& w) {
        std::string big = R"({"id":)" + std::to_string(sent["id"].get<int>()) +
                          R"(,"result":{"v":")" + std::string(100, 'x');
        w.incoming.push_back(big);
        w.incoming.push_back(std::string(100, 'y'));
        // The NUL here ends the skipped message. What follows it is read normally again, and the
        // event After is short enough to pass.
        w.incoming.push_back("\"}}" + std::string(1, '\0'));
        w.queue(R"({"method":"After","params":{}})");
    };
    // The id stands at the front of the first piece, so the call ends with a reason of its own
    // instead of running into its time limit.
    EXPECT_EQ(client->call("Big").result, cdp::kReplyTooLong);
    while (!wire->incoming.empty()) client->pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].method, "After");
}

// A page's console and exceptions are never asked for; should they come all the same, by
// the thousand, they are dropped unread and the call still gets its reply.
TEST_F(CdpClientTest, ConsoleAndExceptionFloodIsDroppedUnread) {
    // One MiB for each console message, so the 50 turns below send about 50 MiB ahead of the
    // reply.
    const std::string big(1 << 20, 'x');
    wire->respond = [&](const Json& sent, FakeWire& w) {
        for (int i = 0; i < 50; ++i) {
            w.queue(
                R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"value":")" +
                big + R"("}]},"sessionId":"S"})");
            w.queue(R"({"method":"Runtime.exceptionThrown","params":{"x":1},"sessionId":"S"})");
            // The params are not JSON at all, which must not fail the call either.
            w.queue(R"({"method":"Log.entryAdded","params":{broken json)");
        }
        // It begins with the name of a dropped event, so comparing only the start of the method
        // would lose it.
        w.queue(R"({"method":"Runtime.consoleAPICalledSoon","params":{}})");  // not one of them
        w.queue(Json{{"id", sent["id"]}, {"result", {{"ok", 1}}}});
    };
    cdp::Reply reply = client->call("Runtime.evaluate", {}, "S");
    EXPECT_EQ(reply.result, S_OK);
    EXPECT_EQ(wire->nowMs, 0);  // no wait: the reply was read straight after them
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].method, "Runtime.consoleAPICalledSoon");
}

TEST_F(CdpClientTest, BrokenUtf16FromTheCallerStillMakesValidJson) {
    wire->respond = [](const Json& sent, FakeWire& w) {
        w.queue(Json{{"id", sent["id"]}, {"result", Json::object()}});
    };
    // Neither byte can occur in UTF-8, and each becomes a U+FFFD of its own.
    std::string bad = "a\xff\xfe";
    EXPECT_EQ(client->call("X", {{"v", bad}}).result, S_OK);
    // FakePipe parses what the client wrote, so this is the value as a browser would read it.
    EXPECT_EQ(wire->written.back()["params"]["v"], "a\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace

// A page's strings reach the binding as the browser escapes them: a lone surrogate becomes
// U+FFFD, a NUL is dropped, and everything else (pairs, other escapes, an escaped backslash
// before "u0000") stays as it was, in replies and in events alike.
TEST_F(CdpClientTest, LoneSurrogatesAndNulsFromThePageAreRead) {
    const std::string fffd = "\xef\xbf\xbd";
    // An empty value marks a case whose messages are not JSON, so a string that properly reads as
    // empty cannot be listed here.
    struct Case {
        const char* name;
        const char* escaped;  // the JSON string's body as the browser writes it
        std::string value;
    } cases[] = {
        {"lone high", R"(a\ud800b)", "a" + fffd + "b"},
        {"lone high at the end", R"(a\uD800)", "a" + fffd},
        {"lone low", R"(\udc00z)", fffd + "z"},
        {"two highs", R"(\ud800\ud83d\ude00)", fffd + "\xf0\x9f\x98\x80"},
        {"reversed pair", R"(\ude00\ud83d)", fffd + fffd},
        {"pair", R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
        {"nul", R"(x\u0000y\u0000)", "xy"},
        {"escaped backslash", R"(\\u0000\\ud800)", R"(\u0000\ud800)"},
        {"other escapes", R"(\u0041\n\"\u00e9)", "A\n\"\xc3\xa9"},
        {"cut escape", R"(\ud8)", ""},  // not JSON: the call fails, nothing else
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string escaped = c.escaped;
        // The lambda keeps its own copy of the text because wire->respond outlives this turn of
        // the loop.
        wire->respond = [escaped](const Json& sent, FakeWire& w) {
            // Event and reply are put together as plain text, so the escapes reach the client
            // exactly as listed.
            w.queue(R"({"method":"Page.frameNavigated","params":{"title":")" + escaped +
                    R"("},"sessionId":"S"})");
            w.queue(R"({"id":)" + std::to_string(sent["id"].get<int>()) +
                    R"(,"result":{"value":")" + escaped + R"("}})");
        };
        // The listener only adds to events, and each case expects to find just its own.
        events.clear();
        cdp::Reply reply = client->call("Runtime.evaluate");
        // Both messages are unreadable here: the event is skipped, and the reply fails its own
        // call.
        if (c.value.empty()) {
            EXPECT_EQ(reply.result, E_FAIL);
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(reply.result, S_OK) << reply.error;
        EXPECT_EQ(reply.value["value"], c.value);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].params["title"], c.value);
    }
    // The browser is still there for the next call.
    wire->respond = [](const Json& sent, FakeWire& w) {
        w.queue(Json{{"id", sent["id"]}, {"result", {{"ok", true}}}});
    };
    EXPECT_EQ(client->call("Next").value["ok"], true);
}
