// SPDX-License-Identifier: GPL-2.0-or-later
// The demo operator's /api/latest-code, read through the send command's own local client: the
// road by which a script without the browser's cookie learns the code the window shows.
#include "demo/src/DemoOperator.h"
#include "demo/src/Server.h"
#include "terminal/LocalHttp.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using terminal::httpGetLocal;
using terminal::LocalReply;
using terminal::LocalUrl;

// Runs a real HttpServer on a free port and passes its requests to one DemoOperator. The tests
// reach that operator by two roads: visitors are played by calling op.handle directly, while
// /api/latest-code is read over the socket with httpGetLocal. Both see the same sessions, so a
// picture served by the first road shows up in the second.
class LatestCode : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<demo::HttpServer>(
            [this](const demo::Request& r) { return op.handle(r); });
        std::string error;
        ASSERT_TRUE(server->listen(0, error)) << error;
        // The port is known only after listen(0), and the operator is told it before the first
        // request can be served.
        op.setPort(server->port());
        server->start();
    }

    LocalReply get(const std::string& target) {
        std::string error;
        auto reply = httpGetLocal(LocalUrl{server->port(), target}, 5000, &error);
        // A failed request marks the test as failed but still returns an empty reply, so the
        // caller's checks go on.
        EXPECT_TRUE(reply) << error;
        return reply.value_or(LocalReply{});
    }
    std::string cookieOf(const demo::Response& r) {
        for (const auto& [name, value] : r.headers) {
            if (name == "Set-Cookie") return value.substr(0, value.find(';'));
        }
        return "";
    }
    // A visitor that loads the form and its picture, as the browser does.
    std::string visitorWithPicture() {
        demo::Request form;
        form.method = "GET";
        form.path = "/form";
        form.version = "HTTP/1.1";
        form.headers.push_back({"Host", "127.0.0.1"});
        // The form comes first because its answer sets the cookie that ties the picture to this
        // visitor.
        std::string cookie = cookieOf(op.handle(form));
        demo::Request picture = form;
        picture.path = "/picture";
        picture.headers.push_back({"Cookie", cookie});
        op.handle(picture);
        return cookie;
    }

    // Declared before server, and so destroyed after it: the server's handler calls into op.
    demo::DemoOperator op{7u};
    std::unique_ptr<demo::HttpServer> server;
};

TEST_F(LatestCode, FollowsThePictureServedLastAndEmptiesWhenSpent) {
    // Before any picture has been served there is no code to report, which is a 404; a spent code
    // is an empty body instead.
    EXPECT_EQ(get("/api/latest-code").status, 404);

    visitorWithPicture();
    std::string second = visitorWithPicture();
    LocalReply latest = get("/api/latest-code");
    ASSERT_EQ(latest.status, 200);
    // substr(4) drops "sid=" and leaves the session's id. Two visitors loaded pictures, and the
    // code must be the second one's.
    EXPECT_EQ(latest.body, op.sessionCode(second.substr(4)));
    EXPECT_NE(latest.body, "");

    // The second visitor's one try spends the code, right or wrong.
    demo::Request send;
    send.method = "POST";
    send.path = "/send";
    send.version = "HTTP/1.1";
    send.headers = {{"Host", "127.0.0.1"},
                    {"Cookie", second},
                    {"Content-Type", "application/x-www-form-urlencoded"}};
    send.body = "piccode=wrong";
    op.handle(send);
    EXPECT_EQ(get("/api/latest-code").body, "");
}

TEST_F(LatestCode, AnAnswerTooLongOrNeverEndingIsAClearError) {
    struct Case {
        const char* target;
        int timeoutMs;
        const char* error;
    };
    // The first target runs into the client's size limit, the second into its deadline, kept at
    // 300 ms so the test stays short.
    const Case cases[] = {
        {"/form?bigbody=2", 5000, "the answer is too long"},
        {"/form?never=1", 300, "no complete answer within 300 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string error;
        EXPECT_FALSE(httpGetLocal(LocalUrl{server->port(), c.target}, c.timeoutMs, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(LocalHttp, NoServerIsAClearError) {
    // Port 1 on loopback: nothing listens there.
    std::string error;
    EXPECT_FALSE(httpGetLocal(LocalUrl{1, "/"}, 2000, &error));
    // Looks for a part of the message only, so more detail may follow the address.
    EXPECT_NE(error.find("cannot connect to 127.0.0.1:1"), std::string::npos) << error;
}

}  // namespace
