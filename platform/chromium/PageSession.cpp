// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/chromium/PageSession.h"

#include "host/Debug.h"

namespace cdp {

namespace {

std::string text(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

PageSession::PageSession(Client& client) : client_(client) {
    client_.addListener(
        [this](const std::string& method, const Json& params, const std::string& sessionId) {
            onEvent(method, params, sessionId);
        });
}

HRESULT PageSession::attach() {
    // A page must not save files: refused for the whole browser before any page is loaded.
    Reply reply = client_.call("Browser.setDownloadBehavior", {{"behavior", "deny"}});
    if (FAILED(reply.result)) return reply.result;
    // The browser's first page shows up as an event, sometimes before this reply, sometimes
    // just after it.
    reply = client_.call("Target.setDiscoverTargets", {{"discover", true}});
    if (FAILED(reply.result)) return reply.result;
    for (int tries = 0; targetId_.empty() && tries < 20 && !client_.dead(); ++tries) {
        client_.pump(50);
    }
    if (client_.dead()) return kServerUnavailable;
    if (targetId_.empty()) {
        reply = client_.call("Target.createTarget", {{"url", "about:blank"}});
        if (FAILED(reply.result)) return reply.result;
        targetId_ = text(reply.value, "targetId");
        if (targetId_.empty()) return E_FAIL;
    }
    reply = client_.call("Target.attachToTarget", {{"targetId", targetId_}, {"flatten", true}});
    if (FAILED(reply.result)) return reply.result;
    sessionId_ = text(reply.value, "sessionId");
    if (sessionId_.empty()) return E_FAIL;

    // Page events only: Runtime's would bring every console message and exception of the
    // page, which a hostile one makes by the megabyte, and the binding uses none of them.
    reply = call("Page.enable");
    if (FAILED(reply.result)) return reply.result;
    reply = call("Page.getFrameTree");
    if (FAILED(reply.result)) return reply.result;
    frameId_ = reply.value.contains("frameTree") && reply.value["frameTree"].contains("frame")
                   ? text(reply.value["frameTree"]["frame"], "id")
                   : std::string();
    if (frameId_.empty()) frameId_ = targetId_;
    debug::log(debug::Topic::Cdp, "attached to page %s, session %s", targetId_.c_str(),
               sessionId_.c_str());
    return S_OK;
}

HRESULT PageSession::navigate(const std::string& url) {
    if (client_.dead()) return kServerUnavailable;
    state_ = LoadState::Requested;
    awaitingStart_ = true;
    pageRequested_ = false;
    awaitingReply_ = true;
    stoppedBeforeReply_ = false;
    lastLoadError_.clear();
    const uint64_t before = generation_;
    // A reply to a load that a later one replaced speaks of the old load only.
    const uint64_t request = ++navigations_;
    // The reply only comes with the response head; the load state follows the events, and
    // the reply is only read for what it says about a failure.
    return client_.post(
        "Page.navigate", {{"url", url}}, sessionId_,
        [this, before, request, url](const Reply& reply) {
            if (request != navigations_) return;
            awaitingReply_ = false;
            if (FAILED(reply.result)) {
                debug::log(debug::Topic::Cdp, "load refused: %s", reply.error.c_str());
                if (state_ == LoadState::Requested && generation_ == before) {
                    state_ = LoadState::Complete;
                    awaitingStart_ = false;
                }
                return;
            }
            std::string error = text(reply.value, "errorText");
            if (!error.empty()) {
                lastLoadError_ = error;
                debug::step(debug::Topic::Cdp, "load of %s failed: %s", url.c_str(), error.c_str());
            }
            // A jump within the document has no loader and no stop event.
            // A download leaves the page as it was.
            // A load that failed without a document (a 204) has stopped
            // before its reply came.
            const bool download = reply.value.value("isDownload", false);
            if ((download || !reply.value.contains("loaderId") ||
                 (!error.empty() && stoppedBeforeReply_)) &&
                state_ == LoadState::Requested && generation_ == before) {
                state_ = LoadState::Complete;
                awaitingStart_ = false;
            }
        });
}

HRESULT PageSession::location(std::string& url) {
    Reply reply = client_.call("Target.getTargetInfo", {{"targetId", targetId_}});
    if (FAILED(reply.result)) return reply.result;
    auto info = reply.value.find("targetInfo");
    if (info == reply.value.end() || !info->is_object()) return E_FAIL;
    url = text(*info, "url");
    // The target keeps the address that failed; the page shown is the error page.
    if (!errorPageUrl_.empty() && state_ != LoadState::Requested) url = errorPageUrl_;
    return S_OK;
}

void PageSession::documentChanging() {
    if (state_ != LoadState::Complete) return;
    debug::log(debug::Topic::Cdp, "the document went away under a read: a load is in progress");
    state_ = LoadState::Requested;
    awaitingStart_ = false;
}

bool PageSession::isMainFrame(const Json& params) const {
    return text(params, "frameId") == frameId_;
}

const PageSession::EventRoute PageSession::kEventRoutes[] = {
    {"Target.targetCreated", EventSource::Browser, &PageSession::onTargetCreated},
    {"Target.targetCrashed", EventSource::Browser, &PageSession::onTargetGone},
    {"Target.targetDestroyed", EventSource::Browser, &PageSession::onTargetGone},
    {"Target.detachedFromTarget", EventSource::Browser, &PageSession::onDetached},
    {"Page.frameRequestedNavigation", EventSource::Page, &PageSession::onPageRequested},
    {"Page.frameClearedScheduledNavigation", EventSource::Page, &PageSession::onPageRequestDropped},
    {"Page.navigatedWithinDocument", EventSource::Page, &PageSession::onPageRequestDropped},
    {"Page.frameStartedLoading", EventSource::Page, &PageSession::onLoadStarted},
    {"Page.frameNavigated", EventSource::Page, &PageSession::onCommitted},
    {"Page.loadEventFired", EventSource::Page, &PageSession::onLoadEvent},
    {"Page.frameStoppedLoading", EventSource::Page, &PageSession::onLoadStopped},
    {"Page.javascriptDialogOpening", EventSource::Page, &PageSession::onDialog},
    {"Inspector.targetCrashed", EventSource::Page, &PageSession::onPageLost},
    {"Inspector.detached", EventSource::Page, &PageSession::onPageLost},
};

void PageSession::onEvent(const std::string& method, const Json& params,
                          const std::string& sessionId) {
    // The browser's own events come without a session; of the pages' events only ours matter.
    const EventSource source = sessionId.empty() ? EventSource::Browser : EventSource::Page;
    if (source == EventSource::Page && sessionId != sessionId_) return;
    for (const EventRoute& route : kEventRoutes) {
        if (route.source == source && method == route.method) {
            (this->*route.handle)(route.method, params);
            return;
        }
    }
}

void PageSession::onTargetCreated(const char*, const Json& params) {
    if (!targetId_.empty()) return;
    const Json& info = params.contains("targetInfo") ? params["targetInfo"] : params;
    if (text(info, "type") == "page") targetId_ = text(info, "targetId");
}

void PageSession::onTargetGone(const char* method, const Json& params) {
    if (!targetId_.empty() && text(params, "targetId") == targetId_) client_.markDead(method);
}

void PageSession::onDetached(const char* method, const Json& params) {
    if (!sessionId_.empty() && text(params, "sessionId") == sessionId_) client_.markDead(method);
}

void PageSession::onPageRequested(const char*, const Json& params) {
    // The page asked for a new document itself (a form sent, a script's jump). This comes
    // before the reply of the click that caused it, so a wait begun right after that
    // click already sees a load, not the old page as if it were the answer.
    const std::string disposition = text(params, "disposition");
    if (isMainFrame(params) && state_ == LoadState::Complete &&
        (disposition.empty() || disposition == "currentTab")) {
        state_ = LoadState::Requested;
        pageRequested_ = true;
    }
}

void PageSession::onPageRequestDropped(const char*, const Json& params) {
    // The page's request came to nothing, or only moved within the document.
    if (isMainFrame(params) && pageRequested_ && state_ == LoadState::Requested) {
        state_ = LoadState::Complete;
        pageRequested_ = false;
    }
}

void PageSession::onLoadStarted(const char*, const Json& params) {
    if (!isMainFrame(params)) return;
    awaitingStart_ = false;
    pageRequested_ = false;
    if (state_ == LoadState::Complete) state_ = LoadState::Requested;
}

void PageSession::onCommitted(const char*, const Json& params) {
    const Json& frame = params.contains("frame") ? params["frame"] : params;
    if (text(frame, "id") != frameId_ || frame.contains("parentId")) return;
    ++generation_;
    pageRequested_ = false;
    state_ = LoadState::Committed;
    awaitingStart_ = false;
    awaitingReply_ = false;
    errorPageUrl_ = frame.contains("unreachableUrl") ? text(frame, "url") : std::string();
    debug::log(debug::Topic::Cdp, "document %llu: %s", static_cast<unsigned long long>(generation_),
               text(frame, "url").c_str());
    // Also after a click, where no reply of a load tells it: a step a host can show.
    if (!errorPageUrl_.empty()) {
        debug::step(debug::Topic::Cdp, "error page for %s", text(frame, "unreachableUrl").c_str());
    }
}

void PageSession::onLoadEvent(const char*, const Json&) {
    if (!awaitingLoad()) state_ = LoadState::Complete;
}

void PageSession::onLoadStopped(const char*, const Json& params) {
    if (!isMainFrame(params)) return;
    if (!awaitingLoad()) state_ = LoadState::Complete;
    if (!awaitingStart_ && awaitingReply_) stoppedBeforeReply_ = true;
}

void PageSession::onDialog(const char*, const Json& params) {
    debug::log(debug::Topic::Cdp, "dialog accepted: %s", text(params, "message").c_str());
    // A page that opens dialogs in a loop must not grow this without end.
    if (dialogs_.size() < 10) dialogs_.push_back(text(params, "message").substr(0, 200));
    client_.post("Page.handleJavaScriptDialog", {{"accept", true}}, sessionId_);
}

void PageSession::onPageLost(const char* method, const Json&) {
    client_.markDead(method);
}

}  // namespace cdp
