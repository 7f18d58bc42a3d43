// drawPicturePrimitive: a picture scaled into a rectangle of a device context's surface.
#include <wqz_win32.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pictures.h"

namespace studio {
namespace {

// Straight-alpha "over", rounded: the source's alpha composites over what is there.
uint32_t Over(uint32_t source, uint32_t target) {
    const uint32_t source_alpha = source >> 24, target_alpha = target >> 24;
    const uint32_t weight = target_alpha * (255 - source_alpha);  // target's share, in 255ths squared
    const uint32_t total = source_alpha * 255 + weight;
    if (total == 0) return 0;
    uint32_t out = (total + 127) / 255 << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (source >> shift) & 0xFF, t = (target >> shift) & 0xFF;
        out |= ((s * source_alpha * 255 + t * weight + total / 2) / total) << shift;
    }
    return out;
}

}  // namespace

void DrawPicture(Studio::State& state, void* context, void* reference, const void* rectangle, int32_t transparent) {
    state.picture_requests.push_back({PictureRequest::Entry::Draw, reference, transparent, false});
    PictureState* picture = state.FindPicture(reference, "drawPicturePrimitive");
    win32::PixelSurface surface;
    if (context && !win32::GetDCSurface(static_cast<HDC>(context), &surface))
        state.Fault("drawPicturePrimitive: not a device context");
    else if (picture && context && rectangle) {
        int16_t sides[4];  // top, left, bottom, right
        std::memcpy(sides, rectangle, sizeof sides);
        const int32_t top = sides[0], left = sides[1], bottom = sides[2], right = sides[3];
        const PictureImage image = ReadImage(*picture);
        // The rectangle in the surface's pixels, clipped to them.
        const int32_t x0 = std::max(left, surface.origin_x), x1 = std::min(right, surface.origin_x + surface.width);
        const int32_t y0 = std::max(top, surface.origin_y), y1 = std::min(bottom, surface.origin_y + surface.height);
        std::vector<uint32_t> row(static_cast<size_t>(std::max(x1 - x0, 0)));
        for (int32_t y = y0; y < y1 && x0 < x1; ++y) {
            // Nearest pixel: the centre of each target pixel, mapped into the picture.
            const int32_t source_y = static_cast<int32_t>((2 * int64_t{y - top} + 1) * image.height / (2 * int64_t{bottom - top}));
            const int32_t surface_y = y - surface.origin_y, surface_x = x0 - surface.origin_x;
            if (transparent) surface.read_row(surface.owner, surface_y, surface_x, x1 - x0, row.data());
            for (int32_t x = x0; x < x1; ++x) {
                const int32_t source_x =
                    static_cast<int32_t>((2 * int64_t{x - left} + 1) * image.width / (2 * int64_t{right - left}));
                const uint32_t pixel = image.At(source_x, source_y);
                uint32_t& out = row[static_cast<size_t>(x - x0)];
                out = transparent ? Over(pixel, out) : pixel | 0xFF000000u;
            }
            surface.write_row(surface.owner, surface_y, surface_x, x1 - x0, row.data());
        }
    }
    if (state.draw_hook) state.draw_hook();
}

}  // namespace studio
