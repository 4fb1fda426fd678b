// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/qt/DialogFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

namespace qtfront {

QFont dialogFont() {
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setPointSize(8);
    if (QFontInfo(font).family().compare(QStringLiteral("MS Shell Dlg"), Qt::CaseInsensitive) == 0)
        return font;
    // Font matching would pick some substitute anyway; the system's sans font is the one a
    // user of this desktop expects.
    QFont fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    fallback.setPointSize(8);
    return fallback;
}

DialogMetrics measureDialogFont(const QFont& font) {
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    QFontMetrics metrics(font);
    DialogMetrics m;
    m.font = font;
    int extent = metrics.horizontalAdvance(kLetters);
    m.baseX = std::max(1, (extent / 26 + 1) / 2);
    m.baseY = std::max(1, metrics.height());
    return m;
}

}  // namespace qtfront
