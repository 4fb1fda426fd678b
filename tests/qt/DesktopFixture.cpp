// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/qt/DesktopFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>

#include <fstream>

#include "parvel/Plugin.h"
#include "tests/parvel/TestOperator.h"

// Sets up and takes down a desktop whose SMS plug-in is called directly in the test process and
// talks to a scripted browser. SetUp prepares folders, settings, host and main window; loadPlugin
// then writes the operator file, loads the plug-in and builds the desktop window, so helpers that
// use the menu or the send window need it first. The plug-in's state is global to the process and
// is therefore reset around each test and on each reload.
std::string operatorIni(int maxChars) {
    return "[test]\nname=Test Operator\nurl=http://operator.test/form\nbuttonName=go\n"
           "buttonType=1\npicName=code.php\ncodeFieldName=prefix\ncombineFormula=8$\n"
           "phoneFieldName=phone\ntextFieldName=msg\nmaxChars=" +
           std::to_string(maxChars) +
           "\ntranslitFieldName=translit\nboxEnablesTranslit=1\npicCodeFieldName=pic\n"
           "successStr=Accepted\n";
}

void scriptOperatorForm(BrowserScript& script, bool accepts) {
    scriptTestForm(script, accepts);
    Node* picture = script.page(kTestFormUrl).find(u"picture");
    // Replaces the node in place in the scripted page; the four colours fill the 2 by 2 picture.
    if (picture) *picture = picture->withPicture(2, 2, {kRed, kRed, kRed, kRed});
}

void DesktopTest::SetUp() {
    std::filesystem::create_directories(folder / "plugins");
    std::filesystem::create_directories(folder / "sounds");
    win32::setExecutablePath((folder / "miranda32.exe").string());
    // The script borrows the fixture's clock.
    script->clock = &clock;
    factory.emplace(script);
    parvel::resetModuleState();

    // The front-end before any window: dialogs take its base units when they are made.
    frontEnd = std::make_unique<qtfront::QtFrontEnd>();
    frontEnd->setStatusStrips(true);  // as the desktop has them
    std::string notice, error;
    store = plughost::SettingsStore::open(folder / "settings.db", &notice, &error);
    ASSERT_TRUE(store) << error;
    host = std::make_unique<plughost::Host>(store.get());
    mainWindow = std::make_unique<plughost::MainWindow>();
}

void DesktopTest::loadPlugin(const std::string& operatorsIni) {
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before the plug-in loads.
    std::ofstream(folder / "plugins" / "parvel.ini", std::ios::binary) << operatorsIni;
    {
        // As the host's plug-in set loads it: what it registers is its own.
        plughost::Host::OwnerScope scope(*host, kPluginOwner);
        ASSERT_EQ(parvel::load(host->link()), 0);
    }
    // Reached only when the load succeeded, so TearDown does not unload a plug-in that failed to
    // load.
    loaded = true;
    desktop = std::make_unique<plughost::DesktopWindow>(*frontEnd, *host, mainWindow->handle(),
                                                        folder / "sounds");
    desktop->show();
}

void DesktopTest::TearDown() {
    desktop.reset();
    if (loaded) parvel::unload();
    parvel::resetModuleState();
    // The plug-in passed the browser no handle of the wrong kind, and kept none.
    for (const std::string& m : script->misuse) ADD_FAILURE() << "misuse: " << m;
    EXPECT_EQ(script->liveHandles(), 0) << "handles left after the plug-in went";
    mainWindow.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    host.reset();
    store.reset();
    frontEnd.reset();
    factory.reset();
}

// Compares the whole text, ampersand included; null when no item matches or loadPlugin has not yet
// made the desktop.
QAction* DesktopTest::menuAction(const QString& text) const {
    if (!desktop) return nullptr;
    for (QAction* action : desktop->mainMenu()->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

void DesktopTest::chooseSendFromMenu() {
    QAction* send = menuAction(QStringLiteral("Send &Parvel"));
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(send, nullptr);
    send->trigger();
}

HWND DesktopTest::sendWindow() const {
    return parvel::state.sendWindow;
}

QWidget* DesktopTest::widgetOf(int controlId) const {
    return frontEnd->widgetFor(GetDlgItem(sendWindow(), controlId));
}

// The action may block in a modal box, whose nested event loop keeps the timer firing. Each box is
// recorded before it is clicked, since the click closes it, and several boxes in a row are
// answered in turn.
std::vector<ShownBox> DesktopTest::answeringBoxes(const std::function<void()>& action) {
    std::vector<ShownBox> shown;
    QTimer answer;
    answer.setInterval(0);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        shown.push_back({box->windowTitle(), box->text(), box->icon(), box->isModal(),
                         static_cast<int>(box->buttons().size())});
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
    });
    answer.start();
    action();
    return shown;
}

bool DesktopTest::reloadPlugin() {
    // What the plug-in set does with a fresh copy of the module: Unload, the module's state
    // as new, Load.
    parvel::unload();
    // Takes away what the first load registered, so the second load does not add to it.
    host->removeOwnedBy(kPluginOwner);
    parvel::resetModuleState();
    plughost::Host::OwnerScope scope(*host, kPluginOwner);
    // Counted before the load, so a reload that fails is counted too.
    ++reloads;
    return parvel::load(host->link()) == 0;
}
