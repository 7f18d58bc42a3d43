// Drawing through the system's GDI, where it has the operation: opaque colour on a picture
// kept as a 32- or 24-bit DIB section without an alpha channel, into the bitmap itself. Each
// call answers whether GDI drew; when it did not (another picture, another colour, a shape
// GDI's coordinates cannot hold, or not on Windows) the studio draws itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "raster.h"
#include "state.h"

namespace studio::system_drawing {

#if defined(_WIN32)
bool FillBoxes(const PictureState& picture, std::span<const Box> boxes, uint32_t argb);
// A pen of 0 fills the oval; a pen frames it inside its rectangle.
bool Oval(const PictureState& picture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t pen, uint32_t argb);
// A one-pixel line, both ends included.
bool Line(const PictureState& picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t argb);
// A pixel inside the picture.
std::optional<uint32_t> GetPixel(const PictureState& picture, int32_t x, int32_t y);
bool SetPixel(const PictureState& picture, int32_t x, int32_t y, uint32_t argb);
#else
inline bool FillBoxes(const PictureState&, std::span<const Box>, uint32_t) { return false; }
inline bool Oval(const PictureState&, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) { return false; }
inline bool Line(const PictureState&, int32_t, int32_t, int32_t, int32_t, uint32_t) { return false; }
inline std::optional<uint32_t> GetPixel(const PictureState&, int32_t, int32_t) { return std::nullopt; }
inline bool SetPixel(const PictureState&, int32_t, int32_t, uint32_t) { return false; }
#endif

}  // namespace studio::system_drawing
