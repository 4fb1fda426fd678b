// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's "Operators" window: the operators of the SMS plug-in's file, each with the
// result of `plughost operators check`, a button to check them again and one to learn a new
// operator from a web page. The check runs on a thread of its own (each operator in its own
// browser), so the window and the plug-ins' windows stay responsive while forms load.
#pragma once

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "operators/Check.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace plughost {

class LearnWindow;

class OperatorsWindow : public QDialog {
    Q_OBJECT
public:
    OperatorsWindow(std::filesystem::path file, operators::CheckOptions options,
                    QWidget* parent = nullptr);
    ~OperatorsWindow() override;

    // Reads the file again and checks every operator; while a check runs, once it is done.
    void checkAgain();
    bool checking() const { return checking_; }
    QTreeWidget* list() const { return list_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* learnButton() const { return learn_; }
    // The whole text of the selected line (or of every line of the selected operator).
    QPlainTextEdit* detail() const { return detail_; }
    QLabel* fileLabel() const { return fileLabel_; }

    // The "Learn from a web page" window (opened, or the open one brought forward).
    LearnWindow* openLearn();
    const std::filesystem::path& file() const { return file_; }

signals:
    void checkFinished();
    // A section was written to `file`: the user's own file when learning started it.
    void operatorFileWritten(const QString& file);

private:
    void learn();
    void showResult(const operators::OperatorCheck& result);
    void finish();
    void showDetail();

    std::filesystem::path file_;
    operators::CheckOptions options_;
    QLabel* fileLabel_;
    QTreeWidget* list_;
    QPlainTextEdit* detail_;
    QPushButton* check_;
    QPushButton* learn_;
    QLabel* status_;
    std::vector<QTreeWidgetItem*> rows_;
    std::shared_ptr<operators::OperatorFile> operators_;
    std::thread worker_;
    QPointer<LearnWindow> learnWindow_;
    bool checking_ = false;
    bool checkPending_ = false;
    int failed_ = 0;
};

}  // namespace plughost
