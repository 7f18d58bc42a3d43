// A non-owning view of a world's pixels, and the general per-pixel path every blit and scaler
// can fall back on; the fast paths are checked against it.
#pragma once

#include "pixel_formats.h"
#include "state.h"

namespace qtml_engine {

struct PixelView {
    uint8_t* base;
    int32_t row_bytes;
    const PixelFormat* format;
    int32_t width, height;
    const ColorTable* table;      // indexed formats
    uint8_t* chroma;              // planar formats: both chroma planes
    int32_t chroma_row_bytes;
    int32_t chroma_rows;
};

PixelView ViewOf(const World& world);

// x and y count from the view's top-left pixel and must lie inside it.
Colour64 ReadPixel(const PixelView& view, int32_t x, int32_t y);
void WritePixel(const PixelView& view, int32_t x, int32_t y, Colour64 colour);
// Indexed views: stores a table index.
void WriteIndex(const PixelView& view, int32_t x, int32_t y, uint8_t index);

// Nearest entry of a table, remembering the last answer since neighbours tend to repeat.
class NearestColour {
public:
    explicit NearestColour(const PixelView& view);
    uint8_t operator()(Colour64 colour);

private:
    const ColorSpec* entries_;
    int32_t count_;
    Colour64 last_{0, 0, 0, 0};
    int32_t last_index_ = -1;
};

}  // namespace qtml_engine
