// A 32-bit top-down DIB section of the studio's, selected into a memory context of its own:
// where the studio has the system's GDI draw or copies a device context's pixels.
#pragma once

#include <wqz_win32.h>

#include <cstdint>

namespace studio {

class Canvas {
public:
    Canvas(int32_t width, int32_t height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels_ = static_cast<uint32_t*>(bits);
        dc_ = bitmap_ ? CreateCompatibleDC(nullptr) : nullptr;
        if (dc_) stock_ = SelectObject(dc_, bitmap_);
    }
    ~Canvas() {
        if (dc_) {
            if (stock_) SelectObject(dc_, stock_);
            DeleteDC(dc_);
        }
        if (bitmap_) DeleteObject(bitmap_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool ready() const { return stock_ != nullptr; }
    HDC dc() const { return dc_; }
    uint32_t* pixels() const { return pixels_; }

private:
    HBITMAP bitmap_ = nullptr;
    HDC dc_ = nullptr;
    HGDIOBJ stock_ = nullptr;
    uint32_t* pixels_ = nullptr;
};

}  // namespace studio
