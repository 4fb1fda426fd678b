// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/Check.h"

#include "operators/PageFacts.h"
#include "parvel/SendProcedure.h"

#include <windows.h>

#include <win32layer.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace operators {

namespace {

using parvel::SmsOperator;
using WView = std::u16string_view;

std::u16string wide(const char* text) {
    return win32::widen(text);
}

char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

std::u16string folded(WView text) {
    std::u16string out(text);
    for (char16_t& c : out) c = fold(c);
    return out;
}

// Edit distance, for "did you mean" on key names that differ by a typo.
size_t distance(WView a, WView b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

const KeyInfo* nearestKey(WView name) {
    const KeyInfo* best = nullptr;
    size_t bestDistance = 4;  // more than three edits is not a typo
    for (const KeyInfo& key : kOperatorKeys) {
        size_t d = distance(name, wide(key.name));
        if (d < bestDistance) {
            bestDistance = d;
            best = &key;
        }
    }
    return best;
}

bool plainDecimal(WView text) {
    size_t i = 0;
    if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) i = 1;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return false;
    return true;
}

bool empty(const WCHAR* text) {
    return !text || !*text;
}

std::string show(const WCHAR* text) {
    return quoted(WView(text));
}

// The entries of phoneNums: the runs between separators.
std::vector<std::u16string> codeEntries(WView phoneNums) {
    std::vector<std::u16string> entries;
    std::u16string current;
    for (char16_t c : phoneNums) {
        if (c == u',' || c == u';' || c == u' ' || c == u'\t' || c == u'/' || c == u'|') {
            if (!current.empty()) entries.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) entries.push_back(std::move(current));
    return entries;
}

bool threeDigits(WView code) {
    return code.size() == 3 &&
           std::all_of(code.begin(), code.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The line of the first byte that is not UTF-8, for a file read as windows-1251.
int firstNonUtf8Line(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int line = 1;
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t length = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        bool good = length > 0 && i + length <= bytes.size();
        for (size_t k = 1; good && k < length; ++k)
            good = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 2;
        if (!good) return line;
        if (c == '\n') ++line;
        i += length;
    }
    return 0;
}

struct Lines {
    std::vector<CheckLine>& out;
    void add(Verdict verdict, const std::string& subject, const std::string& text) {
        out.push_back({verdict, subject, text});
    }
};

// A UTF-8 file without its mark is read right here, but Windows' profile functions read such a
// file in the system's ANSI code page (1251 on a Russian Windows): its letters outside ASCII
// come out garbled there. (Kept apart from the other file checks: it is about the other
// platform. On Windows the reader names the code page it used, and the file is UTF-8 when it
// is valid UTF-8.)
void warnAnsiOnWindows(const OperatorFile& file, Lines& lines) {
    bool readAsAnsi = file.encoding.rfind("ANSI code page", 0) == 0;
    if (file.encoding != "UTF-8" && !(readAsAnsi && firstNonUtf8Line(file.path) == 0)) return;
    std::ifstream in(file.path, std::ios::binary);
    int line = 1;
    for (char c; in.get(c);) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            lines.add(Verdict::Warning, "file",
                      "UTF-8 without a byte-order mark, with text outside ASCII (line " +
                          std::to_string(line) +
                          "): read correctly on Linux; Windows reads this file in its ANSI "
                          "code page. For Windows save it as UTF-16LE with a byte-order mark");
            return;
        }
        line += c == '\n';
    }
}

constexpr const char* kOpenFailed =
    "the send window says \"Error opening SMS form (possible reason: server is busy).\"";

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string sessionPart(std::string_view url) {
    std::string lower = asciiLower(url);
    // Parameter names, which count only as a name: after "?", "&", ";" or "/".
    static const char* const kNames[] = {"jsessionid=", "phpsessid=", "aspsessionid", "sessionid=",
                                         "session_id=", "sessid=",    "sid="};
    for (const char* name : kNames) {
        for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
            if (at > 0 && std::string_view("?&;/").find(lower[at - 1]) != std::string_view::npos)
                return std::string(url.substr(at - 1, std::char_traits<char>::length(name) + 1));
        }
    }
    // A cookieless session of the ASP.NET kind: /(S(id))/page.
    if (size_t at = lower.find("/(s("); at != std::string::npos)
        return std::string(url.substr(at, 4));
    return {};
}

bool webAddress(std::string_view url) {
    std::string lower = asciiLower(url.substr(0, 8));
    return (lower.starts_with("http://") && url.size() > 7) ||
           (lower.starts_with("https://") && url.size() > 8);
}

bool OperatorCheck::failed() const {
    return count(Verdict::Fault) > 0;
}

int OperatorCheck::count(Verdict verdict) const {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const CheckLine& l) { return l.verdict == verdict; }));
}

const char* verdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok:
            return "ok";
        case Verdict::Note:
            return "note";
        case Verdict::Warning:
            return "warn";
        case Verdict::Fault:
            return "FAIL";
    }
    return "?";
}

OperatorCheck checkFile(const OperatorFile& file) {
    OperatorCheck check;
    Lines lines{check.lines};
    const std::string path = file.path.string();
    if (!file.readable()) {
        lines.add(Verdict::Fault, "file",
                  "cannot read " + path + ": the plug-in shows no operators at all");
        return check;
    }
    lines.add(Verdict::Ok, "file", path + " read as " + file.encoding);
    if (file.encoding == "windows-1251") {
        int line = firstNonUtf8Line(file.path);
        lines.add(Verdict::Warning, "file",
                  "not valid UTF-8" + (line > 0 ? " (line " + std::to_string(line) + ")" : "") +
                      ", so the whole file is read as windows-1251: if it was written as "
                      "UTF-8, every letter outside ASCII comes out wrong");
    }
    warnAnsiOnWindows(file, lines);
    if (file.sections.empty()) lines.add(Verdict::Fault, "file", "the file has no sections");
    int notRead = 0;
    std::string names;
    for (const FileSection& section : file.sections) {
        if (section.record >= 0) continue;
        if (++notRead <= 5) names += (names.empty() ? "" : ", ") + ("[" + utf8(section.name) + "]");
    }
    if (notRead > 0) {
        std::string why = file.namesLeftOut > 0
                              ? "the plug-in reads at most 100 sections, and the names of all "
                                "sections must fit in 10000 characters"
                              : "the plug-in reads the first 100 sections only";
        lines.add(Verdict::Fault, "file",
                  std::to_string(notRead) + " section" + (notRead == 1 ? " is" : "s are") +
                      " never read (" + names + (notRead > 5 ? ", ..." : "") + "): " + why);
    }
    return check;
}

void checkOffline(const OperatorFile& file, int record, std::vector<CheckLine>& out) {
    Lines lines{out};
    const SmsOperator* op = file.list.at(record);
    const FileSection* section = file.sectionOf(record);
    if (!op || !section) return;

    if (section->sameNameAs >= 0) {
        const FileSection& first = file.sections[static_cast<size_t>(section->sameNameAs)];
        lines.add(Verdict::Fault, "section",
                  "[" + utf8(section->name) + "] repeats the section name of operator " +
                      std::to_string(first.record + 1) +
                      ": the plug-in reads that section's keys here, never these");
    }

    // Keys: unknown ones (likely typos), numbers that are not numbers, texts that are cut.
    const FileSection& keysOf = section->sameNameAs >= 0
                                    ? file.sections[static_cast<size_t>(section->sameNameAs)]
                                    : *section;
    for (const RawKey& raw : keysOf.keys) {
        const KeyInfo* key = findKey(raw.name);
        if (!key) {
            const KeyInfo* near = nearestKey(raw.name);
            std::string text = "unknown key " + quoted(WView(raw.name)) + " is ignored";
            Verdict verdict = Verdict::Warning;
            if (near) {
                text += std::string(" (did you mean ") + near->name + "?";
                if (!file.rawKey(record, near->name)) {
                    verdict = Verdict::Fault;
                    text += std::string(" ") + near->name + " is not set, so it has its default";
                }
                text += ")";
            }
            lines.add(verdict, utf8(raw.name), text);
            continue;
        }
        if (key->kind != KeyKind::Text && !plainDecimal(raw.value)) {
            lines.add(Verdict::Warning, key->name,
                      quoted(WView(raw.value)) + " is not a decimal number; the plug-in reads " +
                          keyValue(*op, *key));
        }
        if (key->kind == KeyKind::Text && raw.value.size() > 499) {
            lines.add(Verdict::Warning, key->name,
                      std::to_string(raw.value.size()) +
                          " characters long: the plug-in keeps the first 499");
        }
    }

    if (empty(op->name)) {
        lines.add(Verdict::Warning, "name", "empty: the operator list shows an empty line");
    } else {
        // A saved recipient finds its operator again by the first name in the list that
        // begins with the stored one, in any case.
        std::u16string mine = folded(op->name);
        for (int i = 0; i < record; ++i) {
            std::u16string other = folded(file.list.at(i)->name);
            if (other == mine) {
                lines.add(Verdict::Fault, "name",
                          "operator " + std::to_string(i + 1) + " has the same name " +
                              show(op->name) +
                              ": saved recipients of this one choose that one instead");
                break;
            }
            if (other.starts_with(mine)) {
                lines.add(Verdict::Warning, "name",
                          "operator " + std::to_string(i + 1) + " (" + show(file.list.at(i)->name) +
                              ") begins with this name: saved recipients of this one choose that "
                              "one instead");
                break;
            }
        }
    }

    if (empty(op->url)) {
        lines.add(Verdict::Fault, "url", "empty: the form never loads");
    } else if (!webAddress(utf8(op->url))) {
        // The browser takes anything as an address and shows an empty page for it.
        lines.add(Verdict::Fault, "url",
                  show(op->url) +
                      " is not an http:// or https:// address: the browser shows an empty page "
                      "in its place, so the form never opens; " +
                      kOpenFailed);
    } else if (std::string part = sessionPart(utf8(op->url)); !part.empty()) {
        lines.add(Verdict::Warning, "url",
                  "holds a session part (" + quoted(std::string_view(part)) +
                      "): once that session ends the address no longer shows the form and every "
                      "send fails with \"Error opening SMS form\"; use the address that leads "
                      "to the form, without it");
    }

    // The button.
    switch (op->buttonType) {
        case 1:
            if (empty(op->buttonName) && empty(op->buttonText)) {
                lines.add(Verdict::Fault, "buttonType",
                          "1 with neither buttonName nor buttonText: the first input element of "
                          "the page, whatever it is, is taken as the button");
            }
            break;
        case 2:
            if (empty(op->buttonName)) {
                lines.add(Verdict::Fault, "buttonType",
                          "2 without buttonName: the first image of the page is taken as the "
                          "button");
            }
            if (!empty(op->buttonText))
                lines.add(Verdict::Note, "buttonText", "not used with buttonType 2");
            break;
        default:
            lines.add(Verdict::Fault, "buttonType",
                      std::to_string(op->buttonType) +
                          (file.rawKey(record, "buttonType") ? "" : " (not set)") +
                          ": only 1 (by name or caption) and 2 (by image address) find a "
                          "button, so the form never opens; " +
                          kOpenFailed);
    }

    // The fields.
    // One field for code and number together (a formula with "#") needs no phone field.
    bool numberInCode =
        !empty(op->codeFieldName) &&
        std::u16string_view(reinterpret_cast<const char16_t*>(op->combineFormula)).find(u'#') !=
            std::u16string_view::npos;
    if (empty(op->phoneFieldName) && !numberInCode)
        lines.add(Verdict::Fault, "phoneFieldName", "empty: the phone number is never filled in");
    if (empty(op->textFieldName))
        lines.add(Verdict::Fault, "textFieldName", "empty: the message is never filled in");
    if (empty(op->codeFieldName)) {
        lines.add(Verdict::Warning, "codeFieldName",
                  "empty: the area code is not sent at all (right only for a form without a "
                  "code field)");
        if (!empty(op->combineFormula))
            lines.add(Verdict::Note, "combineFormula", "not used without codeFieldName");
    } else if (empty(op->combineFormula)) {
        lines.add(Verdict::Fault, "combineFormula",
                  "empty: the code field " + show(op->codeFieldName) + " is filled with nothing");
    } else {
        WView formula(op->combineFormula);
        if (formula.find(u'$') == WView::npos && formula.find(u'#') == WView::npos) {
            lines.add(Verdict::Fault, "combineFormula",
                      show(op->combineFormula) +
                          " holds neither $ (the code) nor # (the number): the code field always "
                          "gets the same text");
        } else if (formula.find(u'$') == WView::npos) {
            lines.add(Verdict::Warning, "combineFormula",
                      show(op->combineFormula) + " has no $: the typed area code is not sent");
        }
        WCHAR combined[parvel::kCombinedCodeSize];
        parvel::expandFormula(op->combineFormula, u"916", u"1234567", combined);
        size_t room = parvel::kCombinedCodeSize - 1;
        if (std::char_traits<WCHAR>::length(combined) >= room) {
            lines.add(Verdict::Warning, "combineFormula",
                      "expands to more than " + std::to_string(room) +
                          " characters, which the plug-in cuts");
        }
    }
    if (op->maxChars <= 0) {
        lines.add(Verdict::Fault, "maxChars",
                  std::to_string(op->maxChars) +
                      ": no message fits, every change empties the message again");
    } else if (op->maxChars > 499) {
        lines.add(Verdict::Note, "maxChars",
                  std::to_string(op->maxChars) + ": the plug-in sends at most 499 characters");
    }

    // The codes.
    for (const std::u16string& entry : codeEntries(op->phoneNums)) {
        if (!threeDigits(entry)) {
            lines.add(Verdict::Fault, "phoneNums",
                      "entry " + quoted(WView(entry)) +
                          " is not three digits: a typed code passes when it occurs anywhere in "
                          "phoneNums, so this accepts codes it should not, or none");
            break;
        }
    }
    if (std::char_traits<WCHAR>::length(op->phoneNums) > 232) {
        lines.add(Verdict::Note, "phoneNums",
                  "longer than 232 characters: the wrong-code message shows it cut");
    }

    // The picture and its code.
    if (empty(op->picName)) {
        lines.add(empty(op->picCodeFieldName) ? Verdict::Warning : Verdict::Fault, "picName",
                  empty(op->picCodeFieldName)
                      ? "empty: the send window shows no picture (right only for a form "
                        "without one)"
                      : "empty, but picCodeFieldName is set: the user never sees the picture "
                        "whose code the form wants");
    } else if (empty(op->picCodeFieldName)) {
        lines.add(Verdict::Warning, "picCodeFieldName",
                  "empty: the picture is shown, but the code typed for it is never filled in");
    }

    if (empty(op->translitFieldName) && op->boxEnablesTranslit)
        lines.add(Verdict::Note, "boxEnablesTranslit", "not used without translitFieldName");

    if (empty(op->successStr)) {
        lines.add(Verdict::Fault, "successStr",
                  "empty: every answer page then counts as sent, a refusal or an error page "
                  "too, so a message that was not sent is reported as \"SMS was successfully "
                  "sent.\"; learn it with learn --record, or copy it from the answer page");
    }
    if (!op->refreshAfterSend) {
        lines.add(Verdict::Note, "refreshAfterSend",
                  "0: after a send the form is not loaded again while the browser still shows "
                  "url, so the next message gets the same picture");
    }

    // Two roles on one field: the later fill overwrites the earlier one.
    const std::pair<const char*, const WCHAR*> fields[] = {
        {"codeFieldName", op->codeFieldName},       {"phoneFieldName", op->phoneFieldName},
        {"textFieldName", op->textFieldName},       {"translitFieldName", op->translitFieldName},
        {"picCodeFieldName", op->picCodeFieldName},
    };
    for (size_t i = 0; i < std::size(fields); ++i) {
        for (size_t j = i + 1; j < std::size(fields); ++j) {
            if (!empty(fields[i].second) && WView(fields[i].second) == WView(fields[j].second)) {
                lines.add(Verdict::Warning, fields[j].first,
                          "names the same field as " + std::string(fields[i].first) + " (" +
                              show(fields[j].second) + "): the later fill wins");
            }
        }
    }
}

std::vector<OperatorCheck> checkOperators(const OperatorFile& file, std::vector<int> records,
                                          const CheckOptions& options,
                                          const std::function<void(const OperatorCheck&)>& ready) {
    if (records.empty())
        for (int i = 0; i < file.list.count; ++i) records.push_back(i);
    std::vector<OperatorCheck> results(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        results[i].record = records[i];
        if (const SmsOperator* op = file.list.at(records[i])) results[i].name = utf8(op->name);
        checkOffline(file, records[i], results[i].lines);
    }

    if (!options.offline && !records.empty()) {
        BrowserFactory previous =
            setBrowserFactory(options.browserFactory ? options.browserFactory : headlessBrowser);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<bool> done(records.size(), false);
        size_t next = 0;
        auto work = [&] {
            for (;;) {
                size_t mine;
                {
                    std::lock_guard lock(mutex);
                    if (next >= records.size()) return;
                    mine = next++;
                }
                const SmsOperator* op = file.list.at(records[mine]);
                std::vector<CheckLine> lines;
                DWORD start = GetTickCount();
                if (op) checkInBrowser(*op, lines);
                long long elapsed = static_cast<DWORD>(GetTickCount() - start);
                std::lock_guard lock(mutex);
                results[mine].lines.insert(results[mine].lines.end(), lines.begin(), lines.end());
                results[mine].elapsedMs = elapsed;
                done[mine] = true;
                changed.notify_all();
            }
        };
        int jobs = std::clamp(options.jobs, 1, 16);
        std::vector<std::thread> workers;
        for (int i = 0; i < jobs && static_cast<size_t>(i) < records.size(); ++i)
            workers.emplace_back(work);
        for (size_t i = 0; i < records.size(); ++i) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done[i]; });
            lock.unlock();
            if (ready) ready(results[i]);
        }
        for (std::thread& worker : workers) worker.join();
        setBrowserFactory(previous);
    } else if (ready) {
        for (const OperatorCheck& result : results) ready(result);
    }
    return results;
}

std::string formatCheck(const OperatorCheck& check) {
    std::ostringstream out;
    if (check.record >= 0)
        out << "Operator " << (check.record + 1) << ": " << quoted(std::string_view(check.name))
            << "\n";
    for (const CheckLine& line : check.lines) {
        out << "  " << verdictWord(line.verdict)
            << std::string(6 - std::char_traits<char>::length(verdictWord(line.verdict)), ' ')
            << line.subject << ": " << line.text << "\n";
    }
    if (check.record >= 0) {
        int faults = check.count(Verdict::Fault), warnings = check.count(Verdict::Warning);
        out << "  => " << (faults ? "fails" : "passes");
        if (faults) out << ", " << faults << " fault" << (faults == 1 ? "" : "s");
        if (warnings) out << ", " << warnings << " warning" << (warnings == 1 ? "" : "s");
        out << "\n";
    }
    return out.str();
}

}  // namespace operators
