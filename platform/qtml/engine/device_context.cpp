// The native drawing context of a port: a Win32 device context over the world's own pixels, in
// the world's own format. It belongs to the port and goes with it.
#include <wqz_win32.h>

#include "device_context.h"
#include "pixel_view.h"

namespace qtml_engine {
namespace {

uint8_t High8(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint16_t Widen8(uint32_t value) { return static_cast<uint16_t>((value & 0xFF) * 257); }

void ReadRow(void* owner, int32_t y, int32_t x, int32_t count, uint32_t* argb) {
    const World& world = *static_cast<const World*>(owner);
    if (world.format->layout == Layout::ARGB32) {
        const uint8_t* pixel = world.pixels + static_cast<ptrdiff_t>(y) * world.row_bytes + 4 * x;
        for (int32_t i = 0; i < count; ++i, pixel += 4)
            argb[i] = uint32_t{pixel[0]} << 24 | uint32_t{pixel[1]} << 16 | uint32_t{pixel[2]} << 8 | pixel[3];
        return;
    }
    const PixelView view = ViewOf(world);
    for (int32_t i = 0; i < count; ++i) {
        const Colour64 colour = ReadPixel(view, x + i, y);
        argb[i] = uint32_t{High8(colour.alpha)} << 24 | uint32_t{High8(colour.red)} << 16 |
                  uint32_t{High8(colour.green)} << 8 | High8(colour.blue);
    }
}

void WriteRow(void* owner, int32_t y, int32_t x, int32_t count, const uint32_t* argb) {
    const World& world = *static_cast<const World*>(owner);
    if (world.format->layout == Layout::ARGB32) {
        uint8_t* pixel = world.pixels + static_cast<ptrdiff_t>(y) * world.row_bytes + 4 * x;
        for (int32_t i = 0; i < count; ++i, pixel += 4) {
            pixel[0] = static_cast<uint8_t>(argb[i] >> 24);
            pixel[1] = static_cast<uint8_t>(argb[i] >> 16);
            pixel[2] = static_cast<uint8_t>(argb[i] >> 8);
            pixel[3] = static_cast<uint8_t>(argb[i]);
        }
        return;
    }
    const PixelView view = ViewOf(world);
    for (int32_t i = 0; i < count; ++i)
        WritePixel(view, x + i, y, {Widen8(argb[i] >> 16), Widen8(argb[i] >> 8), Widen8(argb[i]), Widen8(argb[i] >> 24)});
}

}  // namespace

void* DeviceContextOf(World& world) {
    if (!world.device_context) {
        win32::PixelSurface surface;
        surface.width = world.width;
        surface.height = world.height;
        surface.origin_x = world.port.portRect.left;
        surface.origin_y = world.port.portRect.top;
        surface.owner = &world;
        surface.read_row = &ReadRow;
        surface.write_row = &WriteRow;
        world.device_context = win32::CreateSurfaceDC(surface);
    }
    return world.device_context;
}

void ReleaseDeviceContext(World& world) {
    if (world.device_context) DeleteDC(static_cast<HDC>(world.device_context));
    world.device_context = nullptr;
}

}  // namespace qtml_engine

extern "C" void* GetPortHDC(GrafPtr port) {
    qtml_engine::World* world = qtml_engine::FindWorld(port);
    return world ? qtml_engine::DeviceContextOf(*world) : nullptr;
}
