// SPDX-License-Identifier: GPL-2.0-or-later
// The host's main window as the user meets it: its title and menus, and what it does when the
// operator file changes under the loaded SMS plug-in.
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTest>

#include <fstream>

#include "parvel/Plugin.h"
#include "parvel/resource.h"
#include "tests/qt/DesktopFixture.h"

namespace {

using HostWindow = DesktopTest;

// Lets the event loop run until `done` or the time is up.
bool waitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; !done() && waited < ms; waited += 20) QTest::qWait(20);
    return done();
}

QChar accessKey(const QString& text) {
    int at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
}

TEST_F(HostWindow, TitleNamesTheProgramAndEveryMenuItemHasAnAccessKeyOfItsOwn) {
    loadPlugin(operatorIni(10));
    EXPECT_EQ(desktop->windowTitle(), "plughost");
    // The plug-in still finds the host's window by the class and title it looks for.
    EXPECT_EQ(FindWindowA(HOST_WINDOW_CLASS, HOST_WINDOW_TITLE), mainWindow->handle());

    QSet<QChar> keys;
    for (QAction* action : desktop->mainMenu()->actions()) {
        if (action->isSeparator()) continue;
        QChar key = accessKey(action->text());
        EXPECT_FALSE(key.isNull()) << action->text().toStdString();
        EXPECT_FALSE(keys.contains(key)) << "Alt+" << QString(key).toStdString() << " twice, at "
                                         << action->text().toStdString();
        keys.insert(key);
    }
    EXPECT_TRUE(keys.contains(QLatin1Char('p')));  // the plug-in's "Send &Parvel"

    // Help: the guides where they are (here the source tree around the build) and the version.
    QMenu* help = nullptr;
    for (QAction* action : desktop->menuBar()->actions())
        if (action->text() == "&Help") help = action->menu();
    ASSERT_NE(help, nullptr);
    QStringList texts;
    for (QAction* action : help->actions()) {
        if (action->isSeparator()) continue;
        texts << action->text();
        if (action->data().isValid()) {
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
            EXPECT_TRUE(std::filesystem::is_regular_file(action->data().toString().toStdString()))
                << action->data().toString().toStdString();
        }
    }
    EXPECT_EQ(texts, (QStringList{"&Operators guide", "&Read me", "&About plughost"}));
}

class OperatorFileReload : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        scriptOperatorForm(*script);
        loadPlugin(operatorIni(10));
        desktop->watchOperatorFile(file, [this](std::string*) { return reloadPlugin(); });
    }
    void addOperator() {
        std::ofstream(file, std::ios::binary | std::ios::app)
            << "[second]\nname=Second Operator\nurl=http://x.test/\nbuttonType=1\n";
    }
    int listedOperators() const {
        return static_cast<int>(SendMessageA(parvel::state.operatorList, CB_GETCOUNT, 0, 0));
    }
    const std::filesystem::path file = folder / "plugins" / "parvel.ini";
};

TEST_F(OperatorFileReload, AChangedFileLoadsThePluginAgainAndSaysSo) {
    ASSERT_EQ(listedOperators(), 1);
    desktop->checkOperatorFile();  // unchanged: nothing happens
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(desktop->notice().isEmpty());

    addOperator();
    desktop->checkOperatorFile();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(listedOperators(), 2);
    EXPECT_TRUE(desktop->notice().contains("loaded again")) << desktop->notice().toStdString();
    // The menu is the plug-in's new registration, and it opens the new send window.
    chooseSendFromMenu();
    EXPECT_TRUE(IsWindowVisible(sendWindow()));
    EXPECT_EQ(widget<QComboBox>(IDC_OPERATOR)->count(), 2);
}

TEST_F(OperatorFileReload, WithTheSendWindowOpenTheReloadWaitsUntilItIsClosed) {
    chooseSendFromMenu();
    ASSERT_TRUE(IsWindowVisible(sendWindow()));
    addOperator();
    desktop->checkOperatorFile();
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(desktop->notice().contains("once it is closed")) << desktop->notice().toStdString();
    EXPECT_EQ(listedOperators(), 1);

    frontEnd->widgetFor(sendWindow())->close();
    ASSERT_FALSE(IsWindowVisible(sendWindow()));
    // The desktop looks again by itself, shortly after.
    ASSERT_TRUE(waitFor([this] { return reloads == 1; }, 5000));
    EXPECT_EQ(listedOperators(), 2);
    EXPECT_TRUE(desktop->notice().contains("loaded again"));
}

TEST_F(OperatorFileReload, TheFileReplacedThroughANewOneIsSeenWithoutBeingAsked) {
    // As the learn and the editors write it: a new file renamed over the old one.
    std::ofstream(folder / "plugins" / "parvel.ini.new", std::ios::binary)
        << operatorIni(10) << "[second]\nname=Second\n";
    std::filesystem::rename(folder / "plugins" / "parvel.ini.new", file);
    ASSERT_TRUE(waitFor([this] { return reloads == 1; }, 5000));
    EXPECT_EQ(listedOperators(), 2);
}

}  // namespace
