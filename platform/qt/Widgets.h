// SPDX-License-Identifier: GPL-2.0-or-later
// The widgets of our own that stand for layer windows: a dialog's frame and the owner-drawn
// picture. The stock controls are plain Qt widgets.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

namespace qtfront {

// A dialog of the layer. The close box does not close it: it tells the layer, and the
// dialog's procedure decides (the send window hides itself). Enter and Escape that no control
// took, and Tab and Shift+Tab, go to `dialogKey` (a dialog manager's job; false: it left the
// key to Qt); inside another window they go on to it.
class DialogWidget : public QWidget {
    Q_OBJECT
public:
    enum class Key { Enter, Escape, Tab, Backtab };
    DialogWidget(std::function<void()> closeBox, std::function<bool(Key)> dialogKey,
                 QWidget* parent = nullptr);

    bool centred = false;  // DS_CENTER has been applied

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    std::function<void()> closeBox_;
    std::function<bool(Key)> dialogKey_;
};

// An owner-drawn static control: shows what BitBlt put into the control's surface, from its
// top-left corner; outside the picture the dialog's background shows.
class PictureWidget : public QWidget {
    Q_OBJECT
public:
    explicit PictureWidget(QWidget* parent) : QWidget(parent) {}
    void setPicture(QImage picture);
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

}  // namespace qtfront
