// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of a picture to the clipboard: its bytes from the browser's memory, decoded, or
// the picture as drawn when they cannot be.
#include "platform/chromium/ChromiumBrowser.h"

#include "host/Debug.h"
#include "platform/chromium/BrowserCore.h"
#include "platform/chromium/ImageDecode.h"
#include "platform/chromium/PageFunctions.h"

#include <win32layer.h>

#include <algorithm>

namespace cdp {

namespace {

double number(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

int ChromiumBrowser::askPicture(const std::string& url) {
    // What the page holds, from the browser's memory: fetching it again would bring a
    // different code.
    return core_->session->begin("Page.getResourceContent",
                                 {{"frameId", core_->session->frameId()}, {"url", url}});
}

HRESULT ChromiumBrowser::pictureBytes(const Json& facts, Reply reply, const std::string& asked,
                                      std::string& bytes) {
    bytes.clear();
    auto src = facts.find("src");
    if (src == facts.end() || !src->is_string() || src->get_ref<const std::string&>().empty()) {
        return E_FAIL;
    }
    // Asked for ahead under the address the image had; the page may since show another.
    if (asked != src->get_ref<const std::string&>())
        reply = core_->client->wait(askPicture(src->get<std::string>()));
    if (FAILED(reply.result)) {
        debug::log(debug::Topic::Cdp, "picture not in the page's resources: %s",
                   reply.error.c_str());
        return reply.result;
    }
    if (!reply.value.contains("content") || !reply.value["content"].is_string()) return E_FAIL;
    const std::string& content = reply.value["content"].get_ref<const std::string&>();
    auto encoded = reply.value.find("base64Encoded");
    if (encoded != reply.value.end() && encoded->is_boolean() && encoded->get<bool>()) {
        if (!decodeBase64(content, bytes)) return E_FAIL;
    } else {
        bytes = content;
    }
    return S_OK;
}

HRESULT ChromiumBrowser::screenshot(const Json& facts, std::string& png) {
    png.clear();
    const double width = number(facts, "width");
    const double height = number(facts, "height");
    const double ratio = std::max(number(facts, "ratio"), 0.01);
    if (width < 1 || height < 1) return E_FAIL;
    const double side = settings_.maxPictureSide;
    const double shrink = std::min({1.0, side / width, side / height});
    Reply reply = core_->session->call("Page.captureScreenshot", {{"format", "png"},
                                                                  {"captureBeyondViewport", true},
                                                                  {"clip",
                                                                   {{"x", number(facts, "x")},
                                                                    {"y", number(facts, "y")},
                                                                    {"width", width},
                                                                    {"height", height},
                                                                    {"scale", shrink / ratio}}}});
    if (FAILED(reply.result)) return reply.result;
    if (!reply.value.contains("data") || !reply.value["data"].is_string()) return E_FAIL;
    return decodeBase64(reply.value["data"].get<std::string>(), png) ? S_OK : E_FAIL;
}

HRESULT ChromiumBrowser::copyImage(const BrowserRef& copyTarget) {
    // Whatever follows, the clipboard holds no older picture: one whose code is spent must
    // not be taken for this one when the copy cannot be finished.
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    // The bytes are asked for together with the facts when the address is known already
    // (the driver read it to find the image): one round trip instead of two.
    std::string asked;
    int early = 0;
    auto* target = dynamic_cast<ChromiumObject*>(copyTarget.get());
    if (target && core_ && core_->alive() && !target->ref->source.empty() &&
        target->ref->generation == core_->session->generation()) {
        asked = target->ref->source;
        early = askPicture(asked);
        if (early == 0) asked.clear();
    }
    Json facts;
    HRESULT hr = callOn(copyTarget, kPictureFacts, Json::array(), &facts, nullptr);
    Reply earlyReply = early ? core_->client->wait(early) : Reply{E_FAIL, {}, "not asked"};
    if (FAILED(hr)) return hr;
    if (!facts.is_object() || number(facts, "naturalWidth") <= 0) {
        debug::log(debug::Topic::Cdp, "the picture has no pixels to copy");
        return E_FAIL;
    }
    const int side = settings_.maxPictureSide;
    Picture picture;
    std::string bytes;
    DecodeResult decoded = DecodeResult::UnknownFormat;
    if (SUCCEEDED(pictureBytes(facts, std::move(earlyReply), asked, bytes))) {
        decoded = decodePicture(bytes, side, side, picture);
        if (decoded != DecodeResult::Ok)
            debug::log(debug::Topic::Cdp, "picture bytes not decoded (%d)", int(decoded));
    }
    if (decoded != DecodeResult::Ok) {
        // The picture as drawn, scaled down to the limit if it is larger.
        hr = screenshot(facts, bytes);
        if (FAILED(hr)) return hr;
        // Rounding of the scaled box may add a pixel.
        if (decodePicture(bytes, side + 2, side + 2, picture) != DecodeResult::Ok) return E_FAIL;
    }

    HBITMAP bitmap = win32::createBitmap(picture.width, picture.height, picture.pixels.data());
    if (!bitmap) return E_FAIL;
    if (!OpenClipboard(nullptr)) {
        DeleteObject(bitmap);
        return E_FAIL;
    }
    EmptyClipboard();
    HANDLE placed = SetClipboardData(CF_BITMAP, bitmap);
    CloseClipboard();
    if (!placed) {
        DeleteObject(bitmap);
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace cdp
