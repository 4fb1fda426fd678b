#include "platform/qt/Widgets.h"

#include <QCloseEvent>
#include <QPainter>

namespace qtfront {

DialogWidget::DialogWidget(std::function<void()> closeBox, QWidget* parent)
    : QWidget(parent), closeBox_(std::move(closeBox)) {}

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
