// SPDX-License-Identifier: GPL-2.0-or-later
#include "demo/src/Server.h"

#include <algorithm>

namespace demo {

namespace wire {

std::size_t closingTagsAt(std::string_view body) {
    // Scans from the end, so the last closing tag wins; an empty body skips the loop.
    for (std::size_t at = body.size(); at-- > 0;) {
        if (body[at] == '<' && body.size() - at >= 7 &&
            (body.compare(at, 7, "</body>") == 0 || body.compare(at, 7, "</BODY>") == 0)) {
            return at;
        }
    }
    // With no tag the cut is halfway: 101 bytes give 50.
    return body.size() / 2;
}

bool isContentLength(std::string_view value) {
    // Fifteen digits stay below 10^15, so std::stoull in checkProtocol cannot overflow.
    return !value.empty() && value.size() <= 15 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isRequestTarget(std::string_view target) {
    // The empty test must come first, as front() on an empty view is undefined.
    return !target.empty() && target.front() == '/' &&
           std::none_of(target.begin(), target.end(), [](char c) {
               auto u = static_cast<unsigned char>(c);
               return u <= 0x20 || u >= 0x7f;
           });
}

std::size_t slowPieceSize(std::size_t bodySize) {
    // Rounding up keeps to ten pieces: 95 bytes give 10, where 9 would need eleven. The minimum of
    // 1 covers an empty body.
    return std::max<std::size_t>(1, (bodySize + kSlowPieces - 1) / kSlowPieces);
}

}  // namespace wire

HttpServer::HttpServer(Handler handler, ServerLimits limits)
    : engine_(makeEngine(std::move(handler), limits)) {}

HttpServer::~HttpServer() {
    // Joins the engine's threads before engine_ is destroyed; on Linux a repeated stop returns at
    // once.
    stop();
}

bool HttpServer::listen(std::uint16_t port, std::string& error) {
    int bound = engine_->bind(port, error);
    if (bound <= 0) return false;
    // For port 0 this is the port the system picked.
    port_ = static_cast<std::uint16_t>(bound);
    return true;
}

void HttpServer::start() {
    // Needs a successful listen() first; on Linux it returns once the accept loop runs.
    engine_->start();
}

void HttpServer::stop() {
    engine_->shutdown();
}

}  // namespace demo
