// SPDX-License-Identifier: GPL-2.0-or-later
// A whole send through the desktop: the real plug-in module with its Chromium binding, the
// demo operator in a process of its own, and the user's input given to the widgets.
#include <gtest/gtest.h>
#include <win32layer.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/qt/QtFrontEnd.h"
#include "platform/qt/Widgets.h"
#include "plughost/Host.h"
#include "plughost/MainWindowModel.h"
#include "plughost/PluginSet.h"
#include "plughost/SettingsStore.h"
#include "plughost/desktop/DesktopWindow.h"
#include "plughost/desktop/LearnWindow.h"
#include "plughost/desktop/OperatorsWindow.h"
#include "terminal/LocalHttp.h"
#include "tests/support/TempFolder.h"

// Each test here runs against a demo operator started as a child process, which reports the port
// it took through a file in the test's temporary folder and writes the operator file the plug-in
// loads. The fixture waits for that port, loads the plug-in module from a folder and builds the
// desktop window over the host. One test types a message into the send window and asks the
// operator over HTTP what arrived. The other learns a new operator from the demo's form and looks
// for it in the send window after a reload. Teardown takes the objects apart in reverse order and
// stops the child last.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The demo's answer to a GET on the loopback address; the body, or "" on failure.
std::string httpGet(uint16_t port, const std::string& target) {
    std::string error;
    auto reply = terminal::httpGetLocal({port, target}, 5000, &error);
    // The error text is dropped, so a failed request and an empty body look the same to the
    // caller.
    return reply ? reply->body : std::string();
}

class DesktopBrowserSend : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "plugins");
        fs::create_directories(root / "modules");
        // Only the SMS plug-in: the sound plug-in has nothing to do here.
        fs::create_symlink(PARVEL_MODULE, root / "modules" / "parvel.so");
        fs::path portFile = root / "port";
        std::string ini = (root / "plugins" / "parvel.ini").string();
        // Port 0 leaves the choice of port to the demo, so the number has to be read back from the
        // port file below.
        std::vector<std::string> args = {DEMO_OPERATOR_EXE, "--port",      "0", "--port-file",
                                         portFile.string(), "--write-ini", ini};
        // These pointers lead into the strings of args, so args must stay unchanged until the
        // spawn. The closing null marks the end of the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is the child's standard output, kept out of the test's own output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns the error number itself, 0 meaning success, and does not search
        // PATH, so the executable has to be given as a path.
        ASSERT_EQ(posix_spawn(&demo, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // At most 200 tries 25 ms apart, about 5 seconds. While the file is missing or still empty
        // the read fails, port stays 0 and the loop goes round again.
        for (int i = 0; i < 200 && !port; ++i) {
            std::ifstream in(portFile);
            int value = 0;
            if (in >> value) port = static_cast<uint16_t>(value);
            if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_NE(port, 0) << "the demo operator did not start";

        // Puts the host executable's path in root, so that plugins/parvel.ini, written by the
        // demo, lies beside it when the module is loaded.
        win32::setExecutablePath((root / "plughost").string());
        frontEnd = std::make_unique<qtfront::QtFrontEnd>();
        std::string notice, error;
        store = plughost::SettingsStore::open(root / "settings.db", &notice, &error);
        ASSERT_TRUE(store) << error;
        host = std::make_unique<plughost::Host>(store.get());
        mainWindow = std::make_unique<plughost::MainWindowModel>();
        plugins = std::make_unique<plughost::PluginSet>(*host);
        std::vector<std::string> problems;
        plugins->loadFolder(root / "modules", &problems);
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        ASSERT_TRUE(problems.empty()) << problems.front();
        desktop = std::make_unique<plughost::DesktopWindow>(*frontEnd, *host, mainWindow->handle(),
                                                            root / "sounds");
        desktop->show();
    }

    // Runs even when an assertion ended SetUp early; pointers not yet filled are null and
    // resetting them does nothing.
    void TearDown() override {
        desktop.reset();
        plugins.reset();  // Unload closes the send window and quits the browser
        mainWindow.reset();
        // Objects given to deleteLater go only when their event is delivered. Delivering it here
        // destroys them while the host and the front-end still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host.reset();
        store.reset();
        frontEnd.reset();
        // demo is -1 until the spawn, and kill with -1 would signal every process the user may
        // signal.
        if (demo > 0) {
            kill(demo, SIGTERM);
            // Collects the child's exit status, so that no zombie stays behind for the rest of the
            // run.
            waitpid(demo, nullptr, 0);
        }
    }

    // Finds the window by its title among the top-level windows, afresh on each call, so after a
    // reload it gives the new module's window; null when there is none.
    HWND sendWindow() const {
        for (HWND window : win32::topLevelWindows()) {
            win32::WindowInfo info;
            if (win32::windowInfo(window, &info) && info.text == u"Send Parvel") return window;
        }
        return nullptr;
    }
    template <class W>
    W* control(int id) const {
        // A control whose widget is of another class than W comes back as null.
        return qobject_cast<W*>(frontEnd->widgetFor(GetDlgItem(sendWindow(), id)));
    }

    // Declared before root, which is initialised from it.
    testing_support::TempFolder temp{"qt-browser-test"};
    const fs::path root = temp.path();
    pid_t demo = -1;
    uint16_t port = 0;
    std::unique_ptr<qtfront::QtFrontEnd> frontEnd;
    std::unique_ptr<plughost::SettingsStore> store;
    std::unique_ptr<plughost::Host> host;
    std::unique_ptr<plughost::MainWindowModel> mainWindow;
    std::unique_ptr<plughost::PluginSet> plugins;
    std::unique_ptr<plughost::DesktopWindow> desktop;
};

TEST_F(DesktopBrowserSend, AMessageTypedIntoTheWidgetsReachesTheOperatorsOutbox) {
    std::vector<QString> boxes;
    QTimer answer;
    // With interval 0 the timer fires whenever an event loop runs, including the nested loop of a
    // modal box. That lets it answer a box while the code that opened it is still blocked.
    answer.setInterval(0);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        boxes.push_back(box->text());
        box->button(QMessageBox::Ok)->click();
    });
    answer.start();

    QAction* item = desktop->mainMenu()->actions().value(0);
    ASSERT_TRUE(item && item->text() == "Send &Parvel");
    item->trigger();
    ASSERT_TRUE(boxes.empty()) << boxes.front().toStdString();
    ASSERT_NE(sendWindow(), nullptr);
    ASSERT_TRUE(frontEnd->widgetFor(sendWindow())->isVisible());

    auto* operators = control<QComboBox>(1016);
    ASSERT_NE(operators, nullptr);
    ASSERT_GE(operators->count(), 1);
    operators->setCurrentIndex(0);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it itself.
    emit operators->activated(0);
    ASSERT_TRUE(boxes.empty()) << boxes.front().toStdString();
    // The operator's picture is in the window, with more than one colour in it.
    auto* picture = control<qtfront::PictureWidget>(1010);
    ASSERT_FALSE(picture->picture().isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < picture->picture().height(); y += 3)
        for (int x = 0; x < picture->picture().width(); x += 3)
            colours.insert(picture->picture().pixel(x, y));
    // Samples every third pixel each way and asks for at least three colours; an evenly filled
    // picture would give one.
    EXPECT_GT(colours.size(), 2u);
    ASSERT_TRUE(control<QPushButton>(1002)->isVisible());

    QTest::keyClicks(control<QLineEdit>(1003), "916");
    QTest::keyClicks(control<QLineEdit>(1004), "1234567");
    QTest::keyClicks(control<QPlainTextEdit>(1005), "Hello from the desktop");
    // The code the picture shows, as the person reading it would type it.
    std::string code = httpGet(port, "/api/latest-code");
    ASSERT_FALSE(code.empty());
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
    QTest::keyClicks(control<QLineEdit>(1006), QString::fromStdString(code));
    // The box count is checked straight after, so the send has to finish, and its box be answered,
    // before click() returns.
    control<QPushButton>(1002)->click();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "SMS was successfully sent.");
    // Asks the operator itself, so the success box alone is not enough to pass.
    std::string outbox = httpGet(port, "/api/outbox");
    EXPECT_NE(outbox.find("Hello from the desktop"), std::string::npos) << outbox;
    EXPECT_NE(outbox.find("1234567"), std::string::npos) << outbox;
    // Null means that no override cursor is left in place after the send.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(DesktopBrowserSend, AnOperatorLearnedInTheLearnWindowIsInTheSendWindowWithoutARestart) {
    const fs::path file = root / "plugins" / "parvel.ini";
    // Index 0 is the only module this fixture puts in the folder.
    desktop->watchOperatorFile(file, [this](std::string* problem) {
        return plugins->reload(0, problem);  // a fresh copy of the real module
    });
    operators::CheckOptions offline;
    offline.offline = true;
    desktop->setOperatorCheck(offline);
    plughost::OperatorsWindow* operatorsWindow = desktop->openOperators();
    plughost::LearnWindow* learn = operatorsWindow->openLearn();
    learn->address()->setText(QStringLiteral("http://127.0.0.1:%1/form").arg(port));
    // The spy exists before the step starts. The wait runs the event loop until the step reports
    // its end, or fails after 60 seconds.
    QSignalSpy read(learn, &plughost::LearnWindow::stepFinished);
    learn->readPage();
    ASSERT_TRUE(read.wait(60000));
    // The demo form's fields, read by the real browser, in the table.
    auto value = [learn](const char* key) {
        for (int row = 0; row < learn->keys()->rowCount(); ++row)
            if (learn->keys()->item(row, 0)->text() == key) return learn->keys()->item(row, 1);
        return static_cast<QTableWidgetItem*>(nullptr);
    };
    ASSERT_NE(value("phoneFieldName"), nullptr) << learn->account()->toPlainText().toStdString();
    EXPECT_EQ(value("phoneFieldName")->text(), "phone");
    EXPECT_EQ(value("textFieldName")->text(), "message");
    value("name")->setText("Learned here");
    value("successStr")->setText("has been accepted");
    QSignalSpy checked(learn, &plughost::LearnWindow::stepFinished);
    ASSERT_TRUE(learn->addSection());
    ASSERT_TRUE(checked.wait(60000));

    // Asked for directly, so the test need not wait for the desktop to notice the change by
    // itself.
    desktop->checkOperatorFile();
    EXPECT_TRUE(desktop->notice().contains("loaded again")) << desktop->notice().toStdString();
    // Fetched after the reload, because the plug-in has registered its menu item anew.
    QAction* item = desktop->mainMenu()->actions().value(0);
    ASSERT_TRUE(item && item->text() == "Send &Parvel");
    item->trigger();
    ASSERT_NE(sendWindow(), nullptr);
    auto* list = control<QComboBox>(1016);
    ASSERT_NE(list, nullptr);
    // One operator from the demo's file and the learned one, which is expected last in the list.
    ASSERT_GE(list->count(), 2);
    EXPECT_EQ(list->itemText(list->count() - 1), "Learned here");
}

}  // namespace
