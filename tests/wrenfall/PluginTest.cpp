// SPDX-License-Identifier: GPL-2.0-or-later
#include "wrenfall/Plugin.h"

#include "tests/support/FakeHost.h"
#include "tests/wrenfall/RecordingMedia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

using Calls = std::vector<std::string>;
using wrenfall::state;

namespace {

// Loads and unloads the sound plug-in against a fake host and a media binding that logs its calls
// as text. The fixture installs the recording factory before a test loads. A test then calls the
// callbacks the plug-in left in host.hooks, and checks the log, the hooks and the plug-in's state.
// That state is global and outlives a fixture, so tests that load several times unload between
// rounds, and TearDown unloads before it puts the factory and log back.
SettingValue byteValue(UINT_PTR word, BYTE type = SettingByte) {
    SettingValue v{};
    v.type = type;
    v.word = word;
    return v;
}

// Each test gets a new fixture, so hooks, settings and log start empty. Constructing host makes it
// the current fake, which the plain functions in link rely on.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log has to be set before load, because makeRecordingMedia hands each new media
        // whichever log is set at that moment.
        setRecordingLog(log);
        previousFactory = setMediaFactory(makeRecordingMedia);
        link = host.link();
    }
    void TearDown() override {
        // Runs even after a test that unloaded itself; a second unload does nothing.
        wrenfall::unload();
        setMediaFactory(previousFactory);
        setRecordingLog(nullptr);
    }

    // Loads with the given switch, or with none stored when useSound is empty. An empty value does
    // not erase one stored earlier, so a test that loads in rounds clears the settings itself. The
    // log is cleared to leave only calls made after load.
    void loadWith(std::optional<SettingValue> useSound) {
        if (useSound) host.settings["Skin/UseSound"] = *useSound;
        EXPECT_EQ(wrenfall::load(&link), 0);
        log->clear();
    }

    // Raises the host's sound event; true when the player was asked to run a file.
    bool soundPlays(WPARAM wParam) {
        log->clear();
        // at() throws if the plug-in has no sound hook, so this helper works only while the hook
        // is in place.
        EXPECT_EQ(host.hooks.at(EVENT_SOUND_PLAYING)(wParam, reinterpret_cast<LPARAM>("/s/a.ogg")),
                  0);
        // A sound that plays ends with "run controlN"; rfind with position 0 matches that prefix
        // only at the start of the line.
        return !log->calls.empty() && log->calls.back().rfind("run ", 0) == 0;
    }

    // Raises a settings change as the host would. The record lives on this stack frame and is
    // valid only during the callback.
    void settingChanged(WPARAM contact, const char* module, const char* setting, UINT_PTR word,
                        BYTE type = SettingByte) {
        SettingWrite write{module, setting, byteValue(word, type)};
        EXPECT_EQ(host.hooks.at(EVENT_SETTING_CHANGED)(contact, reinterpret_cast<LPARAM>(&write)),
                  0);
    }

    FakeHost host;
    HostLink link{};
    // Shared with the media the factory makes, so it can still be read after unload.
    std::shared_ptr<MediaLog> log = std::make_shared<MediaLog>();
    MediaFactory previousFactory = nullptr;
};

// The record's values are compared literally, so a change to kPluginInfo must be repeated here.
// The last check keeps the first comparison from passing on two zeroed uuids.
TEST_F(PluginTest, InformationRecordAndInterfacesCarryTheSameUuid) {
    const PluginInfoEx& info = wrenfall::kPluginInfo;
    EXPECT_EQ(info.size, static_cast<int>(sizeof(PluginInfoEx)));
    EXPECT_STREQ(info.shortName, "Wrenfall (Unicode)");
    EXPECT_EQ(info.version, 0x101u);
    EXPECT_STREQ(info.description, "Let the soundsystem plays OGG and MP3, etc...");
    EXPECT_EQ(info.flags, 1u);
    EXPECT_EQ(std::memcmp(&wrenfall::kPluginInterfaces[0], &info.uuid, sizeof(PluginUuid)), 0);
    const PluginUuid zero{};
    EXPECT_EQ(std::memcmp(&wrenfall::kPluginInterfaces[1], &zero, sizeof(PluginUuid)), 0);
    EXPECT_NE(std::memcmp(&info.uuid, &zero, sizeof(PluginUuid)), 0);
}

// Calls load directly, since loadWith would clear the log lines that show the build.
TEST_F(PluginTest, LoadBuildsThenHooksBothEvents) {
    EXPECT_EQ(wrenfall::load(&link), 0);
    EXPECT_EQ(log->calls.front(), "initialise");
    EXPECT_EQ(log->graphsCreated, 1);
    EXPECT_EQ(host.hooks.size(), 2u);
    EXPECT_TRUE(host.hooks.count(EVENT_SOUND_PLAYING));
    EXPECT_TRUE(host.hooks.count(EVENT_SETTING_CHANGED));
}

// Only a low byte of exactly 1 means on: 0x0101 has low byte 1 and is on, while 0x0100 has low
// byte 0 and is off although the number is not zero. A missing setting counts as on, and the type
// byte is not consulted at load.
TEST_F(PluginTest, SwitchIsReadFromTheLowByteOfWhateverTheHostStored) {
    struct Row {
        const char* name;
        std::optional<SettingValue> stored;
        bool on;
    };
    const Row rows[] = {
        {"missing", std::nullopt, true},
        {"0", byteValue(0), false},
        {"1", byteValue(1), true},
        {"2", byteValue(2), false},
        {"a word of 0x0101", byteValue(0x0101, SettingWord), true},
        {"a dword of 0x0100", byteValue(0x0100, SettingDword), false},
        {"type byte says deleted", byteValue(1, SettingDeleted), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the value of the row before would still be there for a row that stores
        // none.
        host.settings.clear();
        loadWith(row.stored);
        EXPECT_EQ(state().useSound, row.on);
        EXPECT_EQ(host.freed, row.stored ? 1 : 0);  // a found value is handed back
        wrenfall::unload();
        host.freed = 0;
    }
}

// Of the wParam values tried, only 1 gets past a switch that is off; 2 is treated like 0.
TEST_F(PluginTest, SwitchOffSilencesOrdinarySoundsButNotForcedOnes) {
    loadWith(byteValue(0));
    EXPECT_FALSE(soundPlays(0));
    EXPECT_FALSE(soundPlays(2));
    EXPECT_TRUE(soundPlays(1));
}

TEST_F(PluginTest, SwitchMissingPlaysEverySound) {
    loadWith(std::nullopt);
    EXPECT_TRUE(soundPlays(0));
    EXPECT_TRUE(soundPlays(0));
    // The first sound uses the graph built at load and the second builds its own, which makes two.
    EXPECT_EQ(log->graphsCreated, 2);
}

// Every row starts with the switch on, so a row that expects true shows that the write was
// ignored. The name comparison is exact, in case as well as length.
TEST_F(PluginTest, OnlyTheHostsOwnSwitchChangesIt) {
    struct Row {
        const char* name;
        WPARAM contact;
        const char* module;
        const char* setting;
        UINT_PTR word;
        BYTE type;
        bool on;
    };
    const Row rows[] = {
        {"switched off", 0, "Skin", "UseSound", 0, SettingByte, false},
        {"a contact's setting", 7, "Skin", "UseSound", 0, SettingByte, true},
        {"module in other case", 0, "skin", "UseSound", 0, SettingByte, true},
        {"setting in other case", 0, "Skin", "usesound", 0, SettingByte, true},
        {"longer setting name", 0, "Skin", "UseSounds", 0, SettingByte, true},
        {"other module", 0, "SkinX", "UseSound", 0, SettingByte, true},
        {"2 is off", 0, "Skin", "UseSound", 2, SettingByte, false},
        {"low byte 0 of 0x100", 0, "Skin", "UseSound", 0x100, SettingDword, false},
        {"type byte not looked at", 0, "Skin", "UseSound", 0, SettingString, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        loadWith(byteValue(1));
        settingChanged(row.contact, row.module, row.setting, row.word, row.type);
        EXPECT_EQ(state().useSound, row.on);
        wrenfall::unload();
    }
}

TEST_F(PluginTest, SwitchTurnsBackOnAndIgnoresMissingRecords) {
    loadWith(byteValue(0));
    settingChanged(0, "Skin", "UseSound", 0x201);  // low byte 1
    EXPECT_TRUE(state().useSound);
    // A null record must be survived and must leave the switch as it was.
    EXPECT_EQ(host.hooks.at(EVENT_SETTING_CHANGED)(0, 0), 0);
    EXPECT_TRUE(state().useSound);
    // The value 0 would turn the switch off if a record without names were accepted.
    SettingWrite unnamed{nullptr, nullptr, byteValue(0)};
    EXPECT_EQ(host.hooks.at(EVENT_SETTING_CHANGED)(0, reinterpret_cast<LPARAM>(&unnamed)), 0);
    EXPECT_TRUE(state().useSound);
    EXPECT_TRUE(soundPlays(0));
}

// Deleting the switch raises a change whose type byte is 0 and whose value bytes are left
// over: the host plays sounds again (its default), whatever those bytes say.
TEST_F(PluginTest, ADeletedSwitchTakesTheHostsDefaultOn) {
    // The low bytes are 0, 2 and 0, each of which would read as off, so the switch can only come
    // on through the deleted type.
    for (UINT_PTR leftOver : {UINT_PTR{0}, UINT_PTR{2}, UINT_PTR{0xCDCDCD00}}) {
        SCOPED_TRACE(leftOver);
        loadWith(byteValue(0));
        settingChanged(0, "Skin", "UseSound", leftOver, SettingDeleted);
        EXPECT_TRUE(state().useSound);
        EXPECT_TRUE(soundPlays(0));
        // A contact's deleted switch is not the host's.
        settingChanged(0, "Skin", "UseSound", 0);
        // The write just before turned the switch off, so a contact's deletion taken for the
        // host's would show up as true.
        settingChanged(3, "Skin", "UseSound", leftOver, SettingDeleted);
        EXPECT_FALSE(state().useSound);
        wrenfall::unload();
    }
}

// Load returns 0 even when the build fails; the failure shows only in the missing hooks.
TEST_F(PluginTest, FailedBuildMakesNoHooksAndUnloadUnhooksNothing) {
    log->failures["createGraph"] = {E_FAIL};
    host.settings["Skin/UseSound"] = byteValue(1);
    EXPECT_EQ(wrenfall::load(&link), 0);
    EXPECT_TRUE(host.hooks.empty());
    EXPECT_TRUE(state().useSound);  // still read
    EXPECT_EQ(wrenfall::unload(), 0);
    EXPECT_TRUE(host.unhooked.empty());
}

TEST_F(PluginTest, NoPlayerFoundAfterLoadUnhooksBeforeTheFirstSound) {
    log->canPlay = false;
    loadWith(std::nullopt);
    ASSERT_EQ(host.hooks.size(), 2u);  // the build at Load could not know yet
    // A sound the switch silences does not need a player, so it asks nothing.
    state().useSound = false;
    EXPECT_FALSE(soundPlays(0));
    EXPECT_TRUE(host.unhooked.empty());
    // The first sound to play finds no player: both hooks go, and nothing is rendered.
    EXPECT_FALSE(soundPlays(1));
    // soundPlays clears the log first, so an empty log also shows that the graph from load is not
    // released at this point.
    EXPECT_TRUE(log->calls.empty());
    EXPECT_EQ(host.unhooked.size(), 2u);
    // Unload does not unhook them a second time.
    EXPECT_EQ(wrenfall::unload(), 0);
    EXPECT_EQ(host.unhooked.size(), 2u);
}

// The hooks go before the handles, so no event can reach a player whose graph is already released.
// The expected list has no "stop control1": unload releases a running graph as it is.
TEST_F(PluginTest, UnloadDuringASoundUnhooksAndReleasesWithoutStopping) {
    loadWith(std::nullopt);
    ASSERT_TRUE(soundPlays(0));
    log->clear();
    // The fake host now writes its "unhook" lines into the same vector as the media calls, which
    // makes the order between the two checkable.
    host.journal = &log->calls;  // one record of the hooks and the media, in order
    EXPECT_EQ(wrenfall::unload(), 0);
    host.journal = nullptr;
    EXPECT_EQ(log->calls, (Calls{std::string("unhook ") + EVENT_SOUND_PLAYING,
                                 std::string("unhook ") + EVENT_SETTING_CHANGED, "release control1",
                                 "release audio1", "release graph1"}));
    EXPECT_EQ(log->liveReferences, 0);
    EXPECT_EQ(state().soundHook, nullptr);
    EXPECT_EQ(wrenfall::unload(), 0);  // a second unload has nothing left to do
    EXPECT_EQ(host.unhooked.size(), 2u);
}

TEST_F(PluginTest, NoExceptionOfTheMediaLeavesTheEntryPointsOrTheHooks) {
    // Load: the build throws; nothing is hooked.
    log->throwsIn = "createGraph";
    // The exception is swallowed and load still returns 0, as it does after a failed build.
    EXPECT_EQ(wrenfall::load(&link), 0);
    EXPECT_TRUE(host.hooks.empty());
    EXPECT_EQ(wrenfall::unload(), 0);

    // A sound: the render throws; the hook returns 0 and the next sound plays.
    log->throwsIn.clear();
    loadWith(std::nullopt);
    log->throwsIn = "renderFile";
    // The render line is logged before the throw, so the last call is not a "run" and the helper
    // answers false.
    EXPECT_FALSE(soundPlays(0));
    log->throwsIn.clear();
    EXPECT_TRUE(soundPlays(0));

    // Unload: the release throws.
    log->throwsIn = "release";
    EXPECT_EQ(wrenfall::unload(), 0);
    // Cleared so that the unload in TearDown does not meet the same exception.
    log->throwsIn.clear();
}

// The numbering continues because both loads share one log. A render on graph2 with no stop or
// rebuild before it shows that the second load left a fresh player behind.
TEST_F(PluginTest, ReloadStartsFreshOnTheNewLoadGraph) {
    loadWith(std::nullopt);
    ASSERT_TRUE(soundPlays(0));
    wrenfall::unload();
    host.hooks.clear();
    host.handles.clear();
    loadWith(std::nullopt);
    EXPECT_TRUE(soundPlays(0));
    EXPECT_EQ(log->calls, (Calls{"render graph2 /s/a.ogg", "run control2"}));
}

}  // namespace
