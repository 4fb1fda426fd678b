// SPDX-License-Identifier: GPL-2.0-or-later
// Edit controls. The text lives in the window's text; every change of it, by the user or by
// code, is reported with EN_UPDATE and EN_CHANGE. The limit binds only what is typed or
// replaced, never text set with WM_SETTEXT.
#include "layer.h"

#include <algorithm>

namespace win32::detail {
namespace {

struct EditState : ControlState {
    size_t selStart = 0;  // the selection is [selStart, selEnd); the caret is at selEnd
    size_t selEnd = 0;
    size_t limit = kDefaultTextLimit;
};

EditState& state(Window& w) {
    if (!w.state) w.state = std::make_unique<EditState>();
    return static_cast<EditState&>(*w.state);
}

void notifyChange(Window& w) {
    notifyChanged(w);
    notifyParent(w, EN_UPDATE);
    notifyParent(w, EN_CHANGE);
}

void onCreate(Window& w) {
    w.kind = ControlKind::Edit;
    state(w);
}

LRESULT onSetText(Window& w, LPARAM lParam, TextForm form) {
    w.text = textArg(lParam, form);
    auto& s = state(w);
    s.selStart = s.selEnd = 0;
    notifyChange(w);
    return TRUE;
}

LRESULT onGetSel(Window& w, WPARAM wParam, LPARAM lParam) {
    auto& s = state(w);
    size_t lo = std::min(s.selStart, s.selEnd);
    size_t hi = std::max(s.selStart, s.selEnd);
    if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(lo);
    if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(hi);
    return MAKELONG(std::min<size_t>(lo, 0xFFFF), std::min<size_t>(hi, 0xFFFF));
}

void onSetSel(Window& w, WPARAM wParam, LPARAM lParam) {
    auto& s = state(w);
    size_t length = w.text.size();
    auto start = static_cast<long long>(static_cast<int>(wParam));
    auto end = static_cast<long long>(static_cast<int>(lParam));
    if (start == -1) {
        // -1 removes the selection and leaves the caret where it was.
        s.selStart = s.selEnd;
    } else {
        // Both ends count as unsigned and stop at the end of the text, so a negative one means
        // the end; the lower of the two starts the selection.
        size_t a = start < 0 ? length : std::min<size_t>(static_cast<size_t>(start), length);
        size_t b = end < 0 ? length : std::min<size_t>(static_cast<size_t>(end), length);
        s.selStart = a;
        s.selEnd = b;
    }
    notifyChanged(w);
}

LRESULT onReplaceSel(Window& w, LPARAM lParam, TextForm form) {
    auto& s = state(w);
    EditBuffer b{&w.text, std::min(s.selStart, s.selEnd), std::max(s.selStart, s.selEnd), s.limit};
    EditResult r = replaceSelection(b, textArg(lParam, form), w.style, InputKind::Code);
    s.selStart = b.selStart;
    s.selEnd = b.selEnd;
    if (r.hitLimit) notifyParent(w, EN_MAXTEXT);
    if (r.changed) notifyChange(w);
    return 0;
}

// The limit is a 32-bit unsigned count, so a negative one limits nothing. 0 means the largest
// limit; a single-line edit never takes more than kLargeTextLimit.
LRESULT onLimitText(Window& w, WPARAM wParam) {
    size_t limit = static_cast<UINT>(wParam);
    if (w.style & ES_MULTILINE) {
        if (limit == 0) limit = kMultiLineNoLimit;
    } else if (limit == 0 || limit > kLargeTextLimit) {
        limit = kLargeTextLimit;
    }
    state(w).limit = limit;
    return 0;
}

}  // namespace

EditResult replaceSelection(EditBuffer& b, WView input, DWORD style, InputKind kind) {
    EditResult result;
    WString& text = *b.text;
    size_t lo = std::min({b.selStart, b.selEnd, text.size()});
    size_t hi = std::min(std::max(b.selStart, b.selEnd), text.size());
    WString insert;
    bool multiLine = (style & ES_MULTILINE) != 0;
    for (char16_t c : input) {
        if (kind == InputKind::Typing) {
            if (!multiLine && (c == u'\r' || c == u'\n')) break;  // one line takes one line
            if ((style & ES_NUMBER) && !(c >= u'0' && c <= u'9')) continue;
        }
        if (style & ES_UPPERCASE) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
        if (style & ES_LOWERCASE) c = foldCase(c);
        insert.push_back(c);
    }
    size_t kept = text.size() - (hi - lo);
    size_t room = b.limit > kept ? b.limit - kept : 0;
    if (insert.size() > room) {
        insert.resize(room);
        // Never leave half of a surrogate pair at the cut.
        if (!insert.empty() && insert.back() >= 0xD800 && insert.back() <= 0xDBFF)
            insert.pop_back();
        result.hitLimit = true;
    }
    if (insert.empty() && lo == hi) {
        b.selStart = b.selEnd = lo;
        return result;
    }
    text.replace(lo, hi - lo, insert);
    b.selStart = b.selEnd = lo + insert.size();
    result.changed = true;
    return result;
}

LRESULT editProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam, TextForm form) {
    switch (msg) {
        case WM_CREATE:
            onCreate(w);
            return 0;
        case WM_SETTEXT:
            return onSetText(w, lParam, form);
        case EM_GETSEL:
            return onGetSel(w, wParam, lParam);
        case EM_SETSEL:
            onSetSel(w, wParam, lParam);
            return 0;
        case EM_REPLACESEL:
            return onReplaceSel(w, lParam, form);
        case EM_LIMITTEXT:
            return onLimitText(w, wParam);
        case EM_GETLIMITTEXT:
            return static_cast<LRESULT>(state(w).limit);
        case WM_CHAR:
            // A keystroke; other control characters type nothing.
            if (wParam == u'\r' || wParam == u'\b' ||
                (wParam >= 0x20 && wParam <= (form == TextForm::Ansi ? 0x7Fu : 0xFFFFu)))
                editUserType(w, WString(1, static_cast<char16_t>(wParam)));
            return 0;
        default:
            return defaultWindowProc(w, msg, wParam, lParam, form);
    }
}

LRESULT editDialogCode(const Window& w, const MSG* msg) {
    LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    // Enter is a line break only where the style asks for it; otherwise it is the dialog's,
    // as is Escape.
    bool enterKey = msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN;
    if ((w.style & ES_MULTILINE) && (w.style & ES_WANTRETURN) && enterKey) code |= DLGC_WANTALLKEYS;
    return code;
}

bool editUserSetText(Window& w, WView text) {
    if (w.style & ES_READONLY) return false;
    auto& s = state(w);
    EditBuffer b{&w.text, 0, w.text.size(), s.limit};
    WString before = w.text;
    EditResult r = replaceSelection(b, text, w.style, InputKind::Typing);
    s.selStart = b.selStart;
    s.selEnd = b.selEnd;
    if (r.hitLimit) notifyParent(w, EN_MAXTEXT);
    // A paste that leaves the text as it was changes nothing to report.
    if (r.changed && w.text != before) notifyChange(w);
    return true;
}

bool editUserType(Window& w, WView text) {
    if (w.style & ES_READONLY) return false;
    // One character at a time, each reported on its own, as keystrokes are.
    for (size_t i = 0; i < text.size(); ++i) {
        if (!findWindow(w.handle)) return false;
        size_t n = 1;
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) n = 2;
        WView one = text.substr(i, n);
        i += n - 1;
        auto& s = state(w);
        if (one == u"\b") {
            size_t lo = std::min(s.selStart, s.selEnd);
            size_t hi = std::max(s.selStart, s.selEnd);
            if (lo == hi && lo > 0) --lo;
            // A line break goes as one, both of its units.
            if (lo + 1 == hi && lo > 0 && w.text.compare(lo - 1, 2, u"\r\n") == 0) --lo;
            if (lo == hi) continue;
            w.text.erase(lo, hi - lo);
            s.selStart = s.selEnd = lo;
            notifyChange(w);
            continue;
        }
        if ((one == u"\r" || one == u"\n") && (w.style & ES_MULTILINE)) one = u"\r\n";
        EditBuffer b{&w.text, std::min(s.selStart, s.selEnd), std::max(s.selStart, s.selEnd),
                     s.limit};
        EditResult r = replaceSelection(b, one, w.style, InputKind::Typing);
        s.selStart = b.selStart;
        s.selEnd = b.selEnd;
        if (r.hitLimit) notifyParent(w, EN_MAXTEXT);
        // A keystroke the limit refused is still reported as a change, after EN_MAXTEXT.
        if (r.changed || r.hitLimit) notifyChange(w);
    }
    return true;
}

}  // namespace win32::detail
