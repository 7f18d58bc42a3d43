// The native drawing context of a port: a memory device context over a 32-bit DIB section that
// mirrors the world's pixels, since GDI draws only into bitmaps of its own formats. Handing the
// context out copies the world into the bitmap; before each of the engine's operations after
// that, the pixels that drawing changed go back into the world, until some have (the drawing is
// then done) or the context is handed out again. Only changed pixels go back, so a format that
// cannot hold every colour keeps what nobody drew over exactly.
#include <wqz_win32.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "device_context.h"
#include "pixel_view.h"

namespace qtml_engine {

struct DrawingContext {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ stock = nullptr;          // selected again before the bitmap goes
    uint32_t* bits = nullptr;         // top-down 0xAARRGGBB words, width apart
    uint32_t* handed_out = nullptr;   // what the bitmap held when it was handed out
    size_t pixels = 0;
    bool pending = false;             // handed out, and nothing drawn there taken back yet
};

namespace {

uint8_t High8(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint16_t Widen8(uint32_t value) { return static_cast<uint16_t>((value & 0xFF) * 257); }

void WorldToBits(const World& world, uint32_t* bits) {
    const PixelView view = ViewOf(world);
    for (int32_t y = 0; y < world.height; ++y) {
        uint32_t* out = bits + static_cast<size_t>(y) * world.width;
        if (world.format->layout == Layout::ARGB32) {
            const uint8_t* pixel = world.pixels + static_cast<ptrdiff_t>(y) * world.row_bytes;
            for (int32_t x = 0; x < world.width; ++x, pixel += 4)
                out[x] = uint32_t{pixel[0]} << 24 | uint32_t{pixel[1]} << 16 | uint32_t{pixel[2]} << 8 | pixel[3];
            continue;
        }
        for (int32_t x = 0; x < world.width; ++x) {
            const Colour64 colour = ReadPixel(view, x, y);
            out[x] = uint32_t{High8(colour.alpha)} << 24 | uint32_t{High8(colour.red)} << 16 |
                     uint32_t{High8(colour.green)} << 8 | High8(colour.blue);
        }
    }
}

// True when any pixel had changed.
bool ChangedBitsToWorld(const World& world, const DrawingContext& context) {
    if (std::memcmp(context.bits, context.handed_out, context.pixels * 4) == 0) return false;
    const PixelView view = ViewOf(world);
    for (int32_t y = 0; y < world.height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(world.width);
        const uint32_t* now = context.bits + row;
        const uint32_t* before = context.handed_out + row;
        for (int32_t x = 0; x < world.width; ++x) {
            const uint32_t argb = now[x];
            if (argb == before[x]) continue;
            if (world.format->layout == Layout::ARGB32) {
                uint8_t* pixel = world.pixels + static_cast<ptrdiff_t>(y) * world.row_bytes + 4 * x;
                pixel[0] = static_cast<uint8_t>(argb >> 24);
                pixel[1] = static_cast<uint8_t>(argb >> 16);
                pixel[2] = static_cast<uint8_t>(argb >> 8);
                pixel[3] = static_cast<uint8_t>(argb);
            } else {
                WritePixel(view, x, y, {Widen8(argb >> 16), Widen8(argb >> 8), Widen8(argb), Widen8(argb >> 24)});
            }
        }
    }
    return true;
}

void Destroy(DrawingContext* context) {
    if (context->dc) {
        SelectObject(context->dc, context->stock);
        DeleteDC(context->dc);
    }
    if (context->bitmap) DeleteObject(context->bitmap);
    Free(context->handed_out, context->pixels * 4);
    context->~DrawingContext();
    Free(context, sizeof(DrawingContext));
}

// The context's memory is the system's and the bookkeeping's, not the world's: it is not
// subject to the engine's failure hook.
DrawingContext* Create(const World& world) {
    void* memory = Allocate(sizeof(DrawingContext), FailureHook::Bypassed);
    if (!memory) return nullptr;
    auto* context = new (memory) DrawingContext;
    context->pixels = static_cast<size_t>(world.width) * static_cast<size_t>(world.height);
    struct {
        BITMAPINFOHEADER header;
    } info{};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = world.width;
    info.header.biHeight = -world.height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 32;
    info.header.biCompression = BI_RGB;
    void* bits = nullptr;
    context->bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                                       nullptr, 0);
    context->bits = static_cast<uint32_t*>(bits);
    context->handed_out = static_cast<uint32_t*>(Allocate(context->pixels * 4, FailureHook::Bypassed));
    context->dc = context->bitmap && context->handed_out ? CreateCompatibleDC(nullptr) : nullptr;
    if (context->dc) context->stock = SelectObject(context->dc, context->bitmap);
    // Drawing coordinates are the port's.
    if (!context->stock ||
        !SetWindowOrgEx(context->dc, world.port.portRect.left, world.port.portRect.top, nullptr)) {
        Destroy(context);
        return nullptr;
    }
    return context;
}

}  // namespace

void* DeviceContextOf(World& world) {
    if (!world.drawing) world.drawing = Create(world);
    DrawingContext* context = world.drawing;
    if (!context) return nullptr;
    GdiFlush();
    WorldToBits(world, context->bits);
    std::memcpy(context->handed_out, context->bits, context->pixels * 4);
    if (!context->pending) State().pending_drawings.push_back(&world);
    context->pending = true;
    return context->dc;
}

void ReleaseDeviceContext(World& world) {
    if (!world.drawing) return;
    auto& pending = State().pending_drawings;
    pending.erase(std::remove(pending.begin(), pending.end(), &world), pending.end());
    Destroy(world.drawing);
    world.drawing = nullptr;
}

void TakeBackDrawing() {
    auto& pending = State().pending_drawings;
    if (pending.empty()) return;
    GdiFlush();
    auto done = [](World* world) {
        DrawingContext& context = *world->drawing;
        if (!ChangedBitsToWorld(*world, context)) return false;
        context.pending = false;
        return true;
    };
    pending.erase(std::remove_if(pending.begin(), pending.end(), done), pending.end());
}

}  // namespace qtml_engine

extern "C" void* GetPortHDC(GrafPtr port) {
    qtml_engine::World* world = qtml_engine::FindWorld(port);
    return world ? qtml_engine::DeviceContextOf(*world) : nullptr;
}
