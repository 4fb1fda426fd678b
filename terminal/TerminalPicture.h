// SPDX-License-Identifier: GPL-2.0-or-later
// The code picture as the terminal user sees it, drawn by chafa in the sharpest form the
// terminal takes, and kept as a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace terminal {

// How a terminal shows a picture.
enum class PictureForm {
    None,        // not a terminal, or one without colour: the PNG only
    HalfBlocks,  // nothing is known of it: 24-bit colour upper-half blocks, as ever
    Symbols16,   // block symbols in the terminal's 16, 256 or 24-bit colours
    Symbols256,
    SymbolsTruecolor,
    Sixel,  // pixels, through the terminal's own image protocol
    Kitty,
    Iterm,
};

struct PictureTerminal {
    PictureForm form = PictureForm::None;
    int columns = 80;
    int cellWidth = 0;  // pixels of a character cell; 0 when the terminal does not say
    int cellHeight = 0;
};

// What the terminal on fd takes, judged by chafa from envp (TERM and what terminals set);
// None when fd is no terminal or TERM is "dumb". columns counts when the terminal does not
// tell its width.
PictureTerminal detectPictureTerminal(int fd, char** envp, int columns);

// Pixels are 0xAARRGGBB, top row first. The picture for that terminal, never wider than its
// columns, every line ending in a newline; empty for None or no pixels.
std::string terminalPicture(int width, int height, const uint32_t* pixels,
                            const PictureTerminal& terminal);

// The same for this process's standard output and environment.
std::string consolePicture(int width, int height, const uint32_t* pixels, int columns);

// The picture without the bands at its right and bottom that are only the colour of its
// bottom-right pixel: the control's empty area beside a smaller picture. At least 1 by 1.
std::vector<uint32_t> trimBackground(int width, int height, const uint32_t* pixels,
                                     int* trimmedWidth, int* trimmedHeight);

// Writes an 8-bit RGBA PNG; false (with the reason in *error) when it could not be written.
bool writePng(const std::filesystem::path& file, int width, int height, const uint32_t* pixels,
              std::string* error);

}  // namespace terminal
