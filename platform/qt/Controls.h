// SPDX-License-Identifier: GPL-2.0-or-later
// How each control kind of the layer is drawn and how the user's input on it gets back to the
// model: one adapter per kind, as platform/win32/src has one file per kind. Adding a control kind
// is a row in the table of Controls.cpp (docs/adding-a-control.md).
#pragma once

#include <win32layer.h>
#include <windows.h>

#include <QString>

#include <functional>
#include <string>

class QObject;
class QWidget;

namespace qtfront {

// Runs a change of the model as the user's input on a window (the front-end's userInput).
using UserInput = std::function<void(HWND window, const std::function<void()>& change)>;

struct ControlAdapter {
    win32::ControlKind kind;
    // The widget for a control of this kind, set up from its style.
    QWidget* (*create)(const win32::WindowInfo& info, QWidget* parent);
    // Feeds the widget's input to the model; `context` owns the connections.
    void (*connect)(QObject* context, HWND window, QWidget* widget, const UserInput& input);
    // Shows the model's state: text, items, selection, check, picture.
    void (*show)(HWND window, const win32::WindowInfo& info, QWidget* widget);
    // The height of the widget in dialog units where it is not the template's (a combo box's
    // template height holds its dropped list as well); 0: the template's.
    int fieldHeight;
};

const ControlAdapter& adapterFor(win32::ControlKind kind);

QString toQString(const std::u16string& text);
std::u16string toModel(const QString& text);

}  // namespace qtfront
