// SPDX-License-Identifier: GPL-2.0-or-later
// toolcheck.exe: parvel-operators' `check` with the browser, on the plug-in's IE binding over
// the page double, under Wine. The check runs each operator on a thread of its own, so this
// program is in the multithreaded COM apartment, where that thread meets the double's class
// object (the test host, wintest.exe, keeps the single-threaded one that the plug-in's
// clipboard needs).
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/operators/GoodSection.h"
#include "tests/windows/IeDouble.h"

namespace operators {
// operators/Command.h, which the tools' side compiles against the Win32 subset; its arguments
// and streams are the same types here.
int runOperatorsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
}  // namespace operators

namespace {

const wchar_t* const kFormUrl = L"http://operator.test/form";

// The form the good section (tests/operators/GoodSection.h) is written for: each field the section
// names, the button by name and caption, the code picture.
iedouble::Page formPage() {
    iedouble::Page page;
    page.url = kFormUrl;
    page.text = L"Send a message";
    page.elements = {
        iedouble::select(L"prefix", {L"916", L"926"}),
        iedouble::input(L"phone", L"text"),
        iedouble::textArea(L"message"),
        iedouble::input(L"translit", L"checkbox", L"1"),
        iedouble::input(L"piccode", L"text"),
        iedouble::input(L"send", L"submit", L"Send SMS"),
        iedouble::image(L"http://operator.test/picture?id=7", 24, 10, 3),
    };
    return page;
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// `parvel-operators check --file F` on a file of that section, the double serving the form.
ToolRun check(const std::string& ini) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    static int count = 0;
    const std::string path = std::string(folder) + "toolcheck-" +
                             std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count) +
                             ".ini";
    std::ofstream(path, std::ios::binary) << ini;
    iedouble::Double& d = iedouble::theDouble();
    d.pages[kFormUrl] = formPage();
    std::ostringstream out, err;
    ToolRun run;
    run.status = operators::runOperatorsCommand({"check", "--file", path}, out, err);
    run.out = out.str();
    run.err = err.str();
    DeleteFileA(path.c_str());
    EXPECT_TRUE(d.misuse.empty()) << d.misuse.front();
    EXPECT_TRUE(d.leaks().empty()) << d.leaks().front();
    EXPECT_GE(d.instances, 1) << "the check never started the browser";
    EXPECT_EQ(d.instances, d.quits) << "a browser was left running";
    d.reset();
    return run;
}

class ToolCheck : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(iedouble::theDouble().install()); }
    static void TearDownTestSuite() { iedouble::theDouble().uninstall(); }
};

TEST_F(ToolCheck, AGoodSectionPassesWithEachStepFound) {
    ToolRun run = check(optest::section("1", {{"url", "http://operator.test/form"}}));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* line :
         {"  ok    url: loaded in ", "  ok    button: an element, found as by name \"send\"",
          "  ok    phoneFieldName: an input, which a send fills",
          "  ok    textFieldName: a text area", "  ok    codeFieldName: a selection list",
          "  ok    picName: an image, loaded",
          "  note  browser: this browser is driven through the plug-in's own", "  => passes",
          "1 of 1 operator passes"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

// The faults a section most often has, each named on its own line, and the check fails.
TEST_F(ToolCheck, ABrokenSectionFailsWithTheFaultNamed) {
    struct Case {
        std::map<std::string, std::string> changes;
        const char* line;
    };
    const Case cases[] = {
        {{{"buttonName", "sendit"}}, "  FAIL  button: no element bears the name or id \"sendit\""},
        {{{"phoneFieldName", "number"}},
         "  FAIL  phoneFieldName: no element bears the name or id \"number\": a send leaves "
         "this field empty and still reports success"},
        {{{"picName", "/captcha"}}, "  FAIL  picName: no image's address contains \"/captcha\""},
        {{{"textFieldName", "Message"}}, "  FAIL  textFieldName: no element bears the name"},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> changes = c.changes;
        changes["url"] = "http://operator.test/form";
        ToolRun run = check(optest::section("1", changes));
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << c.line << "\n" << run.out;
        EXPECT_NE(run.out.find("  => fails"), std::string::npos) << run.out;
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::printf("FAIL: CoInitializeEx\n");
        return 1;
    }
    int status = RUN_ALL_TESTS();
    CoUninitialize();
    if (status == 0 && testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::printf("FAIL: no case matched\n");
        return 1;
    }
    return status;
}
