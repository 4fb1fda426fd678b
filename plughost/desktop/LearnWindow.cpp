// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/desktop/LearnWindow.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "operators/Check.h"
#include "operators/IniAppend.h"
#include "operators/Learn.h"
#include "operators/OperatorFilePlace.h"
#include "parvel/webform/WebFormDriver.h"

#include <sstream>

namespace plughost {

namespace {

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

enum KeyColumn { KeyName, KeyValue, KeyWhy };

// What learn needs of the platform's browser on a thread of its own.
void useThePlatformBrowser() {
    if (BrowserFactory previous = setBrowserFactory(&createPlatformBrowser))
        setBrowserFactory(previous);  // a test chose one already
}

QString controlText(const operators::Control& c) {
    QString kind = text(c.tag);
    if (c.tag == "input" || c.tag == "button") kind += QStringLiteral(" (%1)").arg(text(c.type));
    if (c.maxLength >= 0) kind += QStringLiteral(" \u2264%1").arg(c.maxLength);
    return kind;
}

}  // namespace

LearnWindow::LearnWindow(std::filesystem::path file, operators::CheckOptions check, QWidget* parent)
    : QDialog(parent), file_(std::move(file)), check_(check) {
    setWindowTitle(tr("Learn from a web page"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(makeAddressRow());
    layout->addWidget(makePageAndProposal(), 1);
    layout->addWidget(makeRecordBox());
    account_ = new QPlainTextEdit(this);
    account_->setReadOnly(true);
    account_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    account_->setMaximumHeight(fontMetrics().lineSpacing() * 6);
    account_->setPlaceholderText(tr("What each step did shows here."));
    layout->addWidget(account_);
    layout->addLayout(makeButtonRow());
    connectControls();

    // The whole window on a 1280 by 800 screen, with room for the panel and frame.
    QSize size(1180, 700);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 60));
    resize(size);
}

QHBoxLayout* LearnWindow::makeAddressRow() {
    auto* top = new QHBoxLayout;
    auto* addressLabel = new QLabel(tr("&Address of the SMS form:"), this);
    address_ = new QLineEdit(QStringLiteral("http://"), this);
    addressLabel->setBuddy(address_);
    read_ = new QPushButton(tr("&Read the page"), this);
    top->addWidget(addressLabel);
    top->addWidget(address_, 1);
    top->addWidget(read_);
    return top;
}

// The page's forms and fields beside the section proposed from them.
QSplitter* LearnWindow::makePageAndProposal() {
    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* pageBox = new QGroupBox(tr("The page's forms and fields"), split);
    auto* pageLayout = new QVBoxLayout(pageBox);
    page_ = new QTreeWidget(pageBox);
    page_->setColumnCount(3);
    page_->setHeaderLabels({tr("Element"), tr("Name"), tr("Text beside it")});
    page_->header()->setSectionResizeMode(QHeaderView::Interactive);
    page_->setColumnWidth(0, 150);
    page_->setColumnWidth(1, 110);
    page_->setWordWrap(true);
    pageLayout->addWidget(page_);

    auto* proposalBox =
        new QGroupBox(tr("The proposed section (double-click a value to edit it)"), split);
    auto* proposalLayout = new QVBoxLayout(proposalBox);
    auto* sectionRow = new QFormLayout;
    section_ = new QLineEdit(proposalBox);
    sectionRow->addRow(tr("&Section:"), section_);
    proposalLayout->addLayout(sectionRow);
    keys_ = new QTableWidget(0, 3, proposalBox);
    keys_->setHorizontalHeaderLabels({tr("Key"), tr("Value"), tr("Why")});
    keys_->verticalHeader()->hide();
    keys_->horizontalHeader()->setSectionResizeMode(KeyName, QHeaderView::ResizeToContents);
    keys_->horizontalHeader()->setSectionResizeMode(KeyValue, QHeaderView::Interactive);
    keys_->horizontalHeader()->setStretchLastSection(true);
    keys_->setColumnWidth(KeyValue, 210);
    keys_->setWordWrap(true);
    keys_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    proposalLayout->addWidget(keys_, 1);
    auto* notesLabel = new QLabel(tr("What learn could not tell:"), proposalBox);
    proposalLayout->addWidget(notesLabel);
    notes_ = new QListWidget(proposalBox);
    notes_->setWordWrap(true);
    notes_->setMaximumHeight(fontMetrics().lineSpacing() * 3 + 8);
    proposalLayout->addWidget(notes_);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    return split;
}

QGroupBox* LearnWindow::makeRecordBox() {
    auto* recordBox = new QGroupBox(tr("Record: one real message, sent in the browser"), this);
    auto* recordLayout = new QHBoxLayout(recordBox);
    auto* recordHow = new QLabel(
        tr("In the browser window, fill the form with the number and the message and 0 as "
           "the picture code, and send: the operator refuses it, and learn reads back what "
           "went where. The form comes back filled: type the picture's code, and send."),
        recordBox);
    recordHow->setWordWrap(true);
    recordLayout->addWidget(recordHow, 1);
    record_ = new QPushButton(tr("Re&cord in the browser"), recordBox);
    record_->setToolTip(
        tr("Opens the form in a browser window. Type the number and the message there with 0 "
           "as the picture code, and press the form's own send button: learn reads back which "
           "field took what. Then type the picture's code in the form filled again and send: "
           "the answer gives the success text."));
    recordLayout->addWidget(record_);
    return recordBox;
}

QHBoxLayout* LearnWindow::makeButtonRow() {
    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton(tr("A&dd to the operator file"), this);
    close_ = new QPushButton(tr("Close"), this);
    buttons->addWidget(new QLabel(text(file_.string()), this), 1);
    buttons->addWidget(add_);
    buttons->addWidget(close_);
    return buttons;
}

void LearnWindow::connectControls() {
    connect(read_, &QPushButton::clicked, this, [this] { readPage(); });
    connect(address_, &QLineEdit::returnPressed, this, [this] { readPage(); });
    connect(record_, &QPushButton::clicked, this, [this] { record(); });
    connect(add_, &QPushButton::clicked, this, [this] { addSection(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    read_->setDefault(false);
    read_->setAutoDefault(false);
    record_->setEnabled(false);
    add_->setEnabled(false);
}

LearnWindow::~LearnWindow() {
    // A step in progress ends within the driver's limits (the browser closed, or its ten
    // minutes of watching).
    if (worker_.joinable()) worker_.join();
}

void LearnWindow::tell(const QString& line) {
    account_->appendPlainText(line);
    // The newest line in view, whatever the user scrolled to.
    account_->moveCursor(QTextCursor::End);
    account_->ensureCursorVisible();
}

void LearnWindow::setWorking(bool working) {
    working_ = working;
    read_->setEnabled(!working);
    address_->setEnabled(!working);
    bool proposed = keys_->rowCount() > 0;
    record_->setEnabled(!working && proposed);
    add_->setEnabled(!working && proposed);
    if (!working) emit stepFinished();
}

void LearnWindow::runStep(std::function<void()> work, std::function<void()> done) {
    if (worker_.joinable()) worker_.join();
    setWorking(true);
    useThePlatformBrowser();
    QPointer<LearnWindow> self(this);
    worker_ = std::thread([self, work = std::move(work), done = std::move(done)] {
        work();
        QMetaObject::invokeMethod(
            self.data(),
            [self, done] {
                if (!self) return;
                done();
                self->setWorking(false);
            },
            Qt::QueuedConnection);
    });
}

void LearnWindow::readPage() {
    if (working_) return;
    std::string url = address_->text().trimmed().toStdString();
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
        tell(tr("The address must start with http:// or https://."));
        return;
    }
    tell(tr("Reading %1 ...").arg(text(url)));
    struct Outcome {
        operators::PageForms page;
        operators::Proposal proposal;
        std::string problem;
        bool ok = false;
    };
    auto outcome = std::make_shared<Outcome>();
    operators::ExistingFile existing = operators::existingOperators(file_);
    runStep(
        [outcome, url, existing] {
            WebFormDriver driver;
            if (FAILED(driver.lastResult)) {
                outcome->problem = "the browser could not be started";
                return;
            }
            if (FAILED(operators::readFormPage(driver, url, outcome->page, outcome->problem)))
                return;
            // A second load tells the code picture from the page's other images.
            operators::PageForms again;
            std::string ignored;
            bool twice = SUCCEEDED(operators::readFormPage(driver, url, again, ignored));
            outcome->proposal =
                operators::propose(outcome->page, twice ? &again : nullptr, url, existing);
            // A page of frames: the form is learned where its frame loads it alone; any other
            // page keeps the address given when it ended up at a session address.
            if (outcome->proposal.formIndex < 0 && !outcome->page.frames.empty()) {
                std::ostringstream account;
                operators::followFrames(driver, existing, outcome->page, again, twice,
                                        outcome->proposal, account);
            } else {
                operators::keepGivenAddress(outcome->proposal, outcome->page, url);
            }
            if (twice) outcome->page = again;
            outcome->ok = true;
        },
        [this, outcome] {
            if (!outcome->ok) {
                tell(tr("Nothing read: %1.").arg(text(outcome->problem)));
                return;
            }
            showPage(outcome->page, outcome->proposal);
            if (outcome->proposal.formIndex < 0 || outcome->proposal.value("buttonType").empty())
                tell(tr("No section can be proposed for this page: see the notes."));
            else
                tell(tr("Proposed section [%1]: check the values, then Record one message to "
                        "learn the success text, or type the text the operator's answer shows "
                        "for a message it accepted into successStr, and Add.")
                         .arg(text(outcome->proposal.section)));
        });
}

void LearnWindow::showPage(const operators::PageForms& page, const operators::Proposal& proposal) {
    pageFacts_ = page;
    shown_ = proposal;
    page_->clear();
    int n = 0;
    for (const operators::Form& form : page.forms) {
        QString title = form.name.empty() && form.action.empty()
                            ? tr("controls outside any form")
                            : tr("form %1 %2").arg(++n).arg(text(form.action));
        auto* formItem = new QTreeWidgetItem(page_, {title, text(form.name), QString()});
        if (static_cast<int>(&form - page.forms.data()) == proposal.formIndex)
            formItem->setText(2, tr("the proposal's form"));
        for (const operators::Control& c : form.controls) {
            if (c.type == "hidden") continue;
            std::string beside = c.label.empty() ? c.placeholder : c.label;
            if (operators::isButton(c) && !c.value.empty()) beside = c.value;
            new QTreeWidgetItem(
                formItem, {controlText(c), text(c.name.empty() ? c.id : c.name), text(beside)});
        }
        formItem->setExpanded(true);
    }
    page_->resizeColumnToContents(0);
    if (!page.images.empty()) {
        auto* images = new QTreeWidgetItem(page_, {tr("images"), QString(), QString()});
        for (const operators::Image& image : page.images) {
            new QTreeWidgetItem(images, {QStringLiteral("%1x%2").arg(image.width).arg(image.height),
                                         text(image.id), text(image.src)});
        }
    }
    fillKeys(proposal);
}

void LearnWindow::fillKeys(const operators::Proposal& proposal) {
    section_->setText(text(proposal.section));
    keys_->setRowCount(static_cast<int>(proposal.keys.size()));
    for (int row = 0; row < static_cast<int>(proposal.keys.size()); ++row) {
        const operators::ProposedKey& key = proposal.keys[static_cast<size_t>(row)];
        auto* name = new QTableWidgetItem(text(key.key));
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        auto* why = new QTableWidgetItem(text(key.why));
        why->setFlags(why->flags() & ~Qt::ItemIsEditable);
        why->setToolTip(text(key.why));
        keys_->setItem(row, KeyName, name);
        keys_->setItem(row, KeyValue, new QTableWidgetItem(text(key.value)));
        keys_->setItem(row, KeyWhy, why);
    }
    keys_->resizeRowsToContents();
    notes_->clear();
    for (const std::string& note : proposal.notes) notes_->addItem(text(note));
    if (proposal.notes.empty()) notes_->addItem(tr("Nothing: every key has its reason."));
    setWorking(working_);
}

operators::Proposal LearnWindow::proposal() const {
    operators::Proposal p = shown_;
    p.section = section_->text().trimmed().toStdString();
    for (int row = 0; row < keys_->rowCount(); ++row) {
        std::string key = keys_->item(row, KeyName)->text().toStdString();
        std::string value = keys_->item(row, KeyValue)->text().toStdString();
        if (value != p.value(key)) p.set(key, value, "edited");
    }
    return p;
}

void LearnWindow::record() {
    if (working_ || keys_->rowCount() == 0) return;
    // Code, number and message are typed in the browser only, and read back from there.
    operators::RecordInput input;
    tell(
        tr("Record: a browser window opens with the form. Fill it there with the number and "
           "the message, type 0 as the picture code and press the form's own send button; "
           "then type the picture's code in the form filled again, and send. Closing the "
           "browser window stops the recording."));
    struct Outcome {
        operators::Proposal proposal;
        std::vector<std::string> lines;
        bool learned = false;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->proposal = proposal();
    operators::PageForms page = pageFacts_;
    QPointer<LearnWindow> self(this);
    runStep(
        [outcome, page, input, self] {
            operators::LearnDialog dialog;
            // The user started the real send with the Record button.
            dialog.confirm = [](const std::string&) { return true; };
            dialog.tell = [self](const std::string& line) {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, line] {
                        if (self) self->tell(text(line));
                    },
                    Qt::QueuedConnection);
            };
            WebFormDriver driver;
            if (FAILED(driver.lastResult)) {
                dialog.tell("The browser could not be started.");
                return;
            }
            outcome->learned = operators::recordByWatching(driver, outcome->proposal, page, input,
                                                           dialog, /*yes=*/true);
        },
        [this, outcome] {
            // The browser has gone: the window that tells what it learned comes forward.
            raise();
            activateWindow();
            if (!outcome->learned) {
                tell(tr("Nothing was learned from the answer; the section is as it was."));
                return;
            }
            fillKeys(outcome->proposal);
            shown_ = outcome->proposal;
            // What the browser's fields took, as read back from it.
            QStringList took;
            for (const operators::ProposedKey& key : outcome->proposal.keys) {
                if (key.why.find("took") != std::string::npos || key.key == "successStr")
                    took << QStringLiteral("%1 = %2 (%3)")
                                .arg(text(key.key), text(key.value), text(key.why));
            }
            tell(tr("Recorded. %1").arg(took.join(QStringLiteral("; "))));
        });
}

bool LearnWindow::addSection() {
    if (working_ || keys_->rowCount() == 0) return false;
    operators::Proposal p = proposal();
    // Without it every answer, a refusal too, would be reported as sent.
    if (p.value("successStr").empty()) {
        tell(
            tr("successStr is empty: every answer page would count as sent, a refusal too. "
               "Record it, or type the text the answer page shows only when a message was "
               "accepted; nothing was written."));
        return false;
    }
    // A user who may not change the system's file writes a file of their own.
    operators::OperatorFilePlace place = operators::currentOperatorFilePlace();
    std::filesystem::path target = file_;
    if (operators::wantsOwnOperatorFile(place)) {
        std::string problem;
        if (!operators::startOwnOperatorFile(place, &problem)) {
            tell(tr("%1 is read-only, and %2; nothing was written.")
                     .arg(text(file_.string()), text(problem)));
            return false;
        }
        target = place.own;
        tell(tr("%1 is the system's and read-only for you: your own operator file %2 starts "
                "as a copy of it, and plughost reads yours from now on.")
                 .arg(text(file_.string()), text(target.string())));
    }
    operators::SectionToAdd section{p.section, {}};
    for (const operators::ProposedKey& k : p.keys) section.keys.emplace_back(k.key, k.value);
    operators::AppendOutcome outcome = operators::appendSection(target, section);
    for (const std::string& note : outcome.notes) tell(text(note));
    if (!outcome.ok) {
        tell(tr("Not written: %1").arg(text(outcome.message)));
        return false;
    }
    file_ = outcome.written;
    QString added = tr("Added [%1] to %2.").arg(text(p.section), text(outcome.written.string()));
    if (!outcome.backup.empty())
        added += QLatin1Char(' ') +
                 tr("The file as it was is in %1.").arg(text(outcome.backup.string()));
    tell(added);
    if (onWritten) onWritten(outcome.written);

    // The new section through the check, as `plughost operators check` runs it.
    auto report = std::make_shared<std::string>();
    std::filesystem::path written = outcome.written;
    std::string name = p.section;
    operators::CheckOptions options = check_;
    runStep(
        [report, written, name, options] {
            std::unique_ptr<operators::OperatorFile> file = operators::readOperators(written);
            int record = -1;
            for (const operators::FileSection& s : file->sections)
                if (s.record >= 0 && operators::utf8(s.name) == name) record = s.record;
            if (record < 0) {
                *report = "The plug-in does not read the section [" + name + "].";
                return;
            }
            operators::checkOperators(*file, {record}, options,
                                      [&](const operators::OperatorCheck& check) {
                                          *report = operators::formatCheck(check);
                                      });
        },
        [this, report] { tell(text(*report).trimmed()); });
    return true;
}

}  // namespace plughost
