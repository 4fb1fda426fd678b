// SPDX-License-Identifier: GPL-2.0-or-later
#include "demo/src/Picture.h"

#ifndef _WIN32
#include <png.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <new>

namespace demo {

// Draws digit codes and a send button into an RGB pixel buffer and encodes such a buffer as PNG
// with libpng. The shapes all go through fillRect and setPixel, which cut off whatever falls
// outside the image. A code picture is painted in layers, background, noise lines and then digits,
// and later layers cover earlier ones. The encoder takes the finished buffer, splits it into row
// pointers and collects libpng's output in a string.
const std::uint8_t kDigitGlyphs[10][kGlyphRows] = {
    {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110},
    {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110},
    {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111},
    {0b11110, 0b00001, 0b00001, 0b01110, 0b00001, 0b00001, 0b11110},
    {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010},
    {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110},
    {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110},
    {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000},
    {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110},
    {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100},
};

namespace {

void setPixel(RgbImage& image, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    // Rows follow each other without padding, three bytes to a pixel: at width 100, pixel (2, 1)
    // starts at (100 + 2) * 3 = 306.
    std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 3;
    image.pixels[at] = r;
    image.pixels[at + 1] = g;
    image.pixels[at + 2] = b;
}

void fillRect(RgbImage& image, int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g,
              std::uint8_t b) {
    // The bounds are clipped before looping, so a rectangle mostly outside the image costs nothing
    // for the hidden part. A width or height of zero or less draws nothing.
    for (int y = std::max(0, y0); y < std::min(image.height, y0 + h); ++y) {
        for (int x = std::max(0, x0); x < std::min(image.width, x0 + w); ++x) {
            setPixel(image, x, y, r, g, b);
        }
    }
}

// Bresenham's algorithm in whole numbers, both ends included. From (0, 0) to (4, 2) it visits (1,
// 1), (2, 1) and (3, 2) on the way. Each point is a square growing right and down from it.
void drawLine(RgbImage& image, int x0, int y0, int x1, int y1, int thickness, std::uint8_t r,
              std::uint8_t g, std::uint8_t b) {
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        fillRect(image, x0, y0, thickness, thickness, r, g, b);
        if (x0 == x1 && y0 == y1) break;
        // Taken once before err changes, so both tests judge the same error and a step may be
        // diagonal.
        int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

// All bytes zero means black, the colour of the digits, so a caller must paint the whole
// background first.
RgbImage blank(int width, int height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * height * 3, 0);
    return image;
}

}  // namespace

// The layout needs a width and height of at least 1, because the ranges for the line ends run from
// 0 to width - 1 and height - 1. The generator is advanced, so the next call gives another
// picture.
RgbImage drawCode(std::string_view digits, const PictureLayout& layout, std::mt19937& rng) {
    RgbImage image = blank(layout.width, layout.height);
    std::uniform_int_distribution<int> tint(200, 250);
    // A soft gradient rather than per-pixel noise, so that the huge picture still compresses.
    int top = tint(rng), bottom = tint(rng);
    for (int y = 0; y < image.height; ++y) {
        // Blends from top towards bottom: with 240, 200 and a height of 80, row 40 gets 220, and
        // the pixel is (220, 210, 200).
        auto v = static_cast<std::uint8_t>(top + (bottom - top) * y / std::max(1, image.height));
        fillRect(image, 0, y, image.width, 1, v, static_cast<std::uint8_t>(v - 10),
                 static_cast<std::uint8_t>(255 - v / 4));
    }
    // Noise lines in colours well away from black, so the digits stay the only black pixels.
    std::uniform_int_distribution<int> xs(0, image.width - 1), ys(0, image.height - 1);
    std::uniform_int_distribution<int> channel(60, 180);
    int thickness = std::max(1, layout.scale / 3);
    for (int i = 0; i < 7; ++i) {
        drawLine(image, xs(rng), ys(rng), xs(rng), ys(rng), thickness,
                 static_cast<std::uint8_t>(channel(rng)), static_cast<std::uint8_t>(channel(rng)),
                 static_cast<std::uint8_t>(channel(rng)));
    }
    // Drawn after the lines, so no line can cut through a digit.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        char d = digits[i];
        // Another character leaves a gap one pitch wide, as the position is counted from i.
        if (d < '0' || d > '9') continue;
        int x0 = layout.originX + static_cast<int>(i) * layout.pitch();
        for (int row = 0; row < kGlyphRows; ++row) {
            for (int col = 0; col < kGlyphColumns; ++col) {
                // Column 0 tests the highest bit, so a glyph row appears from left to right as its
                // binary literal is written.
                if (kDigitGlyphs[d - '0'][row] & (1 << (kGlyphColumns - 1 - col))) {
                    fillRect(image, x0 + col * layout.scale, layout.originY + row * layout.scale,
                             layout.scale, layout.scale, 0, 0, 0);
                }
            }
        }
    }
    return image;
}

// The second rectangle leaves a darker frame two pixels wide. The arrow is ten columns that shrink
// from 20 pixels high at x = 40 to 2 at x = 49.
RgbImage drawSendButton() {
    RgbImage image = blank(100, 30);
    fillRect(image, 0, 0, 100, 30, 40, 90, 160);
    fillRect(image, 2, 2, 96, 26, 70, 130, 210);
    // An arrow pointing right: "send".
    for (int i = 0; i < 10; ++i) fillRect(image, 40 + i, 5 + i, 1, 20 - 2 * i, 255, 255, 255);
    return image;
}

// The Windows build encodes with StoredPng.cpp: there is no libpng for it.
#ifndef _WIN32
namespace {

struct PngOutput {
    std::string* bytes;
    bool failed;
};

// Called from libpng's C code, which a C++ exception must not cross, so a failed append is noted
// in the flag and reported through png_error. That call does not return; it jumps to the setjmp in
// encodeInto.
void writeToString(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    try {
        out->bytes->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        out->failed = true;
    }
    // Leave libpng by its own error path, outside the catch block.
    if (out->failed) png_error(png, "out of memory");
}

// Needed although it does nothing: given a null flush function, libpng would fall back to its own,
// which treats the io pointer as a FILE.
void flushNothing(png_structp) {}

// Kept free of objects with destructors: libpng reports errors by longjmp.
bool encodeInto(const RgbImage& image, bool fast, png_bytep* rows, PngOutput* output) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Must come before the calls below, as an error in any of them lands here with a nonzero
    // result. png and info are not changed afterwards, so their values are still valid for the
    // cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, output, writeToString, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, fast ? 1 : 6);
    // Only the pointers are stored, so the rows and pixels must stay in place until png_write_png
    // returns.
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// An empty string is the sign of failure. The row vector and the output live here because
// encodeInto may not hold objects with destructors.
std::string encodePng(const RgbImage& image, bool fast) {
    std::string bytes;
    // The row pointers below are computed from width and height alone, so the buffer must have
    // exactly that size.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        return bytes;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(
            image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3);
    }
    PngOutput output{&bytes, false};
    // A failure halfway leaves part of a file in bytes, so it is cleared.
    if (!encodeInto(image, fast, rows.data(), &output)) bytes.clear();
    return bytes;
}

#endif

}  // namespace demo
