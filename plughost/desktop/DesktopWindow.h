// SPDX-License-Identifier: GPL-2.0-or-later
// The host's main window on the desktop. It stands for the layer's window of class "Miranda"
// titled "Miranda IM" (so a plug-in's FindWindowA finds it and SetActiveWindow returns to
// it), carries the main menu that plug-ins add to with "CList/AddMainMenuItem", opens the
// options dialog, and lists the loaded plug-ins with their information records. Its icon is
// the host's own, which every window of the desktop carries.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "operators/Check.h"
#include "plughost/PluginSet.h"

class QFileSystemWatcher;
class QLabel;
class QMenu;
class QTimer;
class QTreeWidget;

namespace qtfront {
class QtFrontEnd;
}

namespace plughost {

class Host;
class OperatorsWindow;
class OptionsWindow;

struct PluginRow {
    PluginDetails details;
    std::string file;
    bool loaded = false;
};
std::vector<PluginRow> pluginRows(const PluginSet& plugins);

class DesktopWindow : public QMainWindow {
    Q_OBJECT
public:
    DesktopWindow(qtfront::QtFrontEnd& frontEnd, Host& host, HWND hostWindow,
                  std::filesystem::path soundsFolder, QWidget* parent = nullptr);
    ~DesktopWindow() override;

    // The menu again from the host's items, in position order; call after plug-ins load.
    void rebuildMenu();
    void setPlugins(const std::vector<PluginRow>& plugins);

    QMenu* mainMenu() const { return mainMenu_; }
    QTreeWidget* pluginList() const { return plugins_; }
    // The status line: what is loaded, or what a plug-in is doing while it blocks.
    QString statusText() const;
    // Opens the options dialog (or brings the open one forward).
    OptionsWindow* openOptions();
    OptionsWindow* options() const;
    void closeOptions();
    // The "Operators" window (or the open one brought forward); its checks use `options`.
    OperatorsWindow* openOperators();
    void setOperatorCheck(const operators::CheckOptions& options) { operatorCheck_ = options; }

    // Unload of the SMS plug-in and a fresh Load, as at the host's start; false with the
    // reason when it did not load again.
    using PluginReload = std::function<bool(std::string* problem)>;
    // Watches the operator file the plug-in read at Load: when it changes, the plug-in is
    // loaded again, so the send window lists the new operators; while one of the plug-in's
    // windows is open, once it is closed. The main window says which happened.
    void watchOperatorFile(const std::filesystem::path& file, PluginReload reload);
    // Compares the file with what the plug-in read, and reloads when it changed and may.
    void checkOperatorFile();
    // A section was written to `file`; when that is not the file watched, learning started
    // the user's own file, which the plug-in is led to and loaded again with.
    void operatorFileWritten(const std::filesystem::path& file);
    // What the window says above the plug-in list about the operator file; empty: nothing.
    QString notice() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // A window of a plug-in is on the screen (the send window, the options dialog with the
    // plug-in's page), or a plug-in's call is in progress: a reload must wait.
    bool pluginBusy() const;
    void setNotice(const QString& text);
    // The plug-in's progress in the strip under the window the user works in, and after an
    // error box the cause that the plug-in's record of its steps names.
    void showProgress(const QString& activity);
    void showFailureCause(HWND owner);
    void buildHelpMenu();

    qtfront::QtFrontEnd& frontEnd_;
    Host& host_;
    HWND hostWindow_;
    std::filesystem::path soundsFolder_;
    QMenu* mainMenu_;
    QTreeWidget* plugins_;
    QLabel* loaded_;  // kept in the status bar, so a menu's hints do not wipe it
    QPointer<OptionsWindow> options_;
    QPointer<OperatorsWindow> operators_;
    operators::CheckOptions operatorCheck_;
    QLabel* notice_;
    std::filesystem::path operatorFile_;
    std::string operatorStamp_;  // the file as the plug-in last read it
    PluginReload reload_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* retry_ = nullptr;     // while a reload waits for the plug-in's windows to close
    HWND stripWindow_ = nullptr;  // the window whose strip shows the plug-in's progress
    bool causeShown_ = false;     // its strip tells the cause of a failure
};

}  // namespace plughost
