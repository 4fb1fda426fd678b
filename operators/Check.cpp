// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/Check.h"

#include "operators/PageFacts.h"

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

// Read in binary, so the bytes and line ends stay as stored. A file that cannot be opened gives an
// empty string, not an error.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A UTF-8 file without its mark is read right here, but Windows' profile functions read such a
// file in the system's ANSI code page (1251 on a Russian Windows): its letters outside ASCII
// come out garbled there. (Kept apart from the other file checks: it is about the other
// platform. On Windows the reader names the code page it used, and the file is UTF-8 when it
// is valid UTF-8.)
void warnAnsiOnWindows(const OperatorFile& file, const std::string& bytes,
                       std::vector<CheckLine>& lines) {
    // The prefix test matches whichever code page number follows. A file read as ANSI counts here
    // only if it is valid UTF-8, for which firstNonUtf8Line gives 0; anything else was not meant
    // as UTF-8 and gets no warning.
    bool readAsAnsi = file.encoding.rfind("ANSI code page", 0) == 0;
    if (file.encoding != "UTF-8" && !(readAsAnsi && win32::firstNonUtf8Line(bytes) == 0)) return;
    int line = 1;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            lines.push_back({Verdict::Warning, "file",
                             "UTF-8 without a byte-order mark, with text outside ASCII (line " +
                                 std::to_string(line) +
                                 "): read correctly on Linux; Windows reads this file in its "
                                 "ANSI code page. For Windows save it as UTF-16LE with a "
                                 "byte-order mark"});
            return;
        }
        line += c == '\n';
    }
}

}  // namespace

// Only faults fail a check; notes and warnings leave it passing.
bool OperatorCheck::failed() const {
    return count(Verdict::Fault) > 0;
}

int OperatorCheck::count(Verdict verdict) const {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const CheckLine& l) { return l.verdict == verdict; }));
}

// Words must stay within 6 characters: formatCheck subtracts their length from 6 in an unsigned
// type, and a longer word would wrap round to a huge padding.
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

// The result keeps record -1, by which formatCheck leaves out the operator heading and the closing
// line. An unreadable file gives one fault and nothing else, since the later steps need its
// contents.
OperatorCheck checkFile(const OperatorFile& file) {
    OperatorCheck check;
    auto add = [&](Verdict verdict, const std::string& text) {
        check.lines.push_back({verdict, "file", text});
    };
    const std::string path = file.path.string();
    if (!file.readable()) {
        add(Verdict::Fault, "cannot read " + path + ": the plug-in shows no operators at all");
        return check;
    }
    add(Verdict::Ok, path + " read as " + file.encoding);
    const std::string bytes = fileBytes(file.path);
    if (file.encoding == "windows-1251") {
        // The line that made the reader fall back, by the reader's own rules.
        int line = win32::firstNonUtf8Line(bytes);
        add(Verdict::Warning,
            "not valid UTF-8" + (line > 0 ? " (line " + std::to_string(line) + ")" : "") +
                ", so the whole file is read as windows-1251: if it was written as UTF-8, every "
                "letter outside ASCII comes out wrong");
    }
    warnAnsiOnWindows(file, bytes, check.lines);
    if (file.sections.empty()) add(Verdict::Fault, "the file has no sections");
    int notRead = 0;
    std::string names;
    for (const FileSection& section : file.sections) {
        if (section.record >= 0) continue;
        // Every unread section is counted but only the first five are named: with 7 of them the
        // text lists five names, then ", ...".
        if (++notRead <= 5) names += (names.empty() ? "" : ", ") + ("[" + utf8(section.name) + "]");
    }
    if (notRead > 0) {
        std::string why = file.namesLeftOut > 0
                              ? "the plug-in reads at most 100 sections, and the names of all "
                                "sections must fit in 10000 characters"
                              : "the plug-in reads the first 100 sections only";
        add(Verdict::Fault, std::to_string(notRead) + " section" +
                                (notRead == 1 ? " is" : "s are") + " never read (" + names +
                                (notRead > 5 ? ", ..." : "") + "): " + why);
    }
    return check;
}

std::vector<OperatorCheck> checkOperators(const OperatorFile& file, std::vector<int> records,
                                          const CheckOptions& options,
                                          const std::function<void(const OperatorCheck&)>& ready) {
    if (records.empty())
        for (int i = 0; i < file.list.count; ++i) records.push_back(i);
    // Sized once, before any worker starts: workers write into their own elements while this
    // thread reads others, so the vector must not grow or move later.
    std::vector<OperatorCheck> results(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        results[i].record = records[i];
        if (const SmsOperator* op = file.list.at(records[i])) results[i].name = utf8(op->name);
        checkOffline(file, records[i], results[i].lines);
    }

    if (!options.offline && !records.empty()) {
        // The factory is swapped before the first worker starts and put back only after all have
        // been joined, so every check of this run sees the same one.
        BrowserFactory previous =
            setBrowserFactory(options.browserFactory ? options.browserFactory : headlessBrowser);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<bool> done(records.size(), false);
        // Index of the next record nobody has taken. Each worker takes and advances it under the
        // mutex, so no record is checked twice, and a worker ends once it reaches the size.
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
                // Lines are gathered in a local vector so that the mutex is free during the slow
                // browser work; it is held only to store the finished result.
                std::vector<CheckLine> lines;
                DWORD start = GetTickCount();
                if (op) checkInBrowser(*op, lines);
                // Subtracting as DWORD stays right when the tick count wraps: from 0xFFFFFF00 to
                // 0x100 gives 0x200, which is 512 ms.
                long long elapsed = static_cast<DWORD>(GetTickCount() - start);
                std::lock_guard lock(mutex);
                results[mine].lines.insert(results[mine].lines.end(), lines.begin(), lines.end());
                results[mine].elapsedMs = elapsed;
                // Set last, after the lines and the time, because the waiting thread reads the
                // result once it sees this. The flags share bytes in a vector<bool>, so they too
                // may be written only under the mutex.
                done[mine] = true;
                changed.notify_all();
            }
        };
        int jobs = std::clamp(options.jobs, 1, 16);
        std::vector<std::thread> workers;
        // No more threads than records: two records with jobs at 4 start two workers.
        for (int i = 0; i < jobs && static_cast<size_t>(i) < records.size(); ++i)
            workers.emplace_back(work);
        // Waits for the records in order, not as they finish: if the third is done first, it is
        // held back until the first two have been handed to ready.
        for (size_t i = 0; i < records.size(); ++i) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done[i]; });
            // Released before the callback, so that a slow ready does not keep workers from
            // storing results. No worker touches results[i] once its flag is set.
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
        // Pads the verdict to six columns so that the subjects line up: "ok" gets four spaces,
        // "FAIL" two.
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
