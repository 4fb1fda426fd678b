// SPDX-License-Identifier: GPL-2.0-or-later
// plughost with the real plug-ins from bin/plugins beside it: the host's side of what they do.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using testing_support::Outcome;

namespace {

class RealPluginsTest : public ::testing::Test {
protected:
    void SetUp() override {}

    using Environment = std::vector<std::pair<std::string, std::string>>;

    // The default plug-in folder: plugins/ beside the program. Sounds go into a sink that
    // needs no sound server, unless a test names its own environment.
    Outcome plughost(std::vector<std::string> args,
                     Environment environment = {{"WRENFALL_AUDIO_SINK", "fakesink"}}) {
        args.insert(args.begin(), {"--profile", (dir / "profile").string()});
        // GLib keeps allocations for the life of the process; they are not the host's leaks.
        environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
        return testing_support::runProgram(PLUGHOST_EXE, std::move(args), dir, environment);
    }

    // A short silent WAV file.
    fs::path silentWav() {
        fs::path file = dir / "silence.wav";
        const uint32_t rate = 8000, samples = rate / 5, dataBytes = samples * 2;
        std::ofstream out(file, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + dataBytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);  // PCM
        u16(1);  // mono
        u32(rate);
        u32(rate * 2);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(dataBytes);
        out.write(std::string(dataBytes, '\0').data(), dataBytes);
        return file;
    }

    testing_support::TempFolder temp{"plughost-real"};
    const fs::path dir = temp.path();
};

TEST_F(RealPluginsTest, ShowListsBothPluginsTheirRegistrationsAndTheMenuItem) {
    Outcome show = plughost({"show"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("Parvel 0.3.5.1  (parvel.so)"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("Wrenfall (Unicode) 0.0.1.1  (Wrenfall.so)"), std::string::npos);
    EXPECT_NE(show.out.find("services: Parvel/SendSMS"), std::string::npos);
    EXPECT_NE(show.out.find("hooks: Skin/Sounds/Playing, DB/Contact/SettingChanged"),
              std::string::npos);
    // Printed as the menu shows it, without the access-key "&".
    EXPECT_NE(show.out.find("-2147483647  Send Parvel  -> Parvel/SendSMS  [icon]"),
              std::string::npos);
    // parvel.ini beside them is no plug-in and is not mentioned.
    EXPECT_EQ(show.err.find("skipped"), std::string::npos) << show.err;
}

TEST_F(RealPluginsTest, ParvelOptionsPageThroughTheDialog) {
    Outcome list = plughost({"options"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "Plugins/Parvel\n  [ ] 1017  Show IE window\n  [ ] 1019  Don't send message\n");

    // A stored 2 counts as on; an apply stores what the boxes show, both settings.
    plughost({"settings", "set", "Parvel", "showIE", "2", "--type", "byte"});
    Outcome apply = plughost({"options", "--set", "Parvel:1019=1", "--apply"});
    ASSERT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(apply.out,
              "Plugins/Parvel\n  [x] 1017  Show IE window\n  [x] 1019  Don't send message\n");
    Outcome settings = plughost({"settings", "list", "Parvel"});
    EXPECT_EQ(settings.out, "Parvel/notSend = 1 (byte)\nParvel/showIE = 1 (byte)\n");
}

// The SMS plug-in writes its whole address book back when it unloads; a recipient set or
// deleted from the command line must survive that.
TEST_F(RealPluginsTest, SettingsSetAndDeleteOutliveWhatAPluginSavesAtUnload) {
    Outcome set = plughost({"settings", "set", "Parvel", "contact1", "916|1234567|Ann|Op"});
    ASSERT_EQ(set.status, 0) << set.err;
    Outcome get = plughost({"settings", "get", "Parvel", "contact1"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_NE(get.out.find("916|1234567|Ann|Op"), std::string::npos) << get.out;

    plughost({"settings", "set", "Parvel", "contact2", "901|7654321|Bob|"});
    Outcome del = plughost({"settings", "delete", "Parvel", "contact1"});
    ASSERT_EQ(del.status, 0) << del.err;
    Outcome list = plughost({"settings", "list", "Parvel"});
    EXPECT_EQ(list.out.find("Ann"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Bob"), std::string::npos) << list.out;
}

// The SMS plug-in closes the gaps of its book at Unload: contact2, 4 and 6 become 1, 2 and 3.
// A kill at any sync of that run leaves the book as it was or as it is after, never a name
// twice or a name lost.
TEST_F(RealPluginsTest, KillAtAnySyncLeavesTheBookAsBeforeOrAsAfterUnload) {
    if (system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    const std::vector<std::string> before = {"contact2=1|2|B|", "contact4=1|4|D|",
                                             "contact6=1|6|F|"};
    const std::vector<std::string> after = {"contact1=1|2|B|", "contact2=1|4|D|",
                                            "contact3=1|6|F|"};
    int killed = 0, completed = 0;
    for (int sync = 1; sync <= 12 && completed == 0; ++sync) {
        SCOPED_TRACE("killed at sync " + std::to_string(sync));
        fs::remove_all(dir / "profile");
        for (const std::string& entry : before) {
            auto equals = entry.find('=');
            ASSERT_EQ(plughost({"settings", "set", "Parvel", entry.substr(0, equals),
                                entry.substr(equals + 1)})
                          .status,
                      0);
        }
        Outcome run = testing_support::runProgram(
            "/usr/bin/env",
            {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fdatasync,fsync", "-e",
             "inject=fdatasync,fsync:signal=KILL:when=" + std::to_string(sync), PLUGHOST_EXE,
             "--profile", (dir / "profile").string(), "show"},
            dir, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        (run.status == 0 ? completed : killed) += 1;

        Outcome list = plughost({"settings", "list", "Parvel"});
        ASSERT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.err, "");  // nothing damaged, nothing set aside
        std::vector<std::string> book;
        std::istringstream lines(list.out);
        for (std::string line; std::getline(lines, line);) {
            // Parvel/contact1 = "1|2|B|" (string)
            auto name = line.substr(7, line.find(' ') - 7);
            auto open = line.find('"'), close = line.rfind('"');
            book.push_back(name + "=" + line.substr(open + 1, close - open - 1));
        }
        EXPECT_TRUE(book == before || book == after) << list.out;
        if (run.status == 0) {
            EXPECT_EQ(book, after);
        }
    }
    EXPECT_GT(killed, 0);
    EXPECT_EQ(completed, 1);
}

TEST_F(RealPluginsTest, SoundPlaysThroughWrenfallAndReturns) {
    fs::path wav = silentWav();
    plughost({"settings", "set", "Skin", "UseSound", "0", "--type", "byte"});
    Outcome off = plughost({"sound", wav.string()});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.err.find("sound switch"), std::string::npos);
    Outcome preview = plughost({"sound", "--preview", wav.string()});
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(preview.err, "");
    // A chosen output is named, so that a user who hears nothing knows where it went.
    EXPECT_EQ(preview.out, wav.string() + ": played into fakesink\n");
}

TEST_F(RealPluginsTest, SoundIntoNoOutputAtAllIsReportedAndNotWaitedFor) {
    if (fs::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound devices";
    fs::path wav = silentWav();
    // Another file: its sound takes the playbin the sound before left, whose output was
    // closed again in between.
    fs::path other = dir / "other.wav";
    fs::copy_file(wav, other);
    // No sound server to reach and no device: the default output plays into nothing.
    Outcome run = plughost(
        {"sound", "--preview", wav.string(), wav.string(), other.string()},
        {{"PULSE_SERVER", "unix:" + (dir / "no-server").string()}, {"WRENFALL_AUDIO_SINK", ""}});
    EXPECT_EQ(run.status, 1);
    const std::string line =
        "plughost: " + wav.string() + " was not heard: no sound output could be opened";
    // Both sounds: the second one's output was opened ahead, before it was asked for.
    std::size_t first = run.err.find(line);
    ASSERT_NE(first, std::string::npos) << run.err;
    EXPECT_NE(run.err.find(line, first + 1), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("plughost: " + other.string() + " was not heard"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(RealPluginsTest, SoundPluginWithoutAPlayerLetsGoOfItsHooks) {
    fs::path wav = silentWav();
    // A private registry: an empty plug-in path must not rewrite the user's own.
    Environment noPlayer = {{"GST_PLUGIN_SYSTEM_PATH_1_0", (dir / "none").string()},
                            {"GST_PLUGIN_PATH_1_0", (dir / "none").string()},
                            {"GST_REGISTRY_1_0", (dir / "registry.bin").string()},
                            {"WRENFALL_AUDIO_SINK", "fakesink"}};
    Outcome run = plughost({"sound", "--preview", wav.string()}, noPlayer);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the sound plug-in found no player and unhooked"), std::string::npos)
        << run.err;
    // With GStreamer whole, the hooks stay after a sound.
    Outcome played = plughost({"sound", "--preview", wav.string()});
    EXPECT_EQ(played.status, 0) << played.err;
}

TEST_F(RealPluginsTest, SoundReportsAFileThatCouldNotBePlayed) {
    fs::path text = dir / "not-a-sound.wav";
    std::ofstream(text) << "these are words, not samples\n";
    fs::path wav = silentWav();
    Outcome run = plughost({"sound", "--preview", text.string(), wav.string()});
    EXPECT_EQ(run.status, 1);
    // Only the file that failed is named; the next one still plays.
    EXPECT_EQ(run.err, "plughost: " + text.string() + " could not be played\n");
}

}  // namespace
