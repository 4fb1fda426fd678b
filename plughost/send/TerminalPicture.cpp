#include "plughost/send/TerminalPicture.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace plughost::send {

namespace {

struct Rgb {
    unsigned r, g, b;
};

// The average colour of a block, on black where pixels are transparent.
Rgb average(int width, int height, const uint32_t* pixels, int x0, int y0, int step) {
    unsigned long r = 0, g = 0, b = 0, n = 0;
    for (int y = y0; y < y0 + step && y < height; ++y) {
        for (int x = x0; x < x0 + step && x < width; ++x) {
            uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) +
                                static_cast<size_t>(x)];
            unsigned a = p >> 24;
            r += ((p >> 16) & 0xFF) * a / 255;
            g += ((p >> 8) & 0xFF) * a / 255;
            b += (p & 0xFF) * a / 255;
            ++n;
        }
    }
    if (n == 0) return {0, 0, 0};
    return {static_cast<unsigned>(r / n), static_cast<unsigned>(g / n),
            static_cast<unsigned>(b / n)};
}

void colour(std::string& out, int layer, Rgb c) {
    char code[32];
    std::snprintf(code, sizeof code, "\x1b[%d;2;%u;%u;%um", layer, c.r, c.g, c.b);
    out += code;
}

}  // namespace

std::string halfBlockPicture(int width, int height, const uint32_t* pixels, int columns) {
    std::string out;
    if (width <= 0 || height <= 0 || !pixels) return out;
    if (columns < 1) columns = 1;
    int step = (width + columns - 1) / columns;
    int cellsX = (width + step - 1) / step;
    int rows = (height + step - 1) / step;  // scaled pixel rows
    for (int row = 0; row < rows; row += 2) {
        for (int cell = 0; cell < cellsX; ++cell) {
            colour(out, 38, average(width, height, pixels, cell * step, row * step, step));
            if (row + 1 < rows) {
                colour(out, 48,
                       average(width, height, pixels, cell * step, (row + 1) * step, step));
            } else {
                out += "\x1b[49m";  // an odd last row: the terminal's own background below it
            }
            out += "\xe2\x96\x80";  // U+2580 UPPER HALF BLOCK
        }
        out += "\x1b[0m\n";
    }
    return out;
}

std::vector<uint32_t> trimBackground(int width, int height, const uint32_t* pixels,
                                     int* trimmedWidth, int* trimmedHeight) {
    *trimmedWidth = *trimmedHeight = 0;
    if (width <= 0 || height <= 0 || !pixels) return {};
    auto at = [&](int x, int y) {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    };
    // The comparison is on the whole word, alpha included, so a pixel differing only in alpha
    // counts as picture.
    const uint32_t background = at(width - 1, height - 1);
    int w = width, h = height;
    // Both helpers read w and h by reference, so they look only at what is left. Stopping at 1
    // keeps one pixel of a picture that is all one colour.
    auto columnBlank = [&](int x) {
        for (int y = 0; y < h; ++y) {
            if (at(x, y) != background) return false;
        }
        return true;
    };
    auto rowBlank = [&](int y) {
        for (int x = 0; x < w; ++x) {
            if (at(x, y) != background) return false;
        }
        return true;
    };
    while (h > 1 && rowBlank(h - 1)) --h;
    while (w > 1 && columnBlank(w - 1)) --w;
    std::vector<uint32_t> trimmed;
    // Rows are packed at the new width, so the result must be read with *trimmedWidth as its
    // stride.
    trimmed.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) trimmed.push_back(at(x, y));
    }
    *trimmedWidth = w;
    *trimmedHeight = h;
    return trimmed;
}

bool writePng(const std::filesystem::path& file, int width, int height, const uint32_t* pixels,
              std::string* error) {
    if (width <= 0 || height <= 0 || !pixels) {
        *error = "the picture is empty";
        return false;
    }
    // Widened to size_t before multiplying, so the byte count is not computed in int.
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0; i < rgba.size() / 4; ++i) {
        uint32_t p = pixels[i];
        // PNG wants the bytes as R, G, B, A: 0xFF102030 becomes 10 20 30 FF.
        rgba[i * 4] = static_cast<unsigned char>(p >> 16);
        rgba[i * 4 + 1] = static_cast<unsigned char>(p >> 8);
        rgba[i * 4 + 2] = static_cast<unsigned char>(p);
        rgba[i * 4 + 3] = static_cast<unsigned char>(p >> 24);
    }
    // These point into rgba, which must not be resized or destroyed before the image is written.
    std::vector<png_bytep> rowPointers(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        rowPointers[static_cast<size_t>(y)] = rgba.data() + static_cast<size_t>(y) * width * 4;
    }

    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
        *error = "cannot create " + file.string();
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Set only after the last libpng write. An error jumps back to setjmp with this still false,
    // and the cleanup below runs on both paths.
    bool written = false;
    // Nothing with a destructor may be created between setjmp and the end of the writing.
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                     8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rowPointers.data());
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // Closing flushes buffered data, so a full disk may show up only here.
    if (std::fclose(f) != 0) written = false;
    // "wb" has already emptied any earlier file of that name, so a failure leaves no file at all
    // and not a truncated one.
    if (!written) {
        *error = "cannot write " + file.string();
        std::remove(file.c_str());
    }
    return written;
}

}  // namespace plughost::send
