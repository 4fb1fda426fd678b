// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's Operators window, reached from the host's main menu: the operators of the file
// the plug-in reads, each with its check result, and "Check again" after the file changed.
// (The check itself is tested in tests/operators; here it runs offline.)
#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <fstream>

#include "plughost/desktop/OperatorsWindow.h"
#include "tests/qt/DesktopFixture.h"

namespace {

class DesktopOperators : public DesktopTest {
protected:
    plughost::OperatorsWindow* openFromMenu() {
        operators::CheckOptions offline;
        offline.offline = true;
        desktop->setOperatorCheck(offline);
        QAction* action = menuAction(QStringLiteral("Op&erators..."));
        EXPECT_NE(action, nullptr);
        if (!action) return nullptr;
        action->trigger();
        auto* window = desktop->findChild<plughost::OperatorsWindow*>();
        if (window && window->checking()) {
            QSignalSpy finished(window, &plughost::OperatorsWindow::checkFinished);
            EXPECT_TRUE(finished.wait(20000));
        }
        return window;
    }
    static QStringList row(QTreeWidgetItem* item) {
        QStringList texts;
        for (int i = 0; i < item->columnCount(); ++i) texts << item->text(i);
        return texts;
    }
};

TEST_F(DesktopOperators, ListsEachOperatorWithItsResultAndChecksAgain) {
    loadPlugin(operatorIni(10) + "[second]\nname=Second\nurl=http://x.test/\nbuttonType=0\n");
    plughost::OperatorsWindow* window = openFromMenu();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    QTreeWidget* list = window->list();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(row(list->topLevelItem(0)).mid(0, 2), (QStringList{"1", "Test Operator"}));
    EXPECT_TRUE(row(list->topLevelItem(0))[2].startsWith("passes"))
        << row(list->topLevelItem(0)).join("|").toStdString();
    QTreeWidgetItem* second = list->topLevelItem(1);
    EXPECT_TRUE(second->text(2).startsWith("fails")) << second->text(2).toStdString();
    // The failing operator is opened, with the reason on its own line.
    EXPECT_TRUE(second->isExpanded());
    QTreeWidgetItem* fault = nullptr;
    for (int i = 0; i < second->childCount(); ++i)
        if (second->child(i)->text(0) == "FAIL" && second->child(i)->text(1) == "buttonType")
            fault = second->child(i);
    ASSERT_NE(fault, nullptr);
    // However long, the line is read whole in the pane below, wrapped to its width.
    list->setCurrentItem(fault);
    EXPECT_EQ(window->detail()->toPlainText(), "FAIL buttonType: " + fault->text(2));
    EXPECT_EQ(window->detail()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    list->setCurrentItem(second);
    EXPECT_TRUE(window->detail()->toPlainText().contains(fault->text(2)));

    // The user mends the file; the window reads it again.
    std::ofstream(folder / "plugins" / "parvel.ini", std::ios::binary | std::ios::trunc)
        << operatorIni(10) +
               "[second]\nname=Second\nurl=http://x.test/\nbuttonType=1\n"
               "buttonName=go\nphoneFieldName=phone\ntextFieldName=msg\n"
               "successStr=Accepted\n";
    QSignalSpy finished(window, &plughost::OperatorsWindow::checkFinished);
    window->checkButton()->click();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(window->list()->topLevelItem(1)->text(2).startsWith("passes"))
        << window->list()->topLevelItem(1)->text(2).toStdString();
    EXPECT_TRUE(window->learnButton()->isEnabled());
}

}  // namespace
