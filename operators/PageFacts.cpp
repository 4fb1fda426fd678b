// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/PageFacts.h"

#include "operators/OperatorFile.h"

#include "platform/chromium/ChromiumBrowser.h"

namespace operators {

namespace {

using cdp::Json;

// Fixed page functions: they only read, and what they are asked about arrives as arguments.
constexpr const char* kElementFacts = R"(function(limit) {
  const one = (e) => {
    const text = (v, n) => typeof v === 'string' ? v.slice(0, n) : '';
    const f = {
      tag: text(e.localName || '', 40), type: text(e.type, 40).toLowerCase(),
      name: text(e.getAttribute ? e.getAttribute('name') : '', 200), id: text(e.id, 200),
      value: text(e.value, 200), maxLength: typeof e.maxLength === 'number' ? e.maxLength : -1,
      disabled: !!e.disabled, readOnly: !!e.readOnly,
      inForm: !!(e.form || (e.closest && e.closest('form'))),
      clickable: typeof e.onclick === 'function' ||
          !!(e.hasAttribute && e.hasAttribute('onclick')),
      inLink: !!(e.closest && e.closest('a[href], button')),
      src: text(e.currentSrc || e.src, 500), complete: !!e.complete,
      naturalWidth: e.naturalWidth || 0, naturalHeight: e.naturalHeight || 0, options: [],
      optionCount: 0
    };
    if (e.options && f.tag === 'select') {
      f.optionCount = e.options.length;
      for (let i = 0; i < e.options.length && i < 500; ++i)
        f.options.push([text(e.options[i].value, 100), text(e.options[i].text, 100)]);
    }
    return f;
  };
  if (this.nodeType === 1) return {one: one(this)};
  const many = [];
  for (let i = 0; i < this.length && many.length < limit; ++i)
    if (this[i] && this[i].nodeType === 1) many.push(one(this[i]));
  return {many: many};
})";

constexpr const char* kPageSummary = R"(function(limit) {
  if (this.nodeType !== 9) throw 'wrong-kind';
  const text = (v, n) => typeof v === 'string' ? v.slice(0, n) : '';
  const list = this.querySelectorAll('input, select, textarea, button');
  const controls = [];
  for (let i = 0; i < list.length && controls.length < limit; ++i) {
    const e = list[i];
    controls.push({tag: e.localName, type: text(e.type, 40).toLowerCase(),
                   name: text(e.getAttribute('name'), 200), id: text(e.id, 200),
                   value: text(e.value, 200)});
  }
  const images = [];
  for (let i = 0; i < this.images.length && images.length < limit; ++i)
    images.push(text(this.images[i].currentSrc || this.images[i].src, 300));
  const frames = [];
  for (const f of Array.from(this.querySelectorAll('frame,iframe')).slice(0, limit)) {
    let inner = -1;
    // A frame still loading shows its first empty document: its forms are not known yet.
    try {
      const d = f.contentDocument;
      if (d && d.readyState === 'complete' && !(d.URL === 'about:blank' && f.src))
        inner = d.forms.length;
    } catch (e) {}
    if (/^https?:/i.test(f.src || '')) frames.push({src: text(f.src, 500), forms: inner});
  }
  return {forms: this.forms.length, controls: controls, controlCount: list.length,
          images: images, imageCount: this.images.length, frames: frames};
})";

constexpr const char* kImageFingerprint = R"(function(maxPixels) {
  const src = String(this.currentSrc || this.src || '');
  let pixels = '';
  const w = this.naturalWidth || 0, h = this.naturalHeight || 0;
  if (w > 0 && h > 0 && w * h <= maxPixels) {
    try {
      const canvas = this.ownerDocument.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext('2d');
      g.drawImage(this, 0, 0);
      const d = g.getImageData(0, 0, w, h).data;
      let digest = 2166136261;
      for (let i = 0; i < d.length; ++i) digest = Math.imul(digest ^ d[i], 16777619) >>> 0;
      pixels = w + 'x' + h + ':' + digest.toString(16);
    } catch (e) {}
  }
  return {src: src.length > 100000 ? src.slice(0, 100000) : src, pixels: pixels};
})";

std::string str(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
int integer(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? static_cast<int>(it->get<double>()) : 0;
}
bool flag(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

ElementFacts fromJson(const Json& f) {
    ElementFacts facts;
    if (!f.is_object()) return facts;
    facts.known = true;
    facts.tag = str(f, "tag");
    facts.type = str(f, "type");
    facts.name = str(f, "name");
    facts.id = str(f, "id");
    facts.value = str(f, "value");
    facts.maxLength = f.contains("maxLength") ? integer(f, "maxLength") : -1;
    facts.disabled = flag(f, "disabled");
    facts.readOnly = flag(f, "readOnly");
    facts.inForm = flag(f, "inForm");
    facts.clickable = flag(f, "clickable");
    facts.inLink = flag(f, "inLink");
    facts.src = str(f, "src");
    facts.complete = flag(f, "complete");
    facts.naturalWidth = integer(f, "naturalWidth");
    facts.naturalHeight = integer(f, "naturalHeight");
    facts.optionCount = integer(f, "optionCount");
    if (f.contains("options") && f["options"].is_array()) {
        for (const Json& option : f["options"]) {
            if (option.is_array() && option.size() == 2 && option[0].is_string() &&
                option[1].is_string())
                facts.options.emplace_back(option[0].get<std::string>(),
                                           option[1].get<std::string>());
        }
    }
    return facts;
}

cdp::ChromiumBrowser* chromium(Browser& browser) {
    return dynamic_cast<cdp::ChromiumBrowser*>(&browser);
}

}  // namespace

ElementFacts elementFacts(Browser& browser, const BrowserRef& element) {
    cdp::ChromiumBrowser* page = chromium(browser);
    Json answer;
    if (!page || !element ||
        FAILED(page->inspect(element, kElementFacts, Json::array({1}), answer)))
        return {};
    return answer.is_object() && answer.contains("one") ? fromJson(answer["one"]) : ElementFacts{};
}

std::vector<ElementFacts> listFacts(Browser& browser, const BrowserRef& list, int limit) {
    cdp::ChromiumBrowser* page = chromium(browser);
    Json answer;
    std::vector<ElementFacts> all;
    if (!page || !list || FAILED(page->inspect(list, kElementFacts, Json::array({limit}), answer)))
        return all;
    if (answer.is_object() && answer.contains("many") && answer["many"].is_array())
        for (const Json& f : answer["many"]) all.push_back(fromJson(f));
    return all;
}

PageSummary pageSummary(Browser& browser, const BrowserRef& document) {
    PageSummary summary;
    cdp::ChromiumBrowser* page = chromium(browser);
    Json answer;
    if (!page || !document ||
        FAILED(page->inspect(document, kPageSummary, Json::array({200}), answer)) ||
        !answer.is_object())
        return summary;
    summary.known = true;
    summary.forms = integer(answer, "forms");
    summary.controlCount = integer(answer, "controlCount");
    summary.imageCount = integer(answer, "imageCount");
    if (answer.contains("controls") && answer["controls"].is_array())
        for (const Json& c : answer["controls"]) summary.controls.push_back(fromJson(c));
    if (answer.contains("images") && answer["images"].is_array())
        for (const Json& src : answer["images"])
            if (src.is_string()) summary.images.push_back(src.get<std::string>());
    if (answer.contains("frames") && answer["frames"].is_array())
        for (const Json& f : answer["frames"])
            if (f.is_object()) summary.frames.push_back({str(f, "src"), integer(f, "forms")});
    return summary;
}

BrowserRef currentDocument(Browser& browser) {
    BrowserRef raw, document;
    if (FAILED(browser.document(raw)) || !raw ||
        FAILED(browser.convert(raw, BrowserKind::Document, document)))
        return nullptr;
    return document;
}

ImageFingerprint imageFingerprint(Browser& browser, const BrowserRef& image) {
    constexpr int maxPixels = 4000000;
    cdp::ChromiumBrowser* page = chromium(browser);
    Json answer;
    if (!page || !image ||
        FAILED(page->inspect(image, kImageFingerprint, Json::array({maxPixels}), answer)) ||
        !answer.is_object())
        return {};
    return {str(answer, "src"), str(answer, "pixels"), true};
}

std::string describe(const ElementFacts& f) {
    if (!f.known) return "an element";
    std::string text = "<" + f.tag;
    auto attribute = [&](const char* name, const std::string& value) {
        if (!value.empty()) text += std::string(" ") + name + "=" + quoted(std::string_view(value));
    };
    if (f.tag == "input" || f.tag == "button") attribute("type", f.type);
    attribute("name", f.name);
    attribute("id", f.id);
    if (f.tag == "input" && f.type != "text" && f.type != "password") attribute("value", f.value);
    if (f.tag == "img" || (f.tag == "input" && f.type == "image")) attribute("src", f.src);
    if (f.maxLength >= 0 && (f.tag == "input" || f.tag == "textarea"))
        attribute("maxlength", std::to_string(f.maxLength));
    return text + ">";
}

std::string lastLoadError(Browser& browser) {
    cdp::ChromiumBrowser* page = chromium(browser);
    return page ? page->lastLoadError() : std::string();
}

std::vector<std::string> takeDialogs(Browser& browser) {
    cdp::ChromiumBrowser* page = chromium(browser);
    return page ? page->takeDialogs() : std::vector<std::string>();
}

std::unique_ptr<Browser> headlessBrowser() {
    cdp::ChromiumSettings settings;
    settings.headless = true;
    return std::make_unique<cdp::ChromiumBrowser>(settings);
}

}  // namespace operators
