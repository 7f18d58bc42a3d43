// Graphics importers: the header read without touching the pixels, then the image drawn into
// a world at its port rectangle's origin, alpha included.
#include <algorithm>

#include "components.h"

using namespace qtml_engine;

namespace {

Component* Importer(GraphicsImportComponent instance) {
    return FindComponent(instance, ComponentKind::Importer);
}

const uint8_t* DataOf(const HandleBlock& block) {
    return reinterpret_cast<const uint8_t*>(block.master);
}

size_t DataSize(const HandleBlock& block) {
    return static_cast<size_t>(block.size);
}

// Shared by the bounds query and the draw. The header is parsed afresh on each call, so both work
// from the handle's present contents, and a handle that no longer passes CheckHandle is refused
// here. The data pointer is set only on success.
ComponentResult ReadInfo(const Component& component, const HandleBlock** data, codecs::ImageInfo* info) {
    *info = codecs::ImageInfo{};
    HandleBlock* block = nullptr;
    if (const ComponentResult result = CheckHandle(component.handle, &block); result != noErr) return result;
    *info = ReadImageHeader(component.format, DataOf(*block), DataSize(*block));
    if (info->error != codecs::Error::Ok) return CodecResult(info->error);
    // Bounds are 16-bit rectangles: anything larger cannot be said, let alone drawn.
    if (info->width <= 0 || info->height <= 0 || info->width > INT16_MAX || info->height > INT16_MAX)
        return codecSizeErr;
    *data = block;
    return noErr;
}

}  // namespace

// A refused handle also forgets the one set before.
extern "C" ComponentResult GraphicsImportSetDataHandle(GraphicsImportComponent importer, Handle handle) {
    Component* component = Importer(importer);
    if (!component) return badComponentInstance;
    HandleBlock* block = nullptr;
    const ComponentResult result = CheckHandle(handle, &block);
    // The handle is kept rather than its block, so each later use has to look the block up again
    // through ReadInfo.
    component->handle = result == noErr ? handle : nullptr;
    return result;
}

extern "C" ComponentResult GraphicsImportGetBoundsRect(GraphicsImportComponent importer, Rect* bounds) {
    // Cleared before the checks, so a caller that ignores the error sees an empty rectangle.
    if (bounds) *bounds = Rect{};
    Component* component = Importer(importer);
    if (!component) return badComponentInstance;
    if (!bounds) return paramErr;
    const HandleBlock* data = nullptr;
    codecs::ImageInfo info{};
    if (const ComponentResult result = ReadInfo(*component, &data, &info); result != noErr) return result;
    *bounds = Rect{0, 0, static_cast<int16_t>(info.height), static_cast<int16_t>(info.width)};
    return noErr;
}

extern "C" ComponentResult GraphicsImportSetQuality(GraphicsImportComponent importer, CodecQ quality) {
    Component* component = Importer(importer);
    if (!component) return badComponentInstance;
    component->quality = ClampQuality(quality);
    return noErr;
}

// The device is ignored: a world brings its own.
extern "C" ComponentResult GraphicsImportSetGWorld(GraphicsImportComponent importer, CGrafPtr port, GDHandle) {
    Component* component = Importer(importer);
    if (!component) return badComponentInstance;
    World* found = nullptr;
    const ComponentResult result = CheckWorld(port, &found);
    component->world = result == noErr ? port : nullptr;
    return result;
}

extern "C" ComponentResult GraphicsImportDraw(GraphicsImportComponent importer) {
    Component* component = Importer(importer);
    if (!component) return badComponentInstance;
    const HandleBlock* data = nullptr;
    codecs::ImageInfo info{};
    if (const ComponentResult result = ReadInfo(*component, &data, &info); result != noErr) return result;
    World* world = nullptr;
    if (const ComponentResult result = CheckWorld(component->world, &world); result != noErr) return result;

    // Image pixel (0, 0) sits on the port rectangle's top-left corner; drawing is clipped to it.
    const int32_t origin_x = world->port.portRect.left - world->pixmap.bounds.left;
    // Subtracting the pixmap's bounds turns port coordinates into pixel rows and columns: a port
    // top of 10 with a bounds top of -20 puts the image's first row on pixel row 30.
    const int32_t origin_y = world->port.portRect.top - world->pixmap.bounds.top;
    const Region port = PortRegion(*world);
    const int32_t left = std::max(origin_x, port.x);
    const int32_t top = std::max(origin_y, port.y);
    // ReadInfo has limited both image sides to INT16_MAX, so adding them to the origin stays well
    // inside 32 bits. An image 100 wide at column 20, in a port region 60 wide from the same
    // column, ends at min(120, 80) = 80.
    const int32_t right = std::min(origin_x + info.width, port.x + port.width);
    const int32_t bottom = std::min(origin_y + info.height, port.y + port.height);
    // An image with nothing visible counts as drawn, and its pixel data is never decoded; only its
    // header has been checked by then.
    if (right <= left || bottom <= top) return noErr;

    // The whole image inside a 32-bit ARGB world: decoded in place, with no second buffer.
    const bool whole = left == origin_x && top == origin_y && right == origin_x + info.width &&
                       bottom == origin_y + info.height;
    // The decoder is given the image's full width and height and knows no clipping, so decoding in
    // place is possible only when no edge was cut off; otherwise it would write outside the port.
    if (whole && world->format->code == k32ARGBPixelFormat) {
        const codecs::PixelView view{world->pixels + static_cast<ptrdiff_t>(top) * world->row_bytes + 4 * left,
                                     world->row_bytes, info.width, info.height};
        return CodecResult(DecodeImage(component->format, DataOf(*data), DataSize(*data), view));
    }
    ArgbBuffer decoded;
    if (!decoded.Allocate(info.width, info.height)) return memFullErr;
    const codecs::Error error = DecodeImage(component->format, DataOf(*data), DataSize(*data), decoded.View());
    // On this path a failed decode returns before the world is touched, since the pixels went into
    // the separate buffer.
    if (error != codecs::Error::Ok) return CodecResult(error);
    // The source offset skips what was clipped at the left and top: with the origin at column -4
    // and the region starting at 0, copying begins at image column 4. The conversion also writes
    // the world's own pixel format.
    ConvertPixels(decoded.EngineView(), left - origin_x, top - origin_y, ViewOf(*world), left, top, right - left,
                  bottom - top);
    return noErr;
}
