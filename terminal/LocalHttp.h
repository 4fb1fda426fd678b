// SPDX-License-Identifier: GPL-2.0-or-later
// A plain HTTP GET (through cpp-httplib) to this machine only, for reading a test server's answer
// (the demo operator's code endpoint). Anything that is not http://127.0.0.1 is refused before a
// socket is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace terminal {

struct LocalUrl {
    uint16_t port = 80;
    std::string target;  // path and query, starting with "/"
};

// Null (with the reason in *error) unless the address is http://127.0.0.1[:port][/path].
std::optional<LocalUrl> parseLocalUrl(const std::string& url, std::string* error);

struct LocalReply {
    int status = 0;
    std::string body;
};

// Null (with the reason in *error) when there is no complete answer within timeoutMs.
std::optional<LocalReply> httpGetLocal(const LocalUrl& url, int timeoutMs, std::string* error);

}  // namespace terminal
