// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/qt/Controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <array>

#include "platform/qt/Widgets.h"

namespace qtfront {

using win32::ControlKind;

// The length is passed along, so the text need not end at a null character.
QString toQString(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string toModel(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<size_t>(text.size()));
}

namespace {

// A multi-line edit keeps Win32's CR LF; the widget has bare line feeds. A CR left alone by a
// cut between the two is not shown.
QString multiLineShown(const std::u16string& text) {
    // "a\r\nb\r" is shown as "a\nb".
    QString shown = toQString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.remove(QLatin1Char('\r'));
    return shown;
}

// The reverse of multiLineShown, for text with bare line feeds only: "a\nb" becomes "a\r\nb", one
// character longer for each line break, so positions in the widget and in the model differ.
std::u16string multiLineModel(const QString& text) {
    QString model = text;
    model.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return toModel(model);
}

// A label's "&" marks an access key (unless SS_NOPREFIX); a label has no key of its own to
// give, so the marks are dropped and "&&" shows as one "&".
QString labelText(const std::u16string& text, DWORD style) {
    QString source = toQString(text);
    if (style & SS_NOPREFIX) return source;
    QString shown;
    for (qsizetype i = 0; i < source.size(); ++i) {
        // Skips the mark and takes the next character as it is: "&File" gives "File" and "A && B"
        // gives "A & B". An "&" at the very end has nothing to mark and stays.
        if (source[i] == QLatin1Char('&') && i + 1 < source.size()) ++i;
        shown += source[i];
    }
    return shown;
}

bool isMultiLine(const win32::WindowInfo& info) {
    return (info.style & ES_MULTILINE) != 0;
}

// Of the combo box types only the drop-down list has no text field to type in.
bool isEditableCombo(const win32::WindowInfo& info) {
    return (info.style & CBS_TYPEMASK) != CBS_DROPDOWNLIST;
}

// Gives a null image when the window has no surface or an empty one.
QImage surfaceImage(HWND window) {
    int width = 0, height = 0;
    const uint32_t* pixels = nullptr;
    if (!win32::surfacePixels(window, &width, &height, &pixels) || !pixels || width <= 0 ||
        height <= 0)
        return {};
    // The layer's pixels are 0xAARRGGBB; GDI surfaces carry no meaningful alpha.
    QImage image(reinterpret_cast<const uchar*>(pixels), width, height, width * 4,
                 QImage::Format_RGB32);
    // The QImage above only points at the layer's pixels; the copy owns its own, so it stays valid
    // when the surface changes or goes.
    return image.copy();
}

// A text the model changed, shown without moving the user's cursor further than the text.
void setKeepingCursor(QLineEdit* line, const QString& shown) {
    // setText would drop the selection and the undo history, so equal text is left alone.
    // Otherwise the cursor is put back, cut to the new length: at 7 in a text now 3 long, it goes
    // to 3.
    if (line->text() == shown) return;
    int position = line->cursorPosition();
    line->setText(shown);
    line->setCursorPosition(std::min<int>(position, shown.size()));
}

void setKeepingCursor(QPlainTextEdit* edit, const QString& shown) {
    // setPlainText also emits textChanged, which connectEdit listens to. Returning on equal text
    // keeps a text just typed from being set again and sent round once more.
    if (edit->toPlainText() == shown) return;
    int position = edit->textCursor().position();
    edit->setPlainText(shown);
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(std::min<int>(position, shown.size()));
    edit->setTextCursor(cursor);
}

// Stands in the table for kinds without input, so that `connect` is callable for every row.
void noInput(QObject*, HWND, QWidget*, const UserInput&) {}

// ---- Labels ----

QWidget* createLabel(const win32::WindowInfo& info, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Plain text keeps Qt from reading a label that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    DWORD type = info.style & SS_TYPEMASK;
    Qt::Alignment align = Qt::AlignTop | Qt::AlignLeft;
    // Types other than centred and right stay at the left.
    if (type == SS_CENTER) align = Qt::AlignTop | Qt::AlignHCenter;
    if (type == SS_RIGHT) align = Qt::AlignTop | Qt::AlignRight;
    label->setAlignment(align);
    label->setWordWrap(type != SS_LEFTNOWORDWRAP);
    return label;
}

void showLabel(HWND, const win32::WindowInfo& info, QWidget* widget) {
    static_cast<QLabel*>(widget)->setText(labelText(info.text, info.style));
}

// ---- Edits ----

QWidget* createEdit(const win32::WindowInfo& info, QWidget* parent) {
    // The style picks the widget's class once, here; connectEdit and showEdit go by the class they
    // find, not by the style.
    if (isMultiLine(info)) {
        auto* edit = new QPlainTextEdit(parent);
        // Tab moves on to the next control instead of being typed into the text.
        edit->setTabChangesFocus(true);
        edit->setLineWrapMode((info.style & ES_AUTOHSCROLL) ? QPlainTextEdit::NoWrap
                                                            : QPlainTextEdit::WidgetWidth);
        edit->setVerticalScrollBarPolicy((info.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                   : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return edit;
    }
    auto* edit = new QLineEdit(parent);
    if (info.style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

void connectEdit(QObject* context, HWND window, QWidget* widget, const UserInput& input) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // textEdited comes only from the user's typing, not from setText, so showEdit does not
        // feed its own text back. The outer lambda copies `input` because the connection outlives
        // this call; the inner one refers to locals, so `input` has to run the change before it
        // returns.
        QObject::connect(edit, &QLineEdit::textEdited, context,
                         [input, window](const QString& text) {
                             input(window, [&] { win32::userSetText(window, toModel(text)); });
                         });
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        // QPlainTextEdit has no textEdited signal. textChanged is emitted for setPlainText as
        // well, so a new text shown by showEdit comes through here too.
        QObject::connect(edit, &QPlainTextEdit::textChanged, context, [input, window, edit] {
            QString text = edit->toPlainText();
            input(window, [&] { win32::userSetText(window, multiLineModel(text)); });
        });
    }
}

void showEdit(HWND, const win32::WindowInfo& info, QWidget* widget) {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        // Read-only is set at every show, so a change of that style bit is followed; the style
        // bits createEdit reads are applied only once.
        edit->setReadOnly(info.style & ES_READONLY);
        setKeepingCursor(edit, multiLineShown(info.text));
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setReadOnly(info.style & ES_READONLY);
        setKeepingCursor(line, toQString(info.text));
    }
}

// ---- Combo boxes ----

QWidget* createCombo(const win32::WindowInfo& info, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(isEditableCombo(info));
    combo->setInsertPolicy(QComboBox::NoInsert);  // the list is the model's
    return combo;
}

void connectCombo(QObject* context, HWND window, QWidget* widget, const UserInput& input) {
    auto* combo = static_cast<QComboBox*>(widget);
    // activated is emitted for the user's choice, even of the item already current, but not for
    // setCurrentIndex, so showCombo does not pick items in the model.
    QObject::connect(combo, &QComboBox::activated, context, [input, window](int index) {
        input(window, [&] { win32::userPickItem(window, index); });
    });
    // Only an editable box has a line edit; for a drop-down list this is null.
    if (combo->lineEdit()) {
        QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, context,
                         [input, window](const QString& text) {
                             input(window, [&] { win32::userSetText(window, toModel(text)); });
                         });
    }
}

void showCombo(HWND window, const win32::WindowInfo& info, QWidget* widget) {
    auto* combo = static_cast<QComboBox*>(widget);
    int count = win32::itemCount(window);
    // The list is rebuilt only when it differs, since clearing it also loses the current item.
    // Texts are compared only when the counts agree, so both sides have every index used.
    bool same = combo->count() == count;
    for (int i = 0; same && i < count; ++i)
        same = combo->itemText(i) == toQString(win32::itemText(window, i));
    if (!same) {
        combo->clear();
        for (int i = 0; i < count; ++i) combo->addItem(toQString(win32::itemText(window, i)));
    }
    // Comes after the items: Qt makes the first item added to an empty box the current one, which
    // this corrects to the model's selection.
    int selected = win32::selection(window);
    if (combo->currentIndex() != selected) combo->setCurrentIndex(selected);
    // Has to be last: in an editable box a change of the current item writes that item's text into
    // the field, and the model's text may be another.
    if (combo->lineEdit()) setKeepingCursor(combo->lineEdit(), toQString(info.text));
}

// ---- Buttons and check boxes ----

QWidget* createButton(const win32::WindowInfo&, QWidget* parent) {
    auto* button = new QPushButton(parent);
    // In a dialog Qt makes push buttons auto-default, so that Enter could press one; this turns
    // that off.
    button->setAutoDefault(false);
    return button;
}

QWidget* createCheckBox(const win32::WindowInfo&, QWidget* parent) {
    return new QCheckBox(parent);
}

// Serves push buttons and check boxes alike, as both are QAbstractButton. clicked is not emitted
// by setChecked, so showCheckBox causes no click in the model.
void connectButton(QObject* context, HWND window, QWidget* widget, const UserInput& input) {
    QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, context,
                     [input, window] { input(window, [window] { win32::userClick(window); }); });
}

void showButton(HWND, const win32::WindowInfo& info, QWidget* widget) {
    // The "&" marks are passed on, unlike a label's: Qt reads them as access keys too.
    static_cast<QPushButton*>(widget)->setText(toQString(info.text));
}

void showCheckBox(HWND, const win32::WindowInfo& info, QWidget* widget) {
    auto* box = static_cast<QCheckBox*>(widget);
    box->setText(toQString(info.text));
    // Qt has already toggled the box when the user clicks it; the model's state replaces whatever
    // it shows.
    box->setChecked(info.checked);
}

// ---- Pictures ----

QWidget* createPicture(const win32::WindowInfo&, QWidget* parent) {
    return new PictureWidget(parent);
}

void showPicture(HWND window, const win32::WindowInfo&, QWidget* widget) {
    static_cast<PictureWidget*>(widget)->setPicture(surfaceImage(window));
}

// ---- Plain areas: a child dialog (DS_CONTROL) or a window of a class of the program's ----

QWidget* createArea(const win32::WindowInfo&, QWidget* parent) {
    return new QWidget(parent);
}

// An area has no text or state of its own to show, but its table row still needs a function to
// call.
void showArea(HWND, const win32::WindowInfo&, QWidget*) {}

// The field of a combo box alone is 12 dialog units high, as the dialog editor draws it.
constexpr int kComboFieldHeight = 12;

// In the order of ControlKind.
constexpr ControlAdapter kAdapters[] = {
    {ControlKind::Dialog, createArea, noInput, showArea, 0},
    {ControlKind::Window, createArea, noInput, showArea, 0},
    {ControlKind::Label, createLabel, noInput, showLabel, 0},
    {ControlKind::Edit, createEdit, connectEdit, showEdit, 0},
    {ControlKind::ComboBox, createCombo, connectCombo, showCombo, kComboFieldHeight},
    {ControlKind::Button, createButton, connectButton, showButton, 0},
    {ControlKind::CheckBox, createCheckBox, connectButton, showCheckBox, 0},
    {ControlKind::Picture, createPicture, noInput, showPicture, 0},
};

// adapterFor uses the kind as an index, so row i must be kind i. The loop finds rows out of order,
// and the count finds a missing one: a ninth kind without a row leaves 8 rows against a Count of
// 9.
constexpr bool everyKindInOrder() {
    for (size_t i = 0; i < std::size(kAdapters); ++i) {
        if (kAdapters[i].kind != static_cast<ControlKind>(i)) return false;
    }
    return std::size(kAdapters) == static_cast<size_t>(ControlKind::Count);
}
static_assert(everyKindInOrder(), "one adapter per control kind, in the order of ControlKind");

}  // namespace

// The reference is to the constant table, so it stays valid for the whole run.
const ControlAdapter& adapterFor(ControlKind kind) {
    const auto index = static_cast<size_t>(kind);
    // Count is no kind, and no window has it: such a value is drawn as a plain area.
    if (index >= std::size(kAdapters)) return kAdapters[static_cast<size_t>(ControlKind::Window)];
    return kAdapters[index];
}

}  // namespace qtfront
