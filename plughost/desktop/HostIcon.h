// SPDX-License-Identifier: GPL-2.0-or-later
// The host's icon (plughost/install/plughost-*.png, built into the program): the window
// icon of the desktop, and the one the package installs for the menu entry.
#pragma once

#include <QIcon>

namespace plughost {

QIcon hostIcon();

}  // namespace plughost
