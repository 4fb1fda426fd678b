// SPDX-License-Identifier: GPL-2.0-or-later
#include "demo/src/Http.h"

#include <algorithm>
#include <cctype>

namespace demo {

namespace {

// Reads and writes the text forms a web request uses: it looks up headers, cookies and form
// fields, decodes and encodes percent escapes, and escapes text for HTML. Form parsing cuts the
// string at its separators first and hands each piece to the percent decoder afterwards. A missing
// item is told apart from an empty one by a null pointer or an empty optional, and a broken escape
// is reported as false. Nothing is kept between calls.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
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

}  // namespace

// The pointer leads into headers, so it goes stale once that vector is changed or destroyed. Null
// means absent; a header sent without a value gives a pointer to an empty string.
const std::string* Request::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (equalsIgnoreCase(h.name, name)) return &h.value;
    }
    return nullptr;
}

// Names are compared exactly. A field sent empty still yields a value, so has() is true for it.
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
            // Both digits must lie inside the input: for "%4" the size is 2 and i + 2 is 2, so it
            // is refused before in[i + 2] is read.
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

// Adds to out without clearing it, and pairs read before a broken escape stay there when the
// result is false.
bool parseUrlEncoded(std::string_view in, FormFields& out) {
    while (!in.empty()) {
        std::size_t amp = in.find('&');
        std::string_view part = in.substr(0, amp);
        in = amp == std::string_view::npos ? std::string_view{} : in.substr(amp + 1);
        // Stray separators are skipped: "a=1&&b" gives a with "1" and b with an empty value.
        if (part.empty()) continue;
        std::size_t eq = part.find('=');
        std::string name;
        std::string value;
        // Decoding comes after the split, so an escaped separator stays data: "a=1%262" is one
        // field holding "1&2".
        if (!percentDecode(part.substr(0, eq), true, name)) return false;
        if (eq != std::string_view::npos && !percentDecode(part.substr(eq + 1), true, value)) {
            return false;
        }
        out.pairs.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

std::string percentEncode(std::string_view in) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : in) {
        // Unsigned, because std::isalnum does not accept negative values and the shift below must
        // give an index from 0 to 15.
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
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
        // Only the first '=' separates, so "sid=x=y" has the value "x=y". Parts without one are
        // passed over.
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
    // One pass over the input, so the '&' of an entity just written is not escaped again.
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

}  // namespace demo
