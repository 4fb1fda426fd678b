// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the server's pictures back: libpng decoding, and the digits in the built-in font.
#pragma once

#include "demo/src/Picture.h"

#include <png.h>

#include <optional>
#include <string>

namespace demotest {

inline std::optional<demo::RgbImage> decodePng(const std::string& bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
    png.format = PNG_FORMAT_RGB;
    demo::RgbImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

// Reads the black digits cell by cell, as the layout places them, until a cell is empty.
// A cell that is no digit of the font reads as '?'.
inline std::string readDigits(const demo::RgbImage& image, const demo::PictureLayout& layout) {
    auto black = [&](int x, int y) {
        std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 3;
        return image.pixels[at] == 0 && image.pixels[at + 1] == 0 && image.pixels[at + 2] == 0;
    };
    std::string digits;
    for (int i = 0;; ++i) {
        int x0 = layout.originX + i * layout.pitch();
        if (x0 + demo::kGlyphColumns * layout.scale > image.width) break;
        std::uint8_t rows[demo::kGlyphRows] = {};
        bool any = false;
        for (int row = 0; row < demo::kGlyphRows; ++row) {
            for (int col = 0; col < demo::kGlyphColumns; ++col) {
                if (black(x0 + col * layout.scale + layout.scale / 2,
                          layout.originY + row * layout.scale + layout.scale / 2)) {
                    rows[row] |= static_cast<std::uint8_t>(1 << (demo::kGlyphColumns - 1 - col));
                    any = true;
                }
            }
        }
        if (!any) break;
        char found = '?';
        for (int d = 0; d < 10; ++d) {
            if (std::equal(rows, rows + demo::kGlyphRows, demo::kDigitGlyphs[d])) {
                found = static_cast<char>('0' + d);
            }
        }
        digits.push_back(found);
    }
    return digits;
}

}  // namespace demotest
