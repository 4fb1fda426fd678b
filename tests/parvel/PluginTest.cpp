// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in's entry and lifecycle: its information record, what Load registers, and the
// order in which Unload takes everything down.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>

#include "parvel/OptionsPage.h"
#include "parvel/SendWindow.h"
#include "tests/parvel/PluginFixture.h"

namespace {

#ifdef PARVEL_MODULE
// Follows the plug-in from its exported functions through loading to unloading. The first test
// opens the built module as a host would and is there only when PARVEL_MODULE names it; the others
// call the code linked into the test program. The lifecycle tests load into the fake host and
// compare its log, menu items and window controls with what is expected. The unload test relies on
// the order of entries in that log, to which it adds a mark of its own when the send window is
// destroyed.
TEST(PluginModule, ExportsTheSameInformationRecordEveryTime) {
    void* module = dlopen(PARVEL_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using InfoFunction = const PluginInfo* (*)(DWORD);
    auto info = reinterpret_cast<InfoFunction>(dlsym(module, "MirandaPluginInfo"));
    ASSERT_NE(info, nullptr);
    EXPECT_NE(dlsym(module, "Load"), nullptr);
    EXPECT_NE(dlsym(module, "Unload"), nullptr);
    // Nothing else of the module is visible to the host.
    EXPECT_EQ(dlsym(module, "DllMain"), nullptr);

    const PluginInfo* first = info(0);
    // A different argument must not change the answer: the same pointer comes back, so the record
    // is one object and not built for each call.
    const PluginInfo* second = info(0x00080000);
    ASSERT_EQ(first, second);
    EXPECT_EQ(first->size, static_cast<int>(sizeof(PluginInfo)));
    EXPECT_STREQ(first->shortName, "Parvel");
    EXPECT_EQ(first->version, 0x00030501u);
    EXPECT_STREQ(first->description, "Allows to send SMS via MTS, Beeline and Megafon");
    ASSERT_NE(first->homepage, nullptr);
    EXPECT_STREQ(first->homepage, "");
    EXPECT_NE(first->author, nullptr);
    EXPECT_NE(first->authorEmail, nullptr);
    EXPECT_NE(first->rightsNotice, nullptr);
    EXPECT_EQ(first->flags, 0u);
    EXPECT_EQ(first->reserved, 0);
    dlclose(module);
}
#endif

TEST(PluginEntry, TheLoaderGaveTheInstanceOfTheModulesResources) {
    // No fixture and no load() here, so the instance has to be in place before the plug-in is
    // loaded.
    EXPECT_NE(parvel::state.moduleInstance, nullptr);
    EXPECT_NE(LoadIconA(parvel::state.moduleInstance, MAKEINTRESOURCEA(IDI_PARVEL)), nullptr);
}

using LifecycleTest = PluginTest;

TEST_F(LifecycleTest, LoadWithNothingStoredRegistersEverything) {
    load();
    const std::vector<std::string> registrations = {"hook Opt/Initialise", "service Parvel/SendSMS",
                                                    "menu Send &Parvel"};
    std::vector<std::string> seen;
    for (const std::string& line : host.log) {
        // Reading settings logs lines beginning with "get " and the line "free"; these are left
        // out, so only the registrations and their order are compared.
        if (line.rfind("get ", 0) != 0 && line != "free") seen.push_back(line);
    }
    EXPECT_EQ(seen, registrations);
    EXPECT_EQ(parvel::state.showIE, 0u);
    EXPECT_EQ(parvel::state.notSend, 0u);
    EXPECT_EQ(win32::itemCount(control(IDC_NAME)), 0);
    EXPECT_EQ(win32::itemCount(control(IDC_OPERATOR)), 0);
    EXPECT_NE(window(), nullptr);
    // Loading creates the send window but keeps it hidden.
    EXPECT_FALSE(visible(window()));
    EXPECT_GT(parvel::state.pictureWidth, 0);
    EXPECT_GT(parvel::state.pictureHeight, 0);
}

TEST_F(LifecycleTest, MenuItemCallsTheServiceWithTheModulesIcon) {
    load();
    ASSERT_EQ(host.menuItems.size(), 1u);
    const FakeHost::MenuItem& item = host.menuItems[0];
    EXPECT_EQ(item.size, static_cast<int>(sizeof(MenuItemRecord)));
    EXPECT_EQ(item.text, "Send &Parvel");
    EXPECT_EQ(item.flags, 0u);
    // One above the smallest 32-bit integer.
    EXPECT_EQ(item.position, -2147483647);
    EXPECT_EQ(item.service, "Parvel/SendSMS");
    EXPECT_TRUE(item.reservedZero);
    EXPECT_NE(item.icon, nullptr);
    EXPECT_EQ(host.services.count("Parvel/SendSMS"), 1u);
}

TEST_F(LifecycleTest, InputLimitsAreSetAtLoad) {
    load();
    EXPECT_EQ(SendMessageA(control(IDC_CODE), EM_GETLIMITTEXT, 0, 0), 3);
    EXPECT_EQ(SendMessageA(control(IDC_PHONE), EM_GETLIMITTEXT, 0, 0), 7);
    EXPECT_EQ(SendMessageA(control(IDC_PICTURE_CODE), EM_GETLIMITTEXT, 0, 0), 10);
    ShowWindow(window(), SW_SHOW);
    // Sixty characters go in and fifty come out, which shows the limit of the name field through
    // its effect. The buffer of 100 is large enough not to do the cutting itself.
    win32::userSetText(control(IDC_NAME), std::u16string(60, u'n'));
    char name[100] = {};
    GetDlgItemTextA(window(), IDC_NAME, name, sizeof name);
    EXPECT_EQ(std::string(name), std::string(50, 'n'));
}

TEST_F(LifecycleTest, UnloadSavesFirstEndsTheBrowserBeforeTheWindowAndUnhooksLast) {
    // The last part of the stored contact is the name of the operator defined in the next line.
    host.setString("contact1", "916|1234567|Ann|Op");
    writeIni("[op]\nname=Op\n");
    load();
    ASSERT_EQ(parvel::operators.count, 1);
    ASSERT_EQ(host.callOwnService("Parvel/SendSMS"), 0);
    // No quit has happened before the unload, so the one counted later belongs to it.
    ASSERT_EQ(script->quits, 0);

    HWND sendWindow = window();
    // Neither number is one the checks expect, so both fail if the window is never destroyed.
    int quitsWhenDestroyed = -1;
    int operatorsWhenDestroyed = -1;
    // Runs inside unload(), at the moment the window goes, and takes down what is already gone by
    // then; afterwards the order could no longer be told from the counts.
    frontEnd.onDestroyed = [&](HWND w) {
        if (w == sendWindow) {
            quitsWhenDestroyed = script->quits;
            operatorsWhenDestroyed = parvel::operators.count;
            // Put into the host's own log, so that the window's end can be placed among the calls
            // to the host.
            host.log.push_back("window destroyed");
        }
    };
    // Drops the entries of loading and of the service call, so the first line left is the first
    // thing unloading tells the host.
    host.log.clear();
    unload();

    EXPECT_EQ(quitsWhenDestroyed, 1) << "the browser must quit before the window goes";
    EXPECT_EQ(operatorsWhenDestroyed, 0) << "the operator records go before the window";
    EXPECT_EQ(parvel::state.driver, nullptr);
    EXPECT_FALSE(IsWindow(sendWindow));
    ASSERT_FALSE(host.log.empty());
    EXPECT_EQ(host.log.front(), "write Parvel/contact1=916|1234567|Ann|Op");
    auto destroyed = std::find(host.log.begin(), host.log.end(), "window destroyed");
    auto unhook = std::find_if(host.log.begin(), host.log.end(),
                               [](const std::string& l) { return l.rfind("unhook", 0) == 0; });
    ASSERT_NE(destroyed, host.log.end());
    ASSERT_NE(unhook, host.log.end());
    // Both iterators point into the same log, so the smaller one is the earlier event.
    EXPECT_LT(destroyed, unhook);
    EXPECT_EQ(*unhook, "unhook 1");
    // The unhook found above is the first; being the last line too, it is the only one, and
    // nothing reaches the host after it.
    EXPECT_EQ(host.log.back(), "unhook 1");
    EXPECT_EQ(parvel::operators.count, 0);
    EXPECT_EQ(host.unfreedValues, 0);
}

}  // namespace
