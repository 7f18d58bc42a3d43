// The system's GDI drawing into a picture's own DIB section, selected into a memory context
// for the one call. GDI leaves the alpha byte of what it draws 0, which a picture without an
// alpha channel never reads.
#include <wqz_win32_drawing.h>

#include <initializer_list>

#include "system_drawing.h"

namespace studio::system_drawing {
namespace {

// GDI's coordinates hold 27 bits; shapes that reach further are the studio's to draw.
constexpr int64_t kLargestCoordinate = int64_t{1} << 26;

bool Fits(std::initializer_list<int64_t> coordinates) {
    for (int64_t value : coordinates)
        if (value < -kLargestCoordinate || value > kLargestCoordinate) return false;
    return true;
}

bool Draws(const PictureState& picture, uint32_t argb) {
    const PictureStore& store = *picture.store;
    return store.storage == PictureStorage::Bitmap && store.bitmap_bits && !picture.has_alpha &&
           (store.bitmap_depth == 32 || store.bitmap_depth == 24) && argb >> 24 == 0xFF;
}

COLORREF Reference(uint32_t argb) { return (argb >> 16 & 0xFF) | (argb & 0xFF00) | (argb & 0xFF) << 16; }

// The picture's bitmap selected into a memory context, with a pen and a brush.
class Context {
public:
    Context(const PictureStore& store, HGDIOBJ pen, HGDIOBJ brush) : pen_(pen), brush_(brush) {
        dc_ = CreateCompatibleDC(nullptr);
        if (dc_) bitmap_ = SelectObject(dc_, store.bitmap);
        if (bitmap_ && pen_) old_pen_ = SelectObject(dc_, pen_);
        if (bitmap_ && brush_) old_brush_ = SelectObject(dc_, brush_);
    }
    ~Context() {
        if (dc_) {
            if (old_brush_) SelectObject(dc_, old_brush_);
            if (old_pen_) SelectObject(dc_, old_pen_);
            if (bitmap_) SelectObject(dc_, bitmap_);
            DeleteDC(dc_);
        }
        // Stock objects are the system's: deleting them does nothing.
        if (pen_) DeleteObject(pen_);
        if (brush_) DeleteObject(brush_);
        GdiFlush();
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Null unless the bitmap and the tools asked for are in place.
    HDC dc() const { return bitmap_ && (!pen_ || old_pen_) && (!brush_ || old_brush_) ? dc_ : nullptr; }

private:
    HDC dc_ = nullptr;
    HGDIOBJ pen_, brush_;
    HGDIOBJ bitmap_ = nullptr, old_pen_ = nullptr, old_brush_ = nullptr;
};

}  // namespace

bool FillBoxes(const PictureState& picture, std::span<const Box> boxes, uint32_t argb) {
    if (!Draws(picture, argb)) return false;
    HBRUSH brush = CreateSolidBrush(Reference(argb));
    Context context(*picture.store, nullptr, brush);
    if (!brush || !context.dc()) return false;
    for (const Box& box : boxes) {
        const RECT rect{box.left, box.top, box.right, box.bottom};
        FillRect(context.dc(), &rect, brush);
    }
    return true;
}

bool Oval(const PictureState& picture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t pen, uint32_t argb) {
    if (!Draws(picture, argb) || !Fits({x, y, int64_t{x} + width, int64_t{y} + height})) return false;
    // An inside-frame pen keeps the figure within its rectangle; filled, one pixel of it.
    const COLORREF colour = Reference(argb);
    HPEN outline = CreatePen(PS_INSIDEFRAME, pen > 0 ? pen : 1, colour);
    HGDIOBJ inside = pen > 0 ? GetStockObject(NULL_BRUSH) : CreateSolidBrush(colour);
    Context context(*picture.store, outline, inside);
    return outline && inside && context.dc() && Ellipse(context.dc(), x, y, x + width, y + height);
}

bool Line(const PictureState& picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t argb) {
    if (!Draws(picture, argb) || !Fits({x1, y1, x2, y2})) return false;
    const COLORREF colour = Reference(argb);
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    Context context(*picture.store, pen, nullptr);
    if (!pen || !context.dc()) return false;
    // LineTo stops short of its point; the host's lines end on it.
    MoveToEx(context.dc(), x1, y1, nullptr);
    LineTo(context.dc(), x2, y2);
    ::SetPixel(context.dc(), x2, y2, colour);
    return true;
}

std::optional<uint32_t> GetPixel(const PictureState& picture, int32_t x, int32_t y) {
    if (!Draws(picture, 0xFF000000u)) return std::nullopt;
    Context context(*picture.store, nullptr, nullptr);
    const COLORREF colour = context.dc() ? ::GetPixel(context.dc(), x, y) : CLR_INVALID;
    if (colour == CLR_INVALID) return std::nullopt;
    return 0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

bool SetPixel(const PictureState& picture, int32_t x, int32_t y, uint32_t argb) {
    if (!Draws(picture, argb)) return false;
    Context context(*picture.store, nullptr, nullptr);
    return context.dc() && ::SetPixel(context.dc(), x, y, Reference(argb)) != CLR_INVALID;
}

}  // namespace studio::system_drawing
