// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/PageForms.h"

#include "operators/PageFacts.h"
#include "parvel/webform/BrowserDriver.h"

#include "platform/chromium/ChromiumBrowser.h"

#include <algorithm>

namespace operators {

namespace {

// Runs on the document. A fixed text: nothing of the page or the user is ever spliced in, the
// limits arrive as arguments. It reads, never changes, the page.
constexpr const char* kDescribe = R"(function(maxForms, maxControls, maxImages) {
  if (this.nodeType !== 9) throw 'wrong-kind';
  const doc = this;
  const cut = (s, n) => { s = String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
                          return s.length > n ? s.slice(0, n) : s; };
  let truncated = false;
  const order = new Map();
  let i = 0;
  for (const e of doc.getElementsByTagName('*')) order.set(e, i++);
  const count = (key) => {
    if (!key) return 0;
    const found = doc.all.namedItem(key);
    return !found ? 0 : (found.nodeType === 1 ? 1 : found.length);
  };
  // The text a user reads beside a control, and never the whole form's: its label (for= or
  // around it, without the label's own controls), aria-label, the text next to it in its
  // parent (back or on to the next control), else the text of the element beside the one that
  // holds it alone: the cell before its own in a table row, or the row above it.
  const controls = 'input,select,textarea,button';
  const hasControl = (n) => n.nodeType === 1 && (n.matches(controls) || n.querySelector(controls));
  const plain = (n) => {
    const copy = n.cloneNode(true);
    if (copy.nodeType === 1)
      for (const c of copy.querySelectorAll('select,textarea,script,style')) c.remove();
    return copy.textContent;
  };
  const textNext = (e, after) => {
    let text = '';
    for (let n = after ? e.nextSibling : e.previousSibling; n;
         n = after ? n.nextSibling : n.previousSibling) {
      if (hasControl(n) ||
          (n.nodeType === 1 && /^(h[1-6]|table|form|fieldset|p|div)$/.test(n.localName)))
        break;
      if (n.nodeType === 1 && n.localName === 'br' && text.trim()) break;
      if (n.nodeType === 1 && /^(script|style|img)$/.test(n.localName)) continue;
      text = after ? text + ' ' + plain(n) : plain(n) + ' ' + text;
    }
    return text.trim();
  };
  const beside = (e, after) => {
    let node = e;
    for (let depth = 0; depth < 3; ++depth) {
      const up = node.parentElement;
      if (!up || up.localName === 'form' || up.querySelectorAll(controls).length > 1) return '';
      node = up;
      for (let n = after ? node.nextElementSibling : node.previousElementSibling; n;
           n = after ? n.nextElementSibling : n.previousElementSibling) {
        if (hasControl(n)) return '';
        const t = plain(n).trim();
        if (t) return t;
      }
    }
    return '';
  };
  const textBeside = (e) => {
    if (e.labels && e.labels.length) {
      const t = cut(plain(e.labels[0]), 120);
      if (t) return t;
    }
    const aria = e.getAttribute('aria-label');
    if (aria && aria.trim()) return cut(aria, 120);
    const by = e.getAttribute('aria-labelledby');
    if (by) {
      const t = by.split(/\s+/).map(id => doc.getElementById(id))
                  .filter(Boolean).map(plain).join(' ');
      if (t.trim()) return cut(t, 120);
    }
    // A box's text usually follows it; a field's stands before it.
    const box = e.type === 'checkbox' || e.type === 'radio';
    const order = box ? [[textNext, true], [textNext, false], [beside, false], [beside, true]]
                      : [[textNext, false], [beside, false]];
    for (const [look, after] of order) {
      const t = look(e, after);
      if (t) return cut(t, 120);
    }
    return '';
  };
  // Masks come in attributes of many names (data-mask, data-inputmask ...).
  const maskOf = (e) => {
    for (const a of Array.from(e.attributes))
      if (/mask/i.test(a.name) && a.value) return a.value;
    return '';
  };
  const shown = (e) => e.type !== 'hidden' && e.getClientRects().length > 0;
  const describe = (e) => {
    const tag = e.localName;
    const c = {order: order.get(e) || 0, tag: tag, type: cut(e.type || '', 20).toLowerCase(),
               name: cut(e.getAttribute('name'), 200), id: cut(e.id, 200),
               maxLength: typeof e.maxLength === 'number' ? e.maxLength : -1,
               size: tag === 'input' ? (e.size || 0) : 0,
               value: tag === 'input' || tag === 'button'
                   ? cut(tag === 'button' ? e.textContent || e.value : e.value, 200) : '',
               checked: !!e.checked, hidden: !shown(e), label: textBeside(e),
               placeholder: cut(e.placeholder || '', 100), title: cut(e.title, 100),
               inputMode: cut(e.getAttribute('inputmode'), 20).toLowerCase(),
               autocomplete: cut(e.getAttribute('autocomplete'), 40).toLowerCase(),
               pattern: cut(e.getAttribute('pattern'), 100), mask: cut(maskOf(e), 100),
               options: []};
    c.nameCount = count(c.name);
    c.idCount = count(c.id);
    if (tag === 'select') {
      for (const o of Array.from(e.options).slice(0, 300))
        c.options.push({value: cut(o.value, 100), text: cut(o.text, 100)});
    }
    return c;
  };
  // Every control goes with its form; form.elements would leave out image inputs.
  const all = Array.from(doc.forms);
  const forms = all.slice(0, maxForms).map(f => ({
      name: cut(f.getAttribute('name'), 200), id: cut(f.id, 200), action: cut(f.action, 300),
      controls: [], links: Array.from(f.querySelectorAll('a[href],a[onclick]')).slice(0, 20)
          .map(a => ({order: order.get(a) || 0, id: cut(a.id, 200),
                      text: cut(a.textContent || a.title, 100), idCount: count(a.id)}))}));
  const index = new Map(all.slice(0, maxForms).map((f, n) => [f, n]));
  if (all.length > maxForms) truncated = true;
  const loose = {name: '', id: '', action: '', controls: [], links: []};
  for (const e of doc.querySelectorAll('input,select,textarea,button')) {
    const owner = e.form ? index.get(e.form) : undefined;
    if (e.form && owner === undefined) continue;
    const into = owner === undefined ? loose : forms[owner];
    if (into.controls.length >= maxControls) { truncated = true; continue; }
    into.controls.push(describe(e));
  }
  // Controls of no form: a page may script its own submit.
  if (loose.controls.length) forms.push(loose);
  const images = [];
  for (const img of Array.from(doc.images).slice(0, maxImages)) {
    const box = img.getBoundingClientRect();
    images.push({order: order.get(img) || 0, src: cut(img.currentSrc || img.src, 500),
                 id: cut(img.id, 200), alt: cut(img.alt, 100),
                 width: Math.round(box.width), height: Math.round(box.height),
                 naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight,
                 clickable: !!(img.onclick || img.getAttribute('onclick') || img.closest('a[href]')
                               || getComputedStyle(img).cursor === 'pointer')});
  }
  if (doc.images.length > maxImages) truncated = true;
  // Frames: the plug-in drives the top page only, so a form in one needs the frame's address.
  const frames = [];
  for (const f of Array.from(doc.querySelectorAll('frame,iframe')).slice(0, maxForms)) {
    let inner = -1;
    // A frame still loading shows its first empty document: its forms are not known yet.
    try {
      const d = f.contentDocument;
      if (d && d.readyState === 'complete' && !(d.URL === 'about:blank' && f.src))
        inner = d.forms.length;
    } catch (e) {}
    const src = f.src || '';
    if (/^https?:/i.test(src)) frames.push({src: cut(src, 500), forms: inner});
  }
  return {location: String(doc.location.href), title: cut(doc.title, 200), forms: forms,
          images: images, frames: frames, formCount: all.length, cut: truncated};
})";

constexpr int kMaxForms = 50;
constexpr int kMaxControls = 500;
constexpr int kMaxImages = 200;

std::string text(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int number(const nlohmann::json& j, const char* key, int fallback = 0) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return fallback;
    double v = it->get<double>();
    return v < -1e9 || v > 1e9 ? fallback : static_cast<int>(v);
}

bool flag(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

const nlohmann::json& list(const nlohmann::json& j, const char* key) {
    static const nlohmann::json kEmpty = nlohmann::json::array();
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? *it : kEmpty;
}

}  // namespace

PageForms parsePageForms(const nlohmann::json& d) {
    PageForms facts;
    if (!d.is_object()) return facts;
    facts.location = text(d, "location");
    facts.title = text(d, "title");
    facts.formCount = number(d, "formCount");
    facts.cut = flag(d, "cut");
    for (const auto& f : list(d, "forms")) {
        if (!f.is_object()) continue;
        Form form;
        form.name = text(f, "name");
        form.id = text(f, "id");
        form.action = text(f, "action");
        for (const auto& c : list(f, "controls")) {
            if (!c.is_object()) continue;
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
            for (const auto& o : list(c, "options")) {
                if (o.is_object()) control.options.push_back({text(o, "value"), text(o, "text")});
            }
            form.controls.push_back(std::move(control));
        }
        for (const auto& l : list(f, "links")) {
            if (l.is_object())
                form.links.push_back(
                    {number(l, "order"), text(l, "id"), text(l, "text"), number(l, "idCount")});
        }
        facts.forms.push_back(std::move(form));
    }
    for (const auto& i : list(d, "images")) {
        if (!i.is_object()) continue;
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
        facts.images.push_back(std::move(image));
    }
    for (const auto& f : list(d, "frames")) {
        if (f.is_object()) facts.frames.push_back({text(f, "src"), number(f, "forms", -1)});
    }
    return facts;
}

namespace {

HRESULT readDocument(BrowserDriver& driver, const BrowserRef& document, PageForms& facts) {
    facts = {};
    auto* chromium = dynamic_cast<cdp::ChromiumBrowser*>(driver.browser.get());
    if (!chromium) return E_NOTIMPL;
    if (!document) return E_FAIL;
    nlohmann::json description;
    HRESULT hr = chromium->inspect(document, kDescribe,
                                   nlohmann::json::array({kMaxForms, kMaxControls, kMaxImages}),
                                   description);
    if (FAILED(hr)) return hr;
    facts = parsePageForms(description);
    return S_OK;
}

}  // namespace

HRESULT readPageForms(BrowserDriver& driver, PageForms& facts) {
    return readDocument(driver, driver.document, facts);
}

HRESULT readShownPage(BrowserDriver& driver, PageForms& facts) {
    if (!driver.browser) return E_FAIL;
    return readDocument(driver, currentDocument(*driver.browser), facts);
}

bool isTextInput(const Control& c) {
    if (c.tag != "input") return false;
    static const char* const kInds[] = {"text", "tel", "number", "", "search", "email", "password"};
    return std::find(std::begin(kInds), std::end(kInds), c.type) != std::end(kInds);
}

bool isButton(const Control& c) {
    if (c.tag == "button") return c.type != "reset";
    return c.tag == "input" && (c.type == "submit" || c.type == "image" || c.type == "button");
}

}  // namespace operators
