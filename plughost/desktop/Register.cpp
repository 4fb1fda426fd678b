// SPDX-License-Identifier: GPL-2.0-or-later
// Linked into the plughost program only: gives the command line its desktop.
#include "plughost/desktop/Desktop.h"

namespace {

[[maybe_unused]] const bool kRegistered = [] {
    plughost::desktopEntry() = &plughost::runDesktop;
    return true;
}();

}  // namespace
