// SPDX-License-Identifier: GPL-2.0-or-later
// The operator tools' inspection over the Chromium binding: each question is one fixed
// function run on its object (InspectionFunctions.h), its answer read back from JSON with
// every field checked, so that a page cannot make the tools read past what it gave.
#include "operators/PageInspection.h"
#include "platform/chromium/ChromiumBrowser.h"
#include "platform/chromium/InspectionFunctions.h"

namespace {

using cdp::Json;
using namespace operators;

constexpr int kMaxForms = 50;
constexpr int kMaxControls = 500;
constexpr int kMaxImages = 200;
constexpr int kSummaryLimit = 200;  // controls, images and frames the summary lists
constexpr int kMaxFingerprintPixels = 4000000;

std::string text(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int number(const Json& j, const char* key, int fallback = 0) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return fallback;
    double v = it->get<double>();
    return v < -1e9 || v > 1e9 ? fallback : static_cast<int>(v);
}

bool flag(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

const Json& list(const Json& j, const char* key) {
    static const Json kEmpty = Json::array();
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? *it : kEmpty;
}

ElementFacts elementFrom(const Json& f) {
    ElementFacts facts;
    if (!f.is_object()) return facts;
    facts.known = true;
    facts.tag = text(f, "tag");
    facts.type = text(f, "type");
    facts.name = text(f, "name");
    facts.id = text(f, "id");
    facts.value = text(f, "value");
    facts.maxLength = number(f, "maxLength", -1);
    facts.disabled = flag(f, "disabled");
    facts.readOnly = flag(f, "readOnly");
    facts.inForm = flag(f, "inForm");
    facts.clickable = flag(f, "clickable");
    facts.inLink = flag(f, "inLink");
    facts.src = text(f, "src");
    facts.complete = flag(f, "complete");
    facts.naturalWidth = number(f, "naturalWidth");
    facts.naturalHeight = number(f, "naturalHeight");
    facts.optionCount = number(f, "optionCount");
    for (const Json& option : list(f, "options")) {
        if (option.is_array() && option.size() == 2 && option[0].is_string() &&
            option[1].is_string())
            facts.options.emplace_back(option[0].get<std::string>(), option[1].get<std::string>());
    }
    return facts;
}

std::vector<Frame> framesFrom(const Json& d) {
    std::vector<Frame> frames;
    for (const Json& f : list(d, "frames"))
        if (f.is_object()) frames.push_back({text(f, "src"), number(f, "forms", -1)});
    return frames;
}

Control controlFrom(const Json& c) {
    Control control;
    control.order = number(c, "order");
    control.tag = text(c, "tag");
    control.type = text(c, "type");
    control.name = text(c, "name");
    control.id = text(c, "id");
    control.maxLength = number(c, "maxLength", -1);
    control.size = number(c, "size");
    control.value = text(c, "value");
    control.checked = flag(c, "checked");
    control.hidden = flag(c, "hidden");
    control.label = text(c, "label");
    control.placeholder = text(c, "placeholder");
    control.title = text(c, "title");
    control.inputMode = text(c, "inputMode");
    control.autocomplete = text(c, "autocomplete");
    control.pattern = text(c, "pattern");
    control.mask = text(c, "mask");
    control.nameCount = number(c, "nameCount");
    control.idCount = number(c, "idCount");
    for (const Json& o : list(c, "options"))
        if (o.is_object()) control.options.push_back({text(o, "value"), text(o, "text")});
    return control;
}

Form formFrom(const Json& f) {
    Form form;
    form.name = text(f, "name");
    form.id = text(f, "id");
    form.action = text(f, "action");
    for (const Json& c : list(f, "controls"))
        if (c.is_object()) form.controls.push_back(controlFrom(c));
    for (const Json& l : list(f, "links")) {
        if (l.is_object())
            form.links.push_back(
                {number(l, "order"), text(l, "id"), text(l, "text"), number(l, "idCount")});
    }
    return form;
}

Image imageFrom(const Json& i) {
    Image image;
    image.order = number(i, "order");
    image.src = text(i, "src");
    image.id = text(i, "id");
    image.alt = text(i, "alt");
    image.width = number(i, "width");
    image.height = number(i, "height");
    image.naturalWidth = number(i, "naturalWidth");
    image.naturalHeight = number(i, "naturalHeight");
    image.clickable = flag(i, "clickable");
    return image;
}

PageForms pageFormsFrom(const Json& d) {
    PageForms facts;
    if (!d.is_object()) return facts;
    facts.location = text(d, "location");
    facts.title = text(d, "title");
    facts.formCount = number(d, "formCount");
    facts.cut = flag(d, "cut");
    for (const Json& f : list(d, "forms"))
        if (f.is_object()) facts.forms.push_back(formFrom(f));
    for (const Json& i : list(d, "images"))
        if (i.is_object()) facts.images.push_back(imageFrom(i));
    facts.frames = framesFrom(d);
    return facts;
}

class ChromiumInspection : public PageInspection {
public:
    explicit ChromiumInspection(cdp::ChromiumBrowser& browser) : browser_(browser) {}

    ElementFacts elementFacts(const BrowserRef& element) override {
        Json answer;
        if (FAILED(ask(element, cdp::inspection::kElementFacts, Json::array({1}), answer)))
            return {};
        return answer.is_object() && answer.contains("one") ? elementFrom(answer["one"])
                                                            : ElementFacts{};
    }

    std::vector<ElementFacts> listFacts(const BrowserRef& list, int limit) override {
        Json answer;
        std::vector<ElementFacts> all;
        if (FAILED(ask(list, cdp::inspection::kElementFacts, Json::array({limit}), answer)) ||
            !answer.is_object())
            return all;
        for (const Json& f : ::list(answer, "many")) all.push_back(elementFrom(f));
        return all;
    }

    PageSummary pageSummary(const BrowserRef& document) override {
        PageSummary summary;
        Json answer;
        if (FAILED(ask(document, cdp::inspection::kPageSummary.c_str(),
                       Json::array({kSummaryLimit}), answer)) ||
            !answer.is_object())
            return summary;
        summary.known = true;
        summary.forms = number(answer, "forms");
        summary.controlCount = number(answer, "controlCount");
        summary.imageCount = number(answer, "imageCount");
        for (const Json& c : list(answer, "controls")) summary.controls.push_back(elementFrom(c));
        for (const Json& src : list(answer, "images"))
            if (src.is_string()) summary.images.push_back(src.get<std::string>());
        summary.frames = framesFrom(answer);
        return summary;
    }

    ImageFingerprint imageFingerprint(const BrowserRef& image) override {
        Json answer;
        if (FAILED(ask(image, cdp::inspection::kImageFingerprint,
                       Json::array({kMaxFingerprintPixels}), answer)) ||
            !answer.is_object())
            return {};
        return {text(answer, "src"), text(answer, "pixels"), true};
    }

    HRESULT pageForms(const BrowserRef& document, PageForms& facts) override {
        facts = {};
        Json description;
        HRESULT hr = ask(document, cdp::inspection::kDescribe.c_str(),
                         Json::array({kMaxForms, kMaxControls, kMaxImages}), description);
        if (SUCCEEDED(hr)) facts = pageFormsFrom(description);
        return hr;
    }

    int responseStatus(const BrowserRef& document) override {
        Json value;
        if (FAILED(ask(document, cdp::inspection::kResponseStatus, Json::array(), value)) ||
            !value.is_number_integer())
            return 0;
        return value.get<int>();
    }

    std::string lastLoadError() override { return browser_.lastLoadError(); }
    std::vector<std::string> takeDialogs() override { return browser_.takeDialogs(); }
    HRESULT watchPage(const std::string& binding, const char* script) override {
        return browser_.watchPage(binding, script);
    }
    std::vector<std::string> takeReports() override { return browser_.takeReports(); }

private:
    HRESULT ask(const BrowserRef& object, const char* function, const Json& arguments,
                Json& answer) {
        if (!object) return E_FAIL;
        return browser_.inspect(object, function, arguments, answer);
    }

    cdp::ChromiumBrowser& browser_;
};

}  // namespace

namespace operators {

std::unique_ptr<PageInspection> createPageInspection(Browser& browser) {
    auto* chromium = dynamic_cast<cdp::ChromiumBrowser*>(&browser);
    if (!chromium) return nullptr;
    return std::make_unique<ChromiumInspection>(*chromium);
}

std::unique_ptr<Browser> headlessBrowser() {
    cdp::ChromiumSettings settings;
    settings.headless = true;
    return std::make_unique<cdp::ChromiumBrowser>(settings);
}

}  // namespace operators
