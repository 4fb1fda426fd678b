// SPDX-License-Identifier: GPL-2.0-or-later
// What the operator tools do with a browser, in the Windows build of parvel-operators.exe,
// which has none yet: the commands say so instead. (The Linux build drives Chromium here.)
#include "operators/Check.h"
#include "operators/Learn.h"
#include "operators/PageFacts.h"

#include <ostream>

namespace operators {

namespace {
constexpr const char* kNoBrowser =
    "the form was not opened: parvel-operators on Windows checks the file only "
    "(use check --offline)";
}  // namespace

void checkInBrowser(const parvel::SmsOperator&, std::vector<CheckLine>& lines, BrowserTimes*) {
    lines.push_back({Verdict::Fault, "browser", kNoBrowser});
}

std::unique_ptr<Browser> headlessBrowser() {
    return nullptr;
}

int runLearn(const std::vector<std::string>&, const std::filesystem::path&, std::ostream&,
             std::ostream& err) {
    err << "parvel-operators: learn needs a browser; on Windows use list, show and "
           "check --offline\n";
    return ToolFailure;
}

}  // namespace operators

// The plug-in's choice of browser: there is none to choose here.
BrowserFactory setBrowserFactory(BrowserFactory factory) {
    return factory;
}
