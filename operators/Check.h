// SPDX-License-Identifier: GPL-2.0-or-later
// `plughost operators check`: what a send through each operator would do wrong without a word.
// Offline it judges the file alone; with the browser it opens each operator's form exactly as
// the send window does (the plug-in's own WebFormDriver, with its rules and limits) and looks
// at what the send would fill and press, without filling or pressing anything.
#pragma once

#include "operators/OperatorFile.h"
#include "parvel/webform/Browser.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace operators {

enum class Verdict { Ok, Note, Warning, Fault };

struct CheckLine {
    Verdict verdict;
    std::string subject;  // the key or step it is about: "url", "phoneFieldName", "file"
    std::string text;
};

struct OperatorCheck {
    int record = -1;   // index in the operator list; -1 for the file's own lines
    std::string name;  // the operator's name, UTF-8
    std::vector<CheckLine> lines;
    long long elapsedMs = 0;  // the browser part, its start and end included

    bool failed() const;
    int count(Verdict verdict) const;
};

struct CheckOptions {
    bool offline = false;
    int jobs = 4;  // operators checked side by side, each in its own browser
    // The browser each check starts; default: the platform's, never showing a window.
    BrowserFactory browserFactory = nullptr;
};

// What is wrong with the file as a whole: unreadable, encoding, left-out and repeated sections.
OperatorCheck checkFile(const OperatorFile& file);
// The static faults of one record's section.
void checkOffline(const OperatorFile& file, int record, std::vector<CheckLine>& lines);
// Opens the operator's form in a browser of its own and reports on every step.
// How long the browser took to start and to quit again (for the benchmark).
struct BrowserTimes {
    long long startMs = 0;
    long long quitMs = 0;
};
void checkInBrowser(const parvel::SmsOperator& op, std::vector<CheckLine>& lines,
                    BrowserTimes* times = nullptr);

// Checks the given records (all when empty), `jobs` at a time. `ready` is called on the
// calling thread for each result in the order of `records`, as soon as it and those before it
// are done.
std::vector<OperatorCheck> checkOperators(const OperatorFile& file, std::vector<int> records,
                                          const CheckOptions& options,
                                          const std::function<void(const OperatorCheck&)>& ready);

// The part of an address that names a session of the server's (";jsessionid=", "PHPSESSID=",
// "sid=", ...) as it stands in `url`, or empty. Such an address stops answering with the form
// once that session ends.
std::string sessionPart(std::string_view url);
// Whether `url` starts with http:// or https:// (in any case): all that a form address can be.
bool webAddress(std::string_view url);

// "404 (Not Found)" for the common error statuses, else the number alone.
std::string statusText(int status);

// The report of one operator as the terminal shows it.
std::string formatCheck(const OperatorCheck& check);
const char* verdictWord(Verdict verdict);

}  // namespace operators
