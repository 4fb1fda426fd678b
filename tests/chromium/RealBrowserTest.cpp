// SPDX-License-Identifier: GPL-2.0-or-later
// The binding against the real Chromium and pages from a loopback server of the test's own.
#include "platform/chromium/ChromiumBrowser.h"
#include "tests/chromium/TestServer.h"
#include "tests/support/TempFolder.h"

#include <win32layer.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps waits right if the wall clock is changed meanwhile. The cast drops
// fractions: 1.9 ms counts as 1.
int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Widens byte by byte, so it holds for ASCII alone: the two bytes of a UTF-8 "é" would come out as
// two wrong units. Tests with other text write u"" literals instead.
std::u16string u16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Any failure of stat reads as "not there". With a /proc/<pid> path it tells whether the process
// is gone and reaped, since a zombie keeps its entry.
bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Processes whose command line names the profile folder: the browser and all its helpers.
int processesUsing(const std::string& profile) {
    int count = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        // Process folders are named by their pid, so a first character that is no digit rules out
        // entries such as "self" and "meminfo".
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream cmdline(std::string("/proc/") + entry->d_name + "/cmdline");
        // The arguments are separated by NUL bytes, so the whole stream is read into a string,
        // whose find() searches past them. A process that ended since readdir gives an empty text
        // and is not counted.
        std::string text((std::istreambuf_iterator<char>(cmdline)), {});
        if (text.find(profile) != std::string::npos) ++count;
    }
    closedir(proc);
    return count;
}

// The processes still using the profile once the killed ones have had time to die: a SIGKILL
// to a process group is delivered at once, but a loaded machine may take a moment to reap it.
int processesLeft(const std::string& profile) {
    const auto begin = Clock::now();
    int count = processesUsing(profile);
    // Leaves at the first count of zero, so a clean end costs no waiting. After 3 s the last count
    // goes back to the caller, whose assertion then shows how many remained.
    while (count > 0 && msSince(begin) < 3000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = processesUsing(profile);
    }
    return count;
}

class RealBrowser : public ::testing::Test {
protected:
    // Declared before the browser and so destroyed after it: the pages' server is still there
    // while the browser shuts down.
    TestServer server;
    std::unique_ptr<cdp::ChromiumBrowser> browser;

    // Constructs without starting, so that a test can first register its pages, set the
    // environment or put in a browser with other settings.
    void SetUp() override { browser = std::make_unique<cdp::ChromiumBrowser>(); }

    // A fatal assertion in a helper leaves the helper, not the test that called it; the failure is
    // recorded and the test body goes on. The same holds for open().
    void start() { ASSERT_EQ(browser->start(), S_OK); }

    // The page's own load, not a limit under test: generous, and normally a few ms.
    bool waitComplete(int limitMs = 10000) {
        const auto begin = Clock::now();
        while (msSince(begin) < limitMs) {
            LONG state = 0;
            // A failed call ends the wait at once, so a dead browser is not polled for the full
            // limit.
            if (FAILED(browser->readyState(state))) return false;
            if (state == BrowserReadyComplete) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // load() returns before the page has arrived, so the wait belongs to opening: without it the
    // next read could find no document.
    void open(const std::string& path) {
        ASSERT_EQ(browser->load(u16(server.url(path)).c_str()), S_OK);
        ASSERT_TRUE(waitComplete()) << path;
    }

    // The expectations here do not stop the test: after a failed step the caller still gets
    // whatever handle there is, perhaps an empty one.
    BrowserRef document() {
        BrowserRef raw, doc;
        EXPECT_EQ(browser->document(raw), S_OK);
        EXPECT_EQ(browser->convert(raw, BrowserKind::Document, doc), S_OK);
        return doc;
    }

    // Asks for the document anew at every call, so a list taken after a navigation belongs to the
    // page now shown.
    BrowserRef all() {
        BrowserRef list;
        EXPECT_EQ(browser->allElements(document(), list), S_OK);
        return list;
    }

    // A name that matches nothing is no error: the call still gives S_OK and the handle stays
    // empty. A match may be one element or a list, so callers convert the result before using it.
    BrowserRef named(const std::u16string& name) {
        BrowserRef found;
        EXPECT_EQ(browser->itemByName(all(), name.c_str(), found), S_OK);
        return found;
    }

    // For conversions that must succeed. Tests of a refusal call convert() themselves, as this
    // would record the refusal as a failure.
    BrowserRef as(const BrowserRef& object, BrowserKind kind) {
        BrowserRef out;
        EXPECT_EQ(browser->convert(object, kind, out), S_OK);
        return out;
    }

    std::u16string value(const std::u16string& name) {
        WString text;
        bool present = false;
        EXPECT_EQ(browser->inputValue(as(named(name), BrowserKind::Input), text, present), S_OK);
        return text;
    }

    // Outer markup includes the body's own tags, which is why tests can look for "</body>" as the
    // sign that the text was read to its end.
    std::u16string bodyMarkup() {
        BrowserRef body;
        EXPECT_EQ(browser->body(document(), body), S_OK);
        WString markup;
        EXPECT_EQ(browser->outerHtml(body, markup), S_OK);
        return markup;
    }
};

TEST_F(RealBrowser, StartAndEndLeaveNoProcessAndNoFolder) {
    // The first round ends with quit() and then the destructor, so cleaning up twice must do no
    // harm; the second leaves everything to the destructor.
    for (bool explicitQuit : {true, false}) {
        browser = std::make_unique<cdp::ChromiumBrowser>();
        start();
        const int pid = browser->processId();
        // Pid and folder are noted while the browser lives, because the checks come after the
        // object is gone.
        const std::string profile = browser->profileDir();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(exists(profile));
        EXPECT_GE(processesUsing(profile), 2);  // the browser and its helpers
        if (explicitQuit) {
            EXPECT_EQ(browser->quit(), S_OK);
        }
        browser.reset();
        // Checked without a grace period: the browser process itself must be both dead and reaped
        // when the destructor returns. Its helpers get the 3 s of processesLeft().
        EXPECT_FALSE(exists("/proc/" + std::to_string(pid))) << explicitQuit;
        EXPECT_EQ(processesLeft(profile), 0) << explicitQuit;
        EXPECT_FALSE(exists(profile)) << explicitQuit;
    }
}

// A host that was killed leaves its browser's profile folder behind; the next start removes
// it, and leaves alone the folders of hosts that still run and anything not of that form.
TEST_F(RealBrowser, StartRemovesTheProfileFoldersOfHostsThatAreGone) {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The folders planted below must lie where the browser makes
    // its own, or the cleaning would not come across them.
    const std::string tmp = tmpdir && *tmpdir ? tmpdir : "/tmp";
    pid_t gone = fork();
    // _exit skips the atexit handlers and stream flushes that the child inherited from the test
    // program.
    if (gone == 0) _exit(0);
    // Reaping matters: until then the child is a zombie and its pid still counts as in use.
    // Afterwards the number belongs to a process that certainly ended.
    waitpid(gone, nullptr, 0);
    const std::string abandoned = tmp + "/parvel-chromium-" + std::to_string(gone) + "-Test01";
    // The parent process stands for another host that is still running. The test's own pid would
    // not do, as that is the form of the folder this browser makes for itself.
    const std::string running = tmp + "/parvel-chromium-" + std::to_string(getppid()) + "-Test02";
    const std::string other = tmp + "/parvel-chromium-notapid-Test03";
    for (const std::string& folder : {abandoned, running, other}) {
        // A folder with a file two levels down, so that removing it takes a recursive delete.
        std::filesystem::create_directories(folder + "/Default");
        std::ofstream(folder + "/Default/Preferences") << "{}";
    }
    browser = std::make_unique<cdp::ChromiumBrowser>();
    start();
    EXPECT_FALSE(exists(abandoned));
    EXPECT_TRUE(exists(running));
    EXPECT_TRUE(exists(other));
    EXPECT_NE(browser->profileDir().find("/parvel-chromium-" + std::to_string(getpid()) + "-"),
              std::string::npos)
        << browser->profileDir();
    // Normally gone by now; remove_all on a missing path does nothing, and after a failed
    // expectation this still tidies up.
    std::filesystem::remove_all(abandoned);
    std::filesystem::remove_all(running);
    std::filesystem::remove_all(other);
}

TEST_F(RealBrowser, StartFailsAtOnceWhenNoBrowserCanBeRun) {
    testing_support::TempFolder temp("parvel-test");
    const std::string folder = temp.path().string();
    const std::string plain = folder + "/plain", quits = folder + "/quits";
    std::ofstream(plain) << "not a program\n";
    std::ofstream(quits) << "#!/bin/sh\nexit 3\n";
    chmod(plain.c_str(), 0644);
    // Executable, so this one does start and then exits with status 3, whereas the plain file
    // cannot be executed at all. The loop adds a path that does not exist and a folder.
    chmod(quits.c_str(), 0755);
    for (const std::string& path : {std::string("/nonexistent/chromium"), plain, quits, folder}) {
        setenv("PARVEL_CHROMIUM", path.c_str(), 1);
        cdp::ChromiumBrowser missing;
        // Failing HRESULTs are negative; which one comes back is left open, since the four paths
        // fail at different steps.
        EXPECT_LT(missing.start(), 0) << path;
        EXPECT_EQ(missing.processId(), -1) << path;
        LONG state;
        EXPECT_LT(missing.readyState(state), 0) << path;
    }
    // The environment belongs to the whole test program: left set, the last path tried, a folder,
    // would make later tests fail to start.
    unsetenv("PARVEL_CHROMIUM");
}

TEST_F(RealBrowser, LoadReportsLocationAndReadyState) {
    server.page("/form", "<html><body><p>form</p></body></html>");
    start();
    open("/form");
    WString location;
    EXPECT_EQ(browser->location(location), S_OK);
    EXPECT_EQ(location, u16(server.url("/form")));
    EXPECT_NE(bodyMarkup().find(u"</body>"), std::u16string::npos);

    // Nothing listens on port 1: the error page stands in for it.
    ASSERT_EQ(browser->load(u"http://127.0.0.1:1/"), S_OK);
    // The error page is a page like any other and reaches the complete state. What tells the
    // failure is its location, which is not the address asked for.
    ASSERT_TRUE(waitComplete());
    EXPECT_EQ(browser->location(location), S_OK);
    EXPECT_EQ(location, u"chrome-error://chromewebdata/");
}

TEST_F(RealBrowser, PageThatNeverAnswersStaysNotCompleteButLocationAnswers) {
    server.page("/start", "<html><body>start</body></html>");
    server.route("/never", {200, "text/html", "", true});
    start();
    open("/start");
    ASSERT_EQ(browser->load(u16(server.url("/never")).c_str()), S_OK);
    const auto begin = Clock::now();
    // Fifty rounds with 5 ms pauses watch the state for at least 250 ms, so a page that turned
    // complete a little later would be caught as well.
    for (int i = 0; i < 50; ++i) {
        LONG state = 0;
        ASSERT_EQ(browser->readyState(state), S_OK);
        EXPECT_NE(state, BrowserReadyComplete);
        WString location;
        ASSERT_EQ(browser->location(location), S_OK);
        BrowserRef doc;
        ASSERT_EQ(browser->document(doc), S_OK);
        // Success with an empty handle means "no document yet". The old /start page must not be
        // handed out as if it were the answer.
        EXPECT_FALSE(doc);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LT(msSince(begin), 3000);  // each answer came at once, not after a call's limit
}

TEST_F(RealBrowser, AlertsDuringTheLoadAndOnClickDoNotBlock) {
    server.page("/alert",
                "<html><head><script>alert('loading'); confirm('sure?');</script></head>"
                "<body><button id=b onclick=\"document.title = String(confirm('x')) + "
                "prompt('y')\">b</button></body></html>");
    start();
    open("/alert");
    BrowserRef button = as(named(u"b"), BrowserKind::Element);
    // The handler opens a confirm and a prompt, both of which suspend the page's script until
    // answered. The click can come back, and the markup below be read, because the dialogs are
    // dealt with.
    EXPECT_EQ(browser->click(button), S_OK);
    EXPECT_NE(bodyMarkup().find(u"button"), std::u16string::npos);
}

TEST_F(RealBrowser, NamedItemFollowsDocumentAllSemantics) {
    server.page("/names",
                "<html><body><form>"
                "<input name=phone value=1><div id=solo></div>"
                "<input type=radio name=pick value=a><input type=radio name=pick value=b>"
                "<span id=pick></span><div name=divname></div>"
                "<input name=\"a&quot;b'c\\d&lt;/script&gt;\" value=odd>"
                "</form></body></html>");
    start();
    open("/names");
    struct Case {
        std::u16string name;
        // "pick" gives 3 from two radio buttons and a span with that id. "divname" gives none
        // because document.all matches the name attribute on certain elements only, and div is not
        // among them. "Phone" misses because case counts.
        int expected;  // -1 none, 0 one element, n a list of n
    } cases[] = {
        {u"phone", 0},    {u"solo", 0},     {u"pick", 3}, {u"Phone", -1},
        {u"divname", -1}, {u"missing", -1}, {u"", -1},    {u"a\"b'c\\d</script>", 0},
    };
    for (const Case& c : cases) {
        BrowserRef found = named(c.name);
        const std::string label(c.name.begin(), c.name.end());
        if (c.expected < 0) {
            EXPECT_FALSE(found) << label;
            continue;
        }
        ASSERT_TRUE(found) << label;
        BrowserRef element, list;
        if (c.expected == 0) {
            // One match must come as the element itself and not as a list of one, so both
            // conversions are tried.
            EXPECT_EQ(browser->convert(found, BrowserKind::Element, element), S_OK) << label;
            EXPECT_EQ(browser->convert(found, BrowserKind::List, list), E_NOINTERFACE) << label;
        } else {
            EXPECT_EQ(browser->convert(found, BrowserKind::Element, element), E_NOINTERFACE);
            ASSERT_EQ(browser->convert(found, BrowserKind::List, list), S_OK);
            LONG count = 0;
            EXPECT_EQ(browser->length(list, count), S_OK);
            EXPECT_EQ(count, c.expected) << label;
            BrowserRef first, beyond;
            EXPECT_EQ(browser->itemAt(list, 0, first), S_OK);
            EXPECT_EQ(browser->convert(first, BrowserKind::Input, element), S_OK);
            // An index equal to the length, here 3, is no error: the call succeeds and the handle
            // is empty.
            EXPECT_EQ(browser->itemAt(list, count, beyond), S_OK);
            EXPECT_FALSE(beyond);
        }
    }
    // The name holds both kinds of quote, a backslash and a closing script tag, so finding its
    // value shows that the name reached the page unaltered.
    EXPECT_EQ(value(u"a\"b'c\\d</script>"), u"odd");

    BrowserRef inputs;
    ASSERT_EQ(browser->tags(all(), u"input", inputs), S_OK);
    LONG count = 0;
    EXPECT_EQ(browser->length(inputs, count), S_OK);
    // phone, the two radio buttons and the oddly named field.
    EXPECT_EQ(count, 4);
    // Kinds are the element's real ones.
    BrowserRef div = named(u"solo"), out;
    EXPECT_EQ(browser->convert(div, BrowserKind::Input, out), E_NOINTERFACE);
    EXPECT_EQ(browser->convert(div, BrowserKind::Image, out), E_NOINTERFACE);
    EXPECT_EQ(browser->convert(document(), BrowserKind::Element, out), E_NOINTERFACE);
    WString text;
    bool present;
    // The handle is passed without a conversion, so the read itself has to refuse a div.
    EXPECT_EQ(browser->inputValue(div, text, present), E_NOINTERFACE);
}

TEST_F(RealBrowser, WritesReachThePageAndFireItsEvents) {
    server.page("/fields",
                "<html><body><form>"
                "<input name=t><input type=checkbox name=c><textarea name=m></textarea>"
                "<select name=s><option value=a>A<option value=b>B</select>"
                "<input name=log value=''>"
                "</form><script>"
                "for (const n of ['t', 'c', 'm', 's']) document.getElementsByName(n)[0]"
                ".addEventListener('change', () => document.getElementsByName('log')[0].value"
                " += n);</script></body></html>");
    start();
    open("/fields");
    // Quotes, a backslash and a closing script tag would break text pasted into source code, and
    // the last letter lies outside ASCII; all must arrive unchanged.
    const std::u16string tricky = u"\"quoted\" \\ </script> \u0416";
    EXPECT_EQ(browser->setInputValue(as(named(u"t"), BrowserKind::Input), tricky.c_str()), S_OK);
    EXPECT_EQ(browser->setInputChecked(as(named(u"c"), BrowserKind::Input), true), S_OK);
    EXPECT_EQ(browser->setTextAreaValue(as(named(u"m"), BrowserKind::TextArea), u"line1\nline2"),
              S_OK);
    // Selects by the option's value "b", not by its shown text "B".
    EXPECT_EQ(browser->setSelectValue(as(named(u"s"), BrowserKind::Select), u"b"), S_OK);
    EXPECT_EQ(value(u"t"), tricky);
    // The page's listener adds the field's name at each change event, so this text proves one
    // event per write, in the order written. A doubled event would give "ttcmss" or the like, a
    // lost one a shorter text.
    EXPECT_EQ(value(u"log"), u"tcms");

    // The wrong kind is refused by the page's own object, and nothing is written.
    EXPECT_EQ(browser->setTextAreaValue(as(named(u"t"), BrowserKind::Input), u"x"), E_NOINTERFACE);
    EXPECT_EQ(value(u"t"), tricky);
}

TEST_F(RealBrowser, ClickSubmitsAndTheFormsHandlesDie) {
    server.page("/form",
                "<html><body><form action=/sent><input name=code value=42>"
                "<input type=submit name=go value=Send></form></body></html>");
    server.page("/sent", "<html><body>Message accepted</body></html>");
    start();
    open("/form");
    // Both handles are taken before the click, so that they belong to the page the click replaces.
    BrowserRef button = as(named(u"go"), BrowserKind::Element);
    BrowserRef code = named(u"code");
    ASSERT_EQ(browser->click(button), S_OK);
    const auto begin = Clock::now();
    // Waits until the server has seen the form. Looking at the ready state straight away might
    // find the old page, which is still complete.
    while (server.hits("/sent") == 0 && msSince(begin) < 10000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(waitComplete());
    WString location;
    ASSERT_EQ(browser->location(location), S_OK);
    // A form without a method is sent as GET: its fields in document order, with the pressed
    // button's own name and value among them.
    EXPECT_EQ(location, u16(server.url("/sent?code=42&go=Send")));
    EXPECT_NE(bodyMarkup().find(u"Message accepted"), std::u16string::npos);
    // A handle from the replaced page must fail and not act on something in the new one.
    EXPECT_EQ(browser->click(button), E_FAIL);
    WString text;
    BrowserRef input;
    EXPECT_EQ(browser->convert(code, BrowserKind::Input, input), E_FAIL);
}

TEST_F(RealBrowser, CopiedPictureIsTheServedOneWithoutAnotherFetch) {
    std::vector<unsigned int> pixels(7 * 5);
    // Gives all 35 pixels different colours, so swapped channels or flipped rows would show. The
    // largest i is 34, which adds 0xEE6622: no byte overflows into the next and the alpha stays
    // 0xFF.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | (i * 0x070301u);
    server.route("/code.png", {200, "image/png", encodePng(7, 5, pixels)});
    server.page("/pic", "<html><body><img src=/code.png></body></html>");
    start();
    open("/pic");
    BrowserRef images, entry;
    ASSERT_EQ(browser->images(document(), images), S_OK);
    ASSERT_EQ(browser->itemAt(images, 0, entry), S_OK);
    BrowserRef image = as(entry, BrowserKind::Image);
    WString src;
    EXPECT_EQ(browser->imageSource(image, src), S_OK);
    EXPECT_EQ(src, u16(server.url("/code.png")));
    bool complete = false;
    EXPECT_EQ(browser->imageComplete(image, complete), S_OK);
    EXPECT_TRUE(complete);
    ASSERT_EQ(browser->copyImage(as(entry, BrowserKind::CopyTarget)), S_OK);
    // The one request is the page's own load: the copy was made from what the browser already
    // held.
    EXPECT_EQ(server.hits("/code.png"), 1);

    ASSERT_TRUE(OpenClipboard(nullptr));
    HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    int width = 0, height = 0;
    const uint32_t* copied = nullptr;
    ASSERT_TRUE(win32::bitmapPixels(bitmap, &width, &height, &copied));
    CloseClipboard();
    ASSERT_EQ(width, 7);
    ASSERT_EQ(height, 5);
    EXPECT_EQ(std::vector<uint32_t>(copied, copied + 35),
              std::vector<uint32_t>(pixels.begin(), pixels.end()));
}

TEST_F(RealBrowser, MissingBrokenAndHugePictures) {
    server.route("/broken.png", {404, "text/html", "<html>gone</html>"});
    // 25 million pixels of 4 bytes are about 100 MB, which is why the vector is given back before
    // the browser starts. clear() alone would keep the memory.
    std::vector<unsigned int> huge(5000 * 5000, 0xFF3366CCu);
    server.route("/huge.png", {200, "image/png", encodePng(5000, 5000, huge)});
    huge.clear();
    huge.shrink_to_fit();
    server.page("/none", "<html><body>no picture</body></html>");
    server.page("/pics",
                "<html><body><img src=/broken.png>"
                "<img src=/huge.png width=300 height=200></body></html>");
    start();

    open("/none");
    BrowserRef images;
    ASSERT_EQ(browser->images(document(), images), S_OK);
    // Starts at -1, so that the zero expected below has to come from the call.
    LONG count = -1;
    EXPECT_EQ(browser->length(images, count), S_OK);
    EXPECT_EQ(count, 0);

    open("/pics");
    ASSERT_EQ(browser->images(document(), images), S_OK);
    BrowserRef broken, hugeImage;
    ASSERT_EQ(browser->itemAt(images, 0, broken), S_OK);
    ASSERT_EQ(browser->itemAt(images, 1, hugeImage), S_OK);
    // Starts as true, the opposite of the expected answer, so a call that left it untouched would
    // fail the test.
    bool complete = true;
    EXPECT_EQ(browser->imageComplete(as(broken, BrowserKind::Image), complete), S_OK);
    EXPECT_FALSE(complete);
    EXPECT_EQ(browser->copyImage(as(broken, BrowserKind::CopyTarget)), E_FAIL);

    // Too large to decode: what the page draws, at the size it draws it.
    ASSERT_EQ(browser->copyImage(as(hugeImage, BrowserKind::CopyTarget)), S_OK);
    ASSERT_TRUE(OpenClipboard(nullptr));
    int width = 0, height = 0;
    const uint32_t* copied = nullptr;
    ASSERT_TRUE(win32::bitmapPixels(static_cast<HBITMAP>(GetClipboardData(CF_BITMAP)), &width,
                                    &height, &copied));
    CloseClipboard();
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    // Row 150, column 100 of the 300 by 200 copy: index 45100 of 60000, well inside the picture,
    // where scaling cannot have blended in an edge.
    EXPECT_EQ(copied[150 * 300 + 100], 0xFF3366CCu);
    EXPECT_EQ(server.hits("/huge.png"), 1);
}

TEST_F(RealBrowser, KilledBrowserFailsTheNextCallAtOnce) {
    server.page("/p", "<html><body>p</body></html>");
    cdp::ChromiumSettings settings;
    settings.callTimeoutMs = 30000;  // so that a pass cannot be a call running into its limit
    browser = std::make_unique<cdp::ChromiumBrowser>(settings);
    start();
    open("/p");
    BrowserRef doc = document();
    const std::string profile = browser->profileDir();
    // A positive pid hits the browser process alone. Its helpers and its profile folder are left
    // for the destructor to clear, which the end of the test checks.
    ASSERT_EQ(kill(browser->processId(), SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto begin = Clock::now();
    WString location;
    EXPECT_EQ(browser->location(location), cdp::kServerUnavailable);
    WString markup;
    EXPECT_EQ(browser->outerHtml(doc, markup), cdp::kServerUnavailable);
    LONG state;
    EXPECT_EQ(browser->readyState(state), cdp::kServerUnavailable);
    // Covers all three calls together: waiting out even one limit would take 30 s.
    EXPECT_LT(msSince(begin), 5000);
    browser.reset();
    EXPECT_EQ(processesLeft(profile), 0);
    EXPECT_FALSE(exists(profile));
}

TEST_F(RealBrowser, LargePagesAreReadOrFailWithinTheCallLimit) {
    // Hidden, so that the browser parses it but spends no time laying it out.
    std::string big = "<html><body><div style='display:none'>";
    while (big.size() < (20u << 20)) big += "<p>Some line of the operator's terms and news.</p>\n";
    big += "</div></body></html>";
    server.page("/big", big);
    std::string many = "<html><body><form>";
    for (int i = 0; i < 10000; ++i) many += "<input name=f" + std::to_string(i) + ">";
    many += "</form></body></html>";
    server.page("/many", many);
    cdp::ChromiumSettings settings;
    settings.callTimeoutMs = 15000;
    browser = std::make_unique<cdp::ChromiumBrowser>(settings);
    start();

    open("/many");
    BrowserRef inputs;
    ASSERT_EQ(browser->tags(all(), u"input", inputs), S_OK);
    LONG count = 0;
    EXPECT_EQ(browser->length(inputs, count), S_OK);
    EXPECT_EQ(count, 10000);
    // The last of the 10000 names, so the lookup cannot succeed on a list that was cut short.
    EXPECT_TRUE(named(u"f9999"));
    WString markup;
    EXPECT_EQ(browser->outerHtml(as(named(u"f9999"), BrowserKind::Element), markup), S_OK);
    // The browser writes the markup from its parsed tree, hence the quotes that the page's source
    // did not have.
    EXPECT_EQ(markup, u"<input name=\"f9999\">");

    open("/big");
    const auto begin = Clock::now();
    BrowserRef body;
    ASSERT_EQ(browser->body(document(), body), S_OK);
    // Empties the text left from /many, so that what is checked below can only be this page's.
    markup.clear();
    HRESULT hr = browser->outerHtml(body, markup);
    // The call limit of 15 s plus one second of margin. Either outcome is accepted, but neither
    // may take longer.
    EXPECT_LT(msSince(begin), 16000);
    // If the read succeeds it must be whole: more than 20 MB, and ending with the closing tag.
    if (SUCCEEDED(hr)) {
        EXPECT_GT(markup.size(), size_t(20 << 20));
        EXPECT_NE(markup.find(u"</body>"), std::u16string::npos);
    }
    LONG state;
    EXPECT_EQ(browser->readyState(state), S_OK);  // still usable either way
}

// Sets an environment variable for the length of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // had_ keeps "unset" apart from "set to an empty text", so the destructor restores the
        // right one.
        const char* old = std::getenv(name);
        if (old) old_ = old;
        had_ = old != nullptr;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Kept as a pointer, so the name must outlive the object; the tests pass string literals.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

std::string freshFolder() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/pbt-XXXXXX";  // short: the browser puts a socket path in it
    EXPECT_TRUE(mkdtemp(pattern));
    return pattern;
}

std::vector<std::string> filesUnder(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    // Uses the error_code forms, so a missing folder or one that vanishes during the walk ends the
    // list early instead of throwing. Folders are listed too: an empty one left behind still
    // counts as a find.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        found.push_back(it->path().string());
    }
    return found;
}

// A page can start a download two ways: a link with the download attribute, and a response
// sent as an attachment. Neither saves a file, in the home folder or anywhere else.
TEST_F(RealBrowser, DownloadsAreRefusedBothWays) {
    const std::string home = freshFolder();
    // Set before the browser starts, because a child process gets its environment at launch.
    ScopedEnv homeEnv("HOME", home);
    server.route("/file", {200, "application/octet-stream", "payload", false,
                           "Content-Disposition: attachment; filename=\"planted.txt\"\r\n"});
    server.page("/link",
                "<html><body><a id='l' download='planted.txt' href='/file'>get</a></body></html>");
    server.page("/after", "<html><body><p>after</p></body></html>");
    browser = std::make_unique<cdp::ChromiumBrowser>();
    start();
    const std::string profile = browser->profileDir();

    open("/link");
    ASSERT_EQ(browser->click(as(named(u"l"), BrowserKind::Element)), S_OK);
    ASSERT_EQ(browser->load(u16(server.url("/file")).c_str()), S_OK);
    // The attachment leaves the page as it was; the browser has asked for the file by now.
    const auto begin = Clock::now();
    // Waits for both requests for at most 5 s, but the check below asks for one: enough to know
    // that a download was really tried.
    while (server.hits("/file") < 2 && msSince(begin) < 5000) {
        LONG state;
        browser->readyState(state);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(server.hits("/file"), 1);
    open("/after");  // a round trip through the browser after both tries
    EXPECT_NE(bodyMarkup().find(u"after"), std::u16string::npos);

    // Searched while the browser still runs, since its end removes the profile and would take the
    // evidence with it.
    for (const std::string& file : filesUnder(profile)) {
        EXPECT_EQ(file.find("planted"), std::string::npos) << file;
    }
    // Ended before the home folder is read, so that anything written during shutdown is seen too.
    browser.reset();
    EXPECT_EQ(filesUnder(home), std::vector<std::string>{});
    std::filesystem::remove_all(home);
}

// The browser's own temporary folders live in its profile: even a browser killed outright
// leaves nothing in the temporary folder once its profile is removed.
TEST_F(RealBrowser, KilledBrowserLeavesNothingInTheTemporaryFolder) {
    const std::string tmp = freshFolder();
    ScopedEnv tmpEnv("TMPDIR", tmp);
    server.page("/p", "<html><body><p>page</p></body></html>");
    browser = std::make_unique<cdp::ChromiumBrowser>();
    start();
    open("/p");
    const int pid = browser->processId();
    // Guards the kill below: with 0 it would signal the test's own process group, and with -1, the
    // value of a browser that is not running, process 1.
    ASSERT_GT(pid, 0);
    // A negative pid addresses the whole process group, so the browser and the helpers in it die
    // together with no chance to tidy up after themselves.
    kill(-pid, SIGKILL);
    browser.reset();
    // The profile folder is made under TMPDIR as well, so an empty list shows that it and
    // everything the browser put beside it are gone.
    EXPECT_EQ(filesUnder(tmp), std::vector<std::string>{});
    std::filesystem::remove_all(tmp);
}

// A page that logs and throws megabytes ten times a second: the binding asked for none of
// it, so none of it crosses the pipe, and every call is answered within its limit.
TEST_F(RealBrowser, ConsoleFloodDoesNotReachTheBinding) {
    server.page("/flood", R"(<html><body><p>flood</p><script>
        const big = 'x'.repeat(4 << 20);
        setInterval(() => { console.log(big); console.error(big); }, 100);
        setInterval(() => { throw new Error(big); }, 100);
        </script></body></html>)");
    cdp::ChromiumSettings settings;
    settings.callTimeoutMs = 3000;
    browser = std::make_unique<cdp::ChromiumBrowser>(settings);
    start();
    open("/flood");
    // Read after the page has loaded, so that the difference at the end leaves out the traffic of
    // starting and loading.
    const uint64_t before = browser->bytesReceived();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        EXPECT_NE(bodyMarkup().find(u"flood"), std::u16string::npos);
        LONG state = 0;
        EXPECT_EQ(browser->readyState(state), S_OK);
        EXPECT_EQ(state, BrowserReadyComplete);
        // Ten pauses of 100 ms keep the test going for at least a second, long enough for the
        // page's timers to fire repeatedly between the reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Ten rounds of a few small replies; the flood made 80 MB a second.
    EXPECT_LT(browser->bytesReceived() - before, uint64_t(1) << 20);
}

}  // namespace
