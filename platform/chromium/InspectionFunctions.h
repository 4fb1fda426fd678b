// SPDX-License-Identifier: GPL-2.0-or-later
// The functions the tools' inspection runs in the page (ChromiumInspection.cpp). Fixed texts:
// nothing of the page or the user is ever spliced in, what they are asked about and their
// limits arrive as arguments. They read, never change, the page.
#pragma once

#include <string>

namespace cdp::inspection {

// The page's frames and iframes with an http(s) address, each with the number of forms in its
// document (-1 where it cannot be read: another origin, or still loading). The plug-in drives
// the top page only, so a form in one needs the frame's address. Put at the head of the
// functions that list frames.
constexpr const char* kFramesOf = R"(
  const framesOf = (doc, limit) => {
    const frames = [];
    for (const f of Array.from(doc.querySelectorAll('frame,iframe')).slice(0, limit)) {
      let inner = -1;
      // A frame still loading shows its first empty document: its forms are not known yet.
      try {
        const d = f.contentDocument;
        if (d && d.readyState === 'complete' && !(d.URL === 'about:blank' && f.src))
          inner = d.forms.length;
      } catch (e) {}
      const src = String(f.src || '');
      if (/^https?:/i.test(src)) frames.push({src: src.slice(0, 500), forms: inner});
    }
    return frames;
  };
)";

// The facts of one element ({one: ...}) or of each element of a list ({many: [...]}).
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

// The controls, images and frames of a document.
inline const std::string kPageSummary = std::string(R"(function(limit) {
)") + kFramesOf + R"(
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
  return {forms: this.forms.length, controls: controls, controlCount: list.length,
          images: images, imageCount: this.images.length, frames: framesOf(this, limit)};
})";

// Every form of a document with its controls, the images and the frames: what learn reads.
inline const std::string kDescribe = std::string(R"(function(maxForms, maxControls, maxImages) {
)") + kFramesOf + R"(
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
  return {location: String(doc.location.href), title: cut(doc.title, 200), forms: forms,
          images: images, frames: framesOf(doc, maxForms), formCount: all.length,
          cut: truncated};
})";

// An image's address and a digest of its pixels as shown.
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

constexpr const char* kResponseStatus = R"(function() {
  const view = this.defaultView;
  const entry = view && view.performance && view.performance.getEntriesByType('navigation')[0];
  return entry && typeof entry.responseStatus === 'number' ? entry.responseStatus : 0;
})";

}  // namespace cdp::inspection
