// ForeColor, BackColor and PaintRect in every pixel format.
#include "paint.h"

#include "color_tables.h"

#include <algorithm>
#include <cstring>

namespace qtml_engine {
namespace {

uint8_t* Row(World& world, int32_t y) {
    return world.pixels + static_cast<ptrdiff_t>(y) * world.row_bytes;
}

// Repeats the first `unit` bytes of `at` until `total` bytes are written, doubling each time.
void Replicate(uint8_t* at, size_t unit, size_t total) {
    // `unit` must be above zero, or the loop would never advance. A step is never longer than what
    // is already written, so source and target do not overlap: unit 3 and total 10 go 3, 6, 10.
    size_t done = std::min(unit, total);
    while (done < total) {
        const size_t step = std::min(done, total - done);
        std::memcpy(at + done, at, step);
        done += step;
    }
}

// Sets whole bytes with memset and merges the pixels at either end into their shared bytes, so
// neighbours outside the rectangle keep their index. `index` must fit in the format's bits;
// NearestIndex limits its search to such entries.
void FillIndexed(World& world, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t index) {
    // For indexed formats `group_bytes` holds bits per pixel: 4 gives two pixels to a byte, and
    // index 3 then gives the pattern 0x33.
    const int bits = world.format->group_bytes;
    const int per_byte = 8 / bits;
    uint8_t pattern = 0;
    for (int i = 0; i < per_byte; ++i) pattern = static_cast<uint8_t>((pattern << bits) | index);
    // The start rounds up and the end down: 4-bit pixels with x0 = 1 and x1 = 6 give whole bytes 1
    // and 2, leaving pixel 1 to `put`.
    const int32_t first_full = (x0 + per_byte - 1) / per_byte;
    const int32_t end_full = x1 / per_byte;
    const uint8_t pixel_mask = static_cast<uint8_t>((1u << bits) - 1);
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = Row(world, y);
        const auto put = [&](int32_t x) {
            // The leftmost pixel of a byte sits in its high bits.
            const int shift = 8 - bits * (x % per_byte + 1);
            uint8_t& byte = row[x / per_byte];
            byte = static_cast<uint8_t>((byte & ~(pixel_mask << shift)) | (index << shift));
        };
        // No byte is covered whole: 2-bit pixels with x0 = 1 and x1 = 3 give first_full 1 and
        // end_full 0. The split below would then paint past x1 and turn a negative length into a
        // huge one.
        if (first_full >= end_full) {
            for (int32_t x = x0; x < x1; ++x) put(x);
            continue;
        }
        for (int32_t x = x0; x < first_full * per_byte; ++x) put(x);
        std::memset(row + first_full, pattern, static_cast<size_t>(end_full - first_full));
        for (int32_t x = end_full * per_byte; x < x1; ++x) put(x);
    }
}

void FillPlane(uint8_t* base, int32_t row_bytes, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value) {
    for (int32_t y = y0; y < y1; ++y)
        std::memset(base + static_cast<ptrdiff_t>(y) * row_bytes + x0, value, static_cast<size_t>(x1 - x0));
}

void FillPlanar(World& world, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour16 colour) {
    const YCbCr value = VideoRangeYCbCr(colour);
    FillPlane(world.pixels, world.row_bytes, x0, y0, x1, y1, value.y);
    const int shift = world.format->chroma_shift;
    const int32_t step = 1 << shift;
    // Chroma bounds round outwards, so a sample that is only partly covered takes the new colour
    // for its outside pixels too. With shift 1, x0 = 3 and x1 = 5 give chroma columns 1 and 2,
    // which serve pixels 2 to 5.
    const int32_t cx0 = x0 >> shift, cy0 = y0 >> shift;
    const int32_t cx1 = (x1 + step - 1) >> shift, cy1 = (y1 + step - 1) >> shift;
    uint8_t* first = world.chroma;
    uint8_t* second = world.chroma + static_cast<ptrdiff_t>(world.chroma_rows) * world.chroma_row_bytes;
    // "y420" keeps Cb first, "YVU9" keeps Cr first.
    const bool cb_first = world.format->layout == Layout::Planar420;
    FillPlane(first, world.chroma_row_bytes, cx0, cy0, cx1, cy1, cb_first ? value.cb : value.cr);
    FillPlane(second, world.chroma_row_bytes, cx0, cy0, cx1, cy1, cb_first ? value.cr : value.cb);
}

void FillGrouped(World& world, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour16 colour) {
    const PixelFormat& format = *world.format;
    // Eight bytes hold the longest group in the format table, that of the 64-bit format.
    uint8_t group[8];
    EncodeGroup(format, colour, group);
    const int32_t pixels = format.group_pixels, bytes = format.group_bytes;
    const int32_t first_full = (x0 + pixels - 1) / pixels;
    // A group that the world's right edge cuts counts as whole: its missing pixels are padding.
    const int32_t end_full = x1 == world.width ? (x1 + pixels - 1) / pixels : x1 / pixels;
    const size_t full_bytes = first_full < end_full ? static_cast<size_t>(end_full - first_full) * bytes : 0;
    // Points at the finished run in the world's own first painted row; later rows copy it in one
    // go instead of doubling up from a single group again.
    uint8_t* first_row = nullptr;
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = Row(world, y);
        if (full_bytes) {
            uint8_t* at = row + static_cast<ptrdiff_t>(first_full) * bytes;
            if (!first_row) {
                std::memcpy(at, group, static_cast<size_t>(bytes));
                Replicate(at, static_cast<size_t>(bytes), full_bytes);
                first_row = at;
            } else {
                std::memcpy(at, first_row, full_bytes);
            }
        }
        // Pixels of groups that the rectangle only partly covers: their own luma, and the
        // chroma they share, which now takes the new colour.
        const auto partial = [&](int32_t from, int32_t to) {
            for (int32_t x = from; x < to; ++x) {
                uint8_t* at = row + static_cast<ptrdiff_t>(x / pixels) * bytes;
                for (int32_t b = 0; b < bytes; ++b) {
                    bool luma = false;
                    // A byte is luma if it is the luma offset of some pixel in the group. The
                    // other bytes are shared chroma and are written whichever pixel is painted.
                    for (int32_t p = 0; p < pixels; ++p) luma = luma || format.luma_offset[p] == b;
                    if (!luma) at[b] = group[b];
                }
                at[format.luma_offset[x % pixels]] = group[format.luma_offset[x % pixels]];
            }
        };
        // One-pixel groups never come here, since first_full is then x0 and end_full x1. With
        // two-pixel groups, x0 = 1 and x1 = 2 give 1 and 1, so the pixel is merged into its group.
        if (first_full >= end_full) {
            partial(x0, x1);
        } else {
            partial(x0, std::min(x1, first_full * pixels));
            partial(std::max(x0, end_full * pixels), x1);
        }
    }
}

}  // namespace

Colour16 ColourFromConstant(int32_t colour) {
    uint32_t rgb;
    switch (colour) {
        case blackColor: rgb = 0x000000; break;
        case whiteColor: rgb = 0xFFFFFF; break;
        case redColor: rgb = 0xFF0000; break;
        case greenColor: rgb = 0x00FF00; break;
        case blueColor: rgb = 0x0000FF; break;
        case cyanColor: rgb = 0x00FFFF; break;
        case magentaColor: rgb = 0xFF00FF; break;
        case yellowColor: rgb = 0xFFFF00; break;
        // A value that is none of the named constants is read as red, green and blue bytes from
        // high to low, its top byte ignored.
        default: rgb = static_cast<uint32_t>(colour) & 0xFFFFFF; break;
    }
    // Multiplying by 0x101 repeats the byte, so 0x80 becomes 0x8080 and 0xFF reaches the full
    // 0xFFFF.
    const auto widen = [](uint32_t byte) { return static_cast<uint16_t>((byte & 0xFF) * 0x101); };
    return {widen(rgb >> 16), widen(rgb >> 8), widen(rgb)};
}

uint8_t NearestIndex(const World& world, Colour16 colour) {
    const ColorTable* table = world.table_master;
    if (!table) return 0;
    const int32_t reachable = 1 << world.format->group_bytes;
    // `ctSize` is the last index, hence the one added. A 256-entry table on a 4-bit world is
    // searched up to entry 15.
    const int32_t entries = std::min<int32_t>(table->ctSize + 1, reachable);
    return NearestEntry(TableEntries(table), entries, colour.red, colour.green, colour.blue);
}

// Does no clipping: the caller must keep the rectangle inside the world. An empty or inverted one
// is dropped here, which the fill helpers rely on for their lengths.
void FillPixels(World& world, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour16 colour) {
    if (x0 >= x1 || y0 >= y1) return;
    const PixelFormat& format = *world.format;
    if (IsIndexed(format)) return FillIndexed(world, x0, y0, x1, y1, NearestIndex(world, colour));
    if (IsPlanar(format)) return FillPlanar(world, x0, y0, x1, y1, colour);
    FillGrouped(world, x0, y0, x1, y1, colour);
}

}  // namespace qtml_engine

using namespace qtml_engine;

extern "C" void ForeColor(int32_t colour) {
    World* world = CurrentWorld();
    if (!world) return;
    const Colour16 value = ColourFromConstant(colour);
    world->port.rgbFgColor = {value.red, value.green, value.blue};
    world->port.fgColor = colour;
}

extern "C" void BackColor(int32_t colour) {
    World* world = CurrentWorld();
    if (!world) return;
    const Colour16 value = ColourFromConstant(colour);
    world->port.rgbBkColor = {value.red, value.green, value.blue};
    world->port.bkColor = colour;
}

extern "C" void PaintRect(const Rect* rect) {
    World* world = CurrentWorld();
    if (!world || !rect) return;
    const Rect& port = world->port.portRect;
    const Rect& bounds = world->pixmap.bounds;
    // The painted area is where the rectangle, the port and the pixmap bounds all overlap. If they
    // do not meet, an edge pair comes out inverted and FillPixels returns at once.
    const int32_t top = std::max({int32_t{rect->top}, int32_t{port.top}, int32_t{bounds.top}});
    const int32_t left = std::max({int32_t{rect->left}, int32_t{port.left}, int32_t{bounds.left}});
    const int32_t bottom = std::min({int32_t{rect->bottom}, int32_t{port.bottom}, int32_t{bounds.bottom}});
    const int32_t right = std::min({int32_t{rect->right}, int32_t{port.right}, int32_t{bounds.right}});
    const RGBColor& fg = world->port.rgbFgColor;
    // Bounds need not start at zero, so their origin is subtracted: with bounds.left at -10, a
    // left edge of -10 becomes pixel column 0.
    FillPixels(*world, left - bounds.left, top - bounds.top, right - bounds.left, bottom - bounds.top,
               {fg.red, fg.green, fg.blue});
}
