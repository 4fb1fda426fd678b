// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop front-end: every dialog of the layer becomes a Qt window with one widget per
// control, placed by its dialog units. The layer's model stays the truth: whatever code does
// to a window shows at once (windowChanged), and whatever the user does to a widget goes to
// the layer as the user's input (win32::userSetText, userPickItem, userClick, userClose),
// which changes the model and sends the notifications Win32 would send; the widget then shows
// what the model made of it.
//
// Message boxes are modal QMessageBoxes run in a nested event loop. While a plug-in blocks
// the thread (FrontEnd::busy), paint and timer events are processed, the user's input is
// dropped (a second press of Send must not send again once the first is done), a busy cursor
// shows until control is back in the event loop, and the window the user was working in says
// in its title what the plug-in is doing.
#pragma once

#include <win32layer.h>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;

#include "platform/qt/DialogFont.h"
#include "platform/qt/Widgets.h"

namespace qtfront {

enum class BoxAnswer {
    User,       // the user presses a button
    Automatic,  // shown, then answered with its default at once (screenshots, scripted runs)
};

class QtFrontEnd : public QObject, public win32::FrontEnd {
    Q_OBJECT
public:
    // Needs a QApplication. Measures the dialog font, gives the layer its base units and
    // installs itself as the layer's front-end; create it before any dialog is made.
    QtFrontEnd();
    ~QtFrontEnd() override;  // uninstalls itself and deletes the widgets it made

    const DialogMetrics& metrics() const { return metrics_; }

    // A window of the layer that the application shows with a widget of its own (the host's
    // main window): the layer's activation of it raises the widget.
    void adopt(HWND window, QWidget* widget);
    // Shows a dialog inside `container` rather than as a window of its own (an options page).
    // Its visibility is then the container's business. Returns the dialog's widget, or null.
    QWidget* embed(HWND dialog, QWidget* container);
    QWidget* widgetFor(HWND window) const;
    HWND windowFor(const QWidget* widget) const;

    void setBoxAnswer(BoxAnswer answer) { boxAnswer_ = answer; }
    // What a line of the plug-ins' debug channel says they are doing, in a few words (empty:
    // nothing worth showing). Without it a busy window says only that it is working.
    void setStepDescription(std::function<std::string(const std::string&)> describe) {
        describeStep_ = std::move(describe);
    }
    // Told what the plug-in is doing while it blocks the thread, and an empty text when it
    // has finished (the host's status line shows it).
    void setBusyListener(std::function<void(const QString&)> listener) {
        busyListener_ = std::move(listener);
    }
    // The host's status strip under each dialog window of the layer (not under a page shown
    // inside another window): a line of the host's own below the plug-in's controls, which
    // stay where the template puts them. Set before the dialogs are made.
    void setStatusStrips(bool on) { statusStrips_ = on; }
    // The strip's text (a link "details" in it calls the details listener); false when the
    // window has no strip.
    bool setStatusText(HWND dialog, const QString& text, const QString& tooltip = {});
    QLabel* statusStrip(HWND dialog) const;
    static constexpr int kStatusStripHeight = 20;
    // The dialog the user was working in while the plug-in is busy; none otherwise.
    HWND busyWindow() const { return busyWindow_; }
    // The debug channel's lines since the user's latest action began: the plug-in's record
    // of its steps, from which the host tells the cause of a failure.
    const std::vector<std::string>& steps() const { return steps_; }
    // Told after the user closed a message box with the error icon, with its owner and text.
    void setErrorBoxListener(std::function<void(HWND owner, const std::string& text)> listener) {
        errorBoxListener_ = std::move(listener);
    }
    // Runs what the user set off outside the dialogs (a menu command) as the widgets run
    // their input: a busy cursor set meanwhile is taken back when it returns.
    void runUserAction(const std::function<void()>& action);
    // A plug-in's call is in progress (a user's action, or a wait inside one): what runs from
    // the event loop now runs in the middle of it.
    bool working() const { return inBusy_ || actionDepth_ > 0; }

    // win32::FrontEnd
    int messageBox(HWND owner, const std::string& text, const std::string& caption,
                   UINT type) override;
    void windowCreated(HWND window) override;
    void windowChanged(HWND window) override;
    void windowDestroyed(HWND window) override;
    void busy() override;
    void clipboardBitmap(HBITMAP bitmap) override;
    void debugOutput(const std::string& line) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> widget;
        win32::ControlKind kind = win32::ControlKind::Window;
        bool owned = false;             // made here, deleted here
        bool embedded = false;          // shown inside another widget
        QPointer<QWidget> lastTabStop;  // dialogs: the tab chain so far, in template order
        QPointer<QLabel> strip;         // dialogs: the host's status strip, when it has one
    };

    QWidget* createDialog(HWND window, const win32::WindowInfo& info);
    QWidget* createControl(HWND window, const win32::WindowInfo& info, QWidget* parent);
    void connectInput(HWND window, const win32::WindowInfo& info, QWidget* widget);
    void sync(HWND window);
    void syncDialog(HWND window, const win32::WindowInfo& info, Entry& entry);
    void syncControl(HWND window, const win32::WindowInfo& info, Entry& entry);
    QRect controlGeometry(const win32::WindowInfo& info) const;
    // The user's input to a control: into the model, then the widget shows the model again.
    void userInput(HWND window, const std::function<void()>& input);
    void restoreCursor();
    void endBusy();
    QString busyText() const;
    // Enter, Escape, Tab and Shift+Tab through the layer's dialog manager (IsDialogMessage),
    // from the control that has Qt's focus; false when it is Qt's to move the focus.
    bool dialogKey(HWND dialog, DialogWidget::Key key);

    win32::FrontEnd* previous_ = nullptr;
    DialogMetrics metrics_;
    std::map<HWND, Entry> entries_;
    bool syncing_ = false;  // widgets are being set from the model: their signals are no input
    int actionDepth_ = 0;
    bool inBusy_ = false;
    bool busyCursor_ = false;
    QTimer cursorCheck_;
    BoxAnswer boxAnswer_ = BoxAnswer::User;
    HWND inputWindow_ = nullptr;  // the dialog whose control the user is working
    HWND busyWindow_ = nullptr;   // the dialog that says it is busy
    std::string activity_;
    bool busyTold_ = false;  // the busy listener has heard of this busy time
    std::function<std::string(const std::string&)> describeStep_;
    std::function<void(const QString&)> busyListener_;
    std::function<void(HWND, const std::string&)> errorBoxListener_;
    bool statusStrips_ = false;
    std::map<QWidget*, QPointer<QLabel>> stripFor_;  // made with a dialog, before its entry
    static constexpr size_t kStepsKept = 80;
    std::vector<std::string> steps_;
};

}  // namespace qtfront
