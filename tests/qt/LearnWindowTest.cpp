// SPDX-License-Identifier: GPL-2.0-or-later
// The learn window without a browser: a page's facts and a proposal as reading a page gives
// them, shown, edited in place and written to the operator file, in one window that fits a
// small screen. (Reading a real page is tested with Chromium in BrowserSendTest.)
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTreeWidget>

#include <fstream>
#include <sstream>

#include "operators/OperatorFile.h"
#include "plughost/desktop/LearnWindow.h"
#include "plughost/desktop/OperatorsWindow.h"
#include "tests/qt/DesktopFixture.h"

namespace {

operators::PageForms smsPage() {
    operators::PageForms page;
    page.location = "http://sms.test/form";
    page.title = "Web SMS";
    operators::Form form;
    form.name = "sms";
    form.action = "http://sms.test/send";
    auto control = [](const char* tag, const char* type, const char* name, const char* label) {
        operators::Control c;
        c.tag = tag;
        c.type = type;
        c.name = name;
        c.label = label;
        c.nameCount = 1;
        return c;
    };
    form.controls = {control("input", "text", "phone", "Phone number:"),
                     control("textarea", "", "msg", "Message:"),
                     control("input", "submit", "go", "")};
    form.controls[0].maxLength = 7;
    form.controls[2].value = "Send";
    page.forms.push_back(form);
    page.formCount = 1;
    return page;
}

class LearnWindowTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        loadPlugin(operatorIni(10));
        operators::CheckOptions offline;
        offline.offline = true;
        window = std::make_unique<plughost::LearnWindow>(file, offline);
        page = smsPage();
        proposal = operators::propose(page, nullptr, "http://sms.test/form",
                                      operators::existingOperators(file));
        window->showPage(page, proposal);
        window->show();
    }
    void TearDown() override {
        window.reset();
        DesktopTest::TearDown();
    }
    int rowOf(const char* key) const {
        for (int row = 0; row < window->keys()->rowCount(); ++row)
            if (window->keys()->item(row, 0)->text() == key) return row;
        return -1;
    }
    std::string fileText() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    const std::filesystem::path file = folder / "plugins" / "parvel.ini";
    std::unique_ptr<plughost::LearnWindow> window;
    operators::PageForms page;
    operators::Proposal proposal;
};

TEST_F(LearnWindowTest, ShowsThePageAndEveryKeyWithItsReasonInOneWindowThatFitsTheScreen) {
    // The page's form with its fields, the buttons by their captions.
    QTreeWidget* view = window->pageView();
    ASSERT_EQ(view->topLevelItemCount(), 1);
    QTreeWidgetItem* form = view->topLevelItem(0);
    ASSERT_EQ(form->childCount(), 3);
    EXPECT_EQ(form->child(0)->text(1), "phone");
    EXPECT_EQ(form->child(0)->text(2), "Phone number:");
    EXPECT_EQ(form->child(2)->text(2), "Send");
    // All seventeen keys in the plug-in's order, each with the value and why.
    ASSERT_EQ(window->keys()->rowCount(), 17);
    EXPECT_EQ(rowOf("name"), 0);
    EXPECT_EQ(rowOf("successStr"), 16);
    int phone = rowOf("phoneFieldName");
    EXPECT_EQ(window->keys()->item(phone, 1)->text(), "phone");
    EXPECT_FALSE(window->keys()->item(phone, 2)->text().isEmpty());
    // Only the value is edited in place.
    EXPECT_TRUE(window->keys()->item(phone, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(window->keys()->item(phone, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(window->keys()->item(phone, 2)->flags() & Qt::ItemIsEditable);
    // What learn could not tell (here: the success text) is listed.
    EXPECT_GT(window->notes()->count(), 0);
    EXPECT_TRUE(window->recordButton()->isEnabled());
    EXPECT_TRUE(window->addButton()->isEnabled());
    // With its frame, on a 1280 by 800 screen.
    EXPECT_LE(window->frameGeometry().width(), 1280);
    EXPECT_LE(window->frameGeometry().height(), 800);
}

TEST_F(LearnWindowTest, TheEditedSectionIsWrittenChecksAndTheOperatorsWindowReadsItAgain) {
    window->keys()->item(rowOf("successStr"), 1)->setText("Message accepted");
    window->keys()->item(rowOf("maxChars"), 1)->setText("160");
    window->sectionName()->setText("websms");
    operators::Proposal edited = window->proposal();
    EXPECT_EQ(edited.value("successStr"), "Message accepted");
    EXPECT_EQ(edited.section, "websms");

    std::vector<std::filesystem::path> told;
    window->onWritten = [&](const std::filesystem::path& written) { told.push_back(written); };
    QSignalSpy finished(window.get(), &plughost::LearnWindow::stepFinished);
    ASSERT_TRUE(window->addSection());
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(told.size(), 1u);

    std::string text = fileText();
    EXPECT_NE(text.find("[test]"), std::string::npos);  // what was there stays
    EXPECT_NE(text.find("[websms]"), std::string::npos);
    EXPECT_NE(text.find("successStr=Message accepted"), std::string::npos);
    EXPECT_NE(text.find("maxChars=160"), std::string::npos);
    std::unique_ptr<operators::OperatorFile> read = operators::readOperators(file);
    EXPECT_EQ(read->list.count, 2);
    // The account says what was written and what the check found, in the window.
    QString account = window->account()->toPlainText();
    EXPECT_TRUE(account.contains("Added [websms]")) << account.toStdString();
    EXPECT_TRUE(account.contains("Operator 2") && account.contains("passes"))
        << account.toStdString();
}

TEST_F(LearnWindowTest, ASectionTheFileCannotTakeIsRefusedWithItsReasonAndNothingWritten) {
    std::string before = fileText();
    // Without a success text every answer, a refusal too, would count as sent.
    EXPECT_FALSE(window->addSection());
    EXPECT_EQ(fileText(), before);
    EXPECT_TRUE(window->account()->toPlainText().contains("successStr is empty"))
        << window->account()->toPlainText().toStdString();
    window->keys()->item(rowOf("successStr"), 1)->setText("Message accepted");
    window->sectionName()->setText("test");  // the file has [test] already
    EXPECT_FALSE(window->addSection());
    EXPECT_EQ(fileText(), before);
    EXPECT_TRUE(window->account()->toPlainText().contains("Not written"))
        << window->account()->toPlainText().toStdString();
}

TEST_F(LearnWindowTest, TheOperatorsWindowOpensItAndListsTheNewSection) {
    operators::CheckOptions offline;
    offline.offline = true;
    plughost::OperatorsWindow operatorsWindow(file, offline);
    if (operatorsWindow.checking()) {
        QSignalSpy first(&operatorsWindow, &plughost::OperatorsWindow::checkFinished);
        ASSERT_TRUE(first.wait(20000));
    }
    plughost::LearnWindow* learn = operatorsWindow.openLearn();
    ASSERT_NE(learn, nullptr);
    EXPECT_EQ(operatorsWindow.openLearn(), learn);  // one at a time
    learn->showPage(page, proposal);
    learn->keys()->item(0, 1)->setText("Web SMS");
    learn->keys()->item(16, 1)->setText("Message accepted");
    QSignalSpy checked(&operatorsWindow, &plughost::OperatorsWindow::checkFinished);
    ASSERT_TRUE(learn->addSection());
    ASSERT_TRUE(checked.wait(20000));
    ASSERT_EQ(operatorsWindow.list()->topLevelItemCount(), 2);
    EXPECT_EQ(operatorsWindow.list()->topLevelItem(1)->text(1), "Web SMS");
    QSignalSpy done(learn, &plughost::LearnWindow::stepFinished);
    if (learn->working()) {
        ASSERT_TRUE(done.wait(20000));
    }
}

}  // namespace
