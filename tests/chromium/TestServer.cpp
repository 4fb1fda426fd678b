// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/chromium/TestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <png.h>

#include <cstring>
#include <stdexcept>

TestServer::TestServer() {
    if (!listener_.listening()) throw std::runtime_error("test server cannot listen");
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { serve(); });
}

TestServer::~TestServer() {
    // Set before the wake byte is written, so that serve() finds the flag once poll returns.
    stopping_ = true;
    char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
    // Only the serving thread appends to workers_, so it has to be joined before this loop. A
    // worker waiting on a silent client can delay it by its 5-second poll.
    for (std::thread& worker : workers_) worker.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (int client : held_) close(client);
    close(wake_[0]);
    close(wake_[1]);
}

void TestServer::route(const std::string& path, Route answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(answer);
}

std::string TestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
}

// A path not requested yet gets a zero entry and returns 0. Keys carry no query string, so ask for
// "/a", not "/a?x=1".
int TestServer::hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_[path];
}

void TestServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (stopping_) return;
        if (fds[0].revents & POLLIN) {
            int client = listener_.accept();
            if (client < 0) continue;
            workers_.emplace_back([this, client] { answer(client); });
        }
    }
}

void TestServer::answer(int client) {
    std::string request;
    char chunk[4096];
    // Reads up to the blank line that ends the headers. On a timeout or a closed connection,
    // whatever has arrived is still parsed.
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd in = {client, POLLIN, 0};
        if (poll(&in, 1, 5000) <= 0) break;
        ssize_t got = read(client, chunk, sizeof chunk);
        if (got <= 0) break;
        request.append(chunk, static_cast<size_t>(got));
    }
    // A connection the browser opened ahead and left idle: answering it would hand the browser
    // a 404 for whatever request it sends on it next.
    if (request.empty()) {
        close(client);
        return;
    }
    std::string path;
    size_t space = request.find(' ');
    if (space != std::string::npos) {
        size_t end = request.find(' ', space + 1);
        // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, giving the 6 characters "/a?x=1"
        // and then the key "/a".
        path = request.substr(space + 1, end - space - 1);
    }
    std::string key = path.substr(0, path.find('?'));
    Route route;
    bool found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++hits_[key];
        auto it = routes_.find(key);
        found = it != routes_.end();
        // Copied so that the reply is built and sent without holding the lock.
        if (found) route = it->second;
        if (found && route.never) {
            // The client stays open with no reply until the destructor closes it.
            held_.push_back(client);
            return;
        }
    }
    if (!found) route = Route{404, "text/plain", "not here"};
    // Extra headers must each end in CRLF, because the blank line follows them directly.
    std::string head =
        "HTTP/1.1 " + std::to_string(route.status) + " X\r\nContent-Type: " + route.contentType +
        "\r\nContent-Length: " + std::to_string(route.body.size()) +
        "\r\nCache-Control: no-store\r\nConnection: close\r\n" + route.headers + "\r\n";
    std::string reply = head + route.body;
    size_t sent = 0;
    while (sent < reply.size()) {
        // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error return instead of SIGPIPE.
        ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(client, SHUT_WR);
    close(client);
}

std::string encodePng(int width, int height, const std::vector<unsigned int>& pixels) {
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
    // Pixels are 0xAARRGGBB: 0x80FF0000 becomes the bytes FF 00 00 80. There must be no more than
    // width * height of them.
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgba[i * 4 + 0] = (pixels[i] >> 16) & 0xFF;
        rgba[i * 4 + 1] = (pixels[i] >> 8) & 0xFF;
        rgba[i * 4 + 2] = pixels[i] & 0xFF;
        rgba[i * 4 + 3] = (pixels[i] >> 24) & 0xFF;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer this only reports the size needed; the second call does the writing.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
        throw std::runtime_error("png encode");
    }
    out.resize(size);
    return out;
}
