// Graphics exporters: a world, in whatever format it was made, encoded into a handle.
#include <cstdint>

#include "components.h"

using namespace qtml_engine;

namespace {

Component* Exporter(GraphicsExportComponent instance) {
    return FindComponent(instance, ComponentKind::Exporter);
}

// The encoder writes into the output handle's own block, which it sizes as it goes; page-sized
// blocks grow by remapping, so the file is written once and never copied. The room an encoder
// reserved and did not fill (a compressor's bound) stays with the block: its pages were never
// touched, and the block, kept whole when the handle goes, serves the next export of the kind.
uint8_t* ResizeHandleBlock(void* context, size_t size) {
    auto* block = static_cast<HandleBlock*>(context);
    if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
    if (size <= block->capacity) {
        block->size = static_cast<Size>(size);
        return reinterpret_cast<uint8_t*>(block->master);
    }
    void* moved = Reallocate(block->master, &block->capacity, size, Reuse::Repeated);
    if (!moved) return nullptr;
    block->master = static_cast<Ptr>(moved);
    block->size = static_cast<Size>(size);
    return static_cast<uint8_t*>(moved);
}

}  // namespace

// A refused world also forgets the one set before, so a later export cannot encode a stale one.
extern "C" ComponentResult GraphicsExportSetInputGWorld(GraphicsExportComponent exporter, GWorldPtr world) {
    Component* component = Exporter(exporter);
    if (!component) return badComponentInstance;
    World* found = nullptr;
    const ComponentResult result = CheckWorld(world, &found);
    component->world = result == noErr ? world : nullptr;
    return result;
}

extern "C" ComponentResult GraphicsExportSetCompressionQuality(GraphicsExportComponent exporter, CodecQ quality) {
    Component* component = Exporter(exporter);
    if (!component) return badComponentInstance;
    component->quality = ClampQuality(quality);
    return noErr;
}

extern "C" ComponentResult GraphicsExportSetOutputHandle(GraphicsExportComponent exporter, Handle handle) {
    Component* component = Exporter(exporter);
    if (!component) return badComponentInstance;
    HandleBlock* block = nullptr;
    const ComponentResult result = CheckHandle(handle, &block);
    component->handle = result == noErr ? handle : nullptr;
    return result;
}

extern "C" ComponentResult GraphicsExportDoExport(GraphicsExportComponent exporter, uint32_t* bytes_written) {
    if (bytes_written) *bytes_written = 0;
    Component* component = Exporter(exporter);
    if (!component) return badComponentInstance;
    World* world = nullptr;
    if (const ComponentResult result = CheckWorld(component->world, &world); result != noErr) return result;
    HandleBlock* output = nullptr;
    if (const ComponentResult result = CheckHandle(component->handle, &output); result != noErr) return result;

    const Region region = PortRegion(*world);
    if (region.width == 0 || region.height == 0) return paramErr;
    // A 32-bit ARGB world is what the codecs read: they take its pixels in place.
    ArgbBuffer converted;
    codecs::PixelView source{};
    if (world->format->code == k32ARGBPixelFormat) {
        source = {world->pixels + static_cast<ptrdiff_t>(region.y) * world->row_bytes + 4 * region.x,
                  world->row_bytes, region.width, region.height};
    } else {
        if (!converted.Allocate(region.width, region.height)) return memFullErr;
        ConvertPixels(ViewOf(*world), region.x, region.y, converted.EngineView(), 0, 0, region.width, region.height);
        source = converted.View();
    }

    // A locked handle's block may not move, as SetHandleSize refuses to resize one.
    if (output->locked) return memLockedErr;
    const codecs::Error error =
        EncodeImage(component->format, source, component->quality, codecs::Output{output, ResizeHandleBlock});
    if (error != codecs::Error::Ok) return CodecResult(error);
    if (bytes_written) *bytes_written = static_cast<uint32_t>(output->size);
    return noErr;
}
