// SPDX-License-Identifier: GPL-2.0-or-later
#include "wrenfall/SoundPlayer.h"

#include "tests/wrenfall/RecordingMedia.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Calls = std::vector<std::string>;

namespace {

// Tests the player on its own, without plug-in or host, by comparing the exact calls it makes on a
// recording media. A build leaves the player Fresh, and the first sound uses that graph. Each
// later sound gets a new graph, after the old one is stopped and released as far as its handles
// exist. A sound that cannot be played leaves the player Stopped, and the next one builds again.
// Tests that go through rows use a new player and log for each, so their numbering restarts at
// graph1.
const Calls kBuildOfGraph1 = {"initialise", "createGraph", "queryControl graph1",
                              "queryAudio graph1", "setVolume audio1 0"};

class SoundPlayerTest : public ::testing::Test {
protected:
    // The media is set directly on the player, so these tests do not depend on the global factory.
    void SetUp() override { player.media = std::make_unique<RecordingMedia>(log); }

    // Builds as the plug-in's Load does and forgets those calls.
    void buildAtLoad() {
        // ASSERT_TRUE in a helper leaves only the helper: the calling test goes on, with the log
        // not cleared.
        ASSERT_TRUE(player.buildGraph());
        log->clear();
    }

    std::shared_ptr<MediaLog> log = std::make_shared<MediaLog>();
    SoundPlayer player;
};

TEST_F(SoundPlayerTest, BuildAsksForBothFacetsAndSetsFullVolume) {
    EXPECT_TRUE(player.buildGraph());
    EXPECT_EQ(log->calls, kBuildOfGraph1);
    EXPECT_EQ(player.state, PlayerState::Fresh);
    EXPECT_NE(player.graph, nullptr);
    EXPECT_NE(player.control, nullptr);
    EXPECT_NE(player.audio, nullptr);
}

// S_FALSE is 1, a success code, so the build must go on; a comparison with S_OK would wrongly stop
// it.
TEST_F(SoundPlayerTest, InitialiseCountsOnlyNegativeResultsAsFailure) {
    struct Row {
        HRESULT result;
        bool builds;
    };
    for (Row row :
         {Row{S_OK, true}, Row{S_FALSE, true}, Row{E_FAIL, false}, Row{E_OUTOFMEMORY, false}}) {
        SCOPED_TRACE(row.result);
        SoundPlayer fresh;
        auto rowLog = std::make_shared<MediaLog>();
        rowLog->failures["initialise"] = {row.result};
        fresh.media = std::make_unique<RecordingMedia>(rowLog);
        EXPECT_EQ(fresh.buildGraph(), row.builds);
        EXPECT_EQ(fresh.graph != nullptr, row.builds);
        EXPECT_EQ(rowLog->graphsCreated, row.builds ? 1 : 0);
        // Called for failed builds too, where there is nothing to give back and the count must
        // still be 0.
        fresh.releaseGraph();
        EXPECT_EQ(rowLog->liveReferences, 0);
    }
}

TEST_F(SoundPlayerTest, FailedCreateLeavesEveryFieldNull) {
    log->failures["createGraph"] = {E_NOINTERFACE};
    EXPECT_FALSE(player.buildGraph());
    EXPECT_EQ(player.graph, nullptr);
    EXPECT_EQ(player.control, nullptr);
    EXPECT_EQ(player.audio, nullptr);
    // The list ends at createGraph: no facet may be asked of a graph that does not exist.
    EXPECT_EQ(log->calls, (Calls{"initialise", "createGraph"}));
}

TEST_F(SoundPlayerTest, BuildWithoutAnyMediaFails) {
    SoundPlayer bare;
    // With neither a media nor a factory the build has to report failure. The factory is global,
    // so the previous one is put back for other tests.
    MediaFactory previous = setMediaFactory(nullptr);
    EXPECT_FALSE(bare.buildGraph());
    setMediaFactory(previous);
}

TEST_F(SoundPlayerTest, FirstSoundPlaysOnTheGraphBuiltAtLoad) {
    buildAtLoad();
    player.playFile("/sounds/a.ogg");
    // Just two calls: a Fresh player neither stops nor rebuilds before its first sound.
    EXPECT_EQ(log->calls, (Calls{"render graph1 /sounds/a.ogg", "run control1"}));
    EXPECT_EQ(player.state, PlayerState::Running);
}

TEST_F(SoundPlayerTest, EveryLaterSoundStopsReleasesAndRebuilds) {
    buildAtLoad();
    player.playFile("/sounds/a.ogg");
    log->clear();

    // The same file again still gets a graph of its own, and a third sound yet another one.
    player.playFile("/sounds/a.ogg");
    // The old graph is stopped and its three handles released before the new one is created, so
    // two graphs never exist together. A rebuild also goes through initialise again.
    Calls rebuild = {"stop control1",       "release control1",
                     "release audio1",      "release graph1",
                     "initialise",          "createGraph",
                     "queryControl graph2", "queryAudio graph2",
                     "setVolume audio2 0",  "render graph2 /sounds/a.ogg",
                     "run control2"};
    EXPECT_EQ(log->calls, rebuild);
    player.playFile("/sounds/b.mp3");
    // One graph from the build at load and one for each of the two later sounds.
    EXPECT_EQ(log->graphsCreated, 3);
    EXPECT_EQ(log->calls.back(), "run control3");
    EXPECT_EQ(player.state, PlayerState::Running);
    EXPECT_EQ(log->liveReferences, 3);  // only the current graph's three handles
}

TEST_F(SoundPlayerTest, FailedRebuildDropsTheSoundAndTheNextOneTriesAgain) {
    buildAtLoad();
    player.playFile("/sounds/a.ogg");
    // A list of one result: the rebuild for b.ogg uses it up, so the one for c.ogg succeeds.
    log->failures["createGraph"] = {E_FAIL};
    log->clear();

    player.playFile("/sounds/b.ogg");
    EXPECT_EQ(player.state, PlayerState::Stopped);
    // The old graph was released before the creation failed, so the null fields keep the next
    // sound from releasing it again.
    EXPECT_EQ(player.graph, nullptr);
    EXPECT_EQ(log->calls, (Calls{"stop control1", "release control1", "release audio1",
                                 "release graph1", "initialise", "createGraph"}));

    log->clear();
    player.playFile("/sounds/c.ogg");
    // No stop or release comes first, as no handles are left. The number is 2 because the failed
    // creation was not counted.
    EXPECT_EQ(log->calls,
              (Calls{"initialise", "createGraph", "queryControl graph2", "queryAudio graph2",
                     "setVolume audio2 0", "render graph2 /sounds/c.ogg", "run control2"}));
    EXPECT_EQ(player.state, PlayerState::Running);
}

// A graph without control or audio still counts as built. The volume and run calls are left out,
// yet the player becomes Running, so the next sound knows this graph has been used.
TEST_F(SoundPlayerTest, MissingFacetsAreSkipped) {
    log->failures["queryControl"] = {E_NOINTERFACE};
    log->failures["queryAudio"] = {E_NOINTERFACE};
    EXPECT_TRUE(player.buildGraph());
    EXPECT_EQ(log->calls,
              (Calls{"initialise", "createGraph", "queryControl graph1", "queryAudio graph1"}));
    log->clear();
    player.playFile("/sounds/a.ogg");
    EXPECT_EQ(log->calls, (Calls{"render graph1 /sounds/a.ogg"}));
    EXPECT_EQ(player.state, PlayerState::Running);
    log->clear();
    player.playFile("/sounds/b.ogg");  // nothing to stop, but a new graph all the same
    EXPECT_EQ(log->calls.front(), "release graph1");
    // Both ordered failures were used up by the first build, so graph2 has its control and can
    // run.
    EXPECT_EQ(log->calls.back(), "run control2");
}

// The buffer takes 260 wide characters including the terminator, so 259 fit: "/" plus 258 letters
// plays, "/" plus 259 does not. The limit applies after conversion from UTF-8, which is why 259
// two-byte characters, 518 bytes, still play.
TEST_F(SoundPlayerTest, PathsThatDoNotFitTheBufferAreDropped) {
    struct Row {
        const char* name;
        std::string path;
        bool plays;
    };
    std::string twoByte;  // 259 characters of two bytes each still fit
    for (int i = 0; i < 259; ++i) twoByte += "\xC3\xA9";
    const Row rows[] = {
        {"259 characters fit with the terminator", "/" + std::string(258, 'a'), true},
        {"260 characters do not", "/" + std::string(259, 'a'), false},
        {"far too long", "/" + std::string(5000, 'a'), false},
        {"259 two-byte characters", twoByte, true},
        {"260 two-byte characters", twoByte + "\xC3\xA9", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SoundPlayer fresh;
        auto rowLog = std::make_shared<MediaLog>();
        fresh.media = std::make_unique<RecordingMedia>(rowLog);
        ASSERT_TRUE(fresh.buildGraph());
        rowLog->clear();
        fresh.playFile(row.path.c_str());
        if (row.plays) {
            ASSERT_EQ(rowLog->calls.size(), 2u);
            EXPECT_EQ(rowLog->calls[1], "run control1");
            EXPECT_EQ(fresh.state, PlayerState::Running);
        } else {
            // The path is checked before any media call, so a path that is too long leaves no
            // trace in the log.
            EXPECT_TRUE(rowLog->calls.empty());
            EXPECT_EQ(fresh.state, PlayerState::Stopped);
            // The sound after a dropped one gets a new graph and plays.
            fresh.playFile("/sounds/a.ogg");
            // Control2 shows that the unused graph1 was replaced: after a dropped sound the player
            // is Stopped, no longer Fresh.
            EXPECT_EQ(rowLog->calls.back(), "run control2");
        }
    }
}

// A null path returns without touching anything, unlike a path that is too long, which ends in
// Stopped.
TEST_F(SoundPlayerTest, NoPathLeavesThePlayingSoundAlone) {
    buildAtLoad();
    player.playFile("/sounds/a.ogg");
    log->clear();
    player.playFile(nullptr);
    EXPECT_TRUE(log->calls.empty());
    EXPECT_EQ(player.state, PlayerState::Running);
}

TEST_F(SoundPlayerTest, ReleaseWhilePlayingReleasesEachHandleOnceWithoutStopping) {
    buildAtLoad();
    player.playFile("/sounds/a.ogg");
    log->clear();
    player.releaseGraph();
    // The facets go back before the graph they came from.
    EXPECT_EQ(log->calls, (Calls{"release control1", "release audio1", "release graph1"}));
    // releaseGraph leaves the state alone; only the handles are cleared.
    EXPECT_EQ(player.state, PlayerState::Running);
    player.releaseGraph();  // nothing left to give back
    // Still three lines, because the first call set the handles to null and the second skips them.
    EXPECT_EQ(log->calls.size(), 3u);
    EXPECT_EQ(log->liveReferences, 0);
    EXPECT_FALSE(log->overReleased);
}

}  // namespace
