// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding the bytes the page showed (PNG, JPEG, GIF) into 0xAARRGGBB pixels for the layer's
// bitmaps. The size is checked from the header before any pixel memory is taken, so a huge
// picture is refused instead of exhausting memory. Transparent pixels are put on white, as
// the page's background would show them; the result is opaque.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cdp {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // row-major, top row first
};

enum class DecodeResult { Ok, UnknownFormat, Corrupt, TooLarge };

DecodeResult decodePicture(std::string_view bytes, int maxWidth, int maxHeight, Picture& out);

// The bytes of base64 text, as the protocol carries a picture's resource and screenshot; false
// for text that is not base64.
bool decodeBase64(const std::string& text, std::string& out);

}  // namespace cdp
