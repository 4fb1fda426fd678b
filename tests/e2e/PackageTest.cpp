// The Debian package as a user gets it: made by CPack from this build, installed by dpkg into a
// throw-away root, run from there, and installed again over an edited operator file.
#include "plughost/send/LocalHttp.h"
#include "tests/e2e/RoadFixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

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
        char folder[] = "/tmp/package-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        root = dir / "root";
        // Nothing of the user's: no display, home and caches in here.
        fs::create_directories(dir / "home");
        env = e2e::quietEnvironment(dir / "home");
    }
    void TearDown() override {
        if (demoPid > 0) {
            kill(demoPid, SIGTERM);
            waitpid(demoPid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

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

    // The installed demo operator, writing its port into the installed operator file.
    void startDemo() {
        fs::path portFile = dir / "port";
        fs::remove(portFile);
        std::string exe = (root / "usr/lib/plughost/demo-operator").string();
        pid_t pid = fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(exe.c_str(), exe.c_str(), "--port", "0", "--port-file", portFile.c_str(),
                  "--write-ini", (root / "etc/plughost/parvel.ini").c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        demoPid = pid;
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

    fs::path dir, root, linkTarget;
    std::vector<std::string> env;
    pid_t demoPid = -1;
    uint16_t port = 0;
};

TEST_F(PackageTest, InstallsUnderUsrRunsFromThereAndKeepsAnEditedOperatorFile) {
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
    for (const char* file :
         {"usr/share/plughost/sounds/sample.wav", "usr/share/applications/plughost.desktop",
          "usr/share/icons/hicolor/48x48/apps/plughost.png", "usr/share/man/man1/plughost.1.gz",
          "usr/share/doc/plughost/copyright"}) {
        EXPECT_TRUE(fs::exists(root / file)) << file;
    }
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
    auto outbox = plughost::send::httpGetLocal({port, "/api/outbox"}, 5000, &error);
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
