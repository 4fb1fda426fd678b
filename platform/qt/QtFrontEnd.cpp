// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/qt/QtFrontEnd.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>

#include <algorithm>

#include "host/Guard.h"
#include "platform/qt/Controls.h"
#include "platform/qt/Widgets.h"

namespace qtfront {

namespace {

using win32::ControlKind;

}  // namespace

// The font is measured before the base units are handed over, and both happen before the layer is
// given this object, so dialogs reported here are laid out in the units of the font they are drawn
// in. The front end that was set before is kept for the destructor.
QtFrontEnd::QtFrontEnd() : metrics_(measureDialogFont(dialogFont())) {
    win32::setDialogBaseUnits(metrics_.baseX, metrics_.baseY);
    previous_ = win32::setFrontEnd(this);
    // Catches waits that began outside a user action, where no runUserAction follows to end them.
    // The timer can also fire inside busy's processEvents or in a message box opened by an action;
    // inBusy_ and actionDepth_ tell those cases apart.
    cursorCheck_.setInterval(50);
    connect(&cursorCheck_, &QTimer::timeout, this, [this] {
        // Only the event loop itself gets here with no plug-in call in progress.
        if (!inBusy_ && actionDepth_ == 0) {
            restoreCursor();
            endBusy();
        }
    });
}

QtFrontEnd::~QtFrontEnd() {
    // Done first, so the layer no longer calls this object while its widgets go.
    win32::setFrontEnd(previous_);
    restoreCursor();
    for (auto& [window, entry] : entries_) {
        // Only top-level widgets made here are deleted; a child goes with its parent, and an
        // embedded dialog with its container. Deleting a dialog clears the guarded pointers of its
        // controls, so later entries are found empty and skipped.
        if (entry.owned && entry.widget && !entry.widget->parentWidget()) delete entry.widget;
    }
}

// Null both for a window without an entry and for one whose widget Qt has already deleted.
QWidget* QtFrontEnd::widgetFor(HWND window) const {
    auto it = entries_.find(window);
    return it == entries_.end() ? nullptr : it->second.widget.data();
}

HWND QtFrontEnd::windowFor(const QWidget* widget) const {
    for (const auto& [window, entry] : entries_) {
        if (entry.widget == widget) return window;
    }
    return nullptr;
}

// Lets a widget of the application stand for a layer window. It is not owned, so it is never
// deleted here, and as kind Window it is only brought to the front by syncDialog. Adopt the window
// before its children are created: windowCreated ignores a child whose parent has no widget.
void QtFrontEnd::adopt(HWND window, QWidget* widget) {
    Entry& entry = entries_[window];
    entry.widget = widget;
    entry.kind = ControlKind::Window;
    entry.owned = false;
}

QWidget* QtFrontEnd::embed(HWND dialog, QWidget* container) {
    auto it = entries_.find(dialog);
    if (it == entries_.end() || !it->second.widget) return nullptr;
    QWidget* widget = it->second.widget;
    // From now on syncDialog sets only the title and the size; position and visibility are left to
    // the container.
    it->second.embedded = true;
    // Changing the parent hides the widget, hence the show below. Qt::Widget takes away the
    // dialog's window flags, so it becomes part of the container.
    widget->setParent(container, Qt::Widget);
    widget->move(0, 0);
    widget->show();
    return widget;
}

void QtFrontEnd::runUserAction(const std::function<void()>& action) {
    // A new action of the user: the record of steps starts afresh for it.
    if (actionDepth_ == 0 && !inBusy_) steps_.clear();
    {
        auto restore = temporaryChange(actionDepth_, actionDepth_ + 1);
        action();
    }
    if (actionDepth_ == 0) {
        restoreCursor();
        endBusy();
    }
}

void QtFrontEnd::userInput(HWND window, const std::function<void()>& input) {
    if (syncing_) return;  // our own echo of the model
    HWND dialog = window;
    while (HWND parent = GetParent(dialog)) dialog = parent;
    {
        auto restore = temporaryChange(inputWindow_, dialog);
        runUserAction(input);
    }
    sync(window);  // the model may have refused or cut what was typed
}

// Passes Tab, Enter or Escape to the layer's dialog manager, so that the model decides what the
// key does, and then lets Qt's focus follow. Returns false when a Tab was not carried through
// here.
bool QtFrontEnd::dialogKey(HWND dialog, DialogWidget::Key key) {
    using Key = DialogWidget::Key;
    // The focus may be on a part of a control (a combo box's field): its control counts.
    HWND focused = nullptr;
    for (QWidget* w = QApplication::focusWidget(); w && !focused; w = w->parentWidget())
        focused = windowFor(w);
    // Only a direct child of this dialog counts. For Enter and Escape the message then goes to the
    // dialog itself; a Tab is given back.
    if (focused && GetParent(focused) != dialog) focused = nullptr;
    const bool tab = key == Key::Tab || key == Key::Backtab;
    // Qt also moves the focus on its own (off a control being hidden): that is no key.
    if (tab && (!focused || syncing_)) return false;

    MSG msg{};
    msg.hwnd = focused ? focused : dialog;
    msg.message = WM_KEYDOWN;
    // Backtab is sent as VK_TAB too; the Shift state set below makes the difference.
    msg.wParam = tab ? VK_TAB : key == Key::Enter ? VK_RETURN : VK_ESCAPE;
    msg.lParam = 1;
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    // The high bit (0x80) means the key is down. The dialog manager reads Shift from the keyboard
    // state and not from the message, so the state has to be in place before press runs.
    keys[VK_SHIFT] = key == Key::Backtab ? 0x80 : 0;
    SetKeyboardState(keys);
    auto press = [&] {
        // The layer's focus follows the user's, moved as the dialog manager moves it.
        if (focused && GetFocus() != focused)
            SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focused), TRUE);
        IsDialogMessageW(dialog, &msg);
    };
    if (tab)
        press();  // only the focus moves: no command reaches the plug-in
    else
        userInput(dialog, press);
    // Shift is released again, or the layer would go on seeing it held after a Backtab.
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    if (!tab) return true;
    // The layer has chosen the next control by now; Qt's focus is moved to its widget.
    QWidget* next = widgetFor(GetFocus());
    if (!next) return false;
    next->setFocus(key == Key::Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// ---- Windows appear, change and go ----

void QtFrontEnd::windowCreated(HWND window) {
    win32::WindowInfo info;
    if (!win32::windowInfo(window, &info)) return;
    const bool child = (info.style & WS_CHILD) != 0;
    QWidget* widget = nullptr;
    if (!child) {
        // Plain top-level windows (the host's main window, the options frame) are shown by
        // the application's own widgets, which adopt them.
        if (info.kind != ControlKind::Dialog) return;
        widget = createDialog(window, info);
    } else {
        HWND parent = GetParent(window);
        auto p = entries_.find(parent);
        if (p == entries_.end() || !p->second.widget) return;
        widget = createControl(window, info, p->second.widget);
        if (!widget) return;
        // Tab order is template order, over the controls that are tab stops.
        if (info.style & WS_TABSTOP) {
            if (p->second.lastTabStop) QWidget::setTabOrder(p->second.lastTabStop, widget);
            p->second.lastTabStop = widget;
        } else if (widget->focusPolicy() != Qt::NoFocus) {
            widget->setFocusPolicy(Qt::ClickFocus);
        }
    }
    Entry& entry = entries_[window];
    entry.widget = widget;
    entry.kind = info.kind;
    entry.owned = true;
    if (auto strip = stripFor_.find(widget); strip != stripFor_.end()) {
        entry.strip = strip->second;
        stripFor_.erase(strip);
    }
    connectInput(window, info, widget);
    sync(window);
}

void QtFrontEnd::windowChanged(HWND window) {
    sync(window);
}

void QtFrontEnd::windowDestroyed(HWND window) {
    auto it = entries_.find(window);
    if (it == entries_.end()) return;
    // Copied out because the erase below destroys the entry. The entry goes before the widget is
    // hidden, so whatever hiding sets off, such as a move of the focus, no longer finds the
    // window.
    QPointer<QWidget> widget = it->second.widget;
    bool owned = it->second.owned;
    entries_.erase(it);
    // An adopted widget only loses its entry; it belongs to the application.
    if (owned && widget) {
        widget->hide();
        // It may be the widget whose signal is running now.
        widget->deleteLater();
    }
}

QWidget* QtFrontEnd::createDialog(HWND window, const win32::WindowInfo& info) {
    auto* dialog = new DialogWidget(
        [this, window] { userInput(window, [window] { win32::userClose(window); }); },
        [this, window](DialogWidget::Key key) { return dialogKey(window, key); });
    // Only the buttons the style asks for: a dialog has no maximise box, and a fixed frame
    // tells the window manager it cannot be resized either.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (info.style & WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (info.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (info.style & DS_MODALFRAME) flags |= Qt::MSWindowsFixedSizeDialogHint;
    dialog->setWindowFlags(flags);
    dialog->setFont(metrics_.font);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    if (statusStrips_) {
        auto* strip = new QLabel(dialog);
        strip->setObjectName(QStringLiteral("hostStatusStrip"));
        strip->setTextFormat(Qt::RichText);
        strip->setFrameShape(QFrame::StyledPanel);
        strip->setIndent(4);
        strip->setFocusPolicy(Qt::NoFocus);
        connect(strip, &QLabel::linkActivated, this, [strip] {
            QMessageBox box(QMessageBox::Information, strip->window()->windowTitle(),
                            strip->toolTip(), QMessageBox::Ok, strip->window());
            box.setTextFormat(Qt::PlainText);
            box.exec();
        });
        stripFor_[dialog] = strip;
    }
    return dialog;
}

QLabel* QtFrontEnd::statusStrip(HWND dialog) const {
    auto it = entries_.find(dialog);
    return it == entries_.end() ? nullptr : it->second.strip.data();
}

bool QtFrontEnd::setStatusText(HWND dialog, const QString& text, const QString& tooltip) {
    QLabel* strip = statusStrip(dialog);
    if (!strip) return false;
    strip->setText(text);
    strip->setToolTip(tooltip);
    strip->repaint();
    return true;
}

QRect QtFrontEnd::controlGeometry(const win32::WindowInfo& info) const {
    QRect r(info.pixels.left, info.pixels.top, info.pixels.right - info.pixels.left,
            info.pixels.bottom - info.pixels.top);
    if (const int fieldUnits = adapterFor(info.kind).fieldHeight) {
        int field = (fieldUnits * metrics_.baseY + 4) / 8;
        r.setHeight(std::min(r.height(), field));
    }
    return r;
}

QWidget* QtFrontEnd::createControl(HWND window, const win32::WindowInfo& info, QWidget* parent) {
    (void)window;
    QWidget* widget = adapterFor(info.kind).create(info, parent);
    widget->setFont(metrics_.font);
    return widget;
}

void QtFrontEnd::connectInput(HWND window, const win32::WindowInfo& info, QWidget* widget) {
    adapterFor(info.kind).connect(
        this, window, widget,
        [this](HWND w, const std::function<void()>& change) { userInput(w, change); });
}

// ---- The model shown ----

void QtFrontEnd::sync(HWND window) {
    auto it = entries_.find(window);
    if (it == entries_.end() || !it->second.widget) return;
    win32::WindowInfo info;
    if (!win32::windowInfo(window, &info)) return;
    auto restore = temporaryChange(syncing_, true);
    if (info.style & WS_CHILD)
        syncControl(window, info, it->second);
    else
        syncDialog(window, info, it->second);
}

void QtFrontEnd::syncDialog(HWND window, const win32::WindowInfo& info, Entry& entry) {
    QWidget* widget = entry.widget;
    if (entry.kind != ControlKind::Dialog) {
        // An adopted window: the layer's activation brings it to the front.
        // The layer tells of it only when it becomes active. Activation is asynchronous, so
        // the desktop's own idea of the active window may be behind: ask all the same.
        if (GetActiveWindow() == window && widget->isVisible()) {
            widget->raise();
            widget->activateWindow();
        }
        return;
    }
    widget->setWindowTitle(window == busyWindow_ ? toQString(info.text) + busyText()
                                                 : toQString(info.text));
    QSize size(info.pixels.right - info.pixels.left, info.pixels.bottom - info.pixels.top);
    if (entry.embedded) {
        if (entry.strip) entry.strip->hide();
        widget->setFixedSize(size);
        return;
    }
    if (entry.strip) {
        // Below the dialog's own area, which stays exactly the template's.
        entry.strip->setGeometry(0, size.height(), size.width(), kStatusStripHeight);
        entry.strip->show();
        size.rheight() += kStatusStripHeight;
    }
    if (info.style & DS_MODALFRAME)
        widget->setFixedSize(size);
    else
        widget->resize(size);
    auto* dialog = static_cast<DialogWidget*>(widget);
    if (!info.visible) {
        if (widget->isVisible()) widget->hide();
        return;
    }
    if (!dialog->centred) {
        dialog->centred = true;
        QScreen* screen = QGuiApplication::primaryScreen();
        if ((info.style & DS_CENTER) && screen) {
            QRect area = screen->availableGeometry();
            widget->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
        } else {
            widget->move(info.pixels.left, info.pixels.top);
        }
    }
    if (info.minimized) {
        if (!widget->isMinimized()) widget->showMinimized();
    } else if (!widget->isVisible() || widget->isMinimized()) {
        widget->showNormal();
    }
    if ((GetForegroundWindow() == window || GetActiveWindow() == window) &&
        QGuiApplication::focusWindow() != widget->windowHandle()) {
        widget->raise();
        widget->activateWindow();
    }
}

void QtFrontEnd::syncControl(HWND window, const win32::WindowInfo& info, Entry& entry) {
    QWidget* widget = entry.widget;
    QRect geometry = controlGeometry(info);
    if (widget->geometry() != geometry) widget->setGeometry(geometry);
    widget->setEnabled(info.enabled);
    adapterFor(entry.kind).show(window, info, widget);
    widget->setVisible(info.visible);
}

// ---- Message boxes, waits, the clipboard ----

int QtFrontEnd::messageBox(HWND owner, const std::string& text, const std::string& caption,
                           UINT type) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONWARNING:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case MB_YESNO:
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        default:
            break;
    }
    // The box belongs to its owner's window when that is on the screen.
    QWidget* parent = nullptr;
    for (HWND w = owner; w && !parent; w = GetParent(w)) {
        QWidget* candidate = widgetFor(w);
        if (candidate && candidate->isVisible()) parent = candidate->window();
    }
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons,
                    parent);
    box.setTextFormat(Qt::PlainText);  // the text may come from a web page
    box.setWindowModality(Qt::ApplicationModal);
    // The user must be able to press OK.
    restoreCursor();
    if (boxAnswer_ == BoxAnswer::Automatic) {
        QTimer::singleShot(0, &box, [&box] {
            QAbstractButton* answer = box.defaultButton();
            if (!answer && !box.buttons().isEmpty()) answer = box.buttons().first();
            if (answer) answer->click();
        });
    }
    int result = box.exec();
    if (icon == QMessageBox::Critical && errorBoxListener_) errorBoxListener_(owner, text);
    switch (result) {
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return IDOK;
    }
}

void QtFrontEnd::busy() {
    // A browser driven on a worker thread (the operator check) waits too; only the thread of
    // the windows may repaint them.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) return;
    if (!busyCursor_) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        busyCursor_ = true;
        cursorCheck_.start();
    }
    if (inputWindow_ && busyWindow_ != inputWindow_) {
        busyWindow_ = inputWindow_;
        sync(busyWindow_);
        // Its buttons show what a press does now: nothing, until the plug-in is done.
        for (int i = 0, n = win32::childCount(busyWindow_); i < n; ++i) {
            HWND child = win32::childAt(busyWindow_, i);
            auto it = entries_.find(child);
            if (it != entries_.end() && it->second.widget &&
                it->second.kind == ControlKind::Button &&
                qobject_cast<QPushButton*>(it->second.widget))
                it->second.widget->setEnabled(false);
        }
    }
    if (busyListener_ && !busyTold_) {
        busyTold_ = true;
        busyListener_(busyText().mid(3));
    }
    if (inBusy_) return;
    auto restore = temporaryChange(inBusy_, true);
    // Input is taken off the queue and dropped (see eventFilter), not kept for later.
    qApp->installEventFilter(this);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(this);
}

// Installed on the application only while busy runs, so it sees the events of all widgets.
// Returning true drops an event; painting, timers and the rest go through.
bool QtFrontEnd::eventFilter(QObject* watched, QEvent* event) {
    if (!inBusy_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        case QEvent::Close:
            // The close box would end the browser in the middle of the plug-in's call.
            event->ignore();
            return true;
        default:
            return QObject::eventFilter(watched, event);
    }
}

// The first three characters must stay as they are: busy and debugOutput cut them off with mid(3).
QString QtFrontEnd::busyText() const {
    return QStringLiteral(" \u2014 ") +
           (activity_.empty() ? tr("working") : QString::fromStdString(activity_)) +
           QStringLiteral("...");
}

void QtFrontEnd::debugOutput(const std::string& line) {
    // A wait logs the same few steps on every poll: kept once, they would push out the steps
    // before them.
    auto recent = steps_.end() - static_cast<long>(std::min<size_t>(steps_.size(), 4));
    // Browsers driven on worker threads (the operator check) are no step of the user's action.
    const bool windowsThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    if (windowsThread && std::find(recent, steps_.end(), line) == steps_.end()) {
        steps_.push_back(line);
        if (steps_.size() > kStepsKept) steps_.erase(steps_.begin());
    }
    // Steps before the first wait count too: they say what the wait is for.
    if ((actionDepth_ == 0 && !busyCursor_) || !describeStep_) return;
    std::string activity = describeStep_(line);
    if (activity.empty() || activity == activity_) return;
    activity_ = activity;
    if (busyWindow_) sync(busyWindow_);
    if (busyListener_ && busyTold_) busyListener_(busyText().mid(3));
}

void QtFrontEnd::endBusy() {
    HWND window = std::exchange(busyWindow_, nullptr);
    activity_.clear();
    if (window) {
        sync(window);
        // The buttons as the model has them again.
        for (int i = 0, n = win32::childCount(window); i < n; ++i) sync(win32::childAt(window, i));
    }
    if (std::exchange(busyTold_, false) && busyListener_) busyListener_(QString());
}

// Harmless without a wait, so any path may call it. The next busy call sets the cursor and the
// timer again.
void QtFrontEnd::restoreCursor() {
    if (!busyCursor_) return;
    busyCursor_ = false;
    cursorCheck_.stop();
    QApplication::restoreOverrideCursor();
}

void QtFrontEnd::clipboardBitmap(HBITMAP bitmap) {
    int width = 0, height = 0;
    const uint32_t* pixels = nullptr;
    // When the bitmap cannot be read, the clipboard keeps what it had.
    if (!win32::bitmapPixels(bitmap, &width, &height, &pixels) || !pixels || width <= 0 ||
        height <= 0)
        return;
    QImage image(reinterpret_cast<const uchar*>(pixels), width, height, width * 4,
                 QImage::Format_RGB32);
    // The clipboard may hold the image longer than the bitmap lives, so it gets its own pixels.
    QGuiApplication::clipboard()->setImage(image.copy());
}

}  // namespace qtfront
