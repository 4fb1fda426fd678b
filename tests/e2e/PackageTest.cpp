// SPDX-License-Identifier: GPL-2.0-or-later
// The Debian package as a user gets it: made by CPack from this build, installed by dpkg into a
// throw-away root, run from there, and installed again over an edited operator file; and as
// Debian builds it: from the debian/ folder of a copy of the sources, the same bytes.
#include "terminal/LocalHttp.h"
#include "tests/e2e/RoadFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

// The lines LD_DEBUG=files wrote for the process that started first (each line begins with its
// pid), without those of its children.
std::string ownLoaderLines(const std::string& err) {
    std::string own, pid;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(at, end - at);
        at = end + 1;
        const size_t digits = line.find_first_not_of(' ');
        const size_t colon = line.find(':');
        if (digits == std::string::npos || colon == std::string::npos || colon <= digits) continue;
        const std::string linePid = line.substr(digits, colon - digits);
        if (linePid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (pid.empty()) pid = linePid;
        if (linePid == pid) own += line + "\n";
    }
    return own;
}

namespace fs = std::filesystem;
using e2e::ProgramRun;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" +
           run.err;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir / "root";
        // Nothing of the user's: no display, home and caches in here.
        fs::create_directories(dir / "home");
        env = e2e::quietEnvironment(dir / "home");
    }
    void TearDown() override { demo.reset(); }

    ProgramRun run(const std::vector<std::string>& argv, int timeoutMs = 120000) {
        return e2e::runProgram(argv, env, timeoutMs);
    }

    fs::path makePackage() {
        ProgramRun made = run(
            {CPACK_EXE, "-G", "DEB", "--config", CPACK_CONFIG, "-B", (dir / "package").string()});
        EXPECT_EQ(made.status, 0) << describe(made);
        for (const auto& entry : fs::directory_iterator(dir / "package")) {
            if (entry.path().extension() == ".deb") return entry.path();
        }
        return {};
    }

    // dpkg with its own database in the root; the package's dependencies are this machine's,
    // not the root's, and its maintainer scripts do nothing, so they need no chroot.
    ProgramRun install(const fs::path& deb) {
        fs::create_directories(root / "var/lib/dpkg/info");
        fs::create_directories(root / "var/lib/dpkg/updates");
        if (!fs::exists(root / "var/lib/dpkg/status")) std::ofstream(root / "var/lib/dpkg/status");
        ProgramRun installed =
            run({"/usr/bin/dpkg", "--root=" + root.string(), "--force-depends", "--force-not-root",
                 "--force-script-chrootless", "-i", deb.string()});
        // The package links its plug-in folder to /etc, as it must; inside the root that is
        // the root's /etc, as a chroot would see it.
        fs::path link = root / "usr/lib/plughost/plugins/parvel.ini";
        std::error_code ec;
        linkTarget = fs::read_symlink(link, ec);
        fs::remove(link, ec);
        fs::create_symlink(root / "etc/plughost/parvel.ini", link, ec);
        return installed;
    }

    ProgramRun plughost(std::vector<std::string> args) {
        args.insert(args.begin(), {(root / "usr/bin/plughost").string(), "--profile",
                                   (dir / "profile").string()});
        return run(args);
    }

    // The installed demo operator, by its command on PATH, writing its port into the
    // installed operator file.
    void startDemo() {
        fs::path portFile = dir / "port";
        fs::remove(portFile);
        std::string exe = (root / "usr/bin/plughost-demo-operator").string();
        demo = std::make_unique<testing_support::ChildProcess>(
            std::vector<std::string>{exe, "--port", "0", "--port-file", portFile.string(),
                                     "--write-ini", (root / "etc/plughost/parvel.ini").string()},
            std::vector<std::string>{});
        for (int i = 0; i < 500 && port == 0; ++i) {
            std::ifstream in(portFile);
            unsigned value = 0;
            if (in >> value) port = static_cast<uint16_t>(value);
            if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(port, 0) << "the installed demo operator did not start";
    }

    std::string codeUrl() const {
        return "http://127.0.0.1:" + std::to_string(port) + "/api/latest-code";
    }

    testing_support::TempFolder temp{"package-test"};
    const fs::path dir = temp.path();
    fs::path root, linkTarget;
    std::vector<std::string> env;
    std::unique_ptr<testing_support::ChildProcess> demo;
    uint16_t port = 0;
};

TEST_F(PackageTest, InstallsRunsAndKeepsAnEditedOperatorFile) {
    fs::path deb = makePackage();
    ASSERT_FALSE(deb.empty());

    // What the package says of itself: lintian finds no error, and every package it depends
    // on is one this machine (a Debian 12 with the project's packages) has.
    ProgramRun lint = run({"/usr/bin/lintian", deb.string()});
    EXPECT_EQ(lint.out.find("E: "), std::string::npos) << describe(lint);
    ProgramRun depends = run({"/usr/bin/dpkg-deb", "--field", deb.string(), "Depends"});
    ASSERT_EQ(depends.status, 0) << describe(depends);
    for (const char* needed : {"chromium", "gstreamer1.0-plugins-good", "libqt6widgets6",
                               "libsqlite3-0", "libstdc++6"}) {
        EXPECT_NE(depends.out.find(needed), std::string::npos) << depends.out;
    }
    std::istringstream list(depends.out);
    for (std::string item; std::getline(list, item, ',');) {
        std::string name = item.substr(item.find_first_not_of(' '));
        name = name.substr(0, name.find_first_of(" \n"));
        ProgramRun status = run({"/usr/bin/dpkg-query", "-W", "-f=${Status}", name});
        // One line per architecture where both are there.
        EXPECT_EQ(status.out.find("install ok installed"), 0u) << name << ": " << status.out;
    }

    ProgramRun installed = install(deb);
    ASSERT_EQ(installed.status, 0) << describe(installed);
    EXPECT_EQ(linkTarget, "/etc/plughost/parvel.ini");
    EXPECT_EQ(fs::read_symlink(root / "usr/bin/plughost"), "../lib/plughost/plughost");
    EXPECT_EQ(fs::read_symlink(root / "usr/bin/plughost-demo-operator"),
              "../lib/plughost/demo-operator");
    for (const char* file :
         {"usr/share/plughost/sounds/sample.wav", "usr/share/applications/plughost.desktop",
          "usr/share/icons/hicolor/48x48/apps/plughost.png", "usr/share/man/man1/plughost.1.gz",
          "usr/share/man/man1/plughost-demo-operator.1.gz", "usr/share/doc/plughost/copyright",
          "usr/share/doc/plughost/README.md", "usr/share/doc/plughost/operators.md",
          "usr/share/doc/plughost/demo/README.md", "usr/lib/plughost/plughost-desktop"}) {
        EXPECT_TRUE(fs::exists(root / file)) << file;
    }
    EXPECT_NE(readFile(root / "usr/share/doc/plughost/copyright").find("GPL-2.0-or-later"),
              std::string::npos);
    // No maintainer script: there is nothing for one to do.
    for (const char* script : {"postinst", "postrm", "preinst", "prerm"}) {
        EXPECT_FALSE(fs::exists(root / "var/lib/dpkg/info" / (std::string("plughost.") + script)))
            << script;
    }
    // The shipped operator file's comment names the command that starts its operator.
    EXPECT_NE(
        readFile(root / "etc/plughost/parvel.ini").find("plughost-demo-operator --port 47110"),
        std::string::npos);
    ProgramRun conffiles =
        run({"/usr/bin/dpkg-query", "--admindir=" + (root / "var/lib/dpkg").string(), "-W",
             "-f=${Conffiles}", "plughost"});
    EXPECT_NE(conffiles.out.find("/etc/plughost/parvel.ini"), std::string::npos)
        << describe(conffiles);

    ProgramRun version = plughost({"--version"});
    EXPECT_EQ(version.status, 0) << describe(version);
    EXPECT_EQ(version.out.find("plughost "), 0u) << version.out;
    ProgramRun show = plughost({"show"});
    EXPECT_EQ(show.status, 0) << describe(show);
    EXPECT_NE(show.out.find("Plug-ins in " + (root / "usr/lib/plughost/plugins").string()),
              std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("Parvel 0.3.5.1  (parvel.so)"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("(Wrenfall.so)"), std::string::npos) << show.out;

    // The terminal commands load nothing of the desktop: the loader's own account of what it
    // loaded names no Qt and no ICU.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--version"}, {"show"}, {"settings", "list"}, {"operators", "list"}}) {
        env.push_back("LD_DEBUG=files");
        ProgramRun loaded = plughost(args);
        env.pop_back();
        EXPECT_EQ(loaded.status, 0) << args[0] << "\n" << describe(loaded);
        // Only the host's own lines: its first line gives its pid. A child (GStreamer's plug-in
        // scanner, when the registry is rebuilt) writes its own loads to the same stderr.
        const std::string own = ownLoaderLines(loaded.err);
        EXPECT_NE(own.find("libsqlite3"), std::string::npos) << args[0];
        for (const char* desktop : {"libQt6", "libicu", "libX11", "libxcb"}) {
            EXPECT_EQ(own.find(desktop), std::string::npos) << args[0] << ": " << desktop;
        }
    }
    // The help names the guides where the package put them.
    ProgramRun help = plughost({"operators", "--help"});
    EXPECT_NE(help.out.find((root / "usr/share/doc/plughost/operators.md").string()),
              std::string::npos)
        << help.out;
    // The manual covers every command, the operators tools and the demo operator, and every
    // exit status.
    ProgramRun manual =
        run({"/bin/sh", "-c", "zcat " + (root / "usr/share/man/man1/plughost.1.gz").string()});
    for (const char* covered : {"desktop",
                                "show",
                                "plugins",
                                "settings set",
                                "call",
                                "sound",
                                "options",
                                "send",
                                "operators list",
                                "operators show",
                                "operators check",
                                "operators learn",
                                "\\-\\-yes",
                                "\\-\\-record",
                                "\\-\\-watch",
                                "plughost-demo-operator",
                                "\\-\\-write\\-ini",
                                "\\-\\-add\\-recipient",
                                ".SH EXIT STATUS",
                                ".B 3",
                                ".B 4"}) {
        EXPECT_NE(manual.out.find(covered), std::string::npos) << covered;
    }

    // The user's edit: the operator file now names the demo operator's port.
    startDemo();
    std::string edited = readFile(root / "etc/plughost/parvel.ini");
    ASSERT_NE(edited.find(std::to_string(port)), std::string::npos);
    std::vector<std::string> send = {"send",
                                     "--operator",
                                     "1",
                                     "--phone",
                                     "+7 916 123-45-67",
                                     "--message",
                                     "From the package",
                                     "--picture-code-url",
                                     codeUrl()};
    ProgramRun sent = plughost(send);
    ASSERT_EQ(sent.status, 0) << describe(sent);
    EXPECT_NE(sent.out.find("[Parvel] SMS was successfully sent."), std::string::npos);

    // Installed again: dpkg keeps the edited conffile, so the next send still reaches the demo.
    ProgramRun again = install(deb);
    ASSERT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(readFile(root / "etc/plughost/parvel.ini"), edited);
    ProgramRun second = plughost(send);
    EXPECT_EQ(second.status, 0) << describe(second);

    std::string error;
    auto outbox = terminal::httpGetLocal({port, "/api/outbox"}, 5000, &error);
    ASSERT_TRUE(outbox) << error;
    EXPECT_NE(outbox->body.find("From the package"), std::string::npos);
    EXPECT_NE(outbox->body.find("\"phone\": \"1234567\""), std::string::npos) << outbox->body;
}

}  // namespace

namespace {

TEST_F(PackageTest, CmakeInstallNeverOverwritesAnOperatorFile) {
    fs::path prefix = dir / "prefix";
    auto installTo = [&] {
        return run({CMAKE_EXE, "--install", BUILD_DIR, "--prefix", prefix.string()});
    };
    ProgramRun first = installTo();
    ASSERT_EQ(first.status, 0) << describe(first);
    fs::path ini = prefix / "etc/plughost/parvel.ini";
    fs::path link = prefix / "lib/plughost/plugins/parvel.ini";
    EXPECT_EQ(fs::read_symlink(link), ini);
    std::ofstream(ini, std::ios::app) << "; edited by its user\n";
    std::string edited = readFile(ini);

    ProgramRun second = installTo();
    ASSERT_EQ(second.status, 0) << describe(second);
    EXPECT_EQ(readFile(ini), edited);
    EXPECT_NE(second.out.find("Kept: " + ini.string()), std::string::npos) << second.out;

    // An older install kept the file in the plug-in folder itself: it stays, and is read.
    fs::remove(link);
    std::ofstream(link) << "[Old]\nname=Old operator\n";
    ProgramRun third = installTo();
    ASSERT_EQ(third.status, 0) << describe(third);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(readFile(link), "[Old]\nname=Old operator\n");
}

}  // namespace

namespace {

// lintian leaves no error, no warning and no hardening tag at any level; the ELF headers say
// what hardening-check would: PIE, BIND_NOW, RELRO, the stack protector and fortified calls.
TEST_F(PackageTest, LintianAndTheElfHeadersFindItHardened) {
    if (!HARDENED) GTEST_SKIP() << "a Debug build (or PARVEL_HARDENING=OFF) is not hardened";
    fs::path deb = makePackage();
    ASSERT_FALSE(deb.empty());
    ProgramRun lint = run({"/usr/bin/lintian", "--info", "--pedantic", deb.string()});
    std::istringstream lines(lint.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
        EXPECT_EQ(line.find("hardening-"), std::string::npos) << line;
    }

    ProgramRun unpacked =
        run({"/usr/bin/dpkg-deb", "--extract", deb.string(), (dir / "unpacked").string()});
    ASSERT_EQ(unpacked.status, 0) << describe(unpacked);
    const fs::path home = dir / "unpacked/usr/lib/plughost";
    const struct {
        const char* file;
        bool program;
    } binaries[] = {
        {"plughost", true},           {"plughost-desktop", true},   {"demo-operator", true},
        {"win32/libwin32.so", false}, {"plugins/parvel.so", false}, {"plugins/Wrenfall.so", false},
    };
    for (const auto& binary : binaries) {
        SCOPED_TRACE(binary.file);
        ProgramRun elf = run({"/usr/bin/readelf", "--wide", "--dynamic", "--program-headers",
                              "--dyn-syms", (home / binary.file).string()});
        ASSERT_EQ(elf.status, 0) << describe(elf);
        EXPECT_NE(elf.out.find("GNU_RELRO"), std::string::npos);
        EXPECT_TRUE(elf.out.find("BIND_NOW") != std::string::npos ||
                    elf.out.find("Flags: NOW") != std::string::npos);
        EXPECT_NE(elf.out.find("__stack_chk_fail"), std::string::npos);
        if (binary.program) {
            EXPECT_NE(elf.out.find("DYN (Position-Independent Executable file)"),
                      std::string::npos);
            EXPECT_NE(elf.out.find("_chk@"), std::string::npos) << "no fortified call";
        }
        // Only folders of the install's own: no build path, no empty entry (the current
        // folder).
        size_t runpath = elf.out.find("(RUNPATH)");
        if (runpath != std::string::npos) {
            std::string line = elf.out.substr(runpath, elf.out.find('\n', runpath) - runpath);
            EXPECT_EQ(line.find(BUILD_DIR), std::string::npos) << line;
            EXPECT_EQ(line.find("::"), std::string::npos) << line;
            EXPECT_EQ(line.find(":]"), std::string::npos) << line;
        }
    }
}

// The Debian way and the CPack way give one package, byte for byte, though they build in two
// folders: a copy of the sources, built from its debian/ folder, against this build.
TEST_F(PackageTest, DebianFolderGivesTheSameBytes) {
    if (std::string_view(BUILD_TYPE) != "RelWithDebInfo") {
        GTEST_SKIP() << "debian/rules builds RelWithDebInfo; this build is " << BUILD_TYPE;
    }
    fs::path deb = makePackage();
    ASSERT_FALSE(deb.empty());
    const fs::path sources = dir / "source" / "plughost";
    fs::create_directories(sources);
    // What git would commit: the tracked files and the new ones it does not ignore.
    const std::string copy =
        "git -C \"$0\" ls-files -z --cached --others --exclude-standard | "
        "(cd \"$0\" && xargs -0 tar -cf - --no-recursion) | "
        "tar -xf - -C \"$1\"";
    ProgramRun copied = run({"/bin/sh", "-c", copy, SOURCE_DIR, sources.string()});
    ASSERT_EQ(copied.status, 0) << describe(copied);
    ASSERT_TRUE(fs::exists(sources / "debian/rules"));

    ProgramRun built = e2e::runProgram(
        {"/bin/sh", "-c", "cd \"$0\" && exec dpkg-buildpackage -us -uc -b", sources.string()}, env,
        1200000);
    ASSERT_EQ(built.status, 0) << describe(built);
    fs::path debianWay = dir / "source" / deb.filename();
    ASSERT_TRUE(fs::exists(debianWay)) << describe(built);
    if (readFile(debianWay) == readFile(deb)) return;
    // Where they differ: both unpacked, compared file by file (control files included).
    const std::string compare =
        "dpkg-deb -R \"$0\" \"$2/a\" && dpkg-deb -R \"$1\" \"$2/b\" && "
        "diff -r \"$2/a\" \"$2/b\" | head -40; "
        "dpkg-deb -c \"$0\" > \"$2/a.list\"; dpkg-deb -c \"$1\" > \"$2/b.list\"; "
        "diff \"$2/a.list\" \"$2/b.list\" | head -20";
    ProgramRun where =
        run({"/bin/sh", "-c", compare, debianWay.string(), deb.string(), (dir / "cmp").string()});
    ADD_FAILURE() << debianWay << " and " << deb << " differ:\n" << where.out << where.err;
}

}  // namespace
