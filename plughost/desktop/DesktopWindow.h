// The host's main window on the desktop. It stands for the layer's window of class "Miranda"
// titled "Miranda IM" (so a plug-in's FindWindowA finds it and SetActiveWindow returns to
// it), carries the main menu that plug-ins add to with "CList/AddMainMenuItem", opens the
// options dialog, and lists the loaded plug-ins with their information records. Its icon is
// the host's own, which every window of the desktop carries.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "operators/Check.h"
#include "plughost/PluginSet.h"

class QLabel;
class QMenu;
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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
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
};

}  // namespace plughost
