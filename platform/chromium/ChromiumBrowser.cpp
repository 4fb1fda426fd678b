// SPDX-License-Identifier: GPL-2.0-or-later
// The browser's life (start, quit, its window), its loads and documents, and what the operator
// tools read beside the driver. Calls on the page's objects are in ChromiumObjects.cpp, the
// picture's copy in ChromiumPicture.cpp.
#include "platform/chromium/ChromiumBrowser.h"

#include "host/Debug.h"
#include "platform/chromium/BrowserCore.h"
#include "platform/chromium/ChromiumProcess.h"
#include "platform/chromium/PageSession.h"
#include "platform/chromium/Utf.h"

#include <win32layer.h>

#include <unistd.h>

#include <tuple>
#include <utility>

namespace cdp {

ChromiumBrowser::ChromiumBrowser(ChromiumSettings settings) : settings_(std::move(settings)) {}

ChromiumBrowser::ChromiumBrowser(ChromiumSettings settings, Connector connector)
    : settings_(std::move(settings)), connector_(std::move(connector)) {}

ChromiumBrowser::~ChromiumBrowser() {
    ChromiumBrowser::quit();  // no subclass is left to call by now
}

int ChromiumBrowser::processId() const {
    return core_ ? core_->process.pid() : -1;
}

uint64_t ChromiumBrowser::bytesReceived() const {
    return core_ && core_->client ? core_->client->bytesRead() : 0;
}

std::string ChromiumBrowser::profileDir() const {
    return core_ ? core_->process.profileDir() : std::string();
}

HRESULT ChromiumBrowser::pageValue(const char* expression, Json& value) {
    if (!core_ || !core_->alive()) return E_FAIL;
    Reply reply = core_->session->call(
        "Runtime.evaluate",
        {{"expression", expression}, {"returnByValue", true}, {"silent", true}});
    if (FAILED(reply.result)) return reply.result;
    if (reply.value.contains("exceptionDetails") || !reply.value.contains("result")) return E_FAIL;
    value = reply.value["result"].value("value", Json());
    return S_OK;
}

HRESULT ChromiumBrowser::inspect(const BrowserRef& object, const char* function,
                                 const Json& arguments, Json& value) {
    value = Json();
    return callOn(object, function, arguments, &value, nullptr);
}

std::string ChromiumBrowser::lastLoadError() const {
    return core_ && core_->session ? core_->session->lastLoadError() : std::string();
}

std::vector<std::string> ChromiumBrowser::takeDialogs() {
    if (!core_ || !core_->session) return {};
    core_->client->pump(0);
    return core_->session->takeDialogs();
}

HRESULT ChromiumBrowser::watchPage(const std::string& binding, const char* script) {
    if (!core_) return E_FAIL;
    if (!core_->alive()) return kServerUnavailable;
    if (core_->reportBinding.empty()) {
        BrowserCore* core = core_.get();  // the listener lives in core's client, no longer
        core_->client->addListener(
            [core](const std::string& method, const Json& params, const std::string&) {
                if (core->reportBinding.empty()) return;
                auto keep = [core](std::string report) {
                    if (core->reports.size() >= 1000) core->reports.erase(core->reports.begin());
                    core->reports.push_back(std::move(report));
                };
                // A new document of the main frame is reported as the page would report it:
                // the binding of an earlier document does not reach into it.
                if (method == "Page.frameNavigated" && params.contains("frame") &&
                    params["frame"].is_object() && !params["frame"].contains("parentId")) {
                    const Json& frame = params["frame"];
                    keep(Json{{"kind", "page"},
                              {"value", frame.value("url", std::string()).substr(0, 500)}}
                             .dump());
                    return;
                }
                if (method != "Runtime.bindingCalled") return;
                auto name = params.find("name");
                auto payload = params.find("payload");
                if (name == params.end() || *name != core->reportBinding ||
                    payload == params.end() || !payload->is_string()) {
                    return;
                }
                keep(payload->get<std::string>().substr(0, 4096));
            });
    }
    core_->reportBinding = binding;
    // The binding's calls arrive as Runtime events, so a watched page (record mode) has that
    // domain on; the console and exception events it brings too are dropped unread.
    Reply reply = core_->session->call("Runtime.enable");
    if (FAILED(reply.result)) return reply.result;
    reply = core_->session->call("Runtime.addBinding", {{"name", binding}});
    if (FAILED(reply.result)) return reply.result;
    reply = core_->session->call("Page.addScriptToEvaluateOnNewDocument", {{"source", script}});
    if (FAILED(reply.result)) return reply.result;
    reply = core_->session->call("Runtime.evaluate", {{"expression", script}, {"silent", true}});
    return reply.result;
}

std::vector<std::string> ChromiumBrowser::takeReports() {
    if (!core_ || !core_->client) return {};
    core_->client->pump(0);
    return std::exchange(core_->reports, {});
}

HRESULT ChromiumBrowser::start() {
    if (core_) return S_OK;
    auto core = std::make_shared<BrowserCore>();
    std::unique_ptr<Pipe> pipe;
    HRESULT hr;
    if (connector_) {
        headless_ = true;
        hr = connector_(pipe);
    } else {
        LaunchOptions options;
        options.executable =
            settings_.executable.empty() ? defaultExecutable() : settings_.executable;
        options.headless = headless_ = settings_.headless || !displayPresent();
        options.noSandbox = geteuid() == 0;
        options.logStderr = debug::enabled(debug::Topic::Cdp);
        hr = core->process.launch(options, pipe);
    }
    if (FAILED(hr) || !pipe) return FAILED(hr) ? hr : E_FAIL;
    core->client = std::make_unique<Client>(std::move(pipe), settings_.clock);
    core->client->setDefaultTimeout(settings_.callTimeoutMs);
    core->client->setIdleHook([] { win32::busy(); });
    core->session = std::make_unique<PageSession>(*core->client);
    hr = core->session->attach();
    if (FAILED(hr)) {
        debug::log(debug::Topic::Cdp, "no page to work with (0x%08x)", static_cast<unsigned>(hr));
        core->process.terminate(0);
        return hr;
    }
    // A new document of the main frame is asked for at once (the session, a listener added
    // before this one, has counted it already).
    BrowserCore* raw = core.get();  // the listener lives in core's client, no longer
    core->client->addListener(
        [raw](const std::string& method, const Json&, const std::string& sessionId) {
            if (method != "Page.frameNavigated" || sessionId != raw->session->sessionId()) return;
            const uint64_t generation = raw->session->generation();
            if (raw->ahead.generation != generation &&
                !(raw->document && raw->document->generation == generation))
                raw->askAhead(generation);
        });
    core_ = std::move(core);
    if (!headless_) {
        Reply reply = core_->client->call("Browser.getWindowForTarget",
                                          {{"targetId", core_->session->targetId()}});
        auto id = reply.value.find("windowId");
        if (SUCCEEDED(reply.result) && id != reply.value.end() && id->is_number_integer()) {
            windowId_ = id->get<int>();
        }
        // Started headed but out of the way, until the user asks to see it.
        setVisible(false);
    }
    return S_OK;
}

HRESULT ChromiumBrowser::quit() {
    if (!core_) return S_OK;
    if (core_->alive()) core_->client->call("Browser.close", Json::object(), {}, 2000);
    core_->process.terminate(2000);
    core_.reset();
    return S_OK;
}

HRESULT ChromiumBrowser::setVisible(bool visible) {
    if (!core_) return E_FAIL;
    if (!core_->alive()) return kServerUnavailable;
    if (headless_ || windowId_ == 0) return S_OK;  // nothing to show without a display
    Reply reply = core_->client->call(
        "Browser.setWindowBounds",
        {{"windowId", windowId_}, {"bounds", {{"windowState", visible ? "normal" : "minimized"}}}});
    return reply.result;
}

HRESULT ChromiumBrowser::load(const WCHAR* url) {
    if (!core_) return E_FAIL;
    if (!url) return E_FAIL;
    return core_->session->navigate(toUtf8(url));
}

HRESULT ChromiumBrowser::location(WString& url) {
    url.clear();
    if (!core_) return E_FAIL;
    std::string address;
    HRESULT hr = core_->session->location(address);
    if (SUCCEEDED(hr)) url = toUtf16(address);
    return hr;
}

HRESULT ChromiumBrowser::readyState(LONG& state) {
    if (!core_) return E_FAIL;
    core_->client->pump(0);
    // The driver polls the state back to back while a page loads. A poll that finds nothing
    // new since the last one waits a moment for the browser's next message instead of
    // answering at once, so the loop does not take a core from the browser it waits for.
    const PollMark mark{core_->session->loadState(), core_->session->generation(),
                        core_->client->bytesRead()};
    if (mark.state != LoadState::Complete && mark == lastPoll_) {
        core_->client->pump(kQuietPollWaitMs);
    }
    lastPoll_ = PollMark{core_->session->loadState(), core_->session->generation(),
                         core_->client->bytesRead()};
    if (!core_->alive()) return kServerUnavailable;
    switch (core_->session->loadState()) {
        case LoadState::Complete:
            state = BrowserReadyComplete;
            break;
        case LoadState::Committed:
            state = 3;
            break;  // interactive: parsing
        case LoadState::Requested:
            state = 1;
            break;  // loading: no document yet
    }
    return S_OK;
}

HRESULT ChromiumBrowser::document(BrowserRef& document) {
    document.reset();
    if (!core_) return E_FAIL;
    core_->client->pump(0);
    if (!core_->alive()) return kServerUnavailable;
    // Before the new document commits, a command in the page would be held until it does.
    if (core_->session->loadState() == LoadState::Requested) return S_OK;
    const uint64_t generation = core_->session->generation();
    if (core_->document && core_->document->generation == generation) {
        document = std::make_shared<ChromiumObject>(core_->document);
        return S_OK;
    }
    // The questions asked when the document committed, or asked now. One asked that early
    // may have found the page's new context not ready yet: then once more.
    const bool early = core_->ahead.generation == generation && core_->ahead.document != 0;
    auto [asked, askedAll] =
        early ? std::pair{core_->ahead.document, core_->ahead.all} : core_->askDocument(generation);
    core_->ahead = {};
    Reply reply = core_->client->wait(asked);
    Reply allReply = core_->client->wait(askedAll);
    if (early && core_->alive() && core_->session->generation() == generation &&
        (FAILED(reply.result) || !reply.value.contains("result") ||
         reply.value.contains("exceptionDetails"))) {
        std::tie(asked, askedAll) = core_->askDocument(generation);
        reply = core_->client->wait(asked);
        allReply = core_->client->wait(askedAll);
    }
    if (FAILED(reply.result) && core_->alive() &&
        (documentGone(reply.error) || core_->session->generation() != generation)) {
        // Not a failed read: the next document is on its way. No document yet, as while
        // any other load is in progress.
        core_->session->documentChanging();
        return S_OK;
    }
    if (FAILED(reply.result)) return reply.result;
    // The new document committed while the read ran: what came back is not of the generation
    // asked for, and that document is still loading.
    if (core_->session->generation() != generation) return S_OK;
    if (reply.value.contains("exceptionDetails") || !reply.value.contains("result")) return E_FAIL;
    const Json& remote = reply.value["result"];
    if (!remote.contains("objectId")) return S_OK;
    if (!remote["objectId"].is_string()) return E_FAIL;
    core_->document = makeRef(core_, remote, generation);
    document = std::make_shared<ChromiumObject>(core_->document);
    core_->all.reset();
    const Json* all = SUCCEEDED(allReply.result) && allReply.value.contains("result")
                          ? &allReply.value["result"]
                          : nullptr;
    if (all && !allReply.value.contains("exceptionDetails") && all->contains("objectId") &&
        (*all)["objectId"].is_string())
        core_->all = makeRef(core_, *all, generation);
    return S_OK;
}

void ChromiumBrowser::limitCalls(DWORD remainingMs) {
    if (!core_) return;
    core_->client->limitCallsTo(remainingMs == BrowserNoCallLimit ? -1 : int64_t{remainingMs});
}

}  // namespace cdp

std::unique_ptr<Browser> createPlatformBrowser() {
    return std::make_unique<cdp::ChromiumBrowser>();
}
