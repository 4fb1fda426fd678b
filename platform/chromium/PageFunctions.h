// SPDX-License-Identifier: GPL-2.0-or-later
// The functions the browser binding runs on page objects, as the page sees them. They are
// fixed texts: operator and page data only ever arrive as arguments, never pasted in.
#pragma once

#include "platform/chromium/CdpClient.h"

namespace cdp {

// A function thrown at the wrong kind of object throws "wrong-kind".
#define PARVEL_LIST_CHECK                                                           \
    "if (!(Array.isArray(this) ||"                                                  \
    " Object.prototype.toString.call(this) === '[object HTMLAllCollection]' ||"     \
    " (typeof this === 'object' && this !== null && this.nodeType === undefined &&" \
    " typeof this.length === 'number'))) throw 'wrong-kind';"
#define PARVEL_TAG_CHECK(tag) \
    "if (Object.prototype.toString.call(this) !== '[object " tag "]') throw 'wrong-kind';"

inline constexpr const char* kConvert = R"(function(kind) {
  const tag = Object.prototype.toString.call(this).slice(8, -1);
  switch (kind) {
    case 'document': return this.nodeType === 9;
    case 'element': return this.nodeType === 1;
    case 'list':
      return Array.isArray(this) || ['HTMLCollection', 'HTMLAllCollection', 'NodeList',
          'HTMLFormControlsCollection', 'HTMLOptionsCollection', 'RadioNodeList'].includes(tag);
    case 'input': return tag === 'HTMLInputElement';
    case 'textarea': return tag === 'HTMLTextAreaElement';
    case 'select': return tag === 'HTMLSelectElement';
    case 'image': return tag === 'HTMLImageElement';
  }
  return false;
})";

inline constexpr const char* kBody =
    "function() { if (this.nodeType !== 9) throw 'wrong-kind'; return this.body; }";
inline constexpr const char* kAll =
    "function() { if (this.nodeType !== 9) throw 'wrong-kind'; return this.all; }";
inline constexpr const char* kImages =
    "function() { if (this.nodeType !== 9) throw 'wrong-kind'; return this.images; }";
// Markup over the limit is refused in the page, before it is copied into a reply.
inline constexpr const char* kOuterHtml =
    "function(limit) { if (this.nodeType !== 1) throw 'wrong-kind';"
    " const markup = this.outerHTML; if (markup.length > limit) throw 'too-long';"
    " return markup; }";
// In UTF-16 units: even all of them three bytes in UTF-8, the reply stays near the message
// limit, and the rest is caught there.
inline constexpr long kMarkupLimit = static_cast<long>(kMessageLimitBytes / 2);
inline constexpr const char* kClick =
    "function() { if (this.nodeType !== 1) throw 'wrong-kind'; this.click(); return true; }";

// document.all.namedItem: the element for one match, a collection for several, null for
// none; id on any element, name on the elements that may bear one; case-sensitive. A name
// that matches nothing as it stands is looked for once more among the names as the binding
// reports them (a lone surrogate read as U+FFFD, a NUL dropped: Utf.h), so that a name read
// from the page finds its element again.
inline constexpr const char* kItemByName = "function(name) {" PARVEL_LIST_CHECK R"(
  if (name === '') return null;
  const named = ['a', 'button', 'embed', 'form', 'frame', 'frameset', 'iframe', 'img',
                 'input', 'map', 'meta', 'object', 'select', 'textarea'];
  const matching = (same) => {
    const found = [];
    for (let i = 0; i < this.length; ++i) {
      const e = this[i];
      if (!e || e.nodeType !== 1) continue;
      if (same(e.id) || (e.namespaceURI === 'http://www.w3.org/1999/xhtml' &&
          named.includes(e.localName) && e.hasAttribute('name') &&
          same(e.getAttribute('name')))) found.push(e);
    }
    return found.length === 0 ? null : found.length === 1 ? found[0] : found;
  };
  let exact;
  if (Object.prototype.toString.call(this) === '[object HTMLAllCollection]') {
    exact = this.namedItem(name);
    if (exact === undefined) exact = null;
  } else {
    exact = matching((text) => text === name);
  }
  if (exact !== null || !name.isWellFormed() || name.includes('\0')) return exact;
  return matching((text) => !text.isWellFormed() || text.includes('\0') ?
      text.toWellFormed().replaceAll('\0', '') === name : false);
})";

inline constexpr const char* kTags = "function(tag) {" PARVEL_LIST_CHECK R"(
  const wanted = String(tag).toLowerCase();
  const found = [];
  for (let i = 0; i < this.length; ++i) {
    const e = this[i];
    if (e && e.nodeType === 1 && e.tagName.toLowerCase() === wanted) found.push(e);
  }
  return found;
})";

inline constexpr const char* kLength = "function() {" PARVEL_LIST_CHECK " return this.length; }";

inline constexpr const char* kItemAt = "function(index) {" PARVEL_LIST_CHECK R"(
  if (index < 0 || index >= this.length) return null;
  const e = this[index];
  return e === undefined ? null : e;
})";

inline constexpr const char* kInputValue =
    "function() {" PARVEL_TAG_CHECK("HTMLInputElement") " return this.value; }";

#define PARVEL_SET_VALUE(tag) \
    "function(value) {" PARVEL_TAG_CHECK(tag)                       \
    " this.value = value;"                                          \
    " this.dispatchEvent(new Event('input', {bubbles: true}));"     \
    " this.dispatchEvent(new Event('change', {bubbles: true}));"    \
    " return true; }"

inline constexpr const char* kSetInputValue = PARVEL_SET_VALUE("HTMLInputElement");
inline constexpr const char* kSetTextAreaValue = PARVEL_SET_VALUE("HTMLTextAreaElement");
inline constexpr const char* kSetSelectValue = PARVEL_SET_VALUE("HTMLSelectElement");

inline constexpr const char* kSetChecked =
    "function(checked) {" PARVEL_TAG_CHECK("HTMLInputElement") R"(
  if (this.checked !== checked) {
    this.checked = checked;
    this.dispatchEvent(new Event('input', {bubbles: true}));
    this.dispatchEvent(new Event('change', {bubbles: true}));
  }
  return true;
})";

inline constexpr const char* kImageSource =
    "function() {" PARVEL_TAG_CHECK("HTMLImageElement") " return this.src; }";
// A broken image reports complete as well; only one with pixels has finished loading. The
// driver asks back to back until it has: an image not done yet answers when it loads or fails,
// or after a millisecond, so the poll does not keep the page busy answering it.
inline constexpr const char* kImageComplete =
    "function() {" PARVEL_TAG_CHECK("HTMLImageElement") R"(
  const done = () => this.complete && this.naturalWidth > 0;
  if (done()) return true;
  return new Promise((resolve) => {
    const finish = () => {
      clearTimeout(timer);
      this.removeEventListener('load', finish);
      this.removeEventListener('error', finish);
      resolve(done());
    };
    const timer = setTimeout(finish, 1);
    this.addEventListener('load', finish);
    this.addEventListener('error', finish);
  });
})";

inline constexpr const char* kPictureFacts = "function() {" PARVEL_TAG_CHECK("HTMLImageElement") R"(
  const view = this.ownerDocument.defaultView || window;
  const box = this.getBoundingClientRect();
  return {src: this.currentSrc || this.src, complete: this.complete,
          naturalWidth: this.naturalWidth, naturalHeight: this.naturalHeight,
          x: box.left + view.scrollX, y: box.top + view.scrollY,
          width: box.width, height: box.height, ratio: view.devicePixelRatio || 1};
})";

#undef PARVEL_LIST_CHECK
#undef PARVEL_TAG_CHECK
#undef PARVEL_SET_VALUE

}  // namespace cdp
