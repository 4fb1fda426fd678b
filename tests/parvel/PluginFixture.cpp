// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/parvel/PluginFixture.h"

#include <fstream>

// Writes the definitions file in binary, so its bytes arrive exactly as given, and reads window
// state through the win32 layer.
void PluginTest::writeIni(const std::string& text) {
    std::ofstream out(folder / "plugins" / "parvel.ini", std::ios::binary);
    out << text;
}

std::u16string PluginTest::textOf(int id) const {
    win32::WindowInfo info{};
    // Keeps a missing control apart from an empty one.
    if (!win32::windowInfo(control(id), &info)) return u"(no control)";
    return info.text;
}

bool PluginTest::visible(HWND w) const {
    win32::WindowInfo info{};
    return win32::windowInfo(w, &info) && info.visible;
}

std::string utf8(const std::u16string& text) {
    return win32::narrow(text);
}
