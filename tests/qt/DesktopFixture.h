// SPDX-License-Identifier: GPL-2.0-or-later
// One desktop per test: the Qt front-end installed, a host with its settings in a folder of
// the test's own, the host's main window, the SMS plug-in loaded with a scripted browser and
// an operator file, and the desktop window over all of it.
#pragma once

#include <gtest/gtest.h>
#include <win32layer.h>

#include <QMessageBox>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/qt/QtFrontEnd.h"
#include "plughost/Host.h"
#include "plughost/MainWindow.h"
#include "plughost/SettingsStore.h"
#include "plughost/desktop/DesktopWindow.h"
#include "tests/support/ScriptedBrowser.h"
#include "tests/support/TempFolder.h"

class QAction;

// What a message box showed, as the user saw it.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool modal = false;
    int buttons = 0;
};

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes plugins/parvel.ini beside the host executable, then loads the plug-in.
    void loadPlugin(const std::string& operatorsIni);
    // Unload and a fresh Load of the plug-in, as the desktop's reload does; counted in reloads.
    bool reloadPlugin();
    QAction* menuAction(const QString& text) const;
    // "Send &Parvel" from the main menu, as the user chooses it.
    void chooseSendFromMenu();
    HWND sendWindow() const;
    QWidget* widgetOf(int controlId) const;
    template <class W>
    W* widget(int controlId) const {
        return qobject_cast<W*>(widgetOf(controlId));
    }
    // Answers every message box that comes up while `action` runs with OK, and returns what
    // they showed.
    std::vector<ShownBox> answeringBoxes(const std::function<void()>& action);

    testing_support::TempFolder temp{"qt-desktop-test"};
    const std::filesystem::path folder = temp.path();
    std::unique_ptr<qtfront::QtFrontEnd> frontEnd;
    std::unique_ptr<plughost::SettingsStore> store;
    std::unique_ptr<plughost::Host> host;
    std::unique_ptr<plughost::MainWindow> mainWindow;
    std::unique_ptr<plughost::DesktopWindow> desktop;
    FakeClock clock{1000};
    std::shared_ptr<BrowserScript> script = std::make_shared<BrowserScript>();
    std::optional<ScriptedBrowserFactory> factory;
    bool loaded = false;
    static constexpr plughost::Owner kPluginOwner = 0;
    int reloads = 0;
};

// A test operator whose form is scripted with a 2 by 2 red picture; maxChars as given.
std::string operatorIni(int maxChars);
void scriptOperatorForm(BrowserScript& script, bool accepts = true);
constexpr uint32_t kRed = 0xFFFF0000;
