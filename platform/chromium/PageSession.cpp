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

void PageSession::onEvent(const std::string& method, const Json& params,
                          const std::string& sessionId) {
    // The browser's own events: only ours matter.
    if (sessionId.empty()) {
        const bool pageGone =
            (method == "Target.targetCrashed" || method == "Target.targetDestroyed") &&
            text(params, "targetId") == targetId_ && !targetId_.empty();
        const bool detached = method == "Target.detachedFromTarget" &&
                              text(params, "sessionId") == sessionId_ && !sessionId_.empty();
        if (pageGone || detached) {
            client_.markDead(method.c_str());
        } else if (method == "Target.targetCreated" && targetId_.empty()) {
            const Json& info = params.contains("targetInfo") ? params["targetInfo"] : params;
            if (text(info, "type") == "page") targetId_ = text(info, "targetId");
        }
        return;
    }
    if (sessionId != sessionId_) return;

    if (method == "Page.frameRequestedNavigation") {
        // The page asked for a new document itself (a form sent, a script's jump). This comes
        // before the reply of the click that caused it, so a wait begun right after that
        // click already sees a load, not the old page as if it were the answer.
        const std::string disposition = text(params, "disposition");
        if (isMainFrame(params) && state_ == LoadState::Complete &&
            (disposition.empty() || disposition == "currentTab")) {
            state_ = LoadState::Requested;
            pageRequested_ = true;
        }
    } else if (method == "Page.frameClearedScheduledNavigation" ||
               method == "Page.navigatedWithinDocument") {
        // The page's request came to nothing, or only moved within the document.
        if (isMainFrame(params) && pageRequested_ && state_ == LoadState::Requested) {
            state_ = LoadState::Complete;
            pageRequested_ = false;
        }
    } else if (method == "Page.frameStartedLoading") {
        if (isMainFrame(params)) {
            awaitingStart_ = false;
            pageRequested_ = false;
            if (state_ == LoadState::Complete) state_ = LoadState::Requested;
        }
    } else if (method == "Page.frameNavigated") {
        const Json& frame = params.contains("frame") ? params["frame"] : params;
        if (text(frame, "id") == frameId_ && !frame.contains("parentId")) {
            ++generation_;
            pageRequested_ = false;
            state_ = LoadState::Committed;
            awaitingStart_ = false;
            awaitingReply_ = false;
            errorPageUrl_ = frame.contains("unreachableUrl") ? text(frame, "url") : std::string();
            debug::log(debug::Topic::Cdp, "document %llu: %s",
                       static_cast<unsigned long long>(generation_), text(frame, "url").c_str());
            // Also after a click, where no reply of a load tells it: a step a host can show.
            if (!errorPageUrl_.empty()) {
                debug::step(debug::Topic::Cdp, "error page for %s",
                            text(frame, "unreachableUrl").c_str());
            }
        }
    } else if (method == "Page.loadEventFired") {
        if (!awaitingLoad()) state_ = LoadState::Complete;
    } else if (method == "Page.frameStoppedLoading") {
        if (isMainFrame(params) && !awaitingLoad()) state_ = LoadState::Complete;
        if (isMainFrame(params) && !awaitingStart_ && awaitingReply_) stoppedBeforeReply_ = true;
    } else if (method == "Page.javascriptDialogOpening") {
        debug::log(debug::Topic::Cdp, "dialog accepted: %s", text(params, "message").c_str());
        // A page that opens dialogs in a loop must not grow this without end.
        if (dialogs_.size() < 10) dialogs_.push_back(text(params, "message").substr(0, 200));
        client_.post("Page.handleJavaScriptDialog", {{"accept", true}}, sessionId_);
    } else if (method == "Inspector.targetCrashed" || method == "Inspector.detached") {
        client_.markDead(method.c_str());
    }
}

}  // namespace cdp
