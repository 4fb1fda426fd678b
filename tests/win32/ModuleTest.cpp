// SPDX-License-Identifier: GPL-2.0-or-later
// Modules, paths, the clock.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <win32layer.h>

#include "Testing.h"
#include "tests/support/ScopeGuard.h"

using namespace win32test;

namespace {

// Checks how modules register, which path a module or the process reports, and how a replaced
// clock and front-end are used. Entry-point calls collect in a shared vector, cleared before the
// test that counts them. The process path, clock and front-end are global to the layer, so tests
// that change them put them back through TearDown or scope guards. The last test loads a real
// shared library and follows its attach and detach by the windows they create.
struct EntryCall {
    HINSTANCE instance;
    DWORD reason;
};
std::vector<EntryCall> entryCalls;

BOOL WINAPI recordingEntry(HINSTANCE instance, DWORD reason, LPVOID) {
    entryCalls.push_back({instance, reason});
    return TRUE;
}

TEST(Module, EntryPointSeesAttachAndDetachWithItsInstance) {
    entryCalls.clear();
    // The size passed is 0, so the module has no resource bytes; the array has one element because
    // C++ allows no empty array.
    static const unsigned char kEmpty[1] = {0};
    HINSTANCE m = win32::registerModule("entry", kEmpty, 0, recordingEntry);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(win32::moduleByName("entry"), m);
    win32::unregisterModule(m);
    ASSERT_EQ(entryCalls.size(), 2u);
    EXPECT_EQ(entryCalls[0].instance, m);
    EXPECT_EQ(entryCalls[0].reason, static_cast<DWORD>(DLL_PROCESS_ATTACH));
    EXPECT_EQ(entryCalls[1].reason, static_cast<DWORD>(DLL_PROCESS_DETACH));
    EXPECT_EQ(win32::moduleByName("entry"), nullptr);
    win32::unregisterModule(m);  // twice: nothing happens
    EXPECT_EQ(entryCalls.size(), 2u);
}

class ExecutablePath : public ::testing::Test {
protected:
    void TearDown() override { win32::setExecutablePath(""); }
};

TEST_F(ExecutablePath, ProcessPathUsesBackslashesAndIsCutToTheBuffer) {
    win32::setExecutablePath("/opt/host/miranda32");
    WCHAR path[300];
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, 300), 19u);
    EXPECT_EQ(std::u16string(path), u"\\opt\\host\\miranda32");
    // Five units hold the four of \opt and the terminator. The result is 5, not 4, which lets a
    // caller tell a cut path from a whole one.
    WCHAR small[5];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);  // cut: the size comes back
    EXPECT_EQ(std::u16string(small), u"\\opt");
    char narrow[300];
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, 300), 19u);
    EXPECT_STREQ(narrow, "\\opt\\host\\miranda32");
}

TEST_F(ExecutablePath, DefaultIsThisProcessAndAModuleIsItsLibrary) {
    char self[PATH_MAX];
    ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
    std::string expected(self);
    for (char& c : expected)
        if (c == '/') c = '\\';
    char path[PATH_MAX];
    GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_EQ(std::string(path), expected);
    // The fixture resources are linked into this executable.
    GetModuleFileNameA(fixtures(), path, sizeof path);
    EXPECT_EQ(std::string(path), expected);
    // A handle that no registration returned gives length 0, not the path of the process.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1234), path, sizeof path), 0u);
}

class FakeClock : public win32::Clock {
public:
    DWORD tickCount() override { return now; }
    void sleep(DWORD ms) override { now += ms; }
    DWORD now = 0xFFFFFF00u;  // close to the wrap, as after 49.7 days
};

class BusyCounter : public win32::FrontEnd {
public:
    int messageBox(HWND, const std::string&, const std::string&, UINT) override { return IDOK; }
    void busy() override { ++calls; }
    int calls = 0;
};

TEST(Clock, SleepAdvancesAnInjectedClockAndKeepsTheFrontEndAlive) {
    FakeClock fake;
    BusyCounter fe;
    // Both guards are declared after fake and fe, so they run before those objects are destroyed
    // and the layer keeps no dangling pointer.
    win32::Clock* previousClock = win32::setClock(&fake);
    testing_support::ScopeGuard restoreClock([&] { win32::setClock(previousClock); });
    testing_support::ScopeGuard restoreFrontEnd(
        [previousFe = win32::setFrontEnd(&fe)] { win32::setFrontEnd(previousFe); });
    DWORD start = GetTickCount();
    Sleep(3000);
    // The clock starts 256 ms before the wrap, so it now reads 3000 - 256 = 2744; the unsigned
    // subtraction still gives 3000.
    EXPECT_EQ(GetTickCount() - start, 3000u);  // across the wrap, in 32 bits
    EXPECT_EQ(fe.calls, 1);
    win32::busy();  // as a binding does while it polls
    EXPECT_EQ(fe.calls, 2);
    restoreFrontEnd.runNow();
    // Dismissed because the next line restores the clock itself and checks that the fake was the
    // one in place.
    restoreClock.dismiss();
    EXPECT_EQ(win32::setClock(previousClock), &fake);
    DWORD a = GetTickCount();
    DWORD b = GetTickCount();
    // The difference is unsigned, so a clock that ran backwards would give a huge value and fail
    // too.
    EXPECT_LT(b - a, 1000u);
}

}  // namespace

namespace {

TEST(Module, LoadedLibraryRegistersThroughItsEntryPointAndKnowsItsPath) {
    void* library = dlopen(FIXTURE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    HINSTANCE instance = win32::moduleByName("fixture_module");
    ASSERT_NE(instance, nullptr);
    HWND attached = FindWindowA("Static", "fixture attached");
    ASSERT_NE(attached, nullptr);
    char path[PATH_MAX];
    ASSERT_GT(GetModuleFileNameA(instance, path, sizeof path), 0u);
    char expected[PATH_MAX];
    // The layer reports the resolved path, so links and relative parts of FIXTURE_MODULE are
    // resolved before comparing.
    ASSERT_NE(realpath(FIXTURE_MODULE, expected), nullptr);
    std::string windows(expected);
    for (char& c : windows)
        if (c == '/') c = '\\';
    EXPECT_EQ(std::string(path), windows);
    // Its own resources, not those of the executable that loaded it.
    HWND dlg = CreateDialogParamA(instance, MAKEINTRESOURCEA(103), nullptr, nullptr, 0);
    EXPECT_NE(dlg, nullptr);
    DestroyWindow(dlg);

    dlclose(library);
    EXPECT_EQ(win32::moduleByName("fixture_module"), nullptr);
    // This window outlives the library that made it, so the test destroys both windows itself.
    HWND detached = FindWindowA("Static", "fixture detached");
    EXPECT_NE(detached, nullptr);
    DestroyWindow(attached);
    DestroyWindow(detached);
}

}  // namespace
