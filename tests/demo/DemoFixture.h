// SPDX-License-Identifier: GPL-2.0-or-later
// The demo operator served in-process on a free port, with helpers for a visitor's session.
#pragma once

#include "demo/src/DemoOperator.h"
#include "demo/src/Picture.h"
#include "demo/src/Server.h"
#include "tests/demo/HttpClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace demotest {

// Puts the operator behind a real HTTP server for the length of one test and drives it as a client
// would. SetUp starts it with the default limits, and a derived fixture can override SetUp to pass
// others. A visitor is no more than the cookie string from newVisitor, which goes as a cookie into
// fetchPicture and sendForm and as a query into codeOf.
class DemoServer : public ::testing::Test {
protected:
    void SetUp() override { startServer(demo::ServerLimits{}); }
    void TearDown() override { server.reset(); }

    void startServer(const demo::ServerLimits& limits) {
        server = std::make_unique<demo::HttpServer>(
            [this](const demo::Request& r) { return op.handle(r); }, limits);
        std::string error;
        ASSERT_TRUE(server->listen(0, error)) << error;
        port = server->port();
        // The port is known once listen has succeeded, and op must have it before start lets
        // requests in.
        op.setPort(port);
        server->start();
    }

    // A visitor's first look at the form: the session cookie ("sid=...").
    std::string newVisitor(const std::string& query = "") {
        Reply form = get(port, "/form" + query);
        EXPECT_EQ(form.status, 200);
        return form.sessionCookie();
    }
    std::string fetchPicture(const std::string& cookie, const std::string& query = "") {
        Reply pic = get(port, "/picture?s=1" + query, cookie);
        EXPECT_EQ(pic.status, 200);
        return pic.body;
    }
    std::string codeOf(const std::string& cookie) {
        Reply r = get(port, "/api/session-code?" + cookie);
        EXPECT_EQ(r.status, 200);
        return r.body;
    }
    Reply sendForm(const std::string& cookie, const std::string& piccode,
                   const std::string& extra = "", const std::string& query = "") {
        return post(port, "/send" + query,
                    "prefix=916&phone=1234567&message=Hello&translit=1&piccode=" + piccode +
                        "&send=Send+SMS" + extra,
                    cookie);
    }

    demo::DemoOperator op{20240611u};
    // Declared after op and so destroyed before it, because the handler it holds calls op.
    std::unique_ptr<demo::HttpServer> server;
    std::uint16_t port = 0;
};

}  // namespace demotest
