// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/PluginSet.h"
#include "tests/plughost/FixturePlugins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using plughost::Host;
using plughost::PluginSet;

namespace {

using PluginSetTest = FixturePluginsTest;

// Load order fixes the numbers used throughout these tests: Alpha is 0 and Beta is 1.
TEST_F(PluginSetTest, LoadsPluginsInNameOrderAndCopiesTheirRecords) {
    ASSERT_EQ(plugins->plugins().size(), 2u);
    const auto& alpha = plugins->plugins()[0];
    EXPECT_EQ(alpha.file.filename(), "alpha.so");
    EXPECT_TRUE(alpha.loaded);
    EXPECT_EQ(alpha.details.shortName, "Alpha");
    EXPECT_EQ(plughost::formatVersion(alpha.details.version), "1.2.3.4");
    EXPECT_EQ(alpha.details.description, "A plug-in for the host's tests");
    EXPECT_EQ(alpha.details.flags, 1u);
    ASSERT_TRUE(alpha.details.uuid);
    EXPECT_EQ(plughost::formatUuid(*alpha.details.uuid), "{12345678-9abc-def0-0102-030405060708}");
    EXPECT_EQ(plugins->plugins()[1].details.shortName, "Beta");
    EXPECT_EQ(logLines(), (std::vector<std::string>{"load Alpha", "load Beta"}));

    // The host counts registrations by the plug-in's position in the set, so owner 0 is Alpha and
    // owner 1 below is Beta.
    EXPECT_EQ(host->servicesOf(0),
              (std::vector<std::string>{"Alpha/Changes", "Alpha/WriteString", "Alpha/ReadLength"}));
    EXPECT_EQ(host->hooksOf(1),
              (std::vector<std::string>{EVENT_SETTING_CHANGED, EVENT_SOUND_PLAYING,
                                        EVENT_OPTIONS_INITIALISE}));
    auto menu = host->menuItems();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].text, "Probe Beta");  // position 100 before 200
    // The lookup goes through all loaded plug-ins and gives one result for each that has the
    // symbol.
    EXPECT_EQ(plugins->findSymbol("mediaBindingBusy").size(), 2u);
}

TEST_F(PluginSetTest, FilesThatAreNotPluginsAreReportedByNameAndSkipped) {
    ASSERT_EQ(problems.size(), 3u);
    // Name and reason must stand in the same message, so a reason reported against the wrong file
    // does not count. The message must also be a single line.
    auto mentions = [&](const char* name, const char* why) {
        for (const auto& p : problems) {
            if (p.find(name) != std::string::npos && p.find(why) != std::string::npos) {
                EXPECT_EQ(p.find('\n'), std::string::npos) << p;
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(mentions("garbage.so", "not a loadable library"));
    EXPECT_TRUE(mentions("half.so", "missing export Load"));
    EXPECT_TRUE(mentions("badrecord.so", "size 12"));
    // parvel.ini is the plug-ins' own file, not a library: nothing to say about it.
    for (const auto& p : problems) EXPECT_EQ(p.find("parvel.ini"), std::string::npos);
}

TEST_F(PluginSetTest, SettingChangesReachEveryPluginThroughTheirOwnWrites) {
    // The probe splits its argument into module, setting and value at the slash and the equals
    // sign.
    ASSERT_EQ(host->callService("Alpha/WriteString", 0,
                                reinterpret_cast<LPARAM>("Parvel/contact1=1|2|Ann|555")),
              0);
    ASSERT_EQ(host->callService("Beta/WriteString", 0, reinterpret_cast<LPARAM>("Skin/x=y")), 0);
    // Each plug-in counts both writes, its own and the other's: two writes, so 2 on either side.
    EXPECT_EQ(host->callService("Alpha/Changes", 0, 0), 2);
    EXPECT_EQ(host->callService("Beta/Changes", 0, 0), 2);
    // Beta reads what Alpha wrote: "1|2|Ann|555" is 11 characters long. A setting that is absent
    // gives -1, which an empty string could not be confused with.
    EXPECT_EQ(host->callService("Beta/ReadLength", 0, reinterpret_cast<LPARAM>("Parvel/contact1")),
              11);
    EXPECT_EQ(host->callService("Beta/ReadLength", 0, reinterpret_cast<LPARAM>("Parvel/none")), -1);
    // The probe gave back every string it was handed while reading.
    EXPECT_EQ(host->outstandingCopies(), 0u);
}

TEST_F(PluginSetTest, UnloadRunsInReverseOrderAndDropsWhatWasLeft) {
    plugins->unloadAll();
    auto lines = logLines();
    // Two load lines from SetUp and two unload lines. Beta was loaded last and goes first.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "unload Beta");
    EXPECT_EQ(lines[3], "unload Alpha");
    // The probe leaves its services behind, as parvel does; calling them now would run code
    // of an unloaded plug-in.
    EXPECT_EQ(host->callService("Alpha/Changes", 0, 0), plughost::CALLSERVICE_NOTFOUND);
    EXPECT_TRUE(host->menuItems().empty());
    plugins->unloadAll();  // a second time: nothing more
    EXPECT_EQ(logLines().size(), 4u);
}

TEST_F(PluginSetTest, ReloadUnloadsAndLoadsAFreshCopyWithItsStateAnew) {
    ASSERT_EQ(host->callService("Alpha/WriteString", 0, reinterpret_cast<LPARAM>("Skin/x=y")), 0);
    // Puts the counter at 1 so that the 0 expected after the reload means something: a library
    // that had stayed in memory would still answer 1.
    ASSERT_EQ(host->callService("Alpha/Changes", 0, 0), 1);
    std::string problem;
    ASSERT_TRUE(plugins->reload(0, &problem)) << problem;
    std::vector<std::string> lines = logLines();
    // Guards the step back of two from the end on the next line.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ((std::vector<std::string>(lines.end() - 2, lines.end())),
              (std::vector<std::string>{"unload Alpha", "load Alpha"}));
    const auto& alpha = plugins->plugins()[0];
    EXPECT_TRUE(alpha.loaded);
    EXPECT_EQ(alpha.file.filename(), "alpha.so");  // the file it came from, not the copy
    // Its counter starts from nothing, as at the host's start, and it registered again.
    EXPECT_EQ(host->callService("Alpha/Changes", 0, 0), 0);
    // Two and not three: Alpha's old menu item went with the unload before the fresh copy added
    // its own.
    EXPECT_EQ(host->menuItems().size(), 2u);
    // Unloaded at the end once, like the others.
    plugins->unloadAll();
    // The reloaded plug-in kept its place at the front of the set, so it is still the last to be
    // unloaded.
    EXPECT_EQ(logLines().back(), "unload Alpha");
    // Only positions 0 and 1 exist. One outside the set is refused.
    EXPECT_FALSE(plugins->reload(7, &problem));
}

TEST_F(PluginSetTest, AReloadWhoseCopyCannotBeMadeLeavesThePluginRunning) {
    // The plug-in's file went away under the running host (an upgrade in progress).
    fs::create_directories(dir / "own");
    fs::copy_file(fs::path(FIXTURE_PLUGINS) / "alpha.so", dir / "own" / "alpha.so");
    // A second set on the same host, so that the file can be deleted without touching the shared
    // fixture folder.
    PluginSet own(*host);
    std::vector<std::string> ownProblems;
    own.loadFolder(dir / "own", &ownProblems);
    ASSERT_EQ(own.plugins().size(), 1u);
    // On Linux a mapped library goes on working after its file is deleted, so the plug-in can run
    // on. Only the copy for the reload fails.
    fs::remove(dir / "own" / "alpha.so");
    std::string problem;
    EXPECT_FALSE(own.reload(0, &problem));
    EXPECT_NE(problem.find("alpha.so"), std::string::npos) << problem;
    EXPECT_TRUE(own.plugins()[0].loaded);
    // The copy has to be made before the old plug-in is unloaded. The other way round, a failed
    // copy would leave nothing running.
    EXPECT_EQ(logLines().back(), "load Alpha");  // no Unload was called
}

TEST(PluginSetFolder, MissingFolderIsOneProblem) {
    // No settings are touched here, so the host is made without a store and the test needs no
    // fixture.
    Host host(nullptr);
    PluginSet plugins(host);
    std::vector<std::string> problems;
    plugins.loadFolder("/nonexistent/plugins", &problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("/nonexistent/plugins"), std::string::npos);
}

}  // namespace
