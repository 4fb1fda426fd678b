// The picture as the terminal shows it and as the PNG keeps it.
#include "plughost/send/TerminalPicture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>

namespace {

using plughost::send::halfBlockPicture;

const std::string Block = "\xe2\x96\x80";

TEST(HalfBlockPicture, TwoRowsACellAndAnOddLastRow) {
    // Two columns, three rows: red over green, blue over white, then a black last row alone.
    const uint32_t pixels[] = {0xFFFF0000, 0xFF0000FF, 0xFF00FF00,
                               0xFFFFFFFF, 0xFF000000, 0xFF000000};
    std::string expected = "\x1b[38;2;255;0;0m\x1b[48;2;0;255;0m" + Block +
                           "\x1b[38;2;0;0;255m\x1b[48;2;255;255;255m" + Block + "\x1b[0m\n" +
                           "\x1b[38;2;0;0;0m\x1b[49m" + Block + "\x1b[38;2;0;0;0m\x1b[49m" + Block +
                           "\x1b[0m\n";
    EXPECT_EQ(halfBlockPicture(2, 3, pixels, 80), expected);
}

TEST(HalfBlockPicture, WiderThanTheTerminalIsAveragedDown) {
    // Four pixels into two columns: each cell is the mean of a 2 by 2 block; transparent
    // pixels count as black.
    const uint32_t pixels[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFF646464, 0x00FFFFFF,
                               0xFFFFFFFF, 0xFFFFFFFF, 0xFF646464, 0x00FFFFFF};
    std::string shown = halfBlockPicture(4, 2, pixels, 2);
    EXPECT_EQ(shown, "\x1b[38;2;255;255;255m\x1b[49m" + Block + "\x1b[38;2;50;50;50m\x1b[49m" +
                         Block + "\x1b[0m\n");
    EXPECT_EQ(halfBlockPicture(0, 0, nullptr, 80), "");
}

TEST(TrimBackground, CutsOnlyTheEmptyBandsRightAndBelow) {
    const uint32_t G = 0xFFF0F0F0, B = 0xFF000000;
    // A 2 by 2 picture at the top-left of a 4 by 3 control; a grey pixel inside it stays.
    const uint32_t pixels[] = {B, G, G, G,  //
                               G, B, G, G,  //
                               G, G, G, G};
    int w = 0, h = 0;
    auto trimmed = plughost::send::trimBackground(4, 3, pixels, &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(trimmed, (std::vector<uint32_t>{B, G, G, B}));
    // All background: one pixel is left, not nothing.
    const uint32_t blank[] = {G, G, G, G};
    trimmed = plughost::send::trimBackground(2, 2, blank, &w, &h);
    EXPECT_EQ(w * h, 1);
}

TEST(WritePng, ReadsBackTheSamePixels) {
    const uint32_t pixels[] = {0xFF102030, 0x80FFFFFF, 0xFF000000,
                               0x00000000, 0xFFABCDEF, 0xFF010203};
    auto file = std::filesystem::temp_directory_path() /
                ("send-picture-" + std::to_string(getpid()) + ".png");
    std::string error;
    ASSERT_TRUE(plughost::send::writePng(file, 3, 2, pixels, &error)) << error;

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
    EXPECT_FALSE(plughost::send::writePng("/nonexistent-folder/p.png", 1, 1, &pixel, &error));
    EXPECT_NE(error.find("/nonexistent-folder/p.png"), std::string::npos);
}

}  // namespace
