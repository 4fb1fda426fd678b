// SPDX-License-Identifier: GPL-2.0-or-later
// The font dialogs are drawn in, and the dialog base units it gives. Templates ask for
// "MS Shell Dlg" at 8 points; where that family is missing the system's sans font stands in,
// so the base units come from the font that is actually drawn.
#pragma once

#include <QFont>

namespace qtfront {

struct DialogMetrics {
    QFont font;
    int baseX = 6;   // pixels for 4 horizontal dialog units: the average letter width
    int baseY = 13;  // pixels for 8 vertical dialog units: the font's height
};

QFont dialogFont();
// Win32's rule: the width of the 52 letters A-Z a-z, halved per letter pair and rounded,
// and the height of the font.
DialogMetrics measureDialogFont(const QFont& font);

}  // namespace qtfront
