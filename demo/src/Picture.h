// SPDX-License-Identifier: GPL-2.0-or-later
// The anti-robot picture: the code's digits in a small built-in font, drawn over noise, as PNG.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

// Digits are 5 by 7 cells; each row is five bits, the leftmost cell in bit 4.
inline constexpr int kGlyphColumns = 5;
inline constexpr int kGlyphRows = 7;
extern const std::uint8_t kDigitGlyphs[10][kGlyphRows];

// Where the digits go: digit i covers the cells from (originX + i * pitch, originY), each cell
// scale by scale pixels. Digits are pure black; nothing else in the picture is.
struct PictureLayout {
    int width;
    int height;
    int scale;
    int originX;
    int originY;
    constexpr int pitch() const { return (kGlyphColumns + 2) * scale; }
};
// Small enough to show whole in the send window's picture control (141 by 98 pixels).
inline constexpr PictureLayout kNormalPicture{136, 40, 3, 6, 9};
inline constexpr PictureLayout kHugePicture{5000, 5000, 100, 200, 2000};

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, 3 bytes a pixel
};

RgbImage drawCode(std::string_view digits, const PictureLayout& layout, std::mt19937& rng);
RgbImage drawSendButton();

// An empty string if encoding failed. fast trades size for speed (the huge picture).
std::string encodePng(const RgbImage& image, bool fast = false);

}  // namespace demo
