// The HTTP/1.1 pieces the demo operator needs: request head parsing within limits, form and
// query decoding, and the escaping of everything that is echoed back.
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
    std::string target;   // as sent: path and query
    std::string path;     // before '?', not decoded (every path we serve is plain ASCII)
    std::string query;    // after '?', not decoded
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
    std::vector<Header> headers;
    std::string body;

    // Case-insensitive; the first header of that name.
    const std::string* header(std::string_view name) const;
};

struct RequestLimits {
    std::size_t maxHeadBytes = 16 * 1024;
    std::size_t maxHeaders = 100;
    std::size_t maxBodyBytes = 64 * 1024;
};

enum class ParseStatus {
    Incomplete,      // need more bytes
    Done,            // head parsed; body length known
    Bad,             // 400
    TooLarge,        // 413
    NotImplemented,  // 501: request bodies in transfer codings
};

struct HeadResult {
    ParseStatus status = ParseStatus::Incomplete;
    std::size_t headBytes = 0;      // bytes of the head, blank line included
    std::size_t contentLength = 0;  // declared body size
};

// Parses the request head at the start of buf into request (method, target, path, query,
// headers). Enforces the limits on head size, header count and declared body size.
HeadResult parseRequestHead(std::string_view buf, const RequestLimits& limits, Request& request);

// Name-value pairs in the order sent; a name may repeat.
class FormFields {
public:
    std::vector<std::pair<std::string, std::string>> pairs;

    std::optional<std::string> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
};

// "%XX" escapes; '+' becomes a space when plusIsSpace. False on a broken escape.
bool percentDecode(std::string_view in, bool plusIsSpace, std::string& out);
// application/x-www-form-urlencoded, also used for query strings. False on a broken escape.
bool parseUrlEncoded(std::string_view in, FormFields& out);
std::string percentEncode(std::string_view in);

// The value of one cookie from a Cookie header, if present.
std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name);

// Safe in element content and in quoted attribute values. NUL becomes U+FFFD, as a browser
// would show it anyway.
std::string htmlEscape(std::string_view text);

const char* reasonPhrase(int status);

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
