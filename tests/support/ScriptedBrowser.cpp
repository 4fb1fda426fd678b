// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/ScriptedBrowser.h"

#include <algorithm>

// ---- FakeClock ----

FakeClock::FakeClock(DWORD start) : now(start), previous_(win32::setClock(this)) {}

// Puts back the clock that was installed at construction, so nested clocks must end in reverse
// order, or one that is already gone is installed again.
FakeClock::~FakeClock() {
    win32::setClock(previous_);
}

// Gives the time before moving it on: from 100 with advancePerRead 10, the reads give 100, 110,
// 120. With a step above zero, a loop that watches the time without sleeping still reaches its
// deadline.
DWORD FakeClock::tickCount() {
    DWORD t = now;
    now += advancePerRead;
    return t;
}

// Returns at once and moves the time instead. The sum and the single waits are both kept, so a
// test can check the total as well as the rhythm.
void FakeClock::sleep(DWORD ms) {
    now += ms;
    slept += ms;
    sleeps.push_back(ms);
}

// ---- Nodes ----

namespace {

// A copy of a node with one field changed: what every builder below does.
template <typename T>
Node with(Node n, T Node::*field, T value) {
    n.*field = std::move(value);
    return n;
}

}  // namespace

// The builders leave the node they are called on as it was, so the result has to be used; a chain
// of calls carries every change made along it.
Node Node::withId(WString v) const {
    return with(*this, &Node::id, std::move(v));
}
Node Node::withName(WString v) const {
    return with(*this, &Node::name, std::move(v));
}
// Value and hasValue change together, because inputValue() tells a missing value from an empty one
// by hasValue alone.
Node Node::withValue(WString v) const {
    return with(with(*this, &Node::value, std::move(v)), &Node::hasValue, true);
}
Node Node::withoutValue() const {
    return with(with(*this, &Node::value, WString()), &Node::hasValue, false);
}
Node Node::withChecked(bool v) const {
    return with(*this, &Node::checked, v);
}
Node Node::withText(WString v) const {
    return with(*this, &Node::text, std::move(v));
}
// click() loads this address; while it is empty, a click is recorded and loads nothing.
Node Node::withClick(WString url) const {
    return with(*this, &Node::clickLoads, std::move(url));
}
Node Node::withComplete(Readiness r) const {
    return with(*this, &Node::complete, r);
}
// The pixels should number w * h, or copyImage() puts a uniform fill in their place. naturalWidth
// stays as it was, and it is the one imageComplete() looks at.
Node Node::withPicture(int w, int h, std::vector<uint32_t> px) const {
    Node n = *this;
    n.width = w;
    n.height = h;
    n.pixels = std::move(px);
    return n;
}

Node element(WString tag, std::vector<Node> children) {
    Node n;
    n.tag = std::move(tag);
    n.children = std::move(children);
    return n;
}

Node input(WString name, WString value, WString type) {
    Node n;
    n.tag = u"input";
    n.name = std::move(name);
    n.value = std::move(value);
    n.type = std::move(type);
    return n;
}

// The value is "on" whether or not the box is checked, as in a page that gives a check box no
// value; the state is in checked.
Node checkBox(WString name, bool checked) {
    Node n = input(std::move(name), u"on", u"checkbox");
    n.checked = checked;
    return n;
}

Node submit(WString name, WString value, WString clickLoads) {
    Node n = input(std::move(name), std::move(value), u"submit");
    n.clickLoads = std::move(clickLoads);
    return n;
}

Node textArea(WString name) {
    Node n;
    n.tag = u"textarea";
    n.name = std::move(name);
    return n;
}

Node selectList(WString name, std::vector<WString> optionValues) {
    Node n;
    n.tag = u"select";
    n.name = std::move(name);
    for (auto& v : optionValues) {
        Node option = element(u"option").withValue(v).withText(v);
        n.children.push_back(std::move(option));
    }
    // The first option starts out selected, as in a page's drop-down list. With no options the
    // value keeps its default.
    if (!n.children.empty()) n.value = n.children.front().value;
    return n;
}

Node image(WString src) {
    Node n;
    n.tag = u"img";
    n.src = std::move(src);
    return n;
}

namespace {

// Lists a node before its children and the children in order, which is document order. itemAt()
// indexes and the first match of find() rest on this. The pointers lead into the tree itself and
// hold until a children vector on the way is changed.
void collect(Node& node, std::vector<Node*>& out) {
    out.push_back(&node);
    for (Node& child : node.children) collect(child, out);
}

// Ignores case for ASCII letters and compares other characters exactly. The size check comes first
// so that b[i] stays in range.
bool sameTag(const WString& a, const WString& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](WCHAR c) { return (c >= 'A' && c <= 'Z') ? WCHAR(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Elements whose name attribute document.all answers to, besides any element's id.
bool bearsName(const Node& node) {
    static const WString kNamed[] = {u"a",      u"button", u"embed",   u"form", u"frame",
                                     u"iframe", u"img",    u"input",   u"map",  u"meta",
                                     u"object", u"select", u"textarea"};
    return std::any_of(std::begin(kNamed), std::end(kNamed),
                       [&](const WString& t) { return sameTag(t, node.tag); });
}

// Right for ASCII text only, since each byte becomes one character without decoding.
WString widenAscii(const char* text) {
    WString out;
    while (*text) out += static_cast<WCHAR>(*text++);
    return out;
}

}  // namespace

// Gives the first match in document order, or null. Unlike a lookup by itemByName(), it accepts
// the name of an element with any tag: a named div is found here but not there.
Node* Page::find(const WString& idOrName) {
    std::vector<Node*> all;
    collect(body, all);
    for (Node* n : all)
        if (n->id == idOrName || (!n->name.empty() && n->name == idOrName)) return n;
    return nullptr;
}

const char* browserOpName(BrowserOp op) {
    switch (op) {
        case BrowserOp::Start:
            return "start";
        case BrowserOp::Quit:
            return "quit";
        case BrowserOp::SetVisible:
            return "setVisible";
        case BrowserOp::Load:
            return "load";
        case BrowserOp::Location:
            return "location";
        case BrowserOp::ReadyState:
            return "readyState";
        case BrowserOp::Document:
            return "document";
        case BrowserOp::Convert:
            return "convert";
        case BrowserOp::Body:
            return "body";
        case BrowserOp::OuterHtml:
            return "outerHtml";
        case BrowserOp::AllElements:
            return "allElements";
        case BrowserOp::Images:
            return "images";
        case BrowserOp::ItemByName:
            return "itemByName";
        case BrowserOp::Tags:
            return "tags";
        case BrowserOp::Length:
            return "length";
        case BrowserOp::ItemAt:
            return "itemAt";
        case BrowserOp::InputValue:
            return "inputValue";
        case BrowserOp::SetInputValue:
            return "setInputValue";
        case BrowserOp::SetInputChecked:
            return "setInputChecked";
        case BrowserOp::SetTextAreaValue:
            return "setTextAreaValue";
        case BrowserOp::SetSelectValue:
            return "setSelectValue";
        case BrowserOp::ImageSource:
            return "imageSource";
        case BrowserOp::ImageComplete:
            return "imageComplete";
        case BrowserOp::CopyImage:
            return "copyImage";
        case BrowserOp::Click:
            return "click";
        case BrowserOp::Release:
            return "release";
        case BrowserOp::Destroyed:
            return "destroyed";
    }
    // Reached only by a value outside the enumeration. As the switch has no default, a compiler
    // can warn about an operation added without a name.
    return "?";
}

// ---- Handles ----

enum class HandleKind {
    RawDocument,  // what document() gives before conversion
    Document,
    Object,  // a lookup's single match before conversion
    Element,
    Input,
    TextArea,
    Select,
    Image,
    CopyTarget,
    RawList,  // a lookup's several matches, or tags(), before conversion
    List,
};

namespace {

// These texts go into the Release records, so they are what countReleases() has to be asked for;
// misuse messages use them too.
const char* kindName(HandleKind kind) {
    switch (kind) {
        case HandleKind::RawDocument:
            return "rawDocument";
        case HandleKind::Document:
            return "document";
        case HandleKind::Object:
            return "object";
        case HandleKind::Element:
            return "element";
        case HandleKind::Input:
            return "input";
        case HandleKind::TextArea:
            return "textArea";
        case HandleKind::Select:
            return "select";
        case HandleKind::Image:
            return "image";
        case HandleKind::CopyTarget:
            return "copyTarget";
        case HandleKind::RawList:
            return "rawList";
        case HandleKind::List:
            return "list";
    }
    return "?";
}

}  // namespace

// One type serves all kinds, and the kind decides which fields count: a document uses page, an
// element uses node, a list uses the filters. A list stores no elements, just the conditions that
// select them. The shared script stays alive as long as any handle does, even after the browser is
// gone.
struct ScriptHandle : BrowserObject {
    ScriptHandle(std::shared_ptr<BrowserScript> s, HandleKind k, Page* p)
        : script(std::move(s)), kind(k), page(p) {
        ++script->live_;
        ++script->handedOut_;
    }
    // The record goes straight into calls, not through enter(): it costs no time and cannot fail,
    // but it does count towards maxCalls.
    ~ScriptHandle() override {
        --script->live_;
        script->calls.push_back({BrowserOp::Release, widenAscii(kindName(kind))});
    }

    // The elements a list holds now (lists are live).
    std::vector<Node*> entries() const {
        std::vector<Node*> all;
        collect(page->body, all);
        std::vector<Node*> out;
        for (Node* n : all) {
            // The filters add up: an element has to pass each one that is set. From images(), a
            // lookup by name thus finds only pictures with that name.
            if (imagesOnly && !sameTag(n->tag, u"img")) continue;
            // An empty tag means no filter, so tags() with an empty text keeps every element of
            // the list.
            if (!tagFilter.empty() && !sameTag(n->tag, tagFilter)) continue;
            // An id matches on any element, a name only on the tags bearsName() lists.
            if (byName && !(n->id == nameFilter || (bearsName(*n) && n->name == nameFilter)))
                continue;
            out.push_back(n);
        }
        return out;
    }

    std::shared_ptr<BrowserScript> script;
    HandleKind kind;
    Page* page;
    Node* node = nullptr;
    bool imagesOnly = false;
    WString tagFilter;
    bool byName = false;
    WString nameFilter;
};

// ---- BrowserScript ----

BrowserScript::BrowserScript() {
    showInitially(u"about:blank");
}

// Creates the page on first mention, so loading an address the test did not describe shows a
// default page instead of failing. The address starts as the URL; a test that changes it gets a
// redirect, since location() reports the address. The current page and the handles point at these
// entries, so they must not be removed.
Page& BrowserScript::page(const WString& url) {
    auto it = pages_.find(url);
    if (it == pages_.end()) {
        it = pages_.emplace(url, Page{}).first;
        it->second.address = url;
    }
    return it->second;
}

void BrowserScript::showInitially(const WString& url) {
    current = &page(url);
    currentUrl = url;
    // With the old location equal to the page's own, location() gives this address even if the
    // switch is scripted never to come.
    previousLocation_ = current->address;
    // As if loaded long ago: every readiness by time has passed, reads count from here.
    loadedAt_ = now() - 0x7FFFFFFF;
    stateReads_ = locationReads_ = bodyReads_ = 1 << 30;
}

// Lets `skip` calls through and then fails `times` of them. With times 2 and skip 1, the first
// call works, the second and third fail, and the fourth works again. A negative `times` fails
// without end, and a new entry replaces the earlier one for that operation.
void BrowserScript::fail(BrowserOp op, HRESULT hr, int times, int skip) {
    failures_[op] = {hr, times, skip};
}

int BrowserScript::count(BrowserOp op) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [op](const BrowserCall& c) { return c.op == op; }));
}

int BrowserScript::countReleases(const WString& kind) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const BrowserCall& c) {
        return c.op == BrowserOp::Release && c.arg == kind;
    }));
}

// In call order, with calls that were made to fail included.
std::vector<WString> BrowserScript::args(BrowserOp op) const {
    std::vector<WString> out;
    for (const BrowserCall& c : calls)
        if (c.op == op) out.push_back(c.arg);
    return out;
}

// Reads the field instead of tickCount(), so the script's own look at the time does not advance
// it. Without a clock the time stands at 0, and a readiness that needs time after a load does not
// come.
DWORD BrowserScript::now() const {
    return clock ? clock->now : 0;
}

// Returns true when the operation must stop with `hr`; on false, `hr` is left unset. The call is
// logged before anything can fail, so count() includes failed calls.
bool BrowserScript::enter(BrowserOp op, const WString& arg, HRESULT& hr) {
    calls.push_back({op, arg});
    if (clock) clock->advance(costPerOp);
    // Ends a test whose code polls without end: past the limit every operation gives E_ABORT.
    // Release records count here too.
    if (static_cast<long>(calls.size()) > maxCalls) {
        hr = E_ABORT;
        return true;
    }
    auto it = failures_.find(op);
    if (it == failures_.end()) return false;
    Failure& f = it->second;
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    // 0 means the failures are used up. A negative number passes this test and is not counted down
    // below.
    if (f.times == 0) return false;
    if (f.times > 0) --f.times;
    hr = f.hr;
    return true;
}

// Both conditions must hold, enough reads and enough time. The difference is unsigned, so it stays
// right when the tick count wraps past zero.
bool BrowserScript::readyNow(const Readiness& r, int reads) const {
    if (r.never) return false;
    return reads >= r.afterReads && static_cast<DWORD>(now() - loadedAt_) >= r.afterMs;
}

// Judges by the reads made before this one, then counts it: with afterReads 2 the first two reads
// say no and the third says yes, if the time has passed as well. The count stops at 1 << 30 so
// that it cannot overflow.
bool BrowserScript::isReady(const Readiness& r, int& reads) const {
    const bool ready = readyNow(r, reads);
    if (reads < (1 << 30)) ++reads;
    return ready;
}

// The old page's switch has to be judged before current, loadedAt_ and the read counts are
// replaced. If A was left before its own switch, the location goes on giving what came before A.
// readyNow() is used so that this check does not count as a read.
void BrowserScript::switchTo(const WString& url) {
    // The location keeps reporting the old page until the new one's switch.
    previousLocation_ =
        readyNow(current->locationSwitch, locationReads_) ? current->address : previousLocation_;
    current = &page(url);
    currentUrl = url;
    loadedAt_ = now();
    stateReads_ = locationReads_ = bodyReads_ = 0;
    // Picture counts live in the nodes, so they are cleared on all pages; a page loaded a second
    // time has its pictures arrive anew.
    for (auto& [key, p] : pages_) {
        std::vector<Node*> all;
        collect(p.body, all);
        for (Node* n : all) n->completeReads = 0;
    }
}

// ---- ScriptedBrowser ----

namespace {

// Checks a handle passed in; a wrong kind is the caller's mistake and recorded as such.
ScriptHandle* expect(BrowserScript& script, const BrowserRef& ref,
                     std::initializer_list<HandleKind> kinds, const char* op) {
    auto* h = dynamic_cast<ScriptHandle*>(ref.get());
    // The cast gives null both for an empty reference and for an object that is not a
    // ScriptHandle, so both are recorded the same way.
    if (!h) {
        script.misuse.push_back(std::string(op) + ": no handle");
        return nullptr;
    }
    if (std::find(kinds.begin(), kinds.end(), h->kind) == kinds.end()) {
        script.misuse.push_back(std::string(op) + ": handle of kind " + kindName(h->kind));
        return nullptr;
    }
    return h;
}

WString upperTag(const WString& tag, bool upper) {
    WString out = tag;
    if (upper)
        for (WCHAR& c : out)
            if (c >= 'a' && c <= 'z') c = WCHAR(c - 'a' + 'A');
    return out;
}

bool isVoid(const WString& tag) {
    return sameTag(tag, u"input") || sameTag(tag, u"img");
}

// Writes attributes in a fixed order and leaves out empty ones, with no escaping of values or
// text. An element's own text comes before all its children, so text between or after children
// needs an element of its own.
void serialise(const Node& n, bool upper, WString& out) {
    out += u"<" + upperTag(n.tag, upper);
    auto attr = [&](const char16_t* name, const WString& v) {
        if (!v.empty()) out += u" " + WString(name) + u"=\"" + v + u"\"";
    };
    attr(u"id", n.id);
    attr(u"name", n.name);
    attr(u"type", n.type);
    // Only an input shows its value; what is set on a text area or a select does not appear in the
    // markup.
    if (n.hasValue && sameTag(n.tag, u"input")) attr(u"value", n.value);
    attr(u"src", n.src);
    if (n.checked) out += u" checked";
    out += u">";
    if (isVoid(n.tag)) return;
    out += n.text;
    for (const Node& c : n.children) serialise(c, upper, out);
    out += u"</" + upperTag(n.tag, upper) + u">";
}

}  // namespace

// Returns from the calling method, so it must come before any change: a scripted failure then
// leaves the pages as they were and the output arguments as the caller passed them.
#define SCRIPT_ENTER(op, arg)                                     \
    do {                                                          \
        HRESULT injected_;                                        \
        if (script_->enter(op, arg, injected_)) return injected_; \
    } while (0)

ScriptedBrowser::ScriptedBrowser(std::shared_ptr<BrowserScript> script)
    : script_(std::move(script)) {}

// The script outlives the browser, so the record stays readable, and handles released too late
// show up after it in calls.
ScriptedBrowser::~ScriptedBrowser() {
    script_->destroyed = true;
    script_->calls.push_back({BrowserOp::Destroyed, {}});
}

HRESULT ScriptedBrowser::start() {
    SCRIPT_ENTER(BrowserOp::Start, {});
    return S_OK;
}

HRESULT ScriptedBrowser::quit() {
    SCRIPT_ENTER(BrowserOp::Quit, {});
    // Counts quits that worked; count() for the same operation includes the failed ones.
    ++script_->quits;
    return S_OK;
}

HRESULT ScriptedBrowser::setVisible(bool visible) {
    SCRIPT_ENTER(BrowserOp::SetVisible, visible ? u"true" : u"false");
    script_->visible = visible;
    return S_OK;
}

// Returns at once, as a real load does; the new page's parts become ready through later reads and
// time. A null address is taken as an empty one.
HRESULT ScriptedBrowser::load(const WCHAR* url) {
    WString address = url ? url : u"";
    SCRIPT_ENTER(BrowserOp::Load, address);
    script_->switchTo(address);
    return S_OK;
}

HRESULT ScriptedBrowser::location(WString& url) {
    SCRIPT_ENTER(BrowserOp::Location, {});
    BrowserScript& s = *script_;
    url = s.isReady(s.current->locationSwitch, s.locationReads_) ? s.current->address
                                                                 : s.previousLocation_;
    return S_OK;
}

HRESULT ScriptedBrowser::readyState(LONG& state) {
    SCRIPT_ENTER(BrowserOp::ReadyState, {});
    BrowserScript& s = *script_;
    // Each call counts as a read: a page ready after 2 reads gives 1, 1 and then
    // BrowserReadyComplete, if its time has passed too.
    state = s.isReady(s.current->ready, s.stateReads_) ? BrowserReadyComplete : 1;
    return S_OK;
}

HRESULT ScriptedBrowser::document(BrowserRef& document) {
    SCRIPT_ENTER(BrowserOp::Document, {});
    document.reset();
    // A page without a document still gives S_OK, with an empty reference, so callers have to
    // check the reference as well as the result.
    if (script_->current->hasDocument)
        document =
            std::make_shared<ScriptHandle>(script_, HandleKind::RawDocument, script_->current);
    return S_OK;
}

HRESULT ScriptedBrowser::convert(const BrowserRef& object, BrowserKind kind, BrowserRef& out) {
    static const char* const kNames[] = {"Document", "Element", "List",  "Input",
                                         "TextArea", "Select",  "Image", "CopyTarget"};
    SCRIPT_ENTER(BrowserOp::Convert, widenAscii(kNames[static_cast<int>(kind)]));
    out.reset();
    // Any kind of handle may be asked for any interface; only a missing one is a mistake.
    auto* any = dynamic_cast<ScriptHandle*>(object.get());
    if (!any) {
        script_->misuse.push_back("convert: no handle");
        return E_POINTER;
    }
    HandleKind to;
    bool isDocument = any->kind == HandleKind::RawDocument || any->kind == HandleKind::Document;
    bool isList = any->kind == HandleKind::RawList || any->kind == HandleKind::List;
    bool isNode = !isDocument && !isList;
    const WString tag = isNode && any->node ? any->node->tag : WString();
    switch (kind) {
        case BrowserKind::Document:
            if (!isDocument) return E_NOINTERFACE;
            to = HandleKind::Document;
            break;
        case BrowserKind::List:
            if (!isList) return E_NOINTERFACE;
            to = HandleKind::List;
            break;
        case BrowserKind::Element:
            if (!isNode) return E_NOINTERFACE;
            to = HandleKind::Element;
            break;
        case BrowserKind::Input:
            if (!isNode || !sameTag(tag, u"input")) return E_NOINTERFACE;
            to = HandleKind::Input;
            break;
        case BrowserKind::TextArea:
            if (!isNode || !sameTag(tag, u"textarea")) return E_NOINTERFACE;
            to = HandleKind::TextArea;
            break;
        case BrowserKind::Select:
            if (!isNode || !sameTag(tag, u"select")) return E_NOINTERFACE;
            to = HandleKind::Select;
            break;
        case BrowserKind::Image:
        case BrowserKind::CopyTarget:
            if (!isNode || !sameTag(tag, u"img")) return E_NOINTERFACE;
            to = kind == BrowserKind::Image ? HandleKind::Image : HandleKind::CopyTarget;
            break;
        default:
            return E_NOINTERFACE;
    }
    auto copy = std::make_shared<ScriptHandle>(script_, to, any->page);
    copy->node = any->node;
    copy->imagesOnly = any->imagesOnly;
    copy->tagFilter = any->tagFilter;
    copy->byName = any->byName;
    copy->nameFilter = any->nameFilter;
    out = std::move(copy);
    return S_OK;
}

HRESULT ScriptedBrowser::body(const BrowserRef& document, BrowserRef& body) {
    SCRIPT_ENTER(BrowserOp::Body, {});
    body.reset();
    ScriptHandle* doc = expect(*script_, document, {HandleKind::Document}, "body");
    if (!doc) return E_INVALIDARG;
    BrowserScript& s = *script_;
    // Reads are counted for the current page only: asking an older document for its body does not
    // use up the new page's reads.
    Page& page = *doc->page;
    // Arrival is scripted for the page being loaded; other documents keep what they had.
    bool arrived = &page != s.current || s.isReady(page.bodyArrives, s.bodyReads_);
    // A body that has not arrived is no error: the result is S_OK and the reference stays empty,
    // so the caller can ask again.
    if (!page.hasBody || !arrived) return S_OK;
    auto h = std::make_shared<ScriptHandle>(script_, HandleKind::Element, &page);
    h->node = &page.body;
    body = std::move(h);
    return S_OK;
}

HRESULT ScriptedBrowser::outerHtml(const BrowserRef& element, WString& markup) {
    SCRIPT_ENTER(BrowserOp::OuterHtml, {});
    markup.clear();
    ScriptHandle* h = expect(*script_, element, {HandleKind::Element}, "outerHtml");
    if (!h) return E_INVALIDARG;
    const Page& page = *h->page;
    const bool upper = page.bodyEnd == BodyEnd::Upper;
    serialise(*h->node, upper, markup);
    // Cuts the closing tag off the whole body only; other elements keep theirs. For a tag of
    // "body" that is the last 7 characters. This case is written without upper-casing, so the tag
    // matches the node's own spelling.
    if (h->node == &page.body && page.bodyEnd == BodyEnd::Missing) {
        const WString end = u"</" + h->node->tag + u">";
        if (markup.size() >= end.size()) markup.resize(markup.size() - end.size());
    }
    return S_OK;
}

HRESULT ScriptedBrowser::allElements(const BrowserRef& document, BrowserRef& list) {
    SCRIPT_ENTER(BrowserOp::AllElements, {});
    list.reset();
    ScriptHandle* doc = expect(*script_, document, {HandleKind::Document}, "allElements");
    if (!doc) return E_INVALIDARG;
    // With no filter set the list covers the body and everything below it. It is already of kind
    // List and needs no conversion, unlike what itemByName() and tags() give.
    list = std::make_shared<ScriptHandle>(script_, HandleKind::List, doc->page);
    return S_OK;
}

HRESULT ScriptedBrowser::images(const BrowserRef& document, BrowserRef& list) {
    SCRIPT_ENTER(BrowserOp::Images, {});
    list.reset();
    ScriptHandle* doc = expect(*script_, document, {HandleKind::Document}, "images");
    if (!doc) return E_INVALIDARG;
    auto h = std::make_shared<ScriptHandle>(script_, HandleKind::List, doc->page);
    h->imagesOnly = true;
    list = std::move(h);
    return S_OK;
}

// Has three outcomes, all S_OK: nothing found leaves `out` empty, one match gives a raw element,
// several give a raw list. Callers must be ready for either kind when they convert.
HRESULT ScriptedBrowser::itemByName(const BrowserRef& list, const WCHAR* name, BrowserRef& out) {
    WString wanted = name ? name : u"";
    SCRIPT_ENTER(BrowserOp::ItemByName, wanted);
    out.reset();
    ScriptHandle* h = expect(*script_, list, {HandleKind::List}, "itemByName");
    if (!h) return E_INVALIDARG;
    // An empty name would otherwise match every element that has no id.
    if (wanted.empty()) return S_OK;
    auto named = std::make_shared<ScriptHandle>(script_, HandleKind::RawList, h->page);
    named->imagesOnly = h->imagesOnly;
    named->tagFilter = h->tagFilter;
    named->byName = true;
    named->nameFilter = wanted;
    // The list handle exists before the matches are known. With none or one it ends at the return,
    // which leaves a rawList release in calls.
    std::vector<Node*> matches = named->entries();
    if (matches.empty()) return S_OK;
    if (matches.size() == 1) {
        auto one = std::make_shared<ScriptHandle>(script_, HandleKind::Object, h->page);
        one->node = matches.front();
        out = std::move(one);
        return S_OK;
    }
    out = std::move(named);
    return S_OK;
}

// Gives a raw list even for no match or a single one, unlike itemByName(). The name and picture
// filters of the source list still apply.
HRESULT ScriptedBrowser::tags(const BrowserRef& list, const WCHAR* tag, BrowserRef& out) {
    WString wanted = tag ? tag : u"";
    SCRIPT_ENTER(BrowserOp::Tags, wanted);
    out.reset();
    ScriptHandle* h = expect(*script_, list, {HandleKind::List}, "tags");
    if (!h) return E_INVALIDARG;
    auto tagged = std::make_shared<ScriptHandle>(script_, HandleKind::RawList, h->page);
    tagged->imagesOnly = h->imagesOnly;
    tagged->byName = h->byName;
    tagged->nameFilter = h->nameFilter;
    tagged->tagFilter = wanted;
    out = std::move(tagged);
    return S_OK;
}

HRESULT ScriptedBrowser::length(const BrowserRef& list, LONG& count) {
    SCRIPT_ENTER(BrowserOp::Length, {});
    ScriptHandle* h = expect(*script_, list, {HandleKind::List}, "length");
    if (!h) return E_INVALIDARG;
    count = static_cast<LONG>(h->entries().size());
    return S_OK;
}

HRESULT ScriptedBrowser::itemAt(const BrowserRef& list, LONG index, BrowserRef& out) {
    SCRIPT_ENTER(BrowserOp::ItemAt, widenAscii(std::to_string(index).c_str()));
    out.reset();
    ScriptHandle* h = expect(*script_, list, {HandleKind::List}, "itemAt");
    if (!h) return E_INVALIDARG;
    std::vector<Node*> entries = h->entries();
    // An index outside the list gives S_OK and an empty reference. The list is worked out anew on
    // each call, so a length read earlier may no longer fit.
    if (index < 0 || static_cast<size_t>(index) >= entries.size()) return S_OK;
    auto one = std::make_shared<ScriptHandle>(script_, HandleKind::Object, h->page);
    one->node = entries[static_cast<size_t>(index)];
    out = std::move(one);
    return S_OK;
}

HRESULT ScriptedBrowser::inputValue(const BrowserRef& input, WString& value, bool& present) {
    SCRIPT_ENTER(BrowserOp::InputValue, {});
    ScriptHandle* h = expect(*script_, input, {HandleKind::Input}, "inputValue");
    if (!h) return E_INVALIDARG;
    present = h->node->hasValue;
    value = present ? h->node->value : WString();
    return S_OK;
}

HRESULT ScriptedBrowser::setInputValue(const BrowserRef& input, const WCHAR* value) {
    WString text = value ? value : u"";
    SCRIPT_ENTER(BrowserOp::SetInputValue, text);
    ScriptHandle* h = expect(*script_, input, {HandleKind::Input}, "setInputValue");
    if (!h) return E_INVALIDARG;
    h->node->value = text;
    // Setting even an empty text makes the value present.
    h->node->hasValue = true;
    return S_OK;
}

HRESULT ScriptedBrowser::setInputChecked(const BrowserRef& input, bool checked) {
    SCRIPT_ENTER(BrowserOp::SetInputChecked, checked ? u"true" : u"false");
    ScriptHandle* h = expect(*script_, input, {HandleKind::Input}, "setInputChecked");
    if (!h) return E_INVALIDARG;
    h->node->checked = checked;
    return S_OK;
}

HRESULT ScriptedBrowser::setTextAreaValue(const BrowserRef& textArea, const WCHAR* value) {
    WString text = value ? value : u"";
    SCRIPT_ENTER(BrowserOp::SetTextAreaValue, text);
    ScriptHandle* h = expect(*script_, textArea, {HandleKind::TextArea}, "setTextAreaValue");
    if (!h) return E_INVALIDARG;
    h->node->value = text;
    return S_OK;
}

// The comparison with the options is exact. With options "a" and "b", setting "c" stores an empty
// value and still returns S_OK; a list without options takes any text.
HRESULT ScriptedBrowser::setSelectValue(const BrowserRef& select, const WCHAR* value) {
    WString text = value ? value : u"";
    SCRIPT_ENTER(BrowserOp::SetSelectValue, text);
    ScriptHandle* h = expect(*script_, select, {HandleKind::Select}, "setSelectValue");
    if (!h) return E_INVALIDARG;
    // As a page's list does: a value no option has selects nothing.
    Node& list = *h->node;
    bool known = list.children.empty() ||
                 std::any_of(list.children.begin(), list.children.end(),
                             [&](const Node& option) { return option.value == text; });
    list.value = known ? text : WString();
    return S_OK;
}

HRESULT ScriptedBrowser::imageSource(const BrowserRef& image, WString& url) {
    SCRIPT_ENTER(BrowserOp::ImageSource, {});
    ScriptHandle* h = expect(*script_, image, {HandleKind::Image}, "imageSource");
    if (!h) return E_INVALIDARG;
    url = h->node->src;
    return S_OK;
}

// The read is counted before the width is looked at, so asking about a broken picture uses up
// reads too.
HRESULT ScriptedBrowser::imageComplete(const BrowserRef& image, bool& complete) {
    SCRIPT_ENTER(BrowserOp::ImageComplete, {});
    ScriptHandle* h = expect(*script_, image, {HandleKind::Image}, "imageComplete");
    if (!h) return E_INVALIDARG;
    // A broken picture is "complete" to a page, but has no width: it never counts.
    complete =
        script_->isReady(h->node->complete, h->node->completeReads) && h->node->naturalWidth > 0;
    return S_OK;
}

// Bypasses enter(), so limits are kept apart from calls, take no time and cannot be made to fail.
void ScriptedBrowser::limitCalls(DWORD remainingMs) {
    script_->callLimits.push_back(remainingMs);
}

HRESULT ScriptedBrowser::copyImage(const BrowserRef& copyTarget) {
    SCRIPT_ENTER(BrowserOp::CopyImage, {});
    ScriptHandle* h = expect(*script_, copyTarget, {HandleKind::CopyTarget}, "copyImage");
    if (!h) return E_INVALIDARG;
    const Node& n = *h->node;
    std::vector<uint32_t> pixels = n.pixels;
    // Negative sizes become 0 before the multiplication, as they would turn into huge unsigned
    // numbers.
    const size_t area = static_cast<size_t>(std::max(n.width, 0)) * std::max(n.height, 0);
    // Makes sure the bitmap is built from exactly as many pixels as its size calls for, even if
    // the test gave none.
    if (pixels.size() != area) pixels.assign(area, 0xFF808080u);
    HBITMAP bitmap = win32::createBitmap(n.width, n.height, pixels.data());
    if (!OpenClipboard(nullptr)) return E_FAIL;
    EmptyClipboard();
    // By the clipboard's rules the bitmap belongs to the clipboard once it is set, so lastCopied
    // is there to compare with, not to delete.
    SetClipboardData(CF_BITMAP, bitmap);
    CloseClipboard();
    ++script_->copies;
    script_->lastCopied = bitmap;
    return S_OK;
}

HRESULT ScriptedBrowser::click(const BrowserRef& element) {
    SCRIPT_ENTER(BrowserOp::Click, {});
    ScriptHandle* h = expect(*script_, element, {HandleKind::Element}, "click");
    if (!h) return E_INVALIDARG;
    const Node& n = *h->node;
    // Which element was clicked is known only now, so the record made on entry is completed here.
    // This needs that record to be the last one in calls. A click that failed earlier keeps an
    // empty argument.
    script_->calls.back().arg = !n.id.empty() ? n.id : n.name;
    // Loads as load() does but adds no Load record, so a test can tell the two apart.
    if (!n.clickLoads.empty()) script_->switchTo(n.clickLoads);
    return S_OK;
}

// ---- Factory ----

namespace {

// The factory is a plain function without arguments, so the script it should use has to wait here.
std::shared_ptr<BrowserScript> pendingScript;

std::unique_ptr<Browser> makeScripted() {
    // Giving no browser lets a test see how the code copes when none can be created.
    if (!pendingScript || pendingScript->factoryGivesNothing) return nullptr;
    // Browsers made under one factory share its script, and so its calls, pages and current page.
    return std::make_unique<ScriptedBrowser>(pendingScript);
}

}  // namespace

// The waiting script is moved aside before the new one takes its place, so factories can be
// nested.
ScriptedBrowserFactory::ScriptedBrowserFactory(std::shared_ptr<BrowserScript> script)
    : previous_(setBrowserFactory(&makeScripted)), previousScript_(std::move(pendingScript)) {
    pendingScript = std::move(script);
}

// Restores both the function and the script, which works for nested factories only if the last one
// made ends first.
ScriptedBrowserFactory::~ScriptedBrowserFactory() {
    setBrowserFactory(previous_);
    pendingScript = std::move(previousScript_);
}
