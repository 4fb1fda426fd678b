// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's "Learn from a web page" window: one window for the whole road from a form's
// address to a section of the operator file. The user gives the address; the window shows
// the page's forms and fields and the proposed section as a table of the seventeen keys, each
// with its reason, and what learn could not tell; values are edited in place. A Record step
// sends one real message through the form in the visible browser, where the user types the
// code, number and message (nowhere else), and reads back which field took what and the
// answer's success text. Adding the section writes it to the operator file
// and checks it; the account of every step stays in the window.
//
// The browser runs on a thread of its own for each step, so the window stays responsive while
// forms load and while the user fills the form in the browser.
#pragma once

#include <QDialog>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "operators/Check.h"
#include "operators/PageForms.h"
#include "operators/Proposal.h"
#include "operators/Record.h"

class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTreeWidget;

namespace plughost {

class LearnWindow : public QDialog {
    Q_OBJECT
public:
    // `check`: how the new section is checked once written (the Operators window's options).
    LearnWindow(std::filesystem::path file, operators::CheckOptions check,
                QWidget* parent = nullptr);
    ~LearnWindow() override;

    // Reads the address's page and proposes a section (the Read button).
    void readPage();
    // The page's facts and a proposal to show, as reading the page gives them.
    void showPage(const operators::PageForms& page, const operators::Proposal& proposal);
    // The section as the table holds it now, with the user's edits.
    operators::Proposal proposal() const;
    // Sends one message through the form in the visible browser (the Record button).
    void record();
    // Appends the section to the operator file and checks it (the Add button). Returns false
    // when nothing was written.
    bool addSection();

    bool working() const { return working_; }
    QLineEdit* address() const { return address_; }
    QTreeWidget* pageView() const { return page_; }
    QTableWidget* keys() const { return keys_; }
    QLineEdit* sectionName() const { return section_; }
    QListWidget* notes() const { return notes_; }
    QPlainTextEdit* account() const { return account_; }
    QPushButton* readButton() const { return read_; }
    QPushButton* recordButton() const { return record_; }
    QPushButton* addButton() const { return add_; }
    const std::filesystem::path& file() const { return file_; }

    // Told when a section was written, with the file it went to (the user's own file when
    // it was started for this).
    std::function<void(const std::filesystem::path& file)> onWritten;

signals:
    void stepFinished();

private:
    // The window's parts, top to bottom, made in the order the keyboard visits them.
    QHBoxLayout* makeAddressRow();
    QSplitter* makePageAndProposal();
    QGroupBox* makeRecordBox();
    QHBoxLayout* makeButtonRow();
    void connectControls();

    void tell(const QString& line);
    // Runs `work` on a thread of its own, then `done` back on the window's thread.
    void runStep(std::function<void()> work, std::function<void()> done);
    void setWorking(bool working);
    void fillKeys(const operators::Proposal& proposal);

    std::filesystem::path file_;
    operators::CheckOptions check_;
    operators::PageForms pageFacts_;
    operators::Proposal shown_;
    QLineEdit* address_;
    QPushButton* read_;
    QTreeWidget* page_;
    QLineEdit* section_;
    QTableWidget* keys_;
    QListWidget* notes_;
    QPushButton* record_;
    QPlainTextEdit* account_;
    QPushButton* add_;
    QPushButton* close_;
    std::thread worker_;
    bool working_ = false;
};

}  // namespace plughost
