// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/desktop/OperatorsWindow.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "operators/Learn.h"
#include "operators/OperatorFile.h"
#include "operators/OperatorFilePlace.h"
#include "plughost/desktop/LearnWindow.h"

namespace plughost {

namespace {

// Fills a dialog with the operators of one file and adds each one's check result as it arrives.
// checkAgain() reads the file, makes a row per operator and starts a worker thread; the worker
// posts its results to showResult() and, last, a call to finish(), so the widgets change on the
// window's thread alone. A result's record number is the index of its row in rows_. One check runs
// at a time, and a request made meanwhile waits in checkPending_ for finish(). The learn window
// reports back through onWritten, which switches file_ and checks again.
QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// Faults decide the verdict and warnings are only added to it: untranslated, two faults and one
// warning give "fails: 2 fault(s), 1 warning(s)", while one warning alone gives "passes, 1
// warning(s)".
QString summary(const operators::OperatorCheck& check) {
    int faults = check.count(operators::Verdict::Fault);
    int warnings = check.count(operators::Verdict::Warning);
    QString result =
        faults ? QObject::tr("fails: %n fault(s)", nullptr, faults) : QObject::tr("passes");
    if (warnings) result += QObject::tr(", %n warning(s)", nullptr, warnings);
    return result;
}

QColor colourOf(operators::Verdict verdict) {
    switch (verdict) {
        case operators::Verdict::Ok:
            return QColor(0x1b, 0x6e, 0x20);
        case operators::Verdict::Note:
            return QColor(0x44, 0x44, 0x44);
        case operators::Verdict::Warning:
            return QColor(0x9a, 0x5b, 0x00);
        case operators::Verdict::Fault:
            return QColor(0xb0, 0x10, 0x10);
    }
    return {};
}

}  // namespace

OperatorsWindow::OperatorsWindow(std::filesystem::path file, operators::CheckOptions options,
                                 QWidget* parent)
    : QDialog(parent), file_(std::move(file)), options_(options) {
    setWindowTitle(tr("Operators"));
    auto* layout = new QVBoxLayout(this);
    fileLabel_ = new QLabel(this);
    fileLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(fileLabel_);
    list_ = new QTreeWidget(this);
    list_->setColumnCount(3);
    list_->setHeaderLabels({tr("#"), tr("Operator"), tr("Check")});
    list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list_->setWordWrap(true);
    // A check's line may be longer than any window is wide: the pane below shows it whole.
    list_->setTextElideMode(Qt::ElideRight);
    layout->addWidget(list_, 3);
    detail_ = new QPlainTextEdit(this);
    detail_->setReadOnly(true);
    detail_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    detail_->setPlaceholderText(tr("Select a line to read it whole."));
    detail_->setMaximumHeight(fontMetrics().lineSpacing() * 7);
    layout->addWidget(detail_, 1);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { showDetail(); });
    status_ = new QLabel(this);
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    check_ = new QPushButton(tr("&Check again"), this);
    learn_ = new QPushButton(tr("&Learn from a web page..."), this);
    auto* close = new QPushButton(tr("Close"), this);
    buttons->addWidget(check_);
    buttons->addWidget(learn_);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(check_, &QPushButton::clicked, this, [this] { checkAgain(); });
    connect(learn_, &QPushButton::clicked, this, [this] { learn(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    resize(760, 520);
    // Comes last because it writes to the labels, the list and the button made above.
    checkAgain();
}

// The join must come before the members go: destroying a std::thread that is still joinable ends
// the program, and the worker posts to this window until it returns.
OperatorsWindow::~OperatorsWindow() {
    // A check in progress ends within the driver's own limits.
    if (worker_.joinable()) worker_.join();
}

void OperatorsWindow::checkAgain() {
    if (checking_) {
        // The file may have changed after this check read it: once more when it is done.
        checkPending_ = true;
        return;
    }
    checkPending_ = false;
    // With checking_ false, an earlier worker has already posted finish(), so this waits only for
    // its thread to end. Assigning a new thread to a worker_ that is still joinable would end the
    // program.
    if (worker_.joinable()) worker_.join();
    // Read here, on the thread of the windows: the reader goes through the window layer.
    operators_ = operators::readOperators(file_);
    const operators::OperatorFile& file = *operators_;
    // Both values go into one arg() call, which replaces them in a single pass; with chained
    // calls, a "%2" inside the path would be taken for a place marker.
    QString shown = file.readable()
                        ? tr("%1 (%2)").arg(text(file.path.string()), text(file.encoding))
                        : tr("%1 cannot be read").arg(text(file.path.string()));
    std::string note = operators::operatorFileNote(operators::currentOperatorFilePlace());
    if (!note.empty()) shown += QStringLiteral("\n") + tr("In use: %1").arg(text(note));
    fileLabel_->setText(shown);
    fileLabel_->setWordWrap(true);
    detail_->clear();
    // This deletes the items that rows_ points to, so both are emptied together.
    list_->clear();
    rows_.clear();
    failed_ = 0;
    operators::OperatorCheck fileCheck = operators::checkFile(file);
    // The file gets a row only when it has a failure or a warning. That row stays out of rows_, so
    // record 0 still finds the operator numbered 1.
    if (fileCheck.failed() || fileCheck.count(operators::Verdict::Warning)) {
        auto* row = new QTreeWidgetItem(list_, {QString(), tr("The file"), summary(fileCheck)});
        for (const operators::CheckLine& line : fileCheck.lines) {
            auto* child = new QTreeWidgetItem(row, {text(operators::verdictWord(line.verdict)),
                                                    text(line.subject), text(line.text)});
            child->setForeground(2, colourOf(line.verdict));
        }
        row->setExpanded(true);
    }
    for (int i = 0; i < file.list.count; ++i) {
        rows_.push_back(new QTreeWidgetItem(
            list_, {QString::number(i + 1), text(operators::utf8(file.list.at(i)->name)),
                    tr("checking...")}));
    }
    // No thread starts here and checking_ stays false; the signal is emitted at once, so whoever
    // waits for the check is still told.
    if (file.list.count == 0) {
        status_->setText(tr("No operators."));
        emit checkFinished();
        return;
    }
    checking_ = true;
    check_->setEnabled(false);
    status_->setText(options_.offline ? tr("Checking the file...")
                                      : tr("Opening each operator's form..."));
    QPointer<OperatorsWindow> self(this);
    auto shared = operators_;
    auto options = options_;
    worker_ = std::thread([self, shared, options] {
        operators::checkOperators(*shared, {}, options,
                                  [self](const operators::OperatorCheck& result) {
                                      // This callback runs on the worker thread, where widgets may
                                      // not be touched. The queued call holds a copy of the
                                      // result, as the reference need not outlive the callback.
                                      QMetaObject::invokeMethod(
                                          self.data(),
                                          [self, result] {
                                              if (self) self->showResult(result);
                                          },
                                          Qt::QueuedConnection);
                                  });
        // Qt delivers calls queued from one thread to one object in order, so the posted results
        // are all shown before finish() reads failed_.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) self->finish();
            },
            Qt::QueuedConnection);
    });
}

void OperatorsWindow::showResult(const operators::OperatorCheck& result) {
    if (result.record < 0 || static_cast<size_t>(result.record) >= rows_.size()) return;
    QTreeWidgetItem* row = rows_[static_cast<size_t>(result.record)];
    failed_ += result.failed();
    row->setText(2, summary(result));
    // Only a failure changes the colour: an operator with nothing but warnings keeps the one for
    // Ok.
    row->setForeground(
        2, colourOf(result.failed() ? operators::Verdict::Fault : operators::Verdict::Ok));
    for (const operators::CheckLine& line : result.lines) {
        auto* child = new QTreeWidgetItem(
            row, {text(operators::verdictWord(line.verdict)), text(line.subject), text(line.text)});
        child->setForeground(0, colourOf(line.verdict));
        child->setToolTip(2, text(line.text));
    }
    // What needs the user's eye opens by itself.
    row->setExpanded(result.failed());
    // Filling in the selected row does not change the current item, so no signal refreshes the
    // pane.
    if (list_->currentItem() == row) showDetail();
}

// A child line is shown alone, a top-level row with its summary and all its children. Without a
// current item, as after the list is cleared, the pane is emptied.
void OperatorsWindow::showDetail() {
    QTreeWidgetItem* item = list_->currentItem();
    if (!item) {
        detail_->clear();
        return;
    }
    auto lineOf = [](const QTreeWidgetItem* line) {
        return line->text(0) + QLatin1Char(' ') + line->text(1) + QStringLiteral(": ") +
               line->text(2);
    };
    QStringList lines;
    if (item->parent()) {
        lines << lineOf(item);
    } else {
        lines << item->text(1) + QStringLiteral(": ") + item->text(2);
        for (int i = 0; i < item->childCount(); ++i) lines << lineOf(item->child(i));
    }
    detail_->setPlainText(lines.join(QLatin1Char('\n')));
}

// checking_ must be false before the pending check starts, or checkAgain() would only set
// checkPending_ again and return.
void OperatorsWindow::finish() {
    checking_ = false;
    check_->setEnabled(true);
    status_->setText(failed_ ? tr("%n operator(s) would fail to send.", nullptr, failed_)
                             : tr("Every operator passes."));
    emit checkFinished();
    if (checkPending_) checkAgain();
}

void OperatorsWindow::learn() {
    openLearn();
}

// Keeps at most one learn window. Closing it deletes it and so sets the QPointer to null; the next
// call then makes a new one with the current file_.
LearnWindow* OperatorsWindow::openLearn() {
    if (!learnWindow_) {
        learnWindow_ = new LearnWindow(file_, options_, this);
        learnWindow_->setAttribute(Qt::WA_DeleteOnClose);
        learnWindow_->onWritten = [this](const std::filesystem::path& written) {
            // Learning may have started the user's own file: from now on it is the one shown.
            file_ = written;
            emit operatorFileWritten(text(written.string()));
            // During a running check this only marks another as pending, which then reads the new
            // file_.
            checkAgain();
        };
    }
    learnWindow_->show();
    learnWindow_->raise();
    learnWindow_->activateWindow();
    return learnWindow_;
}

}  // namespace plughost
