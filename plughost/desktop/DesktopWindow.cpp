// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/desktop/DesktopWindow.h"

#include <win32layer.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "host/HostLink.h"
#include "operators/OperatorFilePlace.h"
#include "operators/Tool.h"
#include "platform/qt/QtFrontEnd.h"
#include "plughost/Host.h"
#include "plughost/desktop/HostIcon.h"
#include "plughost/desktop/OperatorsWindow.h"
#include "plughost/desktop/OptionsWindow.h"
#include "plughost/send/PluginSteps.h"

namespace plughost {

namespace {

QIcon iconOf(HICON icon) {
    int width = 0, height = 0;
    const uint32_t* pixels = nullptr;
    if (!icon || !win32::iconPixels(icon, &width, &height, &pixels) || !pixels || width <= 0 ||
        height <= 0)
        return {};
    // 0xAARRGGBB with transparent pixels 0: what Qt calls ARGB32.
    QImage image(reinterpret_cast<const uchar*>(pixels), width, height, width * 4,
                 QImage::Format_ARGB32);
    // QImage only wraps the icon's own pixels, in rows of width * 4 bytes (64 for 16 pixels).
    // copy() gives the result memory of its own, so it does not depend on how long the icon lives.
    return QIcon(QPixmap::fromImage(image.copy()));
}

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// What tells a changed file: its identity, size and time of change (a file replaced through
// a new one has a new inode even within the same second).
std::string fileStamp(const std::filesystem::path& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

std::vector<PluginRow> pluginRows(const PluginSet& plugins) {
    std::vector<PluginRow> rows;
    // Plug-ins that failed to load get a row too; setPlugins marks them.
    for (const Plugin& plugin : plugins.plugins())
        rows.push_back({plugin.details, plugin.file.filename().string(), plugin.loaded});
    return rows;
}

DesktopWindow::DesktopWindow(qtfront::QtFrontEnd& frontEnd, Host& host, HWND hostWindow,
                             std::filesystem::path soundsFolder, QWidget* parent)
    : QMainWindow(parent),
      frontEnd_(frontEnd),
      host_(host),
      hostWindow_(hostWindow),
      soundsFolder_(std::move(soundsFolder)) {
    // The user sees the program's name; the layer's window keeps the title and class that
    // plug-ins look for with FindWindowA ("Miranda IM", "Miranda").
    setWindowTitle(QStringLiteral("plughost"));
    mainMenu_ = menuBar()->addMenu(tr("&Menu"));
    buildHelpMenu();
    plugins_ = new QTreeWidget(this);
    plugins_->setColumnCount(3);
    plugins_->setHeaderLabels({tr("Plug-in"), tr("Version"), tr("File")});
    // The name takes what room the window has; version and file take what they need.
    plugins_->header()->setStretchLastSection(false);
    plugins_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    plugins_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    plugins_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    notice_ = new QLabel(central);
    notice_->setWordWrap(true);
    notice_->setMargin(6);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice_->hide();
    layout->addWidget(notice_);
    layout->addWidget(plugins_, 1);
    setCentralWidget(central);
    loaded_ = new QLabel(this);
    statusBar()->addWidget(loaded_, 1);
    setWindowIcon(hostIcon());
    // While a plug-in works, the status line says what it is doing; then what is loaded.
    frontEnd_.setStepDescription(send::activityOf);
    frontEnd_.setBusyListener([this](const QString& activity) {
        if (activity.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(activity);
        statusBar()->repaint();
        showProgress(activity);
    });
    frontEnd_.setErrorBoxListener(
        [this](HWND owner, const std::string&) { showFailureCause(owner); });
    frontEnd_.adopt(hostWindow_, this);
    rebuildMenu();
    resize(520, 360);
}

DesktopWindow::~DesktopWindow() {
    frontEnd_.setBusyListener(nullptr);
    frontEnd_.setErrorBoxListener(nullptr);
    closeOptions();
    delete operators_;
}

void DesktopWindow::showProgress(const QString& activity) {
    if (HWND busy = frontEnd_.busyWindow()) {
        if (stripWindow_ != busy) causeShown_ = false;
        stripWindow_ = busy;
    }
    if (!stripWindow_) return;
    if (!activity.isEmpty()) {
        causeShown_ = false;
        frontEnd_.setStatusText(stripWindow_, activity.toHtmlEscaped());
    } else if (!causeShown_) {
        // Done: the strip is empty again, unless it tells why the plug-in's last step failed.
        frontEnd_.setStatusText(stripWindow_, QString());
    }
}

void DesktopWindow::showFailureCause(HWND owner) {
    HWND dialog = owner;
    while (dialog && GetParent(dialog)) dialog = GetParent(dialog);
    if (!dialog) return;
    // The same record the terminal's send reads its cause from.
    const std::vector<std::string>& steps = frontEnd_.steps();
    std::vector<std::string> causes = send::failureCauses(steps);
    QStringList lines;
    for (const std::string& cause : causes) lines << text(cause);
    if (lines.isEmpty()) return;
    QString details = tr("Cause:") + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) +
                      QStringLiteral("\n\n") + tr("The plug-in's last steps:");
    for (size_t i = steps.size() > 12 ? steps.size() - 12 : 0; i < steps.size(); ++i)
        details += QLatin1Char('\n') + text(steps[i]);
    stripWindow_ = dialog;
    QLabel* strip = frontEnd_.statusStrip(dialog);
    if (!strip) return;
    // The link stays in view however long the cause: the cause gives way.
    QString link = tr("Details...");
    QFontMetrics metrics(strip->font());
    int room = strip->width() - metrics.horizontalAdvance(link + QStringLiteral("  ")) - 12;
    QString cause = metrics.elidedText(tr("Cause: %1").arg(lines.first()), Qt::ElideRight, room);
    causeShown_ = frontEnd_.setStatusText(
        dialog, cause.toHtmlEscaped() + QStringLiteral(" <a href=\"details\">%1</a>").arg(link),
        details);
    statusBar()->showMessage(tr("Cause: %1").arg(lines.first()), 15000);
}

QString DesktopWindow::statusText() const {
    QString message = statusBar()->currentMessage();
    return message.isEmpty() ? loaded_->text() : message;
}

void DesktopWindow::rebuildMenu() {
    mainMenu_->clear();
    for (const MenuItem& item : host_.menuItems()) {
        // The text keeps its "&": it marks the access key in Qt as it does in Win32.
        QAction* action = mainMenu_->addAction(iconOf(item.icon), text(item.text));
        std::string service = item.service;
        connect(action, &QAction::triggered, this, [this, service] {
            if (service.empty()) return;
            frontEnd_.runUserAction([&] { host_.callService(service, 0, 0); });
        });
    }
    if (!mainMenu_->isEmpty()) mainMenu_->addSeparator();
    // Access keys of their own: "Send &Parvel" has P.
    connect(mainMenu_->addAction(tr("Op&erators...")), &QAction::triggered, this,
            [this] { openOperators(); });
    connect(mainMenu_->addAction(tr("&Options...")), &QAction::triggered, this,
            [this] { openOptions(); });
    mainMenu_->addSeparator();
    connect(mainMenu_->addAction(tr("E&xit")), &QAction::triggered, this, [this] { close(); });
}

void DesktopWindow::setPlugins(const std::vector<PluginRow>& rows) {
    plugins_->clear();
    for (const PluginRow& row : rows) {
        const PluginDetails& d = row.details;
        auto* item = new QTreeWidgetItem(
            plugins_, {text(d.shortName) + (row.loaded ? QString() : tr("  [Load failed]")),
                       text(formatVersion(d.version)), text(row.file)});
        auto field = [item](const QString& name, const std::string& value) {
            if (!value.empty()) new QTreeWidgetItem(item, {name, text(value)});
        };
        field(tr("Description"), d.description);
        field(tr("Author"), d.author);
        field(tr("E-mail"), d.authorEmail);
        field(tr("Rights"), d.rightsNotice);
        field(tr("Home page"), d.homepage);
        char flags[16];
        // Ten characters and the NUL fit the buffer: flags of 1 give "0x00000001".
        std::snprintf(flags, sizeof flags, "0x%08x", static_cast<unsigned>(d.flags));
        field(tr("Flags"), flags);
        if (d.uuid) field(tr("UUID"), formatUuid(*d.uuid));
        item->setExpanded(true);
    }
    loaded_->setText(tr("%n plug-in(s) loaded", nullptr, static_cast<int>(rows.size())));
}

OptionsWindow* DesktopWindow::openOptions() {
    if (!options_) {
        options_ = new OptionsWindow(frontEnd_, host_, hostWindow_, soundsFolder_, this);
        options_->setAttribute(Qt::WA_DeleteOnClose);
        // Its pages are gone once it has finished, though the widget itself goes later.
        connect(options_, &QDialog::finished, this, [this] { options_ = nullptr; });
    }
    options_->show();
    options_->raise();
    options_->activateWindow();
    return options_;
}

OperatorsWindow* DesktopWindow::openOperators() {
    if (!operators_) {
        // The file the SMS plug-in reads, beside this program. Closed, the window is only
        // hidden: a check in progress finishes behind it.
        operators_ = new OperatorsWindow(operators::defaultOperatorFile(), operatorCheck_, this);
        connect(operators_, &OperatorsWindow::operatorFileWritten, this,
                [this](const QString& written) { operatorFileWritten(written.toStdString()); });
    } else if (!operators_->isVisible()) {
        operators_->checkAgain();
    }
    operators_->show();
    operators_->raise();
    operators_->activateWindow();
    return operators_;
}

namespace {

// A guide as installed (PREFIX/share/doc/plughost beside PREFIX/lib/plughost), else in the
// source tree around a build (build/bin/plughost).
std::filesystem::path guidePath(const std::filesystem::path& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    fs::path installed =
        program.parent_path().parent_path().parent_path() / "share/doc/plughost" / name.filename();
    if (fs::is_regular_file(installed, ec)) return installed;
    for (fs::path folder = program.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (fs::is_regular_file(folder / name, ec) && fs::exists(folder / "CMakeLists.txt", ec))
            return folder / name;
    }
    return {};
}

}  // namespace

void DesktopWindow::buildHelpMenu() {
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    struct Guide {
        QString text;
        const char* file;
    };
    for (const Guide& guide :
         {Guide{tr("&Operators guide"), "docs/operators.md"}, Guide{tr("&Read me"), "README.md"}}) {
        std::filesystem::path path = guidePath(guide.file);
        QAction* action = help->addAction(guide.text);
        action->setData(text(path.string()));
        action->setStatusTip(path.empty() ? tr("Not installed") : text(path.string()));
        action->setEnabled(!path.empty());
        connect(action, &QAction::triggered, this,
                [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(text(path.string()))); });
    }
    help->addSeparator();
    connect(help->addAction(tr("&About plughost")), &QAction::triggered, this, [this] {
        QMessageBox::about(
            this, tr("About plughost"),
            tr("plughost %1\n\nThe stand-in host for the SMS and sound plug-ins: their "
               "windows, options and settings.\nLicensed under the GNU GPL, version 2 or "
               "later.")
                .arg(QStringLiteral(PLUGHOST_VERSION)));
    });
}

void DesktopWindow::watchOperatorFile(const std::filesystem::path& file, PluginReload reload) {
    operatorFile_ = file;
    reload_ = std::move(reload);
    operatorStamp_ = fileStamp(file);
    if (!watcher_) {
        watcher_ = new QFileSystemWatcher(this);
        // A file replaced through a new one is a change of its folder.
        connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { checkOperatorFile(); });
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this,
                [this] { checkOperatorFile(); });
        retry_ = new QTimer(this);
        retry_->setInterval(500);
        connect(retry_, &QTimer::timeout, this, [this] { checkOperatorFile(); });
    }
    watcher_->addPath(text(file.parent_path().string()));
    if (std::filesystem::exists(file)) watcher_->addPath(text(file.string()));
}

bool DesktopWindow::pluginBusy() const {
    if (frontEnd_.working() || options_) return true;
    for (HWND window : win32::topLevelWindows()) {
        win32::WindowInfo info;
        if (win32::windowInfo(window, &info) && info.kind == win32::ControlKind::Dialog &&
            IsWindowVisible(window))
            return true;
    }
    return false;
}

void DesktopWindow::checkOperatorFile() {
    if (!reload_) return;
    if (std::filesystem::exists(operatorFile_) &&
        !watcher_->files().contains(text(operatorFile_.string())))
        watcher_->addPath(text(operatorFile_.string()));
    std::string stamp = fileStamp(operatorFile_);
    if (stamp == operatorStamp_) {
        retry_->stop();
        return;
    }
    if (pluginBusy()) {
        setNotice(
            tr("The operator file changed: the new operators appear in the send window "
               "once it is closed."));
        retry_->start();
        return;
    }
    retry_->stop();
    operatorStamp_ = stamp;
    std::string problem;
    bool reloaded = false;
    frontEnd_.runUserAction([&] { reloaded = reload_(&problem); });
    rebuildMenu();
    if (reloaded)
        setNotice(tr("The operator file changed: the SMS plug-in was loaded again, and the "
                     "send window lists the operators of %1.")
                      .arg(text(operatorFile_.string())));
    else
        setNotice(tr("The operator file changed, but the SMS plug-in did not load again: %1")
                      .arg(text(problem)));
}

void DesktopWindow::operatorFileWritten(const std::filesystem::path& written) {
    if (!reload_ || written == operatorFile_) return;  // the watcher sees the change
    // The user's own file was started: the plug-in is told its way to it, and loaded again.
    operators::arrangeOperatorFile();
    watchOperatorFile(written, reload_);
    operatorStamp_.clear();
    checkOperatorFile();
}

QString DesktopWindow::notice() const {
    return notice_->isVisible() || !notice_->text().isEmpty() ? notice_->text() : QString();
}

void DesktopWindow::setNotice(const QString& message) {
    notice_->setText(message);
    notice_->setVisible(!message.isEmpty());
}

OptionsWindow* DesktopWindow::options() const {
    return options_;
}

void DesktopWindow::closeOptions() {
    if (options_) {
        // When reject() emits finished, the handler set in openOptions clears options_, so the
        // delete below meets a null pointer and the dialog goes by its deferred deletion. It is
        // deleted directly only if the pointer is still set.
        options_->reject();
        delete options_;
    }
}

void DesktopWindow::closeEvent(QCloseEvent* event) {
    closeOptions();
    QMainWindow::closeEvent(event);
    // runDesktop turned off quitting on the last window closed, so the event loop has to be ended
    // here.
    QApplication::quit();
}

}  // namespace plughost
