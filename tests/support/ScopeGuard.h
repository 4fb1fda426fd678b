// SPDX-License-Identifier: GPL-2.0-or-later
// The tree's scope guard, under the name the tests know it by: a test that swaps the layer's
// clock or front-end puts the old one back even when an assertion returns early, so no dead
// object stays installed for the tests that follow.
#pragma once

#include "host/Guard.h"

namespace testing_support {

using ::ScopeGuard;

}  // namespace testing_support
