// SPDX-License-Identifier: GPL-2.0-or-later
// The plughost program as a script sees it: output, and exit status 0, 1 or 2.
#include "plughost/CommandLine.h"
#include "plughost/ProfileLock.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScopeGuard.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>
#include <win32layer.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing_support::Outcome;

namespace {

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { profile = dir / "profile"; }

    static std::string readAll(const fs::path& path) { return testing_support::readFile(path); }

    // plughost with the fixture plug-ins and the test's profile, or with the arguments alone.
    enum class Args { WithTestsOwn, AsGiven };
    Outcome plughost(std::vector<std::string> args, Args given = Args::WithTestsOwn) {
        if (given == Args::WithTestsOwn) {
            args.insert(args.begin(),
                        {"--profile", profile.string(), "--plugins", FIXTURE_PLUGINS});
        }
        return testing_support::runProgram(PLUGHOST_EXE, std::move(args), dir,
                                           {{"PLUGHOST_PROBE_LOG", (dir / "probe.log").string()},
                                            {"HOME", dir.string()},
                                            {"XDG_DATA_HOME", (dir / "data").string()}});
    }
    std::string probeLog() { return readAll(dir / "probe.log"); }

    testing_support::TempFolder temp{"plughost-cli"};
    const fs::path dir = temp.path();
    fs::path profile;
};

TEST_F(CommandLineTest, UsageErrorsExitWith2AndLoadNothing) {
    // The less obvious ones: 300 does not fit a byte, whose largest value is 255; "x" and "twelve"
    // are not numbers; "Alpha:301" lacks its "=" and value; the last --profile has nothing after
    // it.
    const std::vector<std::vector<std::string>> cases = {
        {"frobnicate"},
        {"settings"},
        {"settings", "get", "Skin"},
        {"settings", "set", "Skin", "UseSound", "300", "--type", "byte"},
        {"settings", "set", "Skin", "UseSound", "1", "--type", "float"},
        {"settings", "set", "Skin", "UseSound", "x", "--type", "dword"},
        {"settings", "list", "--verbose"},
        {"call"},
        {"call", "Alpha/Changes", "twelve"},
        {"sound"},
        {"options", "--set", "Alpha:301"},
        {"options", "toggle", "Alpha"},
        {"plugins", "extra"},
        {"--profile"},
    };
    for (const auto& args : cases) {
        Outcome run = plughost(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(run.status, 2) << shown << run.err;
        // Messages begin with the program's name and go to stderr, while stdout stays empty so
        // that a script reading it gets no stray text.
        EXPECT_NE(run.err.find("plughost: "), std::string::npos) << shown;
        EXPECT_TRUE(run.out.empty()) << shown;
    }
    EXPECT_EQ(probeLog(), "");  // no plug-in was loaded for any of them
}

TEST_F(CommandLineTest, HelpForTheProgramAndEachCommand) {
    Outcome all = plughost({"--help"});
    EXPECT_EQ(all.status, 0);
    for (const char* name :
         {"show", "plugins", "menu", "settings set", "call", "sound", "options"}) {
        EXPECT_NE(all.out.find(name), std::string::npos) << name;
    }
    Outcome one = plughost({"settings", "set", "--help"});
    EXPECT_EQ(one.status, 0);
    EXPECT_NE(one.out.find("--type byte|word|dword|string"), std::string::npos) << one.out;
    // The group's help names each of its commands.
    Outcome group = plughost({"settings", "--help"});
    EXPECT_EQ(group.status, 0) << group.err;
    for (const char* name : {"settings list", "settings get", "settings set", "settings delete"}) {
        EXPECT_NE(group.out.find(name), std::string::npos) << name;
    }
    // Every exit status, send's own included.
    for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  send: ", "  4  send: "}) {
        EXPECT_NE(all.out.find(status), std::string::npos) << status << "\n" << all.out;
    }
    // Each operators verb has a help of its own, with its own options.
    struct Verb {
        const char* name;
        std::vector<const char*> options;
    };
    const Verb verbs[] = {
        {"list", {"--file INI"}},
        {"show", {"N [--file INI]"}},
        {"check", {"--offline", "--jobs N"}},
        {"learn", {"--yes", "--record", "--watch", "--file INI", "--picture-code-url URL"}},
    };
    for (const Verb& verb : verbs) {
        Outcome help = plughost({"operators", verb.name, "--help"});
        EXPECT_EQ(help.status, 0) << help.err;
        std::string usage = help.out.substr(0, help.out.find('\n'));
        EXPECT_EQ(usage.find(std::string("operators ") + verb.name + " "), 48u) << usage;
        for (const char* option : verb.options) {
            EXPECT_NE(usage.find(option), std::string::npos) << verb.name << ": " << usage;
        }
        for (const Verb& other : verbs) {
            if (&other == &verb) continue;
            EXPECT_EQ(help.out.find(std::string("operators ") + other.name), std::string::npos);
        }
    }
    // No usage line has a double space.
    std::vector<std::vector<std::string>> helps = {{"operators", "--help"}, {"send", "--help"}};
    for (const char* name : {"desktop", "show", "call", "sound", "options", "settings"}) {
        helps.push_back({name, "--help"});
    }
    for (const auto& args : helps) {
        std::istringstream lines(plughost(args).out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("usage: ") || line.starts_with("  plughost ")) {
                EXPECT_EQ(line.find("  ", 2), std::string::npos) << args[0] << ": " << line;
            }
        }
    }
    Outcome version = plughost({"--version"}, Args::AsGiven);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.find("plughost "), 0u) << version.out;
    EXPECT_NE(plughost({"plugins"}).out.find(version.out.substr(0, version.out.size() - 1)),
              std::string::npos);
}

// send and operators run in the program beside plughost that has them; without it they fail,
// naming it, and the other commands carry on.
TEST_F(CommandLineTest, SendAndOperatorsNeedTheToolsProgramBesideIt) {
    const fs::path alone = dir / "alone" / "plughost";
    fs::create_directories(alone.parent_path());
    fs::copy_file(PLUGHOST_EXE, alone);
    for (const auto& entry : fs::directory_iterator(fs::path(PLUGHOST_EXE).parent_path())) {
        if (entry.path().extension() == ".so") {
            fs::create_symlink(entry.path(), alone.parent_path() / entry.path().filename());
        }
    }
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--profile", profile.string(), "--plugins", FIXTURE_PLUGINS});
        return testing_support::runProgram(alone.string(), std::move(args), dir,
                                           {{"HOME", dir.string()}});
    };
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"send", "--help"}, {"operators", "list"}, {"--help"}}) {
        Outcome missing = run(args);
        EXPECT_EQ(missing.status, 1) << args[0];
        EXPECT_NE(
            missing.err.find("cannot start " + (alone.parent_path() / "plughost-tools").string()),
            std::string::npos)
            << missing.err;
    }
    EXPECT_EQ(run({"settings", "list"}).status, 0);
    EXPECT_EQ(run({"show"}).status, 0);
}

TEST_F(CommandLineTest, CommandsThatOnlyLookStartNoProfile) {
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"show"},
                                               {"plugins"},
                                               {"menu"},
                                               {"settings", "list"},
                                               {"settings", "get", "M", "n"}}) {
        Outcome run = plughost(args);
        // Only a usage error is ruled out, because reading a setting that does not exist properly
        // ends with 1.
        EXPECT_NE(run.status, 2) << args[0] << ": " << run.err;
        EXPECT_FALSE(fs::exists(profile)) << args[0];
    }
    // Once a setting is written, they read it from there.
    ASSERT_EQ(plughost({"settings", "set", "M", "n", "v"}).status, 0);
    // The write just before created the profile, so the same get that found nothing in the loop
    // now prints the value.
    EXPECT_EQ(plughost({"settings", "get", "M", "n"}).out, "v\n");
}

TEST_F(CommandLineTest, AMissingPluginFolderIsAFailure) {
    Outcome run =
        plughost({"--profile", profile.string(), "--plugins", (dir / "none").string(), "show"},
                 Args::AsGiven);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no plug-in folder " + (dir / "none").string()), std::string::npos)
        << run.err;
}

TEST_F(CommandLineTest, PluginsAndShowNameSkippedFilesOnStderr) {
    Outcome run = plughost({"plugins"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Alpha 1.2.3.4  (alpha.so)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("uuid: {12345678-9abc-def0-0102-030405060708}"), std::string::npos);
    EXPECT_NE(run.out.find("flags: 0x00000001"), std::string::npos);
    // A file that is not a usable plug-in is named on stderr and passed over; the command still
    // ends with 0 and lists the good ones.
    for (const char* name : {"garbage.so", "half.so", "badrecord.so"}) {
        EXPECT_NE(run.err.find(name), std::string::npos) << name;
    }

    // Even a command that just lists the plug-ins gives them a main window to find while they
    // load.
    EXPECT_NE(probeLog().find("found the main window Alpha"), std::string::npos) << probeLog();

    Outcome show = plughost({});  // show is the default
    EXPECT_EQ(show.status, 0);
    EXPECT_NE(show.out.find("services: Alpha/Changes, Alpha/WriteString, Alpha/ReadLength"),
              std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("Probe Beta  -> Beta/Changes  [no icon]"), std::string::npos);
    // Beta's item stands before Alpha's, so the menu does not follow the alphabetical order of the
    // plug-ins.
    EXPECT_LT(show.out.find("Probe Beta"), show.out.find("Probe Alpha"));
}

// The settings commands work on the store alone: no plug-in is loaded, so none can write
// over a value at its Unload after the command reported it stored.
TEST_F(CommandLineTest, SettingsRoundTripWithoutLoadingThePlugins) {
    EXPECT_EQ(plughost({"settings", "set", "Skin", "UseSound", "0", "--type", "byte"}).status, 0);
    // Without --type a stored setting keeps its type.
    Outcome set = plughost({"settings", "set", "Skin", "UseSound", "1"});
    // The value was first stored as a byte in the run before, and that type carries over. A new
    // setting written without --type becomes a string, as contact1 below shows.
    EXPECT_EQ(set.out, "Skin/UseSound = 1 (byte)\n");
    EXPECT_EQ(plughost({"settings", "set", "Parvel", "contact1", "1|2|Ann \"A\"|555"}).status, 0);

    Outcome get = plughost({"settings", "get", "Skin", "UseSound"});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, "1\n");
    Outcome list = plughost({"settings", "list"});
    // The list is ordered by module, not by time of writing, and string values are quoted with
    // inner quotes escaped. The get command prints the bare value instead.
    EXPECT_EQ(list.out,
              "Parvel/contact1 = \"1|2|Ann \\\"A\\\"|555\" (string)\n"
              "Skin/UseSound = 1 (byte)\n");
    EXPECT_EQ(plughost({"settings", "list", "Skin"}).out, "Skin/UseSound = 1 (byte)\n");

    EXPECT_EQ(plughost({"settings", "delete", "Skin", "UseSound"}).status, 0);
    // Deleting what is no longer there is a failure, which lets a script tell the two cases apart.
    EXPECT_EQ(plughost({"settings", "delete", "Skin", "UseSound"}).status, 1);
    Outcome missing = plughost({"settings", "get", "Skin", "UseSound"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Skin/UseSound is not set"), std::string::npos);
    EXPECT_EQ(probeLog(), "");
}

// One plughost per profile: while one holds it, a second is refused with the holder's pid
// and loads nothing; reading settings is still allowed. The lock goes with its holder.
TEST_F(CommandLineTest, ProfileInUseIsRefusedExceptForReads) {
    // Stored before the lock is taken, because writing is refused afterwards, and the reads below
    // need a value to find.
    ASSERT_EQ(plughost({"settings", "set", "Skin", "UseSound", "1", "--type", "byte"}).status, 0);
    {
        // The test process itself holds the lock, so its own pid is the one the refusals must
        // name. The inner block ends the holder's life, and with it the lock, before the last
        // writes.
        plughost::ProfileLock held;
        std::string error;
        ASSERT_TRUE(held.acquire(profile, &error)) << error;
        const std::string holder = "in use by process " + std::to_string(getpid());
        for (std::vector<std::string> args : {std::vector<std::string>{"show"},
                                              {"settings", "set", "Skin", "UseSound", "0"},
                                              {"settings", "delete", "Skin", "UseSound"},
                                              {"call", "Alpha/Changes"}}) {
            Outcome refused = plughost(args);
            EXPECT_EQ(refused.status, 1) << args[0];
            EXPECT_NE(refused.err.find(holder), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find(profile.string()), std::string::npos) << refused.err;
        }
        EXPECT_EQ(probeLog(), "");
        // Still 1, so the refused set and delete left the stored value untouched while reading
        // went on working.
        EXPECT_EQ(plughost({"settings", "get", "Skin", "UseSound"}).out, "1\n");
        EXPECT_EQ(plughost({"settings", "list"}).status, 0);
    }
    EXPECT_EQ(plughost({"settings", "set", "Skin", "UseSound", "0"}).status, 0);
    EXPECT_EQ(plughost({"settings", "get", "Skin", "UseSound"}).out, "0\n");
}

// A write the store refuses is named on stderr, and the command that made it fails.
TEST_F(CommandLineTest, WriteTheStoreRefusedIsReportedAndFailsTheCommand) {
    // This first write creates the database and its settings table, without which the trigger
    // could not be added.
    ASSERT_EQ(plughost({"settings", "set", "Skin", "UseSound", "1", "--type", "byte"}).status, 0);
    // Another tool's rule on the database refuses one module's writes.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((profile / "settings.db").c_str(), &db), SQLITE_OK);
    // The trigger aborts inserts for the module named Refused and leaves others alone. Its text,
    // "refused here", has to turn up in plughost's own error message.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN "
                           "NEW.module = 'Refused' BEGIN SELECT RAISE(ABORT, 'refused here'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // The same service writing for another module succeeds, so the failure that follows is due to
    // the refused write and not to the call.
    Outcome ok = plughost({"call", "Alpha/WriteString", "0", "Kept/name=v"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    Outcome call = plughost({"call", "Alpha/WriteString", "0", "Refused/name=v"});
    // The service's result is printed as usual; the status of 1 comes from the write that was not
    // stored, which is noticed apart from that result.
    EXPECT_EQ(call.out, "1\n");
    EXPECT_EQ(call.status, 1);
    EXPECT_NE(call.err.find("not stored: Refused/name (refused here)"), std::string::npos)
        << call.err;
    // The settings command writes without a plug-in in between and reports the refusal in its own
    // words.
    Outcome set = plughost({"settings", "set", "Refused", "other", "v"});
    EXPECT_EQ(set.status, 1);
    EXPECT_NE(set.err.find("cannot write Refused/other: refused here"), std::string::npos)
        << set.err;
}

TEST_F(CommandLineTest, CallPrintsTheResultAndFailsForAnUnknownService) {
    Outcome call = plughost({"call", "Alpha/ReadLength", "0", "Nothing/here"});
    EXPECT_EQ(call.status, 0) << call.err;
    // The -1 is what the service returned, not an error of the command, so the status is 0. An
    // unknown service gives no result and ends with 1.
    EXPECT_EQ(call.out, "-1\n");
    Outcome unknown = plughost({"call", "No/Such"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("No/Such"), std::string::npos);
}

TEST_F(CommandLineTest, SoundRaisesTheEventPerFileAndWaitsWhileBusy) {
    // The space and the # are there because such characters are easily split or cut when names are
    // handed on; the log must show both paths unchanged.
    fs::path a = dir / "a b.ogg", b = dir / "b#1.mp3";
    std::ofstream(a) << "x";
    std::ofstream(b) << "x";
    Outcome run = plughost({"sound", "--preview", a.string(), b.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string log = probeLog();
    EXPECT_NE(log.find("sound 1:" + a.string() + " Alpha"), std::string::npos) << log;
    EXPECT_NE(log.find("sound 1:" + b.string() + " Beta"), std::string::npos) << log;
    // Unloaded only after the last sound.
    EXPECT_LT(log.rfind("sound "), log.find("unload"));

    // A file that does not exist is named on stderr and fails the command.
    Outcome missing = plughost({"sound", (dir / "none.wav").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.wav"), std::string::npos);
}

TEST_F(CommandLineTest, OptionsListSetAndApply) {
    Outcome list = plughost({"options"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "Events/Beta\n  [ ] 301  First\n  [ ] 302  Second\n"
              "Plugins/Alpha\n  [ ] 301  First\n  [ ] 302  Second\n");

    Outcome dry = plughost({"options", "--set", "Alpha:301=1"});
    // Without --apply the change is tried on the page and then dropped: the status is still 0,
    // stderr says so, and the setting stays unset, which the get below confirms with 1.
    EXPECT_EQ(dry.status, 0);
    EXPECT_NE(dry.err.find("not applied"), std::string::npos);
    EXPECT_EQ(plughost({"settings", "get", "Alpha", "first"}).status, 1);

    // Here the page is given by its full path, above by its last part; both lead to the same page.
    Outcome apply = plughost({"options", "--set", "Plugins/Alpha:301=1", "--apply"});
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_NE(apply.out.find("Plugins/Alpha\n  [x] 301  First"), std::string::npos) << apply.out;
    EXPECT_EQ(plughost({"settings", "get", "Alpha", "first"}).out, "1\n");

    // Toggling needs no --apply: the box set to 1 by the previous run is turned off, and 0 is
    // stored at once.
    EXPECT_EQ(plughost({"options", "toggle", "Alpha", "301"}).status, 0);
    EXPECT_EQ(plughost({"settings", "get", "Alpha", "first"}).out, "0\n");

    // No page has this name, so the message lists the pages that do exist for the user to choose
    // from.
    Outcome noPage = plughost({"options", "toggle", "Gamma", "301"});
    EXPECT_EQ(noPage.status, 1);
    EXPECT_NE(noPage.err.find("\"Events/Beta\", \"Plugins/Alpha\""), std::string::npos)
        << noPage.err;
    // The page is found this time, but it has boxes 301 and 302 and no 303.
    EXPECT_EQ(plughost({"options", "toggle", "Alpha", "303"}).status, 1);

    // This stored setting makes the Beta fixture turn down the change when it is applied, and the
    // command has to pass that on as a failure.
    plughost({"settings", "set", "Beta", "refuse", "1", "--type", "byte"});
    Outcome refused = plughost({"options", "toggle", "Beta", "302"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("refused"), std::string::npos);
}

TEST_F(CommandLineTest, CorruptDatabaseIsReportedOnceAndTheCommandCarriesOn) {
    fs::create_directories(profile);
    // SQLite files begin with a fixed header, so 4096 letters G are not taken for a database.
    std::ofstream(profile / "settings.db") << std::string(4096, 'G');
    Outcome run = plughost({"settings", "set", "Skin", "UseSound", "1", "--type", "byte"});
    // The damaged file is moved aside and a new store takes its place, so the write itself
    // succeeds.
    EXPECT_EQ(run.status, 0) << run.err;
    size_t first = run.err.find("settings.db");
    ASSERT_NE(first, std::string::npos) << run.err;
    // Cuts out the whole line around the file's name. If it is the first line, rfind gives npos,
    // and adding 1 wraps that to 0, the start of the text.
    std::string line = run.err.substr(run.err.rfind('\n', first) + 1);
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find("moved it to " + (profile / "settings.db.corrupt-").string()),
              std::string::npos)
        << line;
    EXPECT_EQ(plughost({"settings", "get", "Skin", "UseSound"}).out, "1\n");
}

TEST_F(CommandLineTest, DefaultProfileIsUnderXdgDataHome) {
    Outcome run =
        plughost({"--plugins", FIXTURE_PLUGINS, "settings", "set", "M", "n", "v"}, Args::AsGiven);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "data" / "plughost" / "settings.db"));
}

// The wait for a sound that never ends stops at 120 s, also across the tick counter's wrap.
TEST_F(CommandLineTest, SoundWaitIsCappedAt120Seconds) {
    struct FakeClock : win32::Clock {
        DWORD now = 0xFFFFFF00u;
        DWORD slept = 0;
        DWORD tickCount() override { return now; }
        void sleep(DWORD ms) override {
            now += ms;
            slept += ms;
        }
    } clock;
    fs::path sound = dir / "endless.wav";
    std::ofstream(sound) << "x";
    setenv("PLUGHOST_PROBE_BUSY", "1", 1);
    setenv("PLUGHOST_PROBE_LOG", (dir / "probe.log").c_str(), 1);
    std::ostringstream out, err;
    int status;
    {
        testing_support::ScopeGuard restore(
            [previous = win32::setClock(&clock)] { win32::setClock(previous); });
        status = plughost::runCommandLine(
            {"--profile", profile.string(), "--plugins", FIXTURE_PLUGINS, "sound", sound.string()},
            out, err);
    }
    unsetenv("PLUGHOST_PROBE_BUSY");
    unsetenv("PLUGHOST_PROBE_LOG");

    EXPECT_EQ(status, 1);
    EXPECT_NE(err.str().find("still playing after 120 s"), std::string::npos) << err.str();
    EXPECT_GE(clock.slept, 120000u);
    EXPECT_LT(clock.slept, 120100u);
    EXPECT_NE(probeLog().find("unload Alpha"), std::string::npos);
}

}  // namespace

// A display named in the environment whose server is gone must not be taken for one: the
// desktop would abort inside the toolkit instead of leaving the user the terminal commands.
TEST_F(CommandLineTest, DesktopCheckTellsWhetherTheDisplayAnswers) {
    testing_support::LocalSocket server(dir / "wayland-test",
                                        testing_support::LocalSocket::Mode::listening);
    ASSERT_TRUE(server.ready());
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
        int status;
    };
    const Case cases[] = {
        {"stale X display", {{"DISPLAY", ":987654"}, {"WAYLAND_DISPLAY", ""}}, 1},
        {"nothing set", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, 1},
        {"listening Wayland socket",
         {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", (dir / "wayland-test").string()}},
         0},
        {"Wayland socket that is gone",
         {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", (dir / "wayland-gone").string()}},
         1},
    };
    for (const Case& c : cases) {
        Outcome outcome =
            testing_support::runProgram(PLUGHOST_EXE, {"desktop", "--check"}, dir, c.environment);
        EXPECT_EQ(outcome.status, c.status) << c.name << "\n" << outcome.err;
    }
}
