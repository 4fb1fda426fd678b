// What the checks against the page double share (IeChecks.cpp, the send road in
// ParvelChecks.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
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

// Each operation of the IE binding on its own.
void checkIeBinding();

namespace fakehost {
struct Host;
}
// The send road through the real parvel.dll, its window `window` already made by Load: the
// halves named in `halves` ("road-send": button by name and by caption, each sent; "road-fail":
// button by image with a wrong code, and a form that never completes; "road-ie" and
// "road-ie-image": the road over each of the double's ways of answering as IE does, by name
// and by image address). `showIE`: the plug-in's "Show IE window" option as Load read it.
void checkSendRoad(fakehost::Host& host, HWND window, const std::set<std::string>& halves,
                   bool showIE);
