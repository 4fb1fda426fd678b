// SPDX-License-Identifier: GPL-2.0-or-later
// Picture decoding and text conversion: the parts of the binding that handle raw bytes.
#include "platform/chromium/ImageDecode.h"
#include "platform/chromium/Utf.h"
#include "tests/chromium/TestServer.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <cstdio>

namespace {

using cdp::DecodeResult;

// Makes a JPEG of a single colour in memory. The format is lossy, so a decoder gives back values
// near r, g and b, not always the same ones.
std::string encodeJpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // libjpeg needs its error handler in place before jpeg_create_compress; this standard one ends
    // the program on a fatal error.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    // With a null buffer jpeg_mem_dest allocates one itself, and freeing it is left to the caller.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; the quality comes after, or the
    // defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Every line of the picture is the same, so one row of three bytes a pixel serves for them
    // all.
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[x * 3] = r;
        row[x * 3 + 1] = g;
        row[x * 3 + 2] = b;
    }
    // jpeg_write_scanlines moves next_scanline on, which is what ends this loop.
    while (info.next_scanline < info.image_height) {
        unsigned char* rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // The last bytes are written out here, and buffer and size hold their final values only
    // afterwards.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    free(buffer);
    return out;
}

// Two pixels, red and a transparent one (colour table entry 1, blue, marked transparent).
const std::string kTinyGif = std::string(
    "GIF89a\x02\x00\x01\x00\x80\x00\x00"
    "\xff\x00\x00\x00\x00\xff"
    "\x21\xf9\x04\x01\x00\x00\x01\x00"
    "\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00"
    "\x02\x02\x44\x0a\x00\x3b",
    42);

TEST(DecodePicture, PngKeepsEveryPixelAndPutsTransparencyOnWhite) {
    const std::vector<unsigned int> pixels = {0xFF102030, 0xFFFF0000, 0x00000000,
                                              0x80000000, 0xFF00FF00, 0xFFFFFFFF};
    cdp::Picture picture;
    ASSERT_EQ(cdp::decodePicture(encodePng(3, 2, pixels), 4096, 4096, picture), DecodeResult::Ok);
    ASSERT_EQ(picture.width, 3);
    ASSERT_EQ(picture.height, 2);
    // Alpha 0 becomes plain white. Black with alpha 0x80 lets 255 - 128 = 127 of the white
    // through, so it becomes 0x7F in each colour, and the result is opaque.
    const std::vector<uint32_t> expected = {0xFF102030, 0xFFFF0000, 0xFFFFFFFF,
                                            0xFF7F7F7F, 0xFF00FF00, 0xFFFFFFFF};
    EXPECT_EQ(picture.pixels, expected);
}

TEST(DecodePicture, GifFirstFrameWithItsTransparentIndex) {
    cdp::Picture picture;
    ASSERT_EQ(cdp::decodePicture(kTinyGif, 4096, 4096, picture), DecodeResult::Ok);
    // The second pixel comes out white, not the blue its colour table entry holds.
    EXPECT_EQ(picture.pixels, (std::vector<uint32_t>{0xFFFF0000, 0xFFFFFFFF}));
}

TEST(DecodePicture, Jpeg) {
    cdp::Picture picture;
    ASSERT_EQ(cdp::decodePicture(encodeJpeg(16, 8, 200, 40, 40), 4096, 4096, picture),
              DecodeResult::Ok);
    ASSERT_EQ(picture.width, 16);
    ASSERT_EQ(picture.height, 8);
    // The picture has one colour, so this pixel stands for the others; the tolerance of 4 allows
    // for the loss in compression.
    const uint32_t p = picture.pixels[5];
    EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 200, 4);
    EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 40, 4);
    EXPECT_EQ(p >> 24, 0xFFu);
}

TEST(DecodePicture, RefusesWhatItCannotOrMustNotDecode) {
    const std::string png = encodePng(3, 2, std::vector<unsigned int>(6, 0xFF000000));
    const std::string jpeg = encodeJpeg(16, 16, 1, 2, 3);
    // The one limit is passed for both width and height. The 3 by 2 PNG breaks a limit of 2 by its
    // width alone, as the 2 by 1 GIF breaks a limit of 1.
    struct Case {
        const char* name;
        std::string bytes;
        int limit;
        DecodeResult expected;
    } cases[] = {
        {"wider than the limit", encodePng(5000, 1, std::vector<unsigned int>(5000, 0)), 4096,
         DecodeResult::TooLarge},
        {"png over a small limit", png, 2, DecodeResult::TooLarge},
        {"jpeg over the limit", jpeg, 8, DecodeResult::TooLarge},
        {"gif over the limit", kTinyGif, 1, DecodeResult::TooLarge},
        {"png cut short", png.substr(0, png.size() / 2), 4096, DecodeResult::Corrupt},
        {"jpeg cut short", jpeg.substr(0, 40), 4096, DecodeResult::Corrupt},
        {"gif cut short", kTinyGif.substr(0, 30), 4096, DecodeResult::Corrupt},
        {"html error page", "<html>404</html>", 4096, DecodeResult::UnknownFormat},
        {"nothing", "", 4096, DecodeResult::UnknownFormat},
    };
    for (const Case& c : cases) {
        cdp::Picture picture;
        EXPECT_EQ(cdp::decodePicture(c.bytes, c.limit, c.limit, picture), c.expected) << c.name;
        // A failed decode must leave no pixels behind, even when it broke off partway through the
        // data.
        EXPECT_TRUE(picture.pixels.empty()) << c.name;
    }
}

TEST(TextConversion, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } wide[] = {
        {"ascii and cyrillic", u"a\u0416", "a\xd0\x96"},
        {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"lone high surrogate", std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},
        {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},
    };
    for (const Case& c : wide) EXPECT_EQ(cdp::toUtf8(c.utf16), c.utf8) << c.name;
    // The cast picks the overload that takes a pointer, where null reads as empty text.
    EXPECT_EQ(cdp::toUtf8(static_cast<const WCHAR*>(nullptr)), "");

    // The number of U+FFFD matters too. After E0 the byte 80 is not allowed, nor A0 after ED, so
    // no sequence forms and each of the three bytes is replaced by itself. D0 at the end is a
    // proper start cut short and gives one.
    struct Back {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } narrow[] = {
        {"valid", "a\xd0\x96\xf0\x9f\x98\x80", u"a\u0416\U0001F600"},
        {"stray continuation", "\x80z", u"\uFFFDz"},
        {"cut at the end", "a\xd0", u"a\uFFFD"},
        {"overlong", "\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
    };
    for (const Back& c : narrow) EXPECT_EQ(cdp::toUtf16(c.utf8), c.utf16) << c.name;
}

}  // namespace
