// SPDX-License-Identifier: GPL-2.0-or-later
// The request and response as the demo operator's pages see them, form and query decoding,
// and the escaping of everything that is echoed back. The wire itself is Server.cpp's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace demo {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    std::string target;           // as sent: path and query
    std::string path;             // before '?', not decoded (every path we serve is plain ASCII)
    std::string query;            // after '?', not decoded
    std::string version;          // "HTTP/1.1" or "HTTP/1.0"
    std::vector<Header> headers;  // as sent; names of one header in the order sent
    std::string body;

    // Case-insensitive; the first header of that name.
    const std::string* header(std::string_view name) const;
};

// Name-value pairs in the order sent; a name may repeat.
class FormFields {
public:
    std::vector<std::pair<std::string, std::string>> pairs;

    std::optional<std::string> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
};

// What a '+' stands for: itself (a path), or a space (a form's fields and a query string).
enum class Plus { Itself, Space };
// "%XX" escapes, and '+' as `plus` says. False on a broken escape.
bool percentDecode(std::string_view in, Plus plus, std::string& out);
// application/x-www-form-urlencoded, also used for query strings. False on a broken escape.
bool parseUrlEncoded(std::string_view in, FormFields& out);
std::string percentEncode(std::string_view in);

// The value of one cookie from a Cookie header, if present.
std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name);

// Safe in element content and in quoted attribute values. NUL becomes U+FFFD, as a browser
// would show it anyway.
std::string htmlEscape(std::string_view text);

// How a response body reaches the client.
enum class Delivery {
    Whole,  // with Content-Length
    Slow,   // chunked, in pieces spread over slowMs
    Never,  // chunked, all but the closing tags, then the connection is held open
};

struct Response {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::vector<Header> headers;  // besides the ones every response gets
    std::string body;
    Delivery delivery = Delivery::Whole;
    unsigned slowMs = 0;
};

Response textResponse(int status, std::string_view text);

}  // namespace demo
