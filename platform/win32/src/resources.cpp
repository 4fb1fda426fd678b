// SPDX-License-Identifier: GPL-2.0-or-later
// The compiled resource file (.res) as windres writes it, dialog templates (both layouts),
// icons and the version resource. Every read is bounds-checked: a damaged file loses the
// damaged entries, never more.
#include "layer.h"

#include <map>

#include <cstring>

namespace win32::detail {
namespace {

// Standard Win32 resource type numbers. An icon takes two of them: the group entry lists the
// available sizes, and the numbers it lists are the names of the separate kRtIcon entries that
// hold the images.
constexpr WORD kRtIcon = 3;
constexpr WORD kRtDialog = 5;
constexpr WORD kRtGroupIcon = 14;
constexpr WORD kRtVersion = 16;

// Little-endian cursor over a byte range it does not own. Failure is sticky: once a read runs past
// the end, ok() stays false and later reads give 0, so a parser can read a run of fields and test
// ok() once afterwards.
class Reader {
public:
    Reader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    size_t left() const { return ok_ ? size_ - pos_ : 0; }
    // A target equal to size_ is allowed, as that is simply the end. Once the reader has failed,
    // seeking back does not revive it; the position stays at the end.
    void seek(size_t p) {
        if (p > size_) ok_ = false;
        pos_ = ok_ ? p : size_;
    }
    // Rounds up relative to the start of this reader's data, not to the memory address: with n =
    // 4, position 29 becomes 32 and 32 stays. Padding that runs past the end counts as a failure.
    void alignTo(size_t n) { seek((pos_ + n - 1) / n * n); }

    uint8_t u8() {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    uint16_t u16() {
        if (!need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    // The halves are read in separate statements because the order matters: the low word comes
    // first in the data.
    uint32_t u32() {
        uint32_t lo = u16();
        uint32_t hi = u16();
        return lo | (hi << 16);
    }
    // Stops at the NUL, which is consumed but not stored, or when the data runs out. In the second
    // case the characters read so far are returned, and ok() is what tells the two apart.
    WString wstr() {
        WString s;
        for (;;) {
            char16_t c = u16();
            if (!ok_ || c == 0) break;
            s.push_back(c);
        }
        return s;
    }
    // A name or number: 0xFFFF then a number, or a NUL-terminated string.
    ResourceId nameOrOrdinal() {
        ResourceId id;
        if (!need(2)) return id;
        // Looks at the two bytes without consuming them, because when they are not 0xFFFF they are
        // already the first character of the name that wstr() has to read.
        if (data_[pos_] == 0xFF && data_[pos_ + 1] == 0xFF) {
            pos_ += 2;
            id.number = u16();
        } else {
            id.isNumber = false;
            id.name = wstr();
        }
        return id;
    }
    // In dialog templates 0 means none, 0xFFFF a number, else a string.
    void sizedOrOrdinal(WORD* ordinal, WString* text) {
        // Unlike nameOrOrdinal() this consumes the first word at once, so in the string case it
        // has to be put back in front of what wstr() reads. The words 0xFFFF 0x0080 give ordinal
        // 0x80 and an empty text.
        uint16_t first = u16();
        *ordinal = 0;
        text->clear();
        if (first == 0) return;
        if (first == 0xFFFF) {
            *ordinal = u16();
            return;
        }
        text->push_back(first);
        WString rest = wstr();
        *text += rest;
    }

private:
    // Every read passes through here before touching data_. The subtraction cannot wrap because
    // pos_ never exceeds size_, and a failure moves pos_ to the end to keep it so.
    bool need(size_t n) {
        if (!ok_ || size_ - pos_ < n) {
            ok_ = false;
            pos_ = size_;
            return false;
        }
        return true;
    }
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Changes ASCII letters only. Names from the file and names asked for both go through this, so the
// two sides of a lookup have the same form; other letters keep their case on both sides.
WString upper(WString s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return s;
}

// ---- Icons ----
struct Icon {
    // Pixels are 0xAARRGGBB, rows top-down without padding, so pixel (x, y) is at y * width + x.
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// The one table behind LoadIconA, iconPixels and DestroyIcon, built at first use.
HandleTable<Icon>& icons() {
    static HandleTable<Icon> table;
    return table;
}

// The caller must have checked that four bytes are there. The top byte is widened before the shift
// because shifting it as an int could reach the sign bit.
uint32_t readLE32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Decodes the DIB of an RT_ICON entry: header, palette, colour rows bottom-up, then the
// 1-bit AND mask (1 = transparent).
bool decodeIconDib(const unsigned char* data, size_t size, Icon* icon) {
    // The fixed header fields read below lie within these 40 bytes.
    if (size < 40) return false;
    uint32_t headerSize = readLE32(data);
    int32_t width = static_cast<int32_t>(readLE32(data + 4));
    // In an icon this height counts the colour rows and the mask rows together, so a 32-pixel icon
    // says 64. That is why the limit is 512 for a 256-pixel image, and why a value of 1 halves to
    // 0 and is refused.
    int32_t height2 = static_cast<int32_t>(readLE32(data + 8));
    uint16_t bitCount = static_cast<uint16_t>(data[14] | (data[15] << 8));
    uint32_t compression = readLE32(data + 16);
    uint32_t colorsUsed = readLE32(data + 32);
    if (headerSize < 40 || headerSize > size || compression != 0) return false;
    if (width <= 0 || width > 256 || height2 <= 0 || height2 > 512) return false;
    int height = height2 / 2;
    if (height <= 0) return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return false;
    // A zero colour count means the full palette for the depth, for example 16 entries at 4 bits.
    // Depths above 8 bits have no palette here.
    size_t paletteCount = bitCount <= 8 ? (colorsUsed ? colorsUsed : (1u << bitCount)) : 0;
    if (paletteCount > 256) return false;
    size_t paletteAt = headerSize;
    size_t xorAt = paletteAt + paletteCount * 4;
    // Rows are padded to 32 bits: 17 pixels at 4 bits are 68 bits, which round up to 96, so 12
    // bytes. The mask stride follows the same rule at 1 bit per pixel.
    size_t xorStride = ((static_cast<size_t>(width) * bitCount + 31) / 32) * 4;
    size_t andAt = xorAt + xorStride * height;
    size_t andStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    // andAt is also the end of the colour rows, so this check covers every colour byte read below.
    // A missing or short mask is tolerated: the image is then decoded without one.
    if (xorAt > size || andAt > size) return false;
    bool hasMask = andAt + andStride * height <= size;

    icon->width = width;
    icon->height = height;
    icon->pixels.assign(static_cast<size_t>(width) * height, 0);
    for (int row = 0; row < height; ++row) {
        // The last stored row is the top of the picture, so the output row 0 reads stored row
        // height - 1.
        const unsigned char* src = data + xorAt + xorStride * (height - 1 - row);
        const unsigned char* mask = data + andAt + andStride * (height - 1 - row);
        for (int x = 0; x < width; ++x) {
            uint32_t argb = 0;
            if (bitCount <= 8) {
                // Packed pixels start at the high bits of a byte. At 4 bits, x = 0 shifts by 4 and
                // takes the high nibble, x = 1 shifts by 0 and takes the low one. An index beyond
                // the palette leaves the pixel transparent.
                size_t bit = static_cast<size_t>(x) * bitCount;
                unsigned index =
                    (src[bit / 8] >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
                if (index < paletteCount) {
                    const unsigned char* p = data + paletteAt + index * 4;
                    argb = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
                }
            } else if (bitCount == 24) {
                const unsigned char* p = src + x * 3;
                argb = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
            } else {
                const unsigned char* p = src + x * 4;
                argb = (static_cast<uint32_t>(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
            }
            bool transparent = hasMask && ((mask[x / 8] >> (7 - x % 8)) & 1);
            if (transparent && bitCount != 32) argb = 0;
            // A 32-bit image has its own alpha, so the mask clears a pixel only where that alpha
            // is fully opaque; partly transparent edges keep their value.
            if (bitCount == 32 && hasMask && transparent && (argb >> 24) == 0xFF) argb = 0;
            icon->pixels[static_cast<size_t>(row) * width + x] = argb;
        }
    }
    return true;
}

}  // namespace

// Accepts the three Win32 ways to name a resource: a small integer passed as a pointer, "#101" for
// the number 101, or a plain name, which is upper-cased to match parseResFile.
ResourceId resourceIdA(LPCSTR id) {
    ResourceId r;
    if (IS_INTRESOURCE(id)) {
        r.number = static_cast<WORD>(reinterpret_cast<uintptr_t>(id));
        return r;
    }
    if (id[0] == '#') {
        r.number = static_cast<WORD>(std::strtoul(id + 1, nullptr, 10));
        return r;
    }
    r.isNumber = false;
    r.name = upper(fromUtf8(id));
    return r;
}

ResourceId resourceIdW(LPCWSTR id) {
    ResourceId r;
    if (IS_INTRESOURCE(id)) {
        r.number = static_cast<WORD>(reinterpret_cast<uintptr_t>(id));
        return r;
    }
    WString s(id);
    if (!s.empty() && s[0] == u'#') {
        unsigned n = 0;
        // Stops at the first character that is not a digit, so "#12a" gives 12 and "#" alone gives
        // 0.
        for (size_t i = 1; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
            n = n * 10 + (s[i] - u'0');
        r.number = static_cast<WORD>(n);
        return r;
    }
    r.isNumber = false;
    r.name = upper(s);
    return r;
}

// Entries point into the given bytes instead of copying them, so those bytes must outlive the
// result. A malformed header ends the walk, and the entries collected before it are still
// returned.
std::vector<ResourceEntry> parseResFile(const unsigned char* data, size_t size) {
    std::vector<ResourceEntry> entries;
    if (!data) return entries;
    size_t at = 0;
    // 32 bytes is the smallest header: two sizes, a type and a name as 4-byte numbers, and 16
    // bytes of fixed fields. The subtraction relies on at never passing size, which the check at
    // the end of the loop keeps true.
    while (size - at >= 32) {
        Reader r(data + at, size - at);
        uint32_t dataSize = r.u32();
        uint32_t headerSize = r.u32();
        if (headerSize < 32 || headerSize > size - at) break;
        ResourceEntry e;
        e.type = r.nameOrOrdinal();
        e.name = r.nameOrOrdinal();
        r.alignTo(4);
        r.u32();  // data version
        r.u16();  // memory flags
        e.language = r.u16();
        // The reader can see beyond this header, so a name that runs on into the data is caught by
        // comparing its position with headerSize.
        if (!r.ok() || r.pos() > headerSize) break;
        size_t dataAt = at + headerSize;
        if (dataSize > size - dataAt) break;
        e.data = data + dataAt;
        e.size = dataSize;
        e.name.name = upper(e.name.name);
        // The file starts with an empty entry of type 0 that marks it as 32-bit.
        if (!(e.type.isNumber && e.type.number == 0)) entries.push_back(e);
        // The next header starts on a 4-byte boundary: data at 64 with 5 bytes ends at 69, so the
        // next is at 72. A last entry without padding can round past the end; it is already
        // stored, and the loop must stop before size - at wraps.
        at = (dataAt + dataSize + 3) / 4 * 4;
        if (at > size) break;
    }
    return entries;
}

// Fills a local template and moves it to *out at the very end, so on failure *out is untouched.
bool parseDialogTemplate(const unsigned char* data, size_t size, DialogTemplate* out) {
    Reader r(data, size);
    DialogTemplate t;
    WORD ordinal = 0;
    // Version 1 followed by 0xFFFF marks the extended layout. There the extended style comes
    // before the style, the reverse of the plain layout, for the dialog and for its items.
    if (size >= 4 && data[0] == 1 && data[1] == 0 && data[2] == 0xFF && data[3] == 0xFF) {
        t.extended = true;
        r.u16();
        r.u16();
        r.u32();  // help id
        t.exStyle = r.u32();
        t.style = r.u32();
    } else {
        t.style = r.u32();
        t.exStyle = r.u32();
    }
    WORD count = r.u16();
    // The cast through short keeps the sign: 0xFFF6 becomes -10.
    t.x = static_cast<short>(r.u16());
    t.y = static_cast<short>(r.u16());
    t.cx = static_cast<short>(r.u16());
    t.cy = static_cast<short>(r.u16());
    WString menu;
    // The menu is read just to move past it.
    r.sizedOrOrdinal(&ordinal, &menu);
    WORD classOrdinal = 0;
    r.sizedOrOrdinal(&classOrdinal, &t.className);
    t.caption = r.wstr();
    // The font fields exist only with this style bit; reading them without it would swallow the
    // start of the first item.
    if (t.style & DS_SETFONT) {
        t.fontSize = r.u16();
        if (t.extended) {
            r.u16();  // weight
            r.u8();   // italic
            r.u8();   // character set
        }
        t.fontName = r.wstr();
    }
    if (!r.ok()) return false;
    for (WORD i = 0; i < count; ++i) {
        // Items start on 4-byte boundaries counted from the start of the template, while the
        // strings before them can end in between.
        r.alignTo(4);
        DialogItemTemplate item;
        if (t.extended) {
            r.u32();  // help id
            item.exStyle = r.u32();
            item.style = r.u32();
        } else {
            item.style = r.u32();
            item.exStyle = r.u32();
        }
        item.x = static_cast<short>(r.u16());
        item.y = static_cast<short>(r.u16());
        item.cx = static_cast<short>(r.u16());
        item.cy = static_cast<short>(r.u16());
        item.id = t.extended ? static_cast<int>(r.u32()) : static_cast<int>(r.u16());
        r.sizedOrOrdinal(&item.classAtom, &item.className);
        r.sizedOrOrdinal(&item.textOrdinal, &item.text);
        WORD extra = r.u16();
        r.seek(r.pos() + extra);
        // One broken item, or a count larger than the data holds, rejects the whole template.
        if (!r.ok()) return false;
        t.items.push_back(std::move(item));
    }
    *out = std::move(t);
    return true;
}

const ResourceEntry* findDialogTemplate(HINSTANCE instance, const ResourceId& name) {
    return findResource(instance, kRtDialog, name);
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {

// The output pointers are optional. The pixel pointer is borrowed from the icon, so it must not be
// used once the icon is destroyed.
bool iconPixels(HICON icon, int* width, int* height, const uint32_t** pixels) {
    auto i = icons().find(icon);
    if (!i) return false;
    if (width) *width = i->width;
    if (height) *height = i->height;
    if (pixels) *pixels = i->pixels.data();
    return true;
}

bool resourceData(HINSTANCE instance, int type, int id, const void** data, size_t* size) {
    ResourceId name;
    name.number = static_cast<WORD>(id);
    const ResourceEntry* e = findResource(instance, static_cast<WORD>(type), name);
    if (!e) return false;
    if (data) *data = e->data;
    if (size) *size = e->size;
    return true;
}

// Takes the first version entry whatever its name or language. When there is none the outputs are
// left as they were.
bool versionResource(HINSTANCE instance, const void** data, size_t* size) {
    auto m = findModule(instance);
    if (!m) return false;
    for (const auto& e : m->resources) {
        if (e.type.isNumber && e.type.number == kRtVersion) {
            if (data) *data = e.data;
            if (size) *size = e.size;
            return true;
        }
    }
    return false;
}

}  // namespace win32

extern "C" {

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
    if (!hInstance || !lpIconName) return nullptr;  // system icons are not provided
    const ResourceEntry* group = findResource(hInstance, kRtGroupIcon, resourceIdA(lpIconName));
    if (!group) return nullptr;
    // A loaded icon is shared: every load of the same resource gives the same handle.
    static std::map<const ResourceEntry*, HICON> shared;
    // DestroyIcon does not touch this map, so a remembered handle may be dead. It is checked
    // against the table and, if gone, forgotten and the icon decoded again.
    if (auto it = shared.find(group); it != shared.end()) {
        if (icons().find(it->second)) return it->second;
        shared.erase(it);
    }
    Reader r(group->data, group->size);
    r.u16();
    WORD type = r.u16();
    WORD count = r.u16();
    // Type 1 is an icon directory; cursors use the same layout with another type.
    if (!r.ok() || type != 1) return nullptr;
    // Prefer the 16 by 16 image, as a small menu icon would; else the first that decodes.
    std::shared_ptr<Icon> best;
    for (WORD i = 0; i < count; ++i) {
        // Each directory record is 14 bytes, and the skipped fields must still be read to reach
        // the image number at its end. The size bytes serve just to pick an image; the real size
        // comes from decodeIconDib.
        uint8_t w = r.u8();
        uint8_t h = r.u8();
        r.u8();
        r.u8();
        r.u16();
        r.u16();
        r.u32();
        ResourceId id;
        id.number = r.u16();
        // A directory cut short still gives the best image found so far.
        if (!r.ok()) break;
        const ResourceEntry* image = findResource(hInstance, kRtIcon, id);
        if (!image) continue;
        auto icon = std::make_shared<Icon>();
        if (!decodeIconDib(image->data, image->size, icon.get())) continue;
        // With 32, 16 and 48 pixel images in that order, the 32 is taken first, the 16 replaces it
        // and the loop stops before the 48.
        if (!best || (w == 16 && h == 16)) best = icon;
        if (w == 16 && h == 16) break;
    }
    if (!best) return nullptr;
    HICON handle = reinterpret_cast<HICON>(icons().add(best));
    shared[group] = handle;
    return handle;
}

// A second call with the same handle finds nothing and returns FALSE.
BOOL WINAPI DestroyIcon(HICON hIcon) {
    return icons().remove(hIcon) ? TRUE : FALSE;  // a later load makes the shared icon anew
}

}  // extern "C"
