// SPDX-License-Identifier: GPL-2.0-or-later
// What ChromiumBrowser's files share: the browser's process, client and session, and the page
// objects its handles stand for. Only platform/chromium includes this.
#pragma once

#include "parvel/webform/Browser.h"
#include "platform/chromium/CdpClient.h"
#include "platform/chromium/ChromiumProcess.h"
#include "platform/chromium/PageSession.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cdp {

struct BrowserCore {
    ChromiumProcess process;
    std::unique_ptr<Client> client;
    std::unique_ptr<PageSession> session;
    // The current document's own object, asked for once per document: every later document()
    // of that generation shares it. Its `all` collection comes with it: a live collection,
    // the very object the page would give at any later moment, so handing it out later gives
    // the same answers as asking then.
    std::shared_ptr<RemoteRef> document;
    std::shared_ptr<RemoteRef> all;
    // Both are asked for as soon as a document of the main frame commits (its object is
    // fixed for its life), so the driver's first document() finds them on their way or come.
    struct Ahead {
        uint64_t generation = 0;
        int document = 0;  // the ids of the two questions; 0: none open
        int all = 0;
    } ahead;

    // The two questions about the document of `generation`, sent together.
    std::pair<int, int> askDocument(uint64_t generation) {
        auto evaluate = [&](const char* expression) {
            return session->begin(
                "Runtime.evaluate",
                {{"expression", expression}, {"objectGroup", group(generation)}, {"silent", true}});
        };
        const int document = evaluate("document");
        return {document, evaluate("document.all")};
    }
    void askAhead(uint64_t generation) {
        if (ahead.document) client->forget(ahead.document);
        if (ahead.all) client->forget(ahead.all);
        auto [document, all] = askDocument(generation);
        ahead = Ahead{generation, document, all};
    }

    bool alive() const { return client && session && !client->dead(); }
    std::string group(uint64_t generation) const { return "parvel-" + std::to_string(generation); }

    std::string reportBinding;         // empty: the page is not watched
    std::vector<std::string> reports;  // what the watched page reported, oldest first
};

// One Runtime object. Converted handles share it, so it is released once, by the last one;
// an object of an older document died with that document and is not released at all.
struct RemoteRef {
    std::weak_ptr<BrowserCore> core;
    std::string objectId;
    uint64_t generation = 0;
    std::string className;  // as the protocol described the object when it was handed out
    std::string source;     // an image's address, once imageSource has read it

    ~RemoteRef() {
        std::shared_ptr<BrowserCore> owner = core.lock();
        if (owner && owner->alive() && owner->session->generation() == generation) {
            owner->session->post("Runtime.releaseObject", {{"objectId", objectId}});
        }
    }
};

class ChromiumObject : public BrowserObject {
public:
    explicit ChromiumObject(std::shared_ptr<RemoteRef> ref) : ref(std::move(ref)) {}
    std::shared_ptr<RemoteRef> ref;
};

// What kConvert would answer, from the class the protocol named when the object was handed
// out: the page need not be asked again. Nothing where the class does not settle it.
std::optional<bool> knownKind(const std::string& className, BrowserKind kind);
// A handle's object, from the protocol's description of it.
std::shared_ptr<RemoteRef> makeRef(const std::shared_ptr<BrowserCore>& core, const Json& remote,
                                   uint64_t generation);
// The protocol's answers when the document a read ran in was replaced while it ran.
bool documentGone(const std::string& error);

}  // namespace cdp
