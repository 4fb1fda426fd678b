// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/chromium/ImageDecode.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace cdp {

namespace {

// Expects colour values not yet multiplied by alpha. Adding 127 before the division rounds to
// nearest: black at alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127, alpha 255 leaves the colour
// as it was, and alpha 0 gives 255.
uint32_t onWhite(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    auto mix = [a](uint32_t c) { return (c * a + 255u * (255u - a) + 127u) / 255u; };
    return 0xFF000000u | (mix(r) << 16) | (mix(g) << 8) | mix(b);
}

bool sizeAllowed(long width, long height, int maxWidth, int maxHeight) {
    return width > 0 && height > 0 && width <= maxWidth && height <= maxHeight;
}

DecodeResult decodePng(std::string_view bytes, int maxWidth, int maxHeight, Picture& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return DecodeResult::Corrupt;
    }
    if (!sizeAllowed(image.width, image.height, maxWidth, maxHeight)) {
        png_image_free(&image);
        return DecodeResult::TooLarge;
    }
    // libpng converts palette, grey and 16-bit pictures to this one layout, so the loop below can
    // count on four bytes a pixel.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return DecodeResult::Corrupt;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const unsigned char* p = &rgba[i * 4];
        out.pixels[i] = onWhite(p[0], p[1], p[2], p[3]);
    }
    return DecodeResult::Ok;
}

// The manager must stay the first member: libjpeg hands back only a pointer to it, and jpegFail
// casts that to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

// libjpeg does not expect error_exit to return, and its default one ends the process. The jump
// lands at the setjmp in decodeJpeg, which reports Corrupt.
void jpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->escape, 1);
}

// Drops warnings and trace messages that would otherwise go to stderr. Damage that libjpeg only
// warns about does not stop the decoding.
void jpegQuiet(j_common_ptr, int) {}

DecodeResult decodeJpeg(std::string_view bytes, int maxWidth, int maxHeight, Picture& out) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegQuiet;
    // Everything that must be freed after a longjmp lives outside this frame's locals.
    std::vector<unsigned char> row;
    DecodeResult result = DecodeResult::Corrupt;
    // Set before the first library call that can fail. It gives 0 here and 1 when jpegFail jumps
    // back, from whichever call below failed.
    if (setjmp(error.escape)) {
        jpeg_destroy_decompress(&info);
        return result;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (!sizeAllowed(info.image_width, info.image_height, maxWidth, maxHeight)) {
        jpeg_destroy_decompress(&info);
        return DecodeResult::TooLarge;
    }
    // Goes between reading the header, which sets the defaults, and the start of decompression.
    // Grey pictures come out as three bytes a pixel too; a CMYK one cannot be converted by libjpeg
    // and ends in jpegFail.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0xFFFFFFFFu);
    row.resize(static_cast<size_t>(out.width) * info.output_components);
    while (info.output_scanline < info.output_height) {
        unsigned char* rows[1] = {row.data()};
        // Taken before the read, which moves output_scanline on to the next row.
        const JDIMENSION y = info.output_scanline;
        jpeg_read_scanlines(&info, rows, 1);
        uint32_t* target = &out.pixels[static_cast<size_t>(y) * out.width];
        for (int x = 0; x < out.width; ++x) {
            const unsigned char* p = &row[static_cast<size_t>(x) * 3];
            target[x] = 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return DecodeResult::Ok;
}

struct GifSource {
    std::string_view bytes;
    size_t offset = 0;
};

// At the end of the data it gives fewer bytes than wanted, which giflib treats as a read error, so
// a truncated file ends as Corrupt.
int gifRead(GifFileType* file, GifByteType* into, int wanted) {
    auto* source = static_cast<GifSource*>(file->UserData);
    size_t left = source->bytes.size() - source->offset;
    size_t count = wanted < 0 ? 0 : std::min(left, static_cast<size_t>(wanted));
    std::memcpy(into, source->bytes.data() + source->offset, count);
    source->offset += count;
    return static_cast<int>(count);
}

// The first frame, as a page shows a GIF before it animates.
DecodeResult decodeGif(std::string_view bytes, int maxWidth, int maxHeight, Picture& out) {
    GifSource source{bytes};
    int error = 0;
    GifFileType* file = DGifOpen(&source, gifRead, &error);
    if (!file) return DecodeResult::Corrupt;
    struct Closer {
        GifFileType* file;
        ~Closer() {
            int ignored;
            DGifCloseFile(file, &ignored);
        }
    } closer{file};
    if (!sizeAllowed(file->SWidth, file->SHeight, maxWidth, maxHeight)) {
        return DecodeResult::TooLarge;
    }
    int transparent = -1;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(file, &record) == GIF_ERROR) return DecodeResult::Corrupt;
        if (record == TERMINATE_RECORD_TYPE) return DecodeResult::Corrupt;
        if (record == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* extension;
            if (DGifGetExtension(file, &code, &extension) == GIF_ERROR) {
                return DecodeResult::Corrupt;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && extension && extension[0] >= 4 &&
                (extension[1] & 1)) {
                transparent = extension[4];
            }
            while (extension) {
                if (DGifGetExtensionNext(file, &extension) == GIF_ERROR) {
                    return DecodeResult::Corrupt;
                }
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(file) == GIF_ERROR) return DecodeResult::Corrupt;
        const GifImageDesc& desc = file->Image;
        if (!sizeAllowed(desc.Width, desc.Height, maxWidth, maxHeight)) {
            return DecodeResult::TooLarge;
        }
        const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : file->SColorMap;
        if (!colors) return DecodeResult::Corrupt;
        std::vector<GifPixelType> indices(static_cast<size_t>(desc.Width) * desc.Height);
        if (desc.Interlace) {
            static const int kStart[] = {0, 4, 2, 1};
            static const int kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
                    if (DGifGetLine(file, &indices[static_cast<size_t>(y) * desc.Width],
                                    desc.Width) == GIF_ERROR) {
                        return DecodeResult::Corrupt;
                    }
                }
            }
        } else {
            for (int y = 0; y < desc.Height; ++y) {
                if (DGifGetLine(file, &indices[static_cast<size_t>(y) * desc.Width], desc.Width) ==
                    GIF_ERROR) {
                    return DecodeResult::Corrupt;
                }
            }
        }
        out.width = file->SWidth;
        out.height = file->SHeight;
        out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0xFFFFFFFFu);
        for (int y = 0; y < desc.Height; ++y) {
            const int ty = desc.Top + y;
            if (ty < 0 || ty >= out.height) continue;
            for (int x = 0; x < desc.Width; ++x) {
                const int tx = desc.Left + x;
                if (tx < 0 || tx >= out.width) continue;
                int index = indices[static_cast<size_t>(y) * desc.Width + x];
                if (index == transparent || index >= colors->ColorCount) continue;
                const GifColorType& c = colors->Colors[index];
                out.pixels[static_cast<size_t>(ty) * out.width + tx] =
                    0xFF000000u | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
            }
        }
        return DecodeResult::Ok;
    }
}

}  // namespace

DecodeResult decodePicture(std::string_view bytes, int maxWidth, int maxHeight, Picture& out) {
    out = Picture{};
    DecodeResult result = DecodeResult::UnknownFormat;
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        result = decodePng(bytes, maxWidth, maxHeight, out);
    } else if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0) {
        result = decodeJpeg(bytes, maxWidth, maxHeight, out);
    } else if (bytes.size() >= 6 && (std::memcmp(bytes.data(), "GIF87a", 6) == 0 ||
                                     std::memcmp(bytes.data(), "GIF89a", 6) == 0)) {
        result = decodeGif(bytes, maxWidth, maxHeight, out);
    }
    // A decoder may have set the size and some pixels before it failed.
    if (result != DecodeResult::Ok) out = Picture{};
    return result;
}

bool decodeBase64(const std::string& text, std::string& out) {
    static const auto kTable = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
        return t;
    }();
    out.clear();
    out.reserve(text.size() / 4 * 3);
    unsigned int bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        if (c == '\n' || c == '\r') continue;
        int value = kTable[static_cast<unsigned char>(c)];
        if (value < 0) return false;
        bits = (bits << 6) | static_cast<unsigned int>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return true;
}

}  // namespace cdp
