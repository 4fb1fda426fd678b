// SPDX-License-Identifier: GPL-2.0-or-later
// What the checks against the page double share (IeChecks.cpp, the send road in
// RoadChecks.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace iechecks {

std::string narrow(const std::wstring& wide);

// The end of every case: no object of the double still referenced, nothing misused, the
// browser told to quit `quits` times. Then the double forgets the case.
void endCase(int quits);

// The clipboard's bitmap as 0x00RRGGBB rows from the top, if it has that size.
bool clipboardPixels(int width, int height, std::vector<uint32_t>& pixels);
void clearClipboard();

}  // namespace iechecks
