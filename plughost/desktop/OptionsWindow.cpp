// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/desktop/OptionsWindow.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/qt/QtFrontEnd.h"
#include "plughost/desktop/SoundsPage.h"

namespace plughost {

namespace {

// Shows the plug-ins' option pages and the desktop's own Sounds page in one dialog, with a tree on
// the left choosing from a stack on the right. The constructor has OptionsDialog open the pages,
// embeds each page's window in a frame and stores the frame's stack index and the page's name on
// its tree item; selection works from these two roles. Calls that open, apply, paint or close the
// plug-ins' pages go through runUserAction(). Apply and OK bring a page that refuses to the front,
// and closing the window closes the pages.
constexpr int kPageRole = Qt::UserRole;      // the page's index in the stack
constexpr int kNameRole = Qt::UserRole + 1;  // "group/title"

}  // namespace

OptionsWindow::OptionsWindow(qtfront::QtFrontEnd& frontEnd, Host& host, HWND owner,
                             const std::filesystem::path& soundsFolder, QWidget* parent)
    : QDialog(parent), frontEnd_(frontEnd), dialog_(std::make_unique<OptionsDialog>(host)) {
    setWindowTitle(tr("Options"));
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setFixedWidth(150);
    stack_ = new QStackedWidget(this);
    body->addWidget(tree_);
    body->addWidget(stack_, 1);
    layout->addLayout(body, 1);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OptionsWindow::reject);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            &OptionsWindow::apply);

    // The plug-ins' pages, sorted by group and title as the host collected them.
    frontEnd_.runUserAction([&] { dialog_->open(owner); });
    std::map<std::string, QTreeWidgetItem*> groups;
    const auto& list = dialog_->pages();
    for (size_t i = 0; i < list.size(); ++i) {
        const OptionsDialog::Page& page = list[i];
        QTreeWidgetItem* parentItem = nullptr;
        if (!page.record.group.empty()) {
            // The reference matters: looking up a new group inserts a null pointer, and the item
            // made below is stored through it. Two pages of one group thus share a single heading.
            auto& group = groups[page.record.group];
            if (!group) {
                group = new QTreeWidgetItem(tree_, {QString::fromStdString(page.record.group)});
                // A heading is enabled but not selectable, and it never gets a kPageRole, which is
                // how the code below tells it from a page.
                group->setFlags(Qt::ItemIsEnabled);
                group->setExpanded(true);
            }
            parentItem = group;
        }
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(tree_);
        item->setText(0, QString::fromStdString(page.record.title));
        item->setData(0, kNameRole, QString::fromStdString(dialog_->pageName(i)));
        auto* frame = new QWidget;
        // A page without a window, or one that cannot be embedded, still gets its tree item and
        // frame, with a note in place of the content.
        QWidget* shown = page.window ? frontEnd_.embed(page.window, frame) : nullptr;
        if (!shown) {
            auto* note = new QLabel(tr("This page could not be created."), frame);
            note->move(8, 8);
        }
        addPage(item, frame);
    }
    for (auto& [name, group] : groups) group->setExpanded(true);

    sounds_ = new SoundsPage(host, soundsFolder);
    auto* soundsItem = new QTreeWidgetItem(tree_, {tr("Sounds")});
    soundsItem->setData(0, kNameRole, QStringLiteral("Sounds"));
    addPage(soundsItem, sounds_);

    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // Moving to a group heading leaves the page in view as it is.
        if (!item || !item->data(0, kPageRole).isValid()) return;
        stack_->setCurrentIndex(item->data(0, kPageRole).toInt());
        // A page that comes into view is painted, and the plug-ins' pages show their state
        // when painted.
        HWND window = nullptr;
        // The page in view is the one whose widget sits directly in the current frame. The Sounds
        // page matches none, so no message is sent for it.
        for (const auto& page : dialog_->pages()) {
            if (page.window && frontEnd_.widgetFor(page.window) &&
                frontEnd_.widgetFor(page.window)->parentWidget() == stack_->currentWidget())
                window = page.window;
        }
        if (window) frontEnd_.runUserAction([&] { SendMessageA(window, WM_PAINT, 0, 0); });
    });
    tree_->setCurrentItem(tree_->topLevelItemCount() ? tree_->topLevelItem(0) : nullptr);
    // The first top-level item may be a heading, which shows no page, so the first plug-in page is
    // selected by name. Without plug-in pages, the selection stays on Sounds.
    if (!list.empty()) selectPage(QString::fromStdString(dialog_->pageName(0)));
    resize(480, 300);
}

// Closes the pages while their frames still exist, as Qt deletes child widgets only after this
// body.
OptionsWindow::~OptionsWindow() {
    closePages();
}

// The stack becomes the page's parent and deletes it, which is why pages are created without one.
void OptionsWindow::addPage(QTreeWidgetItem* item, QWidget* page) {
    int index = stack_->addWidget(page);
    item->setData(0, kPageRole, index);
}

// Accepts the stored name or just the title; the first match from the top of the tree wins, so a
// title used in two groups finds the upper one.
bool OptionsWindow::selectPage(const QString& name) {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        QTreeWidgetItem* item = *it;
        if (!item->data(0, kPageRole).isValid()) continue;
        if (item->data(0, kNameRole).toString() == name || item->text(0) == name) {
            tree_->setCurrentItem(item);
            return true;
        }
    }
    return false;
}

QWidget* OptionsWindow::currentPage() const {
    return stack_->currentWidget();
}

void OptionsWindow::apply() {
    OptionsDialog::ApplyOutcome outcome;
    frontEnd_.runUserAction([&] { outcome = dialog_->apply(false); });
    if (sounds_->changed()) sounds_->apply();
    // A negative refusedPage means that no page refused; otherwise it is an index into the
    // dialog's pages.
    if (outcome.refusedPage >= 0) {
        selectPage(QString::fromStdString(dialog_->pageName(outcome.refusedPage)));
    }
}

void OptionsWindow::accept() {
    OptionsDialog::ApplyOutcome outcome;
    // Sounds are applied before the plug-ins' pages are asked, so they take effect even when a
    // page refuses and the window stays open.
    if (sounds_->changed()) sounds_->apply();
    frontEnd_.runUserAction([&] { outcome = dialog_->ok(); });
    if (outcome.refusedPage >= 0) {
        // The page keeps the dialog open to show what it refused.
        selectPage(QString::fromStdString(dialog_->pageName(outcome.refusedPage)));
        return;
    }
    QDialog::accept();
}

// Qt also comes here for the Escape key and the title bar's close button, so those close the pages
// too.
void OptionsWindow::reject() {
    closePages();
    QDialog::reject();
}

void OptionsWindow::closePages() {
    if (dialog_->isOpen()) frontEnd_.runUserAction([&] { dialog_->close(); });
}

}  // namespace plughost
