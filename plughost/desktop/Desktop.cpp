// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/desktop/Desktop.h"

#include <win32layer.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QTreeWidget>

#include <ostream>
#include <set>

#include "operators/OperatorFile.h"
#include "operators/Tool.h"
#include "platform/qt/QtFrontEnd.h"
#include "plughost/Host.h"
#include "plughost/PluginSet.h"
#include "plughost/desktop/DesktopWindow.h"
#include "plughost/desktop/HostIcon.h"
#include "plughost/desktop/LearnWindow.h"
#include "plughost/desktop/OperatorsWindow.h"
#include "plughost/desktop/OptionsWindow.h"

namespace plughost {

namespace fs = std::filesystem;

// Letters and digits are kept in lower case, "&" vanishes, and each run of other characters
// becomes one dash, with none at either end: "O&perators..." gives "operators". Text without a
// letter or digit gives "window", so the file name is not blank.
std::string fileSlug(const std::string& text) {
    std::string slug;
    for (unsigned char c : text) {
        if (c == '&') continue;
        if (std::isalnum(c)) {
            slug += static_cast<char>(std::tolower(c));
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? std::string("window") : slug;
}

namespace {

bool save(QWidget* widget, const fs::path& file, std::vector<fs::path>* written,
          std::ostream& err) {
    // Pending layout and paint events run first, so the picture shows the state just set.
    QCoreApplication::processEvents();
    if (!widget->grab().save(QString::fromStdString(file.string()), "PNG")) {
        err << "plughost: cannot write " << file.string() << "\n";
        return false;
    }
    written->push_back(file);
    return true;
}

// Taken before and after a menu command, two of these sets differ by the dialogs the command
// brought up. Hidden dialogs are left out, so one that already existed and is merely shown by the
// command counts as new.
std::set<HWND> shownDialogs() {
    std::set<HWND> shown;
    for (HWND window : win32::topLevelWindows()) {
        win32::WindowInfo info;
        if (win32::windowInfo(window, &info) && info.kind == win32::ControlKind::Dialog &&
            IsWindowVisible(window))
            shown.insert(window);
    }
    return shown;
}

// Chooses the first item of each empty drop-down list, as a user would before anything else.
void chooseFirstItems(qtfront::QtFrontEnd& frontEnd, HWND dialog) {
    for (int i = 0, n = win32::childCount(dialog); i < n; ++i) {
        HWND control = win32::childAt(dialog, i);
        win32::WindowInfo info;
        if (!win32::windowInfo(control, &info) || info.kind != win32::ControlKind::ComboBox ||
            (info.style & CBS_TYPEMASK) != CBS_DROPDOWNLIST || win32::itemCount(control) == 0 ||
            win32::selection(control) >= 0)
            continue;
        frontEnd.runUserAction([&] { win32::userPickItem(control, 0); });
    }
}

}  // namespace

std::vector<fs::path> takeScreenshots(qtfront::QtFrontEnd& frontEnd, Host& host,
                                      DesktopWindow& window, const fs::path& folder,
                                      std::ostream& err) {
    std::vector<fs::path> written;
    std::error_code ec;
    fs::create_directories(folder, ec);
    save(&window, folder / "host-window.png", &written, err);

    OptionsWindow* options = window.openOptions();
    for (size_t i = 0; i < options->pages().pages().size(); ++i) {
        std::string name = options->pages().pageName(i);
        options->selectPage(QString::fromStdString(name));
        save(options, folder / ("options-" + fileSlug(name) + ".png"), &written, err);
    }
    options->selectPage(QStringLiteral("Sounds"));
    save(options, folder / "options-sounds.png", &written, err);
    window.closeOptions();

    // The Operators window once its check has finished, the first operator opened.
    OperatorsWindow* operators = window.openOperators();
    QElapsedTimer waited;
    waited.start();
    while (operators->checking() && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (QTreeWidgetItem* first = operators->list()->topLevelItem(0)) first->setExpanded(true);
    save(operators, folder / "operators.png", &written, err);

    // The learn window with the first operator's form read and its section proposed.
    {
        std::unique_ptr<operators::OperatorFile> file = operators::readOperators(operators->file());
        if (file->list.count > 0) {
            LearnWindow* learn = operators->openLearn();
            // As on a 1280 by 800 screen (the offscreen one is smaller).
            learn->resize(1180, 700);
            learn->address()->setText(
                QString::fromStdString(operators::utf8(file->list.at(0)->url)));
            learn->readPage();
            waited.restart();
            while (learn->working() && waited.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            save(learn, folder / "learn.png", &written, err);
            learn->close();
        }
    }
    operators->hide();

    for (const MenuItem& item : host.menuItems()) {
        if (item.service.empty()) continue;
        std::set<HWND> before = shownDialogs();
        frontEnd.runUserAction([&] { host.callService(item.service, 0, 0); });
        for (HWND dialog : shownDialogs()) {
            if (before.count(dialog)) continue;
            chooseFirstItems(frontEnd, dialog);
            if (QWidget* widget = frontEnd.widgetFor(dialog))
                save(widget, folder / (fileSlug(item.text) + ".png"), &written, err);
            frontEnd.runUserAction([&] { win32::userClose(dialog); });
        }
    }
    return written;
}

// The Sounds page's folder without --sounds: the profile's own sounds/ when there is one, else
// the sample sounds of the install (share/plughost/sounds beside lib/plughost) or of the build
// (demo/sounds beside bin/).
fs::path defaultSoundsFolder(const fs::path& profile) {
    std::error_code ec;
    fs::path own = profile / "sounds";
    if (fs::is_directory(own, ec)) return own;
    fs::path program = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (const fs::path& samples : {program.parent_path().parent_path() / "share/plughost/sounds",
                                    program.parent_path() / "demo/sounds"}) {
        // With the program in /usr/lib/plughost the first candidate is /usr/share/plughost/sounds;
        // with it in /b/bin the second is /b/demo/sounds. An unreadable link leaves program empty,
        // and this test then keeps the relative paths from being looked up in the current folder.
        if (!program.empty() && fs::is_directory(samples, ec)) return samples;
    }
    return own;
}

// The plug-in that reads the operator file is the one named as the file is (parvel.so and
// parvel.ini, as plug-ins name their files beside them): it is loaded again when the file
// changes.
void watchOperatorFile(DesktopWindow& window, PluginSet& plugins) {
    fs::path file = operators::defaultOperatorFile();
    for (size_t i = 0; i < plugins.plugins().size(); ++i) {
        if (plugins.plugins()[i].file.stem() != file.stem()) continue;
        window.watchOperatorFile(file, [&window, &plugins, i](std::string* problem) {
            bool loaded = plugins.reload(i, problem);
            window.setPlugins(pluginRows(plugins));
            return loaded;
        });
        return;
    }
}

int runDesktop(DesktopSession& session) {
    std::ostream& err = *session.err;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!displayPresent() && !(platform && *platform)) {
        err << "plughost: no display for the desktop (DISPLAY is not set, or its server does "
               "not answer); the terminal commands work without one, or set "
               "QT_QPA_PLATFORM=offscreen\n";
        return 1;
    }
    static int argc = 1;
    static char name[] = "plughost";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("plughost"));
    QApplication::setWindowIcon(hostIcon());  // every window's, the plug-ins' dialogs too
    QApplication::setQuitOnLastWindowClosed(false);

    // Before the plug-ins load: their dialogs are made in Load, in the front-end's units.
    qtfront::QtFrontEnd frontEnd;
    // Progress and a failure's cause show under the plug-in's windows, in the host's strip.
    frontEnd.setStatusStrips(true);
    if (session.screenshotFolder) frontEnd.setBoxAnswer(qtfront::BoxAnswer::Automatic);
    if (!session.load()) return 1;

    fs::path sounds =
        session.soundsFolder ? *session.soundsFolder : defaultSoundsFolder(session.profile);
    int status = 0;
    {
        DesktopWindow window(frontEnd, *session.host, session.mainWindow, sounds);
        window.setPlugins(pluginRows(*session.plugins));
        watchOperatorFile(window, *session.plugins);
        window.show();
        if (session.screenshotFolder) {
            auto files =
                takeScreenshots(frontEnd, *session.host, window, *session.screenshotFolder, err);
            for (const fs::path& file : files) *session.out << file.string() << "\n";
        } else {
            status = app.exec();
        }
        window.closeOptions();
        // The plug-ins close their windows in Unload, while the widgets can still go.
        session.unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return status;
}

}  // namespace plughost
