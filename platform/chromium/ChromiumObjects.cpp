// SPDX-License-Identifier: GPL-2.0-or-later
// Calls on the page's objects: each operation a fixed function of PageFunctions.h run on its
// object, with the values as arguments; handles and the values read ahead with them.
#include "platform/chromium/ChromiumBrowser.h"

#include "host/Debug.h"
#include "platform/chromium/BrowserCore.h"
#include "platform/chromium/PageFunctions.h"
#include "platform/chromium/Utf.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace cdp {

namespace {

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

}  // namespace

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

bool documentGone(const std::string& error) {
    for (const char* text :
         {"Cannot find context with specified id", "Execution context was destroyed",
          "Inspected target navigated or closed", "Could not find object with given id"}) {
        if (error.find(text) != std::string::npos) return true;
    }
    return false;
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

}  // namespace cdp
