/*
 * Wraps a world in a non-owning view and moves single pixels between its storage and a common form
 * of four 16-bit channels. Reading and writing branch alike: indexed formats go through the colour
 * table, planar ones through separate chroma planes, the rest through a group of bytes that one or
 * more pixels share. Writing to an indexed view finds the closest table entry and stores its
 * index. Coordinates are not checked here, so callers must keep them inside the view.
 */
#include "pixel_view.h"

#include <algorithm>

#include "color_tables.h"

namespace qtml_engine {
namespace {

// Both chroma planes lie back to back in one buffer, so plane 1 begins chroma_rows *
// chroma_row_bytes after plane 0. x and y count chroma samples, not pixels.
uint8_t* PlaneAt(const PixelView& view, int plane, int32_t x, int32_t y) {
    return view.chroma + static_cast<ptrdiff_t>(plane) * view.chroma_rows * view.chroma_row_bytes +
           static_cast<ptrdiff_t>(y) * view.chroma_row_bytes + x;
}

int32_t IndexAt(const PixelView& view, const uint8_t* row, int32_t x) {
    const int bits = view.format->group_bytes;
    const int per_byte = 8 / bits;
    // At 2 bits, x = 5 is the second pixel of byte 1: the shift is 8 - 2 * 2 = 4, which selects
    // bits 5 and 4.
    const int shift = 8 - bits * (x % per_byte + 1);
    return (row[x / per_byte] >> shift) & ((1 << bits) - 1);
}

}  // namespace

PixelView ViewOf(const World& world) {
    return {world.pixels,  world.row_bytes, world.format,           world.width,      world.height,
            world.table_master, world.chroma, world.chroma_row_bytes, world.chroma_rows};
}

Colour64 ReadPixel(const PixelView& view, int32_t x, int32_t y) {
    const PixelFormat& format = *view.format;
    const uint8_t* row = view.base + static_cast<ptrdiff_t>(y) * view.row_bytes;
    if (IsIndexed(format)) {
        const int32_t index = IndexAt(view, row, x);
        // ctSize is the last valid index, not a count, hence > and not >=. A missing table or an
        // index past its end reads as opaque black.
        if (!view.table || index > view.table->ctSize) return {0, 0, 0, 0xFFFF};
        const RGBColor& rgb = TableEntries(view.table)[index].rgb;
        return {rgb.red, rgb.green, rgb.blue, 0xFFFF};
    }
    if (IsPlanar(format)) {
        const int shift = format.chroma_shift;
        const uint8_t first = *PlaneAt(view, 0, x >> shift, y >> shift);
        const uint8_t second = *PlaneAt(view, 1, x >> shift, y >> shift);
        const bool cb_first = format.layout == Layout::Planar420;
        const Colour16 rgb = FromVideoRange({row[x], cb_first ? first : second, cb_first ? second : first});
        return {rgb.red, rgb.green, rgb.blue, 0xFFFF};
    }
    const uint8_t* group = row + static_cast<ptrdiff_t>(x / format.group_pixels) * format.group_bytes;
    return DecodeGroupPixel(format, group, x % format.group_pixels);
}

void WritePixel(const PixelView& view, int32_t x, int32_t y, Colour64 colour) {
    const PixelFormat& format = *view.format;
    uint8_t* row = view.base + static_cast<ptrdiff_t>(y) * view.row_bytes;
    const Colour16 rgb{colour.red, colour.green, colour.blue};
    if (IsIndexed(format)) {
        // This search lives for one call, so its memory never helps here. Loops should keep their
        // own NearestColour and call WriteIndex, as ResampleGeneral does.
        NearestColour nearest(view);
        WriteIndex(view, x, y, nearest(colour));
        return;
    }
    if (IsPlanar(format)) {
        // Chroma is overwritten, not averaged: with a shift of 1, four pixels share a sample and
        // the last one written decides it.
        const YCbCr value = VideoRangeYCbCr(rgb);
        row[x] = value.y;
        const int shift = format.chroma_shift;
        const bool cb_first = format.layout == Layout::Planar420;
        *PlaneAt(view, 0, x >> shift, y >> shift) = cb_first ? value.cb : value.cr;
        *PlaneAt(view, 1, x >> shift, y >> shift) = cb_first ? value.cr : value.cb;
        return;
    }
    uint8_t encoded[8];
    EncodeGroup(format, rgb, encoded, colour.alpha);
    uint8_t* group = row + static_cast<ptrdiff_t>(x / format.group_pixels) * format.group_bytes;
    if (format.group_pixels == 1) {
        std::copy(encoded, encoded + format.group_bytes, group);
        return;
    }
    // A pixel of a shared group: its luma, and the chroma it shares with its neighbours.
    for (int b = 0; b < format.group_bytes; ++b) {
        // A byte that holds no pixel's luma is shared, so it is replaced; the neighbours' luma
        // bytes stay as they were.
        bool luma = false;
        for (int p = 0; p < format.group_pixels; ++p) luma = luma || format.luma_offset[p] == b;
        if (!luma) group[b] = encoded[b];
    }
    const int offset = format.luma_offset[x % format.group_pixels];
    group[offset] = encoded[offset];
}

void WriteIndex(const PixelView& view, int32_t x, int32_t y, uint8_t index) {
    const int bits = view.format->group_bytes;
    const int per_byte = 8 / bits;
    const int shift = 8 - bits * (x % per_byte + 1);
    uint8_t& byte = view.base[static_cast<ptrdiff_t>(y) * view.row_bytes + x / per_byte];
    const uint8_t mask = static_cast<uint8_t>(((1 << bits) - 1) << shift);
    byte = static_cast<uint8_t>((byte & ~mask) | ((index << shift) & mask));
}

NearestColour::NearestColour(const PixelView& view)
    : entries_(view.table ? TableEntries(view.table) : nullptr),
      count_(view.table ? std::min<int32_t>(view.table->ctSize + 1, 1 << view.format->group_bytes) : 0) {}

uint8_t NearestColour::operator()(Colour64 colour) {
    // Alpha is left out of the comparison because the search does not use it.
    if (last_index_ >= 0 && colour.red == last_.red && colour.green == last_.green && colour.blue == last_.blue)
        return static_cast<uint8_t>(last_index_);
    const uint8_t best = NearestEntry(entries_, count_, colour.red, colour.green, colour.blue);
    last_ = colour;
    last_index_ = best;
    return best;
}

}  // namespace qtml_engine
