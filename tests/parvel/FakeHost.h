// SPDX-License-Identifier: GPL-2.0-or-later
// The host double moved to tests/support; this name stays for the tests that include it.
#pragma once

#include "tests/parvel/CapturingFrontEnd.h"
#include "tests/support/FakeHost.h"
