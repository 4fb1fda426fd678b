/*
 * Shows the host to the user: a menu built from the host's items, a tree of plug-ins and a status
 * line. A click on a plug-in's menu item goes through the front-end's runUserAction to the host
 * service that the item names, and the front-end reports back through a busy listener that writes
 * to the status line. The options and operators windows are made on request and held in guarded
 * pointers; the first is deleted once closed, the second is kept until this window goes.
 */
#include "plughost/desktop/DesktopWindow.h"

#include <win32layer.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTreeWidget>

#include "host/HostLink.h"
#include "platform/qt/QtFrontEnd.h"
#include "plughost/Host.h"
#include "plughost/desktop/HostIcon.h"
#include "operators/Tool.h"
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
    // A title longer than 255 bytes is cut to leave room for the final NUL, and an empty one falls
    // back to HOST_WINDOW_TITLE.
    char title[256] = {};
    GetWindowTextA(hostWindow_, title, sizeof title);
    setWindowTitle(title[0] ? QString::fromUtf8(title) : QStringLiteral(HOST_WINDOW_TITLE));
    mainMenu_ = menuBar()->addMenu(tr("&Menu"));
    plugins_ = new QTreeWidget(this);
    plugins_->setColumnCount(3);
    plugins_->setHeaderLabels({tr("Plug-in"), tr("Version"), tr("File")});
    // The name takes what room the window has; version and file take what they need.
    plugins_->header()->setStretchLastSection(false);
    plugins_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    plugins_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    plugins_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    setCentralWidget(plugins_);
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
        // repaint() draws at once. A plug-in that blocks this thread also holds up the event loop,
        // so an ordinary update would not show until the work was over.
        statusBar()->repaint();
    });
    frontEnd_.adopt(hostWindow_, this);
    rebuildMenu();
    resize(520, 360);
}

DesktopWindow::~DesktopWindow() {
    // The listener captures this, and the front-end is only borrowed and may outlive the window,
    // so the listener goes first. Deleting the operators window below waits for a check in
    // progress.
    frontEnd_.setBusyListener(nullptr);
    closeOptions();
    delete operators_;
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
        // Copied, because the click comes long after this loop and the lambda must not refer to an
        // item of the host's list.
        std::string service = item.service;
        connect(action, &QAction::triggered, this, [this, service] {
            if (service.empty()) return;
            frontEnd_.runUserAction([&] { host_.callService(service, 0, 0); });
        });
    }
    // Without plug-in items the menu starts straight with the host's own commands.
    if (!mainMenu_->isEmpty()) mainMenu_->addSeparator();
    connect(mainMenu_->addAction(tr("O&perators...")), &QAction::triggered, this,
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
    } else if (!operators_->isVisible()) {
        // Reopening the hidden window reads and checks the file afresh, while a visible one is
        // just brought forward. checkAgain returns at once if the earlier check is still going.
        operators_->checkAgain();
    }
    operators_->show();
    operators_->raise();
    operators_->activateWindow();
    return operators_;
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
