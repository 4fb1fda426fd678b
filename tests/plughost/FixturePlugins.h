// SPDX-License-Identifier: GPL-2.0-or-later
// A host with the fixture plug-ins loaded, on settings of its own in a temporary folder. The
// fixture plug-ins write what they are asked to do into probe.log there.
#pragma once

#include "plughost/Host.h"
#include "plughost/PluginSet.h"
#include "plughost/SettingsStore.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class FixturePluginsTest : public ::testing::Test {
protected:
    void SetUp() override {
        logFile = dir / "probe.log";
        // Set before loadFolder runs, so the plug-ins can find the log path as soon as they are
        // loaded. The last argument, 1, replaces any value already in the environment.
        setenv("PLUGHOST_PROBE_LOG", logFile.c_str(), 1);
        std::string notice, error;
        store = plughost::SettingsStore::open(dir / "settings.db", &notice, &error);
        ASSERT_TRUE(store) << error;
        host = std::make_unique<plughost::Host>(store.get());
        plugins = std::make_unique<plughost::PluginSet>(*host);
        plugins->loadFolder(FIXTURE_PLUGINS, &problems);
    }
    // Goes backwards through SetUp: the set was built on the host, and the host on the store. The
    // store closes later with the other members, still before temp, which is declared first and so
    // destroyed last.
    void TearDown() override {
        plugins.reset();
        host.reset();
        unsetenv("PLUGHOST_PROBE_LOG");
    }
    std::vector<std::string> logLines() const {
        std::ifstream in(logFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    testing_support::TempFolder temp{"plughost-fixture"};

    // Must stay declared after temp: members are initialised in declaration order, and this one
    // calls temp.path().
    const std::filesystem::path dir = temp.path();

    std::filesystem::path logFile;
    std::unique_ptr<plughost::SettingsStore> store;
    std::unique_ptr<plughost::Host> host;
    std::unique_ptr<plughost::PluginSet> plugins;
    std::vector<std::string> problems;
};
