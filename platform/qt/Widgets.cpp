// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/qt/Widgets.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

namespace qtfront {

DialogWidget::DialogWidget(std::function<void()> closeBox, std::function<bool(Key)> dialogKey,
                           QWidget* parent)
    : QWidget(parent), closeBox_(std::move(closeBox)), dialogKey_(std::move(dialogKey)) {}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    bool escape = event->key() == Qt::Key_Escape;
    // An embedded page leaves them to the window around it (the options dialog's OK, Cancel).
    if (!isWindow() || !(enter || escape) || !dialogKey_ ||
        (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    dialogKey_(enter ? Key::Enter : Key::Escape);
}

bool DialogWidget::focusNextPrevChild(bool next) {
    // Tab and Shift+Tab of the controls inside come here; an embedded page leaves them to the
    // window around it, whose own controls are in its order too.
    if (isWindow() && dialogKey_ && dialogKey_(next ? Key::Tab : Key::Backtab)) return true;
    return QWidget::focusNextPrevChild(next);
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    // The widget is hidden only when the layer says the window is hidden.
    event->ignore();
    if (closeBox_) closeBox_();
}

void PictureWidget::setPicture(QImage picture) {
    picture_ = std::move(picture);
    update();
}

void PictureWidget::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

}  // namespace qtfront
