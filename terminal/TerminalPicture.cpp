// SPDX-License-Identifier: GPL-2.0-or-later
#include "terminal/TerminalPicture.h"

#include <chafa.h>
#include <png.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

extern char** environ;

namespace terminal {

namespace {

// Owners of chafa's reference-counted objects.
struct Unref {
    void operator()(ChafaTermInfo* p) const { chafa_term_info_unref(p); }
    void operator()(ChafaCanvasConfig* p) const { chafa_canvas_config_unref(p); }
    void operator()(ChafaSymbolMap* p) const { chafa_symbol_map_unref(p); }
    void operator()(ChafaCanvas* p) const { chafa_canvas_unref(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

std::string_view variable(char** envp, std::string_view name) {
    for (char** e = envp; e && *e; ++e) {
        std::string_view entry = *e;
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return {};
}

Owned<ChafaTermInfo> termInfo(char** envp) {
    return Owned<ChafaTermInfo>(chafa_term_db_detect(chafa_term_db_get_default(), envp));
}

PictureForm bestForm(const ChafaTermInfo* info) {
    const std::pair<ChafaTermSeq, PictureForm> forms[] = {
        {CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1, PictureForm::Kitty},
        {CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE, PictureForm::Iterm},
        {CHAFA_TERM_SEQ_BEGIN_SIXELS, PictureForm::Sixel},
        {CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT, PictureForm::SymbolsTruecolor},
        {CHAFA_TERM_SEQ_SET_COLOR_FGBG_256, PictureForm::Symbols256},
        {CHAFA_TERM_SEQ_SET_COLOR_FGBG_16, PictureForm::Symbols16},
    };
    for (auto [seq, form] : forms) {
        if (chafa_term_info_have_seq(info, seq)) return form;
    }
    return PictureForm::None;
}

// A terminal known to chafa that takes the form: the sequences of each form are the same
// everywhere, and the half blocks are drawn in 24-bit colour whatever TERM says.
std::vector<char*> profile(PictureForm form) {
    static char xterm[] = "TERM=xterm-256color", kitty[] = "TERM=xterm-kitty",
                sixel[] = "TERM=mlterm", iterm[] = "TERM_PROGRAM=iTerm.app";
    switch (form) {
        case PictureForm::Kitty:
            return {kitty, nullptr};
        case PictureForm::Sixel:
            return {sixel, nullptr};
        case PictureForm::Iterm:
            return {xterm, iterm, nullptr};
        default:
            return {xterm, nullptr};
    }
}

bool isPixelForm(PictureForm form) {
    return form == PictureForm::Sixel || form == PictureForm::Kitty || form == PictureForm::Iterm;
}

ChafaCanvasMode canvasMode(PictureForm form) {
    switch (form) {
        case PictureForm::Symbols16:
            return CHAFA_CANVAS_MODE_INDEXED_16;
        case PictureForm::Symbols256:
            // The first 16 of the 256 are the ones colour themes change.
            return CHAFA_CANVAS_MODE_INDEXED_240;
        default:
            return CHAFA_CANVAS_MODE_TRUECOLOR;
    }
}

ChafaPixelMode pixelMode(PictureForm form) {
    switch (form) {
        case PictureForm::Sixel:
            return CHAFA_PIXEL_MODE_SIXELS;
        case PictureForm::Kitty:
            return CHAFA_PIXEL_MODE_KITTY;
        case PictureForm::Iterm:
            return CHAFA_PIXEL_MODE_ITERM2;
        default:
            return CHAFA_PIXEL_MODE_SYMBOLS;
    }
}

// Cells for the picture. Symbols: a pixel a cell at most, two rows of pixels in a cell's
// height. Pixels: twice the picture's size, for the small code digits. Either way no wider
// than the terminal.
void canvasSize(int width, int height, const PictureTerminal& t, int* cols, int* rows) {
    int columns = std::max(1, t.columns);
    *rows = -1;
    if (!isPixelForm(t.form)) {
        *cols = std::min(columns, width);
        chafa_calc_canvas_geometry(width, height, cols, rows, 0.5f, FALSE, FALSE);
        return;
    }
    *cols = std::clamp((2 * width + t.cellWidth - 1) / t.cellWidth, 1, columns);
    chafa_calc_canvas_geometry(width, height, cols, rows,
                               static_cast<float>(t.cellWidth) / static_cast<float>(t.cellHeight),
                               TRUE, FALSE);
}

Owned<ChafaCanvasConfig> canvasConfig(int width, int height, const PictureTerminal& t) {
    Owned<ChafaCanvasConfig> config(chafa_canvas_config_new());
    int cols = 0, rows = 0;
    canvasSize(width, height, t, &cols, &rows);
    chafa_canvas_config_set_geometry(config.get(), cols, std::max(1, rows));
    chafa_canvas_config_set_canvas_mode(config.get(), canvasMode(t.form));
    chafa_canvas_config_set_pixel_mode(config.get(), pixelMode(t.form));
    if (isPixelForm(t.form)) {
        chafa_canvas_config_set_cell_geometry(config.get(), t.cellWidth, t.cellHeight);
    }
    // A few thousand cells at most: the best chafa can do costs nothing here.
    chafa_canvas_config_set_work_factor(config.get(), 1.0f);
    Owned<ChafaSymbolMap> symbols(chafa_symbol_map_new());
    if (t.form == PictureForm::HalfBlocks) {
        chafa_symbol_map_add_by_range(symbols.get(), 0x2580, 0x2580);  // UPPER HALF BLOCK
    } else {
        // Blocks and their parts: in every terminal font, and enough to shape digits.
        chafa_symbol_map_add_by_tags(
            symbols.get(),
            static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    }
    chafa_canvas_config_set_symbol_map(config.get(), symbols.get());
    return config;
}

}  // namespace

PictureTerminal detectPictureTerminal(int fd, char** envp, int columns) {
    PictureTerminal t;
    std::string_view term = variable(envp, "TERM");
    if (isatty(fd) != 1 || term == "dumb") return t;
    t.columns = columns;
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0) {
        if (size.ws_col > 0) t.columns = size.ws_col;
        if (size.ws_col > 0 && size.ws_row > 0 && size.ws_xpixel > 0 && size.ws_ypixel > 0) {
            t.cellWidth = size.ws_xpixel / size.ws_col;
            t.cellHeight = size.ws_ypixel / size.ws_row;
        }
    }
    // Without TERM chafa would guess; the half blocks have always worked there.
    t.form = term.empty() ? PictureForm::HalfBlocks : bestForm(termInfo(envp).get());
    return t;
}

std::string terminalPicture(int width, int height, const uint32_t* pixels,
                            const PictureTerminal& terminal) {
    if (width <= 0 || height <= 0 || !pixels || terminal.form == PictureForm::None) return {};
    PictureTerminal t = terminal;
    if (isPixelForm(t.form) && (t.cellWidth <= 0 || t.cellHeight <= 0)) {
        t.cellWidth = 10;  // a common cell when the terminal does not tell its own
        t.cellHeight = 20;
    }
    Owned<ChafaCanvasConfig> config = canvasConfig(width, height, t);
    Owned<ChafaCanvas> canvas(chafa_canvas_new(config.get()));
    // 0xAARRGGBB words lie in memory as B, G, R, A.
    chafa_canvas_draw_all_pixels(canvas.get(), CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(pixels), width, height, width * 4);
    Owned<ChafaTermInfo> info = termInfo(profile(t.form).data());
    GString* printed = chafa_canvas_print(canvas.get(), info.get());
    std::string out(printed->str, printed->len);
    g_string_free(printed, TRUE);
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

std::string consolePicture(int width, int height, const uint32_t* pixels, int columns) {
    return terminalPicture(width, height, pixels,
                           detectPictureTerminal(STDOUT_FILENO, environ, columns));
}

std::vector<uint32_t> trimBackground(int width, int height, const uint32_t* pixels,
                                     int* trimmedWidth, int* trimmedHeight) {
    *trimmedWidth = *trimmedHeight = 0;
    if (width <= 0 || height <= 0 || !pixels) return {};
    auto at = [&](int x, int y) {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    };
    const uint32_t background = at(width - 1, height - 1);
    int w = width, h = height;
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
    trimmed.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) trimmed.push_back(at(x, y));
    }
    *trimmedWidth = w;
    *trimmedHeight = h;
    return trimmed;
}

namespace {

// libpng reports errors by longjmp: only this frame sits between setjmp and the writing, so
// no local of the caller can be clobbered and nothing with a destructor is skipped.
bool writeRows(png_structp png, png_infop info, std::FILE* f, int width, int height,
               png_bytep* rows) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool writePng(const std::filesystem::path& file, int width, int height, const uint32_t* pixels,
              std::string* error) {
    if (width <= 0 || height <= 0 || !pixels) {
        *error = "the picture is empty";
        return false;
    }
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0; i < rgba.size() / 4; ++i) {
        uint32_t p = pixels[i];
        rgba[i * 4] = static_cast<unsigned char>(p >> 16);
        rgba[i * 4 + 1] = static_cast<unsigned char>(p >> 8);
        rgba[i * 4 + 2] = static_cast<unsigned char>(p);
        rgba[i * 4 + 3] = static_cast<unsigned char>(p >> 24);
    }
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
    bool written = png && info && writeRows(png, info, f, width, height, rowPointers.data());
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (std::fclose(f) != 0) written = false;
    if (!written) {
        *error = "cannot write " + file.string();
        std::remove(file.c_str());
    }
    return written;
}

}  // namespace terminal
