// SPDX-License-Identifier: GPL-2.0-or-later
// The options dialog on the desktop: a tree of pages ("Plugins" -> "Parvel", and the host's
// own "Sounds"), the selected page beside it, and Apply, OK and Cancel. The plug-ins' pages
// are their own dialogs, made and applied by the host's OptionsDialogModel (only pages that
// reported a change get PSN_APPLY) and shown here inside the frame.
#pragma once

#include <QDialog>

#include <filesystem>
#include <memory>

#include "plughost/OptionsDialogModel.h"

class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace qtfront {
class QtFrontEnd;
}

namespace plughost {

class SoundsPage;

class OptionsWindow : public QDialog {
    Q_OBJECT
public:
    OptionsWindow(qtfront::QtFrontEnd& frontEnd, Host& host, HWND owner,
                  const std::filesystem::path& soundsFolder, QWidget* parent = nullptr);
    ~OptionsWindow() override;

    OptionsDialogModel& pages() { return *dialog_; }
    SoundsPage* soundsPage() const { return sounds_; }
    // Selects a page by "group/title", its title, or "Sounds". False when there is none.
    bool selectPage(const QString& name);
    QWidget* currentPage() const;

    void apply();
    void accept() override;  // OK
    void reject() override;  // Cancel, Escape, the close box

private:
    void addPage(QTreeWidgetItem* item, QWidget* page);
    void closePages();

    qtfront::QtFrontEnd& frontEnd_;
    std::unique_ptr<OptionsDialogModel> dialog_;
    QTreeWidget* tree_;
    QStackedWidget* stack_;
    SoundsPage* sounds_ = nullptr;
};

}  // namespace plughost
