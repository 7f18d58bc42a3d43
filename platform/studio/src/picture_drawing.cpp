// drawPicturePrimitive: a picture scaled into a rectangle of a device context's bitmap. The
// rectangle's pixels are copied out of the context into a 32-bit bitmap of the studio's, drawn
// there and copied back, so any memory context can be drawn into, whichever way its rows run.
#include <wqz_win32.h>

#include <algorithm>
#include <cstring>

#include "canvas.h"
#include "pictures.h"

namespace studio {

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

void DrawPicture(Studio::State& state, void* context, void* reference, const void* rectangle, int32_t transparent) {
    state.picture_requests.push_back({PictureRequest::Entry::Draw, reference, transparent, false});
    PictureState* picture = state.FindPicture(reference, "drawPicturePrimitive");
    auto* dc = static_cast<HDC>(context);
    RECT area{};
    if (context && !GetClipBox(dc, &area))
        state.Fault("drawPicturePrimitive: not a device context");
    else if (picture && context && rectangle) {
        int16_t sides[4];  // top, left, bottom, right
        std::memcpy(sides, rectangle, sizeof sides);
        const int32_t top = sides[0], left = sides[1], bottom = sides[2], right = sides[3];
        // The rectangle clipped to what the context can draw, in its drawing coordinates.
        const int32_t x0 = std::max(left, area.left), x1 = std::min(right, area.right);
        const int32_t y0 = std::max(top, area.top), y1 = std::min(bottom, area.bottom);
        if (x0 < x1 && y0 < y1) {
            const PictureImage image = ReadImage(*picture);
            Canvas canvas(x1 - x0, y1 - y0);
            if (!canvas.ready() || !BitBlt(canvas.dc(), 0, 0, x1 - x0, y1 - y0, dc, x0, y0, SRCCOPY)) {
                state.Fault("drawPicturePrimitive: the context's pixels cannot be copied");
            } else {
                GdiFlush();
                for (int32_t y = y0; y < y1; ++y) {
                    // Nearest pixel: the centre of each target pixel, mapped into the picture.
                    const auto source_y = static_cast<int32_t>(NearestSample(y - top, bottom - top, image.height));
                    uint32_t* row = canvas.pixels() + static_cast<size_t>(y - y0) * static_cast<size_t>(x1 - x0);
                    for (int32_t x = x0; x < x1; ++x) {
                        const auto source_x = static_cast<int32_t>(NearestSample(x - left, right - left, image.width));
                        const uint32_t pixel = image.At(source_x, source_y);
                        uint32_t& out = row[x - x0];
                        out = transparent ? Over(pixel, out) : pixel | 0xFF000000u;
                    }
                }
                BitBlt(dc, x0, y0, x1 - x0, y1 - y0, canvas.dc(), 0, 0, SRCCOPY);
                GdiFlush();
            }
        }
    }
    if (state.draw_hook) state.draw_hook();
}

}  // namespace studio
