// SPDX-License-Identifier: GPL-2.0-or-later
// The picture as the terminal shows it, judged under pseudo-terminals, and as the PNG keeps
// it.
#include "terminal/TerminalPicture.h"

#include "demo/src/Picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using terminal::PictureForm;
using terminal::PictureTerminal;
using terminal::terminalPicture;

const std::string kBlock = "\xe2\x96\x80";

// A pseudo-terminal of 80 columns (and 800 by 480 pixels, where a terminal says so).
class Pty {
public:
    explicit Pty(bool tellsPixels = false) {
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 24;
        size.ws_xpixel = tellsPixels ? 800 : 0;
        size.ws_ypixel = tellsPixels ? 480 : 0;
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    }
    ~Pty() {
        close(master_);
        close(slave_);
    }
    int fd() const { return slave_; }

private:
    int master_ = -1, slave_ = -1;
};

PictureTerminal detect(int fd, std::vector<std::string> env) {
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    return terminal::detectPictureTerminal(fd, envp.data(), 132);
}

TEST(PictureTerminal, FormFollowsWhatTheTerminalTakes) {
    struct Case {
        std::vector<std::string> env;
        PictureForm form;
    };
    const Case cases[] = {
        {{"TERM=dumb"}, PictureForm::None},
        {{}, PictureForm::HalfBlocks},
        {{"TERM=xterm-256color", "COLORTERM=truecolor"}, PictureForm::SymbolsTruecolor},
        {{"TERM=screen-256color"}, PictureForm::Symbols256},
        {{"TERM=linux"}, PictureForm::Symbols16},
        {{"TERM=xterm-kitty"}, PictureForm::Kitty},
        {{"TERM=mlterm"}, PictureForm::Sixel},
        {{"TERM=xterm-256color", "TERM_PROGRAM=iTerm.app"}, PictureForm::Iterm},
    };
    Pty pty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "no TERM" : c.env[0]);
        PictureTerminal t = detect(pty.fd(), c.env);
        EXPECT_EQ(t.form, c.form);
        if (c.form != PictureForm::None) {
            EXPECT_EQ(t.columns, 80) << "the terminal's own width";
        }
    }
    // The cell size, where the terminal tells its size in pixels.
    Pty pixels(true);
    PictureTerminal t = detect(pixels.fd(), {"TERM=xterm-kitty"});
    EXPECT_EQ(t.cellWidth, 10);
    EXPECT_EQ(t.cellHeight, 20);
    // Output into a pipe or a file is no terminal, whatever TERM says.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_EQ(detect(pipeFds[1], {"TERM=xterm-256color"}).form, PictureForm::None);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// The demo operator's own code picture, as the send window shows it.
std::vector<uint32_t> codePicture(int* width, int* height) {
    std::mt19937 rng(7);
    demo::RgbImage image = demo::drawCode("40719", demo::kNormalPicture, rng);
    std::vector<uint32_t> pixels;
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        pixels.push_back(0xFF000000u | image.pixels[i] << 16 | image.pixels[i + 1] << 8 |
                         image.pixels[i + 2]);
    }
    *width = image.width;
    *height = image.height;
    return pixels;
}

struct Drawn {
    std::vector<size_t> lineCells;     // what each line shows, in character cells
    std::vector<std::string> escapes;  // every escape sequence, whole
    std::string stray;                 // control bytes outside any escape sequence
};

// Splits text as a terminal would take it: CSI sequences, newlines and printed characters.
Drawn read(const std::string& text) {
    Drawn d;
    size_t cells = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            while (end < text.size() && text[end] >= 0x20 && text[end] <= 0x3f) ++end;
            if (end < text.size() && text[end] >= 0x40 && text[end] <= 0x7e) {
                d.escapes.push_back(text.substr(i, end + 1 - i));
                i = end;
                continue;
            }
        }
        if (c == '\n') {
            d.lineCells.push_back(cells);
            cells = 0;
        } else if (c < 0x20 || c == 0x7f ||
                   (c == 0xc2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) < 0xa0)) {
            d.stray += text[i];  // C0, DEL, or a C1 control in UTF-8
        } else if ((c & 0xc0) != 0x80) {
            ++cells;  // the first byte of a character; blocks are one cell wide
        }
    }
    if (cells) d.lineCells.push_back(cells);
    return d;
}

TEST(TerminalPicture, CodeStaysWholeAt80ColumnsIn24BitAnd256Colours) {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels = codePicture(&width, &height);
    struct Case {
        std::vector<std::string> env;
        const char* colour;  // how a colour is set in that form
        const char* other;
    };
    const Case cases[] = {
        {{"TERM=xterm-256color", "COLORTERM=truecolor"}, "38;2;", "38;5;"},
        {{"TERM=screen-256color"}, "38;5;", "38;2;"},
    };
    Pty pty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env[0]);
        PictureTerminal t = detect(pty.fd(), c.env);
        std::string text = terminalPicture(width, height, pixels.data(), t);
        Drawn d = read(text);
        EXPECT_EQ(d.stray, "");
        EXPECT_EQ(text.back(), '\n');
        // 136 by 40 pixels: the whole width of the terminal and a dozen rows, so that
        // the digits keep their shape.
        EXPECT_GE(d.lineCells.size(), 10u);
        for (size_t cells : d.lineCells) EXPECT_EQ(cells, 80u);
        bool colour = false, other = false;
        for (const std::string& e : d.escapes) {
            EXPECT_EQ(e.back(), 'm') << "only colours and attributes: " << e.substr(1);
            colour = colour || e.find(c.colour) != std::string::npos;
            other = other || e.find(c.other) != std::string::npos;
        }
        EXPECT_TRUE(colour);
        EXPECT_FALSE(other);
        // Whatever the escapes leave set ends with the picture.
        EXPECT_EQ(text.substr(text.size() - 5), "\x1b[0m\n");
    }
}

TEST(TerminalPicture, HalfBlocksWhereNothingIsKnownTwoPixelRowsACell) {
    // Two cells across, two lines: red over green, blue over white; black over grey twice.
    // Blocks of 8 by 8 pixels, so that scaling blends no colours.
    const uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF, K = 0xFF000000,
                   Y = 0xFF808080;
    const uint32_t blocks[4][2] = {{R, B}, {G, W}, {K, K}, {Y, Y}};
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 16; ++x) pixels.push_back(blocks[y / 8][x / 8]);
    }
    PictureTerminal t{PictureForm::HalfBlocks, 2};
    std::string text = terminalPicture(16, 32, pixels.data(), t);
    Drawn d = read(text);
    EXPECT_EQ(d.lineCells, (std::vector<size_t>{2, 2}));
    EXPECT_EQ(d.stray, "");
    for (const char* colours : {"38;2;255;0;0;48;2;0;255;0m", "38;2;0;0;255;48;2;255;255;255m",
                                "38;2;0;0;0;48;2;128;128;128m"}) {
        EXPECT_NE(text.find(std::string(colours) + kBlock), std::string::npos) << colours;
    }
    EXPECT_EQ(terminalPicture(0, 0, nullptr, t), "");
    EXPECT_EQ(terminalPicture(16, 32, pixels.data(), PictureTerminal{}), "")
        << "None draws nothing";
}

TEST(TerminalPicture, WiderThanTheTerminalIsScaledDownToFit) {
    std::vector<uint32_t> pixels(400 * 30, 0xFF336699);
    for (PictureForm form : {PictureForm::HalfBlocks, PictureForm::Symbols256}) {
        std::string text = terminalPicture(400, 30, pixels.data(), PictureTerminal{form, 40});
        for (size_t cells : read(text).lineCells) EXPECT_LE(cells, 40u);
    }
}

TEST(TerminalPicture, PixelFormsUseTheTerminalsImageProtocol) {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels = codePicture(&width, &height);
    const std::pair<PictureForm, std::string> cases[] = {
        {PictureForm::Sixel, "\x1bP"},
        {PictureForm::Kitty, "\x1b_G"},
        {PictureForm::Iterm, "\x1b]1337;File="},
    };
    for (const auto& [form, start] : cases) {
        SCOPED_TRACE(start.substr(1));
        std::string text = terminalPicture(width, height, pixels.data(), PictureTerminal{form, 80});
        EXPECT_NE(text.find(start), std::string::npos);
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST(TrimBackground, CutsOnlyTheEmptyBandsRightAndBelow) {
    const uint32_t G = 0xFFF0F0F0, B = 0xFF000000;
    // A 2 by 2 picture at the top-left of a 4 by 3 control; a grey pixel inside it stays.
    const uint32_t pixels[] = {B, G, G, G,  //
                               G, B, G, G,  //
                               G, G, G, G};
    int w = 0, h = 0;
    auto trimmed = terminal::trimBackground(4, 3, pixels, &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(trimmed, (std::vector<uint32_t>{B, G, G, B}));
    // All background: one pixel is left, not nothing.
    const uint32_t blank[] = {G, G, G, G};
    trimmed = terminal::trimBackground(2, 2, blank, &w, &h);
    EXPECT_EQ(w * h, 1);
}

TEST(WritePng, ReadsBackTheSamePixels) {
    const uint32_t pixels[] = {0xFF102030, 0x80FFFFFF, 0xFF000000,
                               0x00000000, 0xFFABCDEF, 0xFF010203};
    auto file = std::filesystem::temp_directory_path() /
                ("send-picture-" + std::to_string(getpid()) + ".png");
    std::string error;
    ASSERT_TRUE(terminal::writePng(file, 3, 2, pixels, &error)) << error;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
    image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB in little-endian words
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    uint32_t back[6] = {};
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back, 0, nullptr));
    std::filesystem::remove(file);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], pixels[i]) << i;
}

TEST(WritePng, AFolderThatIsNotThereIsReported) {
    const uint32_t pixel = 0xFF000000;
    std::string error;
    EXPECT_FALSE(terminal::writePng("/nonexistent-folder/p.png", 1, 1, &pixel, &error));
    EXPECT_NE(error.find("/nonexistent-folder/p.png"), std::string::npos);
}

}  // namespace
