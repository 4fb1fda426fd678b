// SPDX-License-Identifier: GPL-2.0-or-later
// Which operator file the host's SMS plug-in reads: the one beside the host, or, for the
// installed host, the user's own when it exists.
#include "operators/OperatorFilePlace.h"

#include <gtest/gtest.h>
#include <win32layer.h>

#include <fstream>

#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class OperatorFilePlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "lib/plughost/plugins");
        fs::create_directories(root / "etc/plughost");
        std::ofstream(root / "etc/plughost/parvel.ini") << "[system]\nname=System\n";
    }
    void TearDown() override { win32::setExecutablePath(""); }
    void install() {
        fs::create_symlink(root / "etc/plughost/parvel.ini",
                           root / "lib/plughost/plugins/parvel.ini");
    }
    void makeOwn() {
        fs::create_directories(config / "plughost/plugins");
        std::ofstream(config / "plughost/plugins/parvel.ini") << "[mine]\nname=Mine\n";
    }
    testing_support::TempFolder temp{"operator-file-place"};
    const fs::path root = temp.path();
    const fs::path exe = root / "lib/plughost/plughost";
    const fs::path config = root / "home/.config";
};

TEST_F(OperatorFilePlaceTest, InstalledHostReadsTheUsersOwnFileOnlyWhenItExists) {
    struct Case {
        const char* name;
        bool installed;
        bool own;
        bool usesOwn;
    };
    for (const Case& c : {Case{"a build tree, own file or not", false, true, false},
                          Case{"installed, no own file", true, false, false},
                          Case{"installed with an own file", true, true, true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(root / "lib/plughost/plugins/parvel.ini");
        fs::remove_all(config);
        if (c.installed)
            install();
        else
            std::ofstream(root / "lib/plughost/plugins/parvel.ini") << "[beside]\n";
        if (c.own) makeOwn();
        operators::OperatorFilePlace place = operators::operatorFilePlace(exe, config);
        EXPECT_EQ(place.installed, c.installed);
        EXPECT_EQ(place.usesOwn, c.usesOwn);
        // Shown as the user edits it: the system's file, not the install's link to it.
        fs::path edited = c.usesOwn     ? config / "plughost/plugins/parvel.ini"
                          : c.installed ? root / "etc/plughost/parvel.ini"
                                        : root / "lib/plughost/plugins/parvel.ini";
        EXPECT_EQ(place.edited(), fs::weakly_canonical(edited));
    }
    EXPECT_FALSE(operators::operatorFilePlace(exe, std::nullopt).usesOwn);
}

TEST_F(OperatorFilePlaceTest, ThePluginsOwnPathRuleLeadsToTheOwnFileOnceArranged) {
    install();
    makeOwn();
    win32::setExecutablePath(exe.string());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    operators::OperatorFilePlace place = operators::arrangeOperatorFile();
    ASSERT_TRUE(place.usesOwn);
    // What the plug-in computes: the folder of the executable it is told, plus plugins\.
    char reported[1024] = {};
    GetModuleFileNameA(nullptr, reported, sizeof reported);
    std::string folder = reported;
    folder = folder.substr(0, folder.rfind('\\') + 1) + "plugins\\parvel.ini";
    for (char& ch : folder)
        if (ch == '\\') ch = '/';
    EXPECT_EQ(fs::path(folder), config / "plughost/plugins/parvel.ini");
    // A second arrangement (the desktop after the command line) finds it arranged.
    operators::OperatorFilePlace again = operators::arrangeOperatorFile();
    EXPECT_TRUE(again.usesOwn);
    EXPECT_EQ(again.inUse(), place.inUse());
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(OperatorFilePlaceTest, TheOwnFileStartsAsACopyOfTheSystemsAndIsKeptAfter) {
    install();
    operators::OperatorFilePlace place = operators::operatorFilePlace(exe, config);
    std::string problem;
    ASSERT_TRUE(operators::startOwnOperatorFile(place, &problem)) << problem;
    std::ifstream copy(place.own);
    std::string first;
    std::getline(copy, first);
    EXPECT_EQ(first, "[system]");
    EXPECT_TRUE(operators::operatorFilePlace(exe, config).usesOwn);
    // Started once: an own file already there is never overwritten.
    std::ofstream(place.own, std::ios::trunc) << "[edited]\n";
    ASSERT_TRUE(operators::startOwnOperatorFile(place, &problem));
    std::ifstream kept(place.own);
    std::getline(kept, first);
    EXPECT_EQ(first, "[edited]");
    // With no home there is nowhere to start one.
    operators::OperatorFilePlace homeless = operators::operatorFilePlace(exe, std::nullopt);
    EXPECT_FALSE(operators::startOwnOperatorFile(homeless, &problem));
    EXPECT_FALSE(problem.empty());
}

}  // namespace
