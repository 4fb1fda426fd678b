// The code picture as the terminal user sees it: drawn with upper-half blocks in 24-bit colour
// (each character cell shows two pixel rows) and kept as a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plughost::send {

// Pixels are 0xAARRGGBB, top row first. A picture wider than `columns` is scaled down by
// averaging blocks of pixels, so it never wraps. Every line ends by resetting the colours.
std::string halfBlockPicture(int width, int height, const uint32_t* pixels, int columns);

// The picture without the bands at its right and bottom that are only the colour of its
// bottom-right pixel: the control's empty area beside a smaller picture. At least 1 by 1.
std::vector<uint32_t> trimBackground(int width, int height, const uint32_t* pixels,
                                     int* trimmedWidth, int* trimmedHeight);

// Writes an 8-bit RGBA PNG; false (with the reason in *error) when it could not be written.
bool writePng(const std::filesystem::path& file, int width, int height, const uint32_t* pixels,
              std::string* error);

}  // namespace plughost::send
