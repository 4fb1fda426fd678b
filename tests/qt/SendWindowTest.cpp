// SPDX-License-Identifier: GPL-2.0-or-later
// The send window as the desktop shows it: opened through the main menu, every control of
// its template where the template puts it, the user's typing cut by the operator's limit,
// the code picture, the message boxes and the busy cursor.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "parvel/Plugin.h"
#include "parvel/resource.h"
#include "platform/qt/Widgets.h"
#include "tests/qt/DesktopFixture.h"

namespace {

using qtfront::PictureWidget;

enum class Kind { Label, EditableCombo, ListCombo, Button, LineEdit, TextEdit, CheckBox, Picture };

struct TemplateControl {
    int id;
    const char* caption;  // labels are told apart by their text
    Kind kind;
    int x, y, cx, cy;  // dialog units
};

// Template 103 in template order.
const TemplateControl kSendTemplate[] = {
    {-1, "Name:", Kind::Label, 8, 9, 22, 8},
    {IDC_NAME, "", Kind::EditableCombo, 31, 7, 95, 30},
    {IDC_ADD, "Add", Kind::Button, 132, 7, 18, 12},
    {IDC_DELETE, "Del", Kind::Button, 153, 7, 18, 12},
    {-1, "Code (3):", Kind::Label, 8, 26, 32, 8},
    {IDC_CODE, "", Kind::LineEdit, 41, 24, 25, 14},
    {-1, "Phone (7):", Kind::Label, 75, 27, 35, 8},
    {IDC_PHONE, "", Kind::LineEdit, 113, 24, 58, 14},
    {-1, "Operator:", Kind::Label, 7, 43, 33, 8},
    {IDC_OPERATOR, "", Kind::ListCombo, 41, 42, 130, 12},
    {-1, "Message:", Kind::Label, 8, 57, 32, 8},
    {IDC_MESSAGE, "", Kind::TextEdit, 7, 67, 164, 69},
    {IDC_TRANSLIT, "Use transliteration", Kind::CheckBox, 7, 139, 75, 10},
    {IDC_PICTURE, "", Kind::Picture, 7, 151, 94, 60},
    {-1, "Picture code:", Kind::Label, 112, 159, 43, 8},
    {IDC_PICTURE_CODE, "", Kind::LineEdit, 111, 169, 53, 14},
    {IDC_SEND, "Send", Kind::Button, 113, 197, 48, 14},
    {IDC_COUNTER, "Chars limit:       ", Kind::Label, 108, 57, 50, 8},
};

// MulDiv's rounding, half away from zero.
int scale(int units, int base, int per) {
    return (units * base + per / 2) / per;
}

bool isKind(QWidget* w, Kind kind) {
    switch (kind) {
        case Kind::Label:
            return qobject_cast<QLabel*>(w);
        case Kind::EditableCombo:
            return qobject_cast<QComboBox*>(w) && qobject_cast<QComboBox*>(w)->isEditable();
        case Kind::ListCombo:
            return qobject_cast<QComboBox*>(w) && !qobject_cast<QComboBox*>(w)->isEditable();
        case Kind::Button:
            return qobject_cast<QPushButton*>(w);
        case Kind::LineEdit:
            return qobject_cast<QLineEdit*>(w);
        case Kind::TextEdit:
            return qobject_cast<QPlainTextEdit*>(w);
        case Kind::CheckBox:
            return qobject_cast<QCheckBox*>(w);
        case Kind::Picture:
            return qobject_cast<PictureWidget*>(w);
    }
    return false;
}

class DesktopSendWindow : public DesktopTest {
protected:
    void openWithOperator(int maxChars) {
        scriptOperatorForm(*script);
        loadPlugin(operatorIni(maxChars));
        chooseSendFromMenu();
        ASSERT_TRUE(IsWindowVisible(sendWindow()));
    }
    // Picks an item as the user does in the drop-down list.
    void pickOperator(int index) {
        auto* combo = widget<QComboBox>(IDC_OPERATOR);
        ASSERT_NE(combo, nullptr);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    QString counter() const { return widget<QLabel>(IDC_COUNTER)->text(); }
    std::u16string modelText(int id) const {
        win32::WindowInfo info{};
        win32::windowInfo(GetDlgItem(sendWindow(), id), &info);
        return info.text;
    }
};

TEST_F(DesktopSendWindow, EveryControlOfTheTemplateIsAtItsPlaceAndSize) {
    openWithOperator(10);
    const int bx = frontEnd->metrics().baseX, by = frontEnd->metrics().baseY;
    HWND dialog = sendWindow();
    ASSERT_EQ(win32::childCount(dialog), static_cast<int>(std::size(kSendTemplate)));

    for (size_t i = 0; i < std::size(kSendTemplate); ++i) {
        const TemplateControl& c = kSendTemplate[i];
        SCOPED_TRACE(std::string("control ") + std::to_string(c.id) + " \"" + c.caption + "\"");
        HWND control = win32::childAt(dialog, static_cast<int>(i));
        win32::WindowInfo info{};
        ASSERT_TRUE(win32::windowInfo(control, &info));
        EXPECT_EQ(info.id, c.id);
        QWidget* w = frontEnd->widgetFor(control);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(isKind(w, c.kind)) << w->metaObject()->className();
        if (c.kind == Kind::Label) {
            EXPECT_EQ(qobject_cast<QLabel*>(w)->text(), c.caption);
        }
        if (c.kind == Kind::Button || c.kind == Kind::CheckBox) {
            EXPECT_EQ(qobject_cast<QAbstractButton*>(w)->text(), c.caption);
        }

        int left = scale(c.x, bx, 4), top = scale(c.y, by, 8);
        // A combo box's template height includes its dropped list; its field is 12 units.
        int height = scale(
            c.kind == Kind::EditableCombo || c.kind == Kind::ListCombo ? std::min(c.cy, 12) : c.cy,
            by, 8);
        EXPECT_EQ(w->geometry(), QRect(left, top, scale(c.cx, bx, 4), height));
        EXPECT_EQ(w->parentWidget(), frontEnd->widgetFor(dialog));
        // Only Send starts hidden.
        EXPECT_EQ(w->isVisible(), c.id != IDC_SEND);
    }

    QWidget* window = frontEnd->widgetFor(dialog);
    EXPECT_EQ(window->windowTitle(), "Send Parvel");
    // The template's area, and the host's status strip below it across the whole width.
    QSize size(scale(178, bx, 4), scale(218, by, 8) + qtfront::QtFrontEnd::kStatusStripHeight);
    EXPECT_EQ(window->size(), size);
    QLabel* strip = frontEnd->statusStrip(dialog);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->geometry(),
              QRect(0, scale(218, by, 8), size.width(), qtfront::QtFrontEnd::kStatusStripHeight));
    // A modal frame: the user cannot resize it.
    EXPECT_EQ(window->minimumSize(), size);
    EXPECT_EQ(window->maximumSize(), size);
    QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((window->geometry().center() - centre).manhattanLength(), 2);
}

TEST_F(DesktopSendWindow, TabOrderIsTemplateOrderOfTheTabStops) {
    openWithOperator(10);
    pickOperator(0);  // shows Send, the last tab stop
    const int tabStops[] = {IDC_NAME,    IDC_CODE,     IDC_PHONE,        IDC_OPERATOR,
                            IDC_MESSAGE, IDC_TRANSLIT, IDC_PICTURE_CODE, IDC_SEND};
    std::map<QWidget*, int> ids;
    for (const TemplateControl& c : kSendTemplate) ids[widgetOf(c.id)] = c.id;
    std::vector<int> order;
    QWidget* start = widgetOf(IDC_NAME);
    QWidget* w = start;
    do {
        auto it = ids.find(w);
        if (it != ids.end() && (w->focusPolicy() & Qt::TabFocus) && it->second != -1)
            order.push_back(it->second);
        w = w->nextInFocusChain();
    } while (w && w != start);
    EXPECT_EQ(order, std::vector<int>(std::begin(tabStops), std::end(tabStops)));
}

TEST_F(DesktopSendWindow, TabAndShiftTabMoveTheFocusThroughTheLayersDialogManager) {
    openWithOperator(10);
    pickOperator(0);  // shows Send, the last tab stop
    // The control with Qt's focus (a combo box's field stands for its combo box), which the
    // layer must hold as its focus too.
    auto focusedId = [&]() -> int {
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
            if (HWND h = frontEnd->windowFor(w)) {
                EXPECT_EQ(GetFocus(), h);
                return GetDlgCtrlID(h);
            }
        return 0;
    };
    widgetOf(IDC_NAME)->setFocus(Qt::TabFocusReason);
    const int forward[] = {IDC_CODE,     IDC_PHONE,        IDC_OPERATOR, IDC_MESSAGE,
                           IDC_TRANSLIT, IDC_PICTURE_CODE, IDC_SEND,     IDC_NAME};
    for (int id : forward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusedId(), id);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedId(), IDC_SEND);
    // A tab stop the plug-in disables drops out of the order.
    EnableWindow(GetDlgItem(sendWindow(), IDC_NAME), FALSE);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focusedId(), IDC_CODE);
    // Tab typed nothing into the fields it passed.
    EXPECT_EQ(modelText(IDC_MESSAGE), u"");
}

TEST_F(DesktopSendWindow, TypingPastTheOperatorsLimitCutsTheMessageAndShowsZeroLeft) {
    openWithOperator(10);
    pickOperator(0);
    EXPECT_EQ(counter(), "Chars limit: 10");
    auto* message = widget<QPlainTextEdit>(IDC_MESSAGE);
    message->setFocus();
    QTest::keyClicks(message, "Hello, des");
    EXPECT_EQ(counter(), "Chars limit: 0");
    QTest::keyClicks(message, "ktop world");
    EXPECT_EQ(message->toPlainText(), "Hello, des");
    EXPECT_EQ(modelText(IDC_MESSAGE), u"Hello, des");
    EXPECT_EQ(counter(), "Chars limit: 0");
}

TEST_F(DesktopSendWindow, ALineBreakIsTwoCharactersOfTheLimit) {
    openWithOperator(10);
    pickOperator(0);
    auto* message = widget<QPlainTextEdit>(IDC_MESSAGE);
    QTest::keyClicks(message, "1234567");
    QTest::keyClick(message, Qt::Key_Return);
    // The model holds Win32's CR LF; the widget shows one line break.
    EXPECT_EQ(modelText(IDC_MESSAGE), u"1234567\r\n");
    EXPECT_EQ(message->toPlainText(), "1234567\n");
    EXPECT_EQ(counter(), "Chars limit: 1");
    QTest::keyClicks(message, "89");
    EXPECT_EQ(modelText(IDC_MESSAGE), u"1234567\r\n8");
    EXPECT_EQ(message->toPlainText(), "1234567\n8");
    EXPECT_EQ(counter(), "Chars limit: 0");
}

TEST_F(DesktopSendWindow, DigitOnlyFieldsKeepWhatTheModelAccepts) {
    openWithOperator(10);
    auto* code = widget<QLineEdit>(IDC_CODE);
    QTest::keyClicks(code, "9a16x5");
    // Digits only, and no more than the limit of 3.
    EXPECT_EQ(code->text(), "916");
    EXPECT_EQ(modelText(IDC_CODE), u"916");
}

TEST_F(DesktopSendWindow, ChoosingAnOperatorShowsItsPictureAndPutsItOnTheClipboard) {
    openWithOperator(10);
    auto* picture = widget<PictureWidget>(IDC_PICTURE);
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(widget<QPushButton>(IDC_SEND)->isVisible());
    pickOperator(0);
    ASSERT_FALSE(picture->picture().isNull());
    EXPECT_EQ(picture->picture().size(), picture->size());
    EXPECT_EQ(picture->picture().pixel(0, 0), kRed);
    EXPECT_EQ(picture->picture().pixel(1, 1), kRed);
    EXPECT_TRUE(widget<QPushButton>(IDC_SEND)->isVisible());
    QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_EQ(copied.size(), QSize(2, 2));
    EXPECT_EQ(copied.pixel(0, 0), kRed);
}

TEST_F(DesktopSendWindow, NoBrowserShowsAModalErrorBoxAndNoWindow) {
    script->factoryGivesNothing = true;
    loadPlugin(operatorIni(10));
    auto boxes = answeringBoxes([&] { chooseSendFromMenu(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Parvel");
    EXPECT_EQ(boxes[0].text, "Error creating IE instance.");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes[0].modal);
    EXPECT_EQ(boxes[0].buttons, 1);
    EXPECT_FALSE(frontEnd->widgetFor(sendWindow())->isVisible());
}

TEST_F(DesktopSendWindow, ASendReportsSuccessWithTheInformationIconUnderABusyCursor) {
    openWithOperator(100);
    pickOperator(0);
    QTest::keyClicks(widget<QLineEdit>(IDC_CODE), "916");
    QTest::keyClicks(widget<QLineEdit>(IDC_PHONE), "1234567");
    QTest::keyClicks(widget<QPlainTextEdit>(IDC_MESSAGE), "Hello");
    QTest::keyClicks(widget<QLineEdit>(IDC_PICTURE_CODE), "abc");

    bool sawBusyCursor = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QCursor* cursor = QApplication::overrideCursor();
        if (cursor && cursor->shape() == Qt::BusyCursor) sawBusyCursor = true;
    });
    watch.start();
    auto boxes = answeringBoxes([&] { widget<QPushButton>(IDC_SEND)->click(); });
    watch.stop();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "SMS was successfully sent.");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].title, "Parvel");
    // The paint-only event processing ran during the pause, under the busy cursor, and the
    // cursor is back once the click has been handled.
    EXPECT_TRUE(sawBusyCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // What the user typed into the widgets is what the form was given.
    EXPECT_EQ(script->args(BrowserOp::SetTextAreaValue), std::vector<WString>{u"Hello"});
}

TEST_F(DesktopSendWindow, TheCloseBoxHidesTheWindowEndsTheBrowserAndActivatesTheHost) {
    openWithOperator(10);
    QWidget* window = frontEnd->widgetFor(sendWindow());
    ASSERT_TRUE(window->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 2000));
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(IsWindowVisible(sendWindow()));
    EXPECT_TRUE(IsWindow(sendWindow()));  // hidden, not destroyed
    EXPECT_EQ(parvel::state.driver, nullptr);
    EXPECT_EQ(script->quits, 1);
    EXPECT_EQ(GetActiveWindow(), mainWindow->handle());
    // The desktop follows the layer; the platform activates windows asynchronously.
    EXPECT_TRUE(QTest::qWaitForWindowActive(desktop.get(), 2000));
    // Opening again shows the same widget, cleared.
    chooseSendFromMenu();
    EXPECT_EQ(frontEnd->widgetFor(sendWindow()), window);
    EXPECT_TRUE(window->isVisible());
}

}  // namespace

namespace {

TEST_F(DesktopSendWindow, WhileASendRunsTheWindowSaysSoAndASecondPressIsDropped) {
    openWithOperator(100);
    desktop->setPlugins({plughost::PluginRow{}});
    pickOperator(0);
    QTest::keyClicks(widget<QLineEdit>(IDC_CODE), "916");
    QTest::keyClicks(widget<QLineEdit>(IDC_PHONE), "1234567");
    QTest::keyClicks(widget<QPlainTextEdit>(IDC_MESSAGE), "Hello");
    QTest::keyClicks(widget<QLineEdit>(IDC_PICTURE_CODE), "abc");
    QWidget* window = frontEnd->widgetFor(sendWindow());
    auto* send = widget<QPushButton>(IDC_SEND);
    int clicksBefore = script->count(BrowserOp::Click);

    QStringList titles, statuses, strips;
    bool sendShownDisabled = false;
    int pressesWhileBusy = 0;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        titles << window->windowTitle();
        statuses << desktop->statusText();
        strips << frontEnd->statusStrip(sendWindow())->text();
        // The user presses Send again while the first press is still running (a message box
        // is modal and blocks the press by itself).
        QCursor* cursor = QApplication::overrideCursor();
        if (send->isVisible() && cursor && cursor->shape() == Qt::BusyCursor &&
            !QApplication::activeModalWidget()) {
            ++pressesWhileBusy;
            sendShownDisabled = sendShownDisabled || !send->isEnabled();
            QTest::mouseClick(send, Qt::LeftButton);
        }
    });
    watch.start();
    auto boxes = answeringBoxes([&] { send->click(); });
    watch.stop();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "SMS was successfully sent.");
    EXPECT_GT(pressesWhileBusy, 0);
    EXPECT_EQ(script->count(BrowserOp::Click), clicksBefore + 1);
    // What the plug-in was doing showed in the window's title and the host's status line.
    EXPECT_TRUE(titles.contains("Send Parvel \u2014 waiting after the click..."))
        << titles.join("|").toStdString();
    EXPECT_TRUE(statuses.contains("waiting after the click..."))
        << statuses.join("|").toStdString();
    EXPECT_EQ(window->windowTitle(), "Send Parvel");
    EXPECT_EQ(desktop->statusText(), "1 plug-in(s) loaded");
    // Inside the window too, in the host's strip under the plug-in's controls; Send looked
    // as dead as it was while the plug-in waited, and is itself again after.
    EXPECT_TRUE(strips.contains("waiting after the click...")) << strips.join("|").toStdString();
    EXPECT_TRUE(sendShownDisabled);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(frontEnd->statusStrip(sendWindow())->text().isEmpty());
}

TEST_F(DesktopSendWindow, AfterAFailureBoxTheStripTellsTheCauseWithItsDetails) {
    scriptOperatorForm(*script);
    // The operator's form names its button otherwise than the file says.
    loadPlugin(operatorIni(100) +
               "[other]\nname=Other\nurl=http://operator.test/form\n"
               "buttonType=1\nbuttonName=nosuchbutton\n");
    chooseSendFromMenu();
    auto boxes = answeringBoxes([&] { pickOperator(1); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error opening SMS form (possible reason: server is busy).");
    QLabel* strip = frontEnd->statusStrip(sendWindow());
    EXPECT_TRUE(strip->text().contains("Cause:")) << strip->text().toStdString();
    // However long the cause, the link to the whole of it stays in view.
    EXPECT_TRUE(strip->text().contains("Details")) << strip->text().toStdString();
    EXPECT_LE(strip->sizeHint().width(), strip->width()) << strip->text().toStdString();
    EXPECT_TRUE(strip->toolTip().contains("nosuchbutton")) << strip->toolTip().toStdString();
    // The details: the cause and the plug-in's last steps, as the terminal's record has them.
    EXPECT_TRUE(strip->toolTip().contains("The plug-in's last steps:"));
    EXPECT_TRUE(strip->toolTip().contains("webform: ")) << strip->toolTip().toStdString();
    // The next operator that opens clears it.
    boxes = answeringBoxes([&] { pickOperator(0); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(strip->text().contains("Cause:")) << strip->text().toStdString();
}

TEST_F(DesktopSendWindow, EnterAndEscapeGoWhereADialogManagerSendsThem) {
    openWithOperator(100);
    pickOperator(0);
    QTest::keyClicks(widget<QLineEdit>(IDC_CODE), "916");
    QTest::keyClicks(widget<QLineEdit>(IDC_PHONE), "1234567");
    QTest::keyClicks(widget<QPlainTextEdit>(IDC_MESSAGE), "Hi");
    // The template has no default button: Enter in a field is IDOK, which the window ignores,
    // and in the message it is a line break.
    auto boxes = answeringBoxes([&] {
        QTest::keyClick(widget<QLineEdit>(IDC_PICTURE_CODE), Qt::Key_Return);
        QTest::keyClick(widget<QPlainTextEdit>(IDC_MESSAGE), Qt::Key_Return);
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(modelText(IDC_MESSAGE), u"Hi\r\n");
    // Escape is IDCANCEL, which the window ignores too: it stays open with its browser.
    QTest::keyClick(widget<QLineEdit>(IDC_CODE), Qt::Key_Escape);
    EXPECT_TRUE(IsWindowVisible(sendWindow()));
    EXPECT_NE(parvel::state.driver, nullptr);
    // Enter on the focused Send button presses it.
    auto* send = widget<QPushButton>(IDC_SEND);
    send->setFocus();
    boxes = answeringBoxes([&] { QTest::keyClick(send, Qt::Key_Return); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "SMS was successfully sent.");
}

TEST_F(DesktopSendWindow, AFixedFrameHasNoMaximiseBoxAndEveryWindowTheHostsIcon) {
    openWithOperator(10);
    QWidget* window = frontEnd->widgetFor(sendWindow());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(desktop->windowIcon().availableSizes().contains(QSize(48, 48)));
}

}  // namespace
