// SPDX-License-Identifier: GPL-2.0-or-later
// The one page the driver works: finding and attaching to its target, and following its main
// frame's navigation so that the load state is known without asking the page.
//
// While a new document is on its way (from the load, or the page's own navigation, until the
// response commits it) commands that run inside the page are held by the browser, forever for
// a server that never answers. So the load state is kept here, from the navigation events:
//
//   state      entered on                              left on
//   Complete   frameStoppedLoading, loadEventFired     frameStartedLoading, load(),
//              (after load(), only once its start was  frameRequestedNavigation (the page's
//              seen); a page's request that came to   own, in this tab)
//              nothing (frameClearedScheduledNavigation
//              or navigatedWithinDocument before any start)
//   Requested  load(), frameStartedLoading,            frameNavigated (commit), stop events
//              frameRequestedNavigation
//   Committed  frameNavigated of the main frame        loadEventFired, frameStoppedLoading
//
// Each commit starts a new document generation; handles of older generations are dead.
// JavaScript dialogs are accepted at once, so that an alert() never stalls a wait.
#pragma once

#include "platform/chromium/CdpClient.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cdp {

enum class LoadState { Complete, Requested, Committed };

class PageSession {
public:
    explicit PageSession(Client& client);

    // Finds the page target (or creates one), attaches to it and enables its events.
    HRESULT attach();

    HRESULT navigate(const std::string& url);  // sends Page.navigate without waiting
    HRESULT location(std::string& url);        // answers at once, even while loading

    LoadState loadState() const { return state_; }
    uint64_t generation() const { return generation_; }
    const std::string& sessionId() const { return sessionId_; }
    const std::string& targetId() const { return targetId_; }
    const std::string& frameId() const { return frameId_; }
    // A read inside the page found its document gone before the navigation events came: the
    // page is loading, whatever the last event said.
    void documentChanging();

    // The error text of the last failed load ("net::ERR_..."), for the log.
    const std::string& lastLoadError() const { return lastLoadError_; }
    // The texts of the dialogs accepted since the last call (at most the first ten).
    std::vector<std::string> takeDialogs() { return std::exchange(dialogs_, {}); }

    // A command inside the page, in this session.
    Reply call(const std::string& method, const Json& params = Json::object(), int timeoutMs = -1) {
        return client_.call(method, params, sessionId_, timeoutMs);
    }
    // Sent now, its reply taken later with the client's wait().
    int begin(const std::string& method, const Json& params = Json::object()) {
        return client_.begin(method, params, sessionId_);
    }
    HRESULT post(const std::string& method, const Json& params = Json::object()) {
        return client_.post(method, params, sessionId_);
    }

private:
    // Hands each event to the handler of its concern, by its method (kEventRoutes).
    void onEvent(const std::string& method, const Json& params, const std::string& sessionId);
    bool isMainFrame(const Json& params) const;

    // The browser's own events (no session): our page's target, found or gone.
    void onTargetCreated(const char* method, const Json& params);
    void onTargetGone(const char* method, const Json& params);
    void onDetached(const char* method, const Json& params);
    // Our page's events: its navigations and loads, the load state table above.
    void onPageRequested(const char* method, const Json& params);
    void onPageRequestDropped(const char* method, const Json& params);
    void onLoadStarted(const char* method, const Json& params);
    void onCommitted(const char* method, const Json& params);
    void onLoadEvent(const char* method, const Json& params);
    void onLoadStopped(const char* method, const Json& params);
    // Its dialogs, and its renderer or inspector gone.
    void onDialog(const char* method, const Json& params);
    void onPageLost(const char* method, const Json& params);

    enum class EventSource { Browser, Page };
    struct EventRoute {
        const char* method;
        EventSource source;
        void (PageSession::*handle)(const char* method, const Json& params);
    };
    static const EventRoute kEventRoutes[];

    Client& client_;
    std::string targetId_;
    std::string sessionId_;
    std::string frameId_;
    LoadState state_ = LoadState::Complete;
    uint64_t generation_ = 1;
    std::string lastLoadError_;
    std::vector<std::string> dialogs_;
    std::string errorPageUrl_;  // the current document is the browser's error page
    // Our load was sent and its start not seen yet: the stop events of the load it replaced
    // may still arrive, and must not report the new one complete.
    bool awaitingStart_ = false;
    // The page asked for a navigation that has not started yet: it may still be called off.
    bool pageRequested_ = false;
    // Nor, until our load's reply or its commit arrives, may those of a load it replaced that
    // started after it was sent (a download's): a start event does not say whose it is.
    bool awaitingReply_ = false;
    bool awaitingLoad() const { return awaitingStart_ || awaitingReply_; }
    bool stoppedBeforeReply_ = false;
    uint64_t navigations_ = 0;  // loads sent
};

}  // namespace cdp
