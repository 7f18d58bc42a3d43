// A 32-bit DIB section selected into a memory context of its own, for tests that draw into
// device contexts or read them back.
#pragma once

#include <wqz_win32.h>

#include <cstddef>
#include <cstdint>

namespace win32_test {

struct Canvas {
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
    HGDIOBJ stock = nullptr;
    uint32_t* bits = nullptr;  // 0xAARRGGBB words in memory order
    int32_t width = 0;

    // A negative height makes the rows run top-down.
    Canvas(int32_t w, int32_t height) : width(w) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* pixels = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        bits = static_cast<uint32_t*>(pixels);
        dc = CreateCompatibleDC(nullptr);
        stock = SelectObject(dc, bitmap);
    }
    ~Canvas() {
        SelectObject(dc, stock);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Top-down canvases only.
    uint32_t& At(int32_t x, int32_t y) { return bits[static_cast<size_t>(y) * width + x]; }
};

}  // namespace win32_test
