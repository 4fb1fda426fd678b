#include "demo/src/Http.h"

#include <algorithm>
#include <cctype>

namespace demo {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// RFC 9110 token characters: what a method or a header name may be made of.
bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Content-Length: decimal digits only, no sign, and no more than fits comfortably.
std::optional<std::size_t> parseLength(std::string_view s) {
    if (s.empty() || s.size() > 15) return std::nullopt;
    std::size_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
}

}  // namespace

const std::string* Request::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (equalsIgnoreCase(h.name, name)) return &h.value;
    }
    return nullptr;
}

HeadResult parseRequestHead(std::string_view buf, const RequestLimits& limits, Request& request) {
    HeadResult result;
    std::size_t end = buf.find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 > limits.maxHeadBytes) {
        // Still incomplete, but already longer than any head we accept.
        if (buf.size() >= limits.maxHeadBytes || end != std::string_view::npos) {
            result.status = ParseStatus::TooLarge;
        }
        return result;
    }
    result.headBytes = end + 4;
    std::string_view head = buf.substr(0, end);

    auto bad = [&result]() {
        result.status = ParseStatus::Bad;
        return result;
    };

    std::size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    std::string_view rest =
        lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);

    // Request line: METHOD SP target SP HTTP/1.x, nothing more.
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return bad();
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method)) return bad();
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return bad();
    if (target.empty() || target.front() != '/') return bad();
    for (char c : target) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return bad();
    }
    request.method = method;
    request.target = target;
    request.version = version;
    std::size_t q = target.find('?');
    request.path = target.substr(0, q);
    request.query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);

    std::optional<std::size_t> contentLength;
    while (!rest.empty()) {
        lineEnd = rest.find("\r\n");
        line = rest.substr(0, lineEnd);
        rest = lineEnd == std::string_view::npos ? std::string_view{} : rest.substr(lineEnd + 2);
        if (request.headers.size() >= limits.maxHeaders) {
            result.status = ParseStatus::TooLarge;
            return result;
        }
        std::size_t colon = line.find(':');
        // Folded continuation lines are obsolete and a classic smuggling vector: refuse them.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return bad();
        std::string_view value = trim(line.substr(colon + 1));
        for (char c : value) {
            auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f) return bad();
        }
        Header h{std::string(line.substr(0, colon)), std::string(value)};
        if (equalsIgnoreCase(h.name, "Content-Length")) {
            std::optional<std::size_t> n = parseLength(h.value);
            if (!n || (contentLength && *contentLength != *n)) return bad();
            contentLength = n;
        } else if (equalsIgnoreCase(h.name, "Transfer-Encoding")) {
            result.status = ParseStatus::NotImplemented;
            return result;
        }
        request.headers.push_back(std::move(h));
    }
    if (version == "HTTP/1.1" && !request.header("Host")) return bad();

    result.contentLength = contentLength.value_or(0);
    if (result.contentLength > limits.maxBodyBytes) {
        result.status = ParseStatus::TooLarge;
        return result;
    }
    result.status = ParseStatus::Done;
    return result;
}

std::optional<std::string> FormFields::get(std::string_view name) const {
    for (const auto& [key, value] : pairs) {
        if (key == name) return value;
    }
    return std::nullopt;
}

bool percentDecode(std::string_view in, bool plusIsSpace, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size()) return false;
            int hi = hexValue(in[i + 1]);
            int lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return true;
}

bool parseUrlEncoded(std::string_view in, FormFields& out) {
    while (!in.empty()) {
        std::size_t amp = in.find('&');
        std::string_view part = in.substr(0, amp);
        in = amp == std::string_view::npos ? std::string_view{} : in.substr(amp + 1);
        if (part.empty()) continue;
        std::size_t eq = part.find('=');
        std::string name;
        std::string value;
        if (!percentDecode(part.substr(0, eq), true, name)) return false;
        if (eq != std::string_view::npos && !percentDecode(part.substr(eq + 1), true, value)) {
            return false;
        }
        out.pairs.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

std::string percentEncode(std::string_view in) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : in) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
        }
    }
    return out;
}

std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name) {
    while (!cookieHeader.empty()) {
        std::size_t semi = cookieHeader.find(';');
        std::string_view part = trim(cookieHeader.substr(0, semi));
        cookieHeader =
            semi == std::string_view::npos ? std::string_view{} : cookieHeader.substr(semi + 1);
        std::size_t eq = part.find('=');
        if (eq != std::string_view::npos && trim(part.substr(0, eq)) == name) {
            return std::string(trim(part.substr(eq + 1)));
        }
    }
    return std::nullopt;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\0':
                out += "&#xFFFD;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

Response textResponse(int status, std::string_view text) {
    Response r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = text;
    return r;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Unknown";
    }
}

}  // namespace demo
