// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/chromium/ChromiumBrowser.h"

#include "platform/chromium/PageFunctions.h"

#include "host/Debug.h"
#include "platform/chromium/ChromiumProcess.h"
#include "platform/chromium/ImageDecode.h"
#include "platform/chromium/PageSession.h"
#include "platform/chromium/Utf.h"

#include <win32layer.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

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

namespace {

class ChromiumObject : public BrowserObject {
public:
    explicit ChromiumObject(std::shared_ptr<RemoteRef> ref) : ref(std::move(ref)) {}
    std::shared_ptr<RemoteRef> ref;
};

const char* kindName(BrowserKind kind) {
    switch (kind) {
        case BrowserKind::Document:
            return "document";
        case BrowserKind::Element:
            return "element";
        case BrowserKind::List:
            return "list";
        case BrowserKind::Input:
            return "input";
        case BrowserKind::TextArea:
            return "textarea";
        case BrowserKind::Select:
            return "select";
        case BrowserKind::Image:
        case BrowserKind::CopyTarget:  // the image answers for its own copy
            return "image";
    }
    return "none";
}

// What kConvert would answer, from the class the protocol named when the object was handed
// out: the page need not be asked again. Nothing where the class does not settle it.
std::optional<bool> knownKind(const std::string& className, BrowserKind kind) {
    using K = BrowserKind;
    struct Entry {
        const char* className;
        std::initializer_list<K> kinds;  // the kinds it is; it is none of the others
    };
    static const Entry kTable[] = {
        {"HTMLDocument", {K::Document}},
        {"Document", {K::Document}},
        {"HTMLInputElement", {K::Element, K::Input}},
        {"HTMLTextAreaElement", {K::Element, K::TextArea}},
        {"HTMLSelectElement", {K::Element, K::Select}},
        {"HTMLImageElement", {K::Element, K::Image, K::CopyTarget}},
        {"HTMLAllCollection", {K::List}},
        {"HTMLCollection", {K::List}},
        {"NodeList", {K::List}},
        {"HTMLFormControlsCollection", {K::List}},
        {"HTMLOptionsCollection", {K::List}},
        {"RadioNodeList", {K::List}},
        {"Array", {K::List}},
    };
    for (const Entry& entry : kTable) {
        if (className == entry.className)
            return std::find(entry.kinds.begin(), entry.kinds.end(), kind) != entry.kinds.end();
    }
    // Every other HTML element class is an element and nothing more.
    const std::string_view name = className;
    if (name.size() > 11 && name.substr(0, 4) == "HTML" &&
        name.substr(name.size() - 7) == "Element")
        return kind == K::Element;
    return std::nullopt;
}

std::shared_ptr<RemoteRef> makeRef(const std::shared_ptr<BrowserCore>& core, const Json& remote,
                                   uint64_t generation) {
    auto ref = std::make_shared<RemoteRef>();
    ref->core = core;
    ref->objectId = remote["objectId"].get<std::string>();
    ref->generation = generation;
    auto className = remote.find("className");
    if (className != remote.end() && className->is_string()) ref->className = *className;
    return ref;
}

// The protocol's answers when the document a read ran in was replaced while it ran.
bool documentGone(const std::string& error) {
    for (const char* text :
         {"Cannot find context with specified id", "Execution context was destroyed",
          "Inspected target navigated or closed", "Could not find object with given id"}) {
        if (error.find(text) != std::string::npos) return true;
    }
    return false;
}

double number(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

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

HRESULT ChromiumBrowser::liveObject(const BrowserRef& object, RemoteRef*& ref) {
    ref = nullptr;
    if (!core_) return E_FAIL;
    auto* target = dynamic_cast<ChromiumObject*>(object.get());
    if (!target) return E_FAIL;
    core_->client->pump(0);
    if (!core_->alive()) return kServerUnavailable;
    // Its document is gone: so is the object, whatever the page now holds.
    if (target->ref->generation != core_->session->generation()) return E_FAIL;
    ref = target->ref.get();
    return S_OK;
}

Json ChromiumBrowser::callParams(const RemoteRef& target, const char* function,
                                 const Json& arguments, bool byValue) const {
    Json args = Json::array();
    for (const Json& argument : arguments) args.push_back({{"value", argument}});
    Json params = {{"functionDeclaration", function},
                   {"objectId", target.objectId},
                   {"arguments", std::move(args)},
                   {"returnByValue", byValue},
                   {"objectGroup", core_->group(target.generation)},
                   {"silent", true}};
    // The one function that may answer later, with a promise.
    if (function == kImageComplete) params["awaitPromise"] = true;
    return params;
}

HRESULT ChromiumBrowser::setOn(const BrowserRef& object, BrowserKind kind, const char* function,
                               const Json& arguments) {
    RemoteRef* ref = nullptr;
    if (HRESULT hr = liveObject(object, ref); FAILED(hr)) return hr;
    std::optional<bool> known = knownKind(ref->className, kind);
    if (!known) return callOn(object, function, arguments, nullptr, nullptr);
    if (!*known) return E_NOINTERFACE;
    // Of the right kind, a write has nothing to tell but a page's own failure, which the
    // log shows: it goes without waiting, and the page runs it before anything asked later.
    return core_->client->post(
        "Runtime.callFunctionOn", callParams(*ref, function, arguments, false),
        core_->session->sessionId(), [](const Reply& reply) {
            if (FAILED(reply.result))
                debug::log(debug::Topic::Cdp, "write failed: %s", reply.error.c_str());
            else if (reply.value.contains("exceptionDetails"))
                debug::log(debug::Topic::Cdp, "write threw in the page");
        });
}

HRESULT ChromiumBrowser::callOn(const BrowserRef& object, const char* function,
                                const Json& arguments, Json* value, BrowserRef* handle) {
    if (handle) handle->reset();
    RemoteRef* ref = nullptr;
    std::optional<ReadAhead> ahead = std::move(readAhead_);
    readAhead_.reset();
    if (HRESULT hr = liveObject(object, ref); FAILED(hr)) return hr;
    const uint64_t generation = ref->generation;
    if (ahead && value && !handle && ahead->objectId == ref->objectId &&
        ahead->function == function && ahead->arguments == arguments &&
        ahead->generation == generation && ahead->sentBefore == core_->client->commandsSent()) {
        return takeReply(ahead->reply, generation, value, handle);
    }

    Reply reply = core_->session->call("Runtime.callFunctionOn",
                                       callParams(*ref, function, arguments, value != nullptr));
    return takeReply(reply, generation, value, handle);
}

// The handle is asked for only to read one value of it next (`next` with `nextArguments`):
// both go out together, the read just after the handle in the page, and the read waits for
// that next call. Anything sent in between (another call, a release) makes it stale, and the
// value is then read anew.
HRESULT ChromiumBrowser::callAndReadAhead(const BrowserRef& object, const char* function,
                                          const Json& arguments, BrowserRef& out, const char* next,
                                          const Json& nextArguments) {
    out.reset();
    readAhead_.reset();
    RemoteRef* ref = nullptr;
    if (HRESULT hr = liveObject(object, ref); FAILED(hr)) return hr;
    const uint64_t generation = ref->generation;
    // `next` applied to what `function` gives, in one call: two fixed texts, no data.
    const std::string split = std::to_string(arguments.size());
    const std::string both = std::string("function(...args) { const first = (") + function +
                             ").apply(this, args.slice(0, " + split +
                             ")); if (first === null || first === undefined) return null;"
                             " return (" +
                             next + ").apply(first, args.slice(" + split + ")); }";
    Json allArguments = arguments;
    for (const Json& argument : nextArguments) allArguments.push_back(argument);
    const int call = core_->session->begin("Runtime.callFunctionOn",
                                           callParams(*ref, function, arguments, false));
    const int read = core_->session->begin("Runtime.callFunctionOn",
                                           callParams(*ref, both.c_str(), allArguments, true));
    Reply callReply = core_->client->wait(call);
    Reply readReply = core_->client->wait(read);
    HRESULT hr = takeReply(callReply, generation, nullptr, &out);
    if (SUCCEEDED(hr) && out && read != 0) {
        readAhead_ = ReadAhead{static_cast<ChromiumObject*>(out.get())->ref->objectId,
                               next,
                               nextArguments,
                               generation,
                               core_->client->commandsSent(),
                               std::move(readReply)};
    }
    return hr;
}

HRESULT ChromiumBrowser::takeReply(const Reply& reply, uint64_t generation, Json* value,
                                   BrowserRef* handle) {
    if (FAILED(reply.result)) {
        if (!reply.error.empty())
            debug::log(debug::Topic::Cdp, "call failed: %s", reply.error.c_str());
        if (core_->alive() &&
            (documentGone(reply.error) || core_->session->generation() != generation)) {
            // The object went with its document: a dead handle, and a load in progress.
            core_->session->documentChanging();
            return E_FAIL;
        }
        return reply.result;
    }
    auto details = reply.value.find("exceptionDetails");
    if (details != reply.value.end()) {
        const Json* thrown = details->contains("exception") ? &(*details)["exception"] : nullptr;
        if (thrown && thrown->contains("value") && (*thrown)["value"] == "wrong-kind") {
            return E_NOINTERFACE;
        }
        if (thrown && thrown->contains("value") && (*thrown)["value"] == "too-long") {
            debug::log(debug::Topic::Cdp, "the page's markup is over the limit");
            return kReplyTooLong;
        }
        debug::log(debug::Topic::Cdp, "page function threw: %s",
                   details->dump().substr(0, 300).c_str());
        return E_FAIL;
    }
    if (!reply.value.contains("result")) return E_FAIL;
    const Json& remote = reply.value["result"];
    if (value) {
        auto field = remote.find("value");
        *value = field != remote.end() ? *field : Json();
    }
    if (handle && remote.contains("objectId") && remote["objectId"].is_string()) {
        *handle = std::make_shared<ChromiumObject>(makeRef(core_, remote, generation));
    }
    return S_OK;
}

HRESULT ChromiumBrowser::convert(const BrowserRef& object, BrowserKind kind, BrowserRef& out) {
    out.reset();
    RemoteRef* ref = nullptr;
    if (HRESULT hr = liveObject(object, ref); FAILED(hr)) return hr;
    std::optional<bool> known = knownKind(ref->className, kind);
    if (known) {
        if (!*known) return E_NOINTERFACE;
    } else {
        Json answer;
        HRESULT hr = callOn(object, kConvert, Json::array({kindName(kind)}), &answer, nullptr);
        if (FAILED(hr)) return hr;
        if (answer != true) return E_NOINTERFACE;
    }
    out = std::make_shared<ChromiumObject>(static_cast<ChromiumObject*>(object.get())->ref);
    return S_OK;
}

HRESULT ChromiumBrowser::body(const BrowserRef& document, BrowserRef& body) {
    // Asked for only to read its markup next.
    return callAndReadAhead(document, kBody, Json::array(), body, kOuterHtml,
                            Json::array({kMarkupLimit}));
}

HRESULT ChromiumBrowser::outerHtml(const BrowserRef& element, WString& markup) {
    markup.clear();
    Json answer;
    HRESULT hr = callOn(element, kOuterHtml, Json::array({kMarkupLimit}), &answer, nullptr);
    if (FAILED(hr)) return hr;
    if (!answer.is_string()) return E_FAIL;
    markup = toUtf16(answer.get_ref<const std::string&>());
    return S_OK;
}

HRESULT ChromiumBrowser::allElements(const BrowserRef& document, BrowserRef& list) {
    auto* target = dynamic_cast<ChromiumObject*>(document.get());
    if (target && core_ && core_->document && target->ref == core_->document && core_->all &&
        core_->all->generation == target->ref->generation) {
        list.reset();
        RemoteRef* ref = nullptr;
        if (HRESULT hr = liveObject(document, ref); FAILED(hr)) return hr;
        list = std::make_shared<ChromiumObject>(core_->all);
        return S_OK;
    }
    return callOn(document, kAll, Json::array(), nullptr, &list);
}

HRESULT ChromiumBrowser::images(const BrowserRef& document, BrowserRef& list) {
    // Asked for to count them next, and then to read their addresses one by one.
    HRESULT hr = callAndReadAhead(document, kImages, Json::array(), list, kLength, Json::array());
    imagesList_ = list ? static_cast<ChromiumObject*>(list.get())->ref->objectId : std::string();
    return hr;
}

HRESULT ChromiumBrowser::itemByName(const BrowserRef& list, const WCHAR* name, BrowserRef& out) {
    return callOn(list, kItemByName, Json::array({toUtf8(name)}), nullptr, &out);
}

HRESULT ChromiumBrowser::tags(const BrowserRef& list, const WCHAR* tag, BrowserRef& out) {
    return callOn(list, kTags, Json::array({toUtf8(tag)}), nullptr, &out);
}

HRESULT ChromiumBrowser::length(const BrowserRef& list, LONG& count) {
    count = 0;
    Json answer;
    HRESULT hr = callOn(list, kLength, Json::array(), &answer, nullptr);
    if (FAILED(hr)) return hr;
    if (!answer.is_number_integer()) return E_FAIL;
    count = static_cast<LONG>(answer.get<long long>());
    return S_OK;
}

HRESULT ChromiumBrowser::itemAt(const BrowserRef& list, LONG index, BrowserRef& out) {
    auto* target = dynamic_cast<ChromiumObject*>(list.get());
    if (target && !imagesList_.empty() && target->ref->objectId == imagesList_)
        return callAndReadAhead(list, kItemAt, Json::array({index}), out, kImageSource,
                                Json::array());
    return callOn(list, kItemAt, Json::array({index}), nullptr, &out);
}

HRESULT ChromiumBrowser::inputValue(const BrowserRef& input, WString& value, bool& present) {
    value.clear();
    present = false;
    Json answer;
    HRESULT hr = callOn(input, kInputValue, Json::array(), &answer, nullptr);
    if (FAILED(hr)) return hr;
    if (answer.is_string()) {
        value = toUtf16(answer.get_ref<const std::string&>());
        present = true;
    }
    return S_OK;
}

HRESULT ChromiumBrowser::setInputValue(const BrowserRef& input, const WCHAR* value) {
    return setOn(input, BrowserKind::Input, kSetInputValue, Json::array({toUtf8(value)}));
}

HRESULT ChromiumBrowser::setInputChecked(const BrowserRef& input, bool checked) {
    return setOn(input, BrowserKind::Input, kSetChecked, Json::array({checked}));
}

HRESULT ChromiumBrowser::setTextAreaValue(const BrowserRef& textArea, const WCHAR* value) {
    return setOn(textArea, BrowserKind::TextArea, kSetTextAreaValue, Json::array({toUtf8(value)}));
}

HRESULT ChromiumBrowser::setSelectValue(const BrowserRef& select, const WCHAR* value) {
    return setOn(select, BrowserKind::Select, kSetSelectValue, Json::array({toUtf8(value)}));
}

HRESULT ChromiumBrowser::imageSource(const BrowserRef& image, WString& url) {
    url.clear();
    Json answer;
    HRESULT hr = callOn(image, kImageSource, Json::array(), &answer, nullptr);
    if (FAILED(hr)) return hr;
    if (answer.is_string()) {
        url = toUtf16(answer.get_ref<const std::string&>());
        static_cast<ChromiumObject*>(image.get())->ref->source = answer.get<std::string>();
    }
    return S_OK;
}

HRESULT ChromiumBrowser::imageComplete(const BrowserRef& image, bool& complete) {
    complete = false;
    Json answer;
    HRESULT hr = callOn(image, kImageComplete, Json::array(), &answer, nullptr);
    if (FAILED(hr)) return hr;
    complete = answer == true;
    return S_OK;
}

HRESULT ChromiumBrowser::click(const BrowserRef& element) {
    return callOn(element, kClick, Json::array(), nullptr, nullptr);
}

void ChromiumBrowser::limitCalls(DWORD remainingMs) {
    if (!core_) return;
    core_->client->limitCallsTo(remainingMs == BrowserNoCallLimit ? -1 : int64_t{remainingMs});
}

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

std::unique_ptr<Browser> createPlatformBrowser() {
    return std::make_unique<cdp::ChromiumBrowser>();
}
