// Offscreen worlds, the screen world, and the current port.
#include <cstring>
#include <new>

#include "color_tables.h"
#include "device_context.h"
#include "state.h"

namespace qtml_engine {
namespace {

// Builds, registers and frees the engine's drawing worlds, and keeps the current port and device.
// The exported constructors funnel through NewWorld, which checks the arguments and passes a
// WorldRequest to BuildWorld; that allocates the memory and has FillRecords wire the classic
// records together. Only a finished world enters the maps in EngineState, and the accessors at the
// end find worlds through FindWorld and FindPixMap, so a stale or foreign pointer is looked up and
// not dereferenced. The screen world takes the same build path but stays out of the maps and
// counters. It must exist before another port can be made current, because DestroyWorld falls back
// to it.
constexpr int16_t kScreenWidth = 640;
constexpr int16_t kScreenHeight = 480;
// Fixed is 16.16, so the shift puts 72 in the whole part: 72.0 dots per inch.
constexpr Fixed kSeventyTwoDpi = 72 << 16;

enum class Pixels : uint8_t { Allocated, Borrowed };

// Everything BuildWorld needs, already checked. The table and buffer are only pointed to, so both
// must stay valid until BuildWorld returns.
struct WorldRequest {
    const PixelFormat* format;
    Rect bounds;
    const ColorTable* table;      // nil: the format's standard table
    uint8_t* buffer;              // Borrowed only
    int32_t row_bytes;            // Borrowed only
    Pixels pixels;
    FailureHook hook;
};

// A table the caller hands over must be a live handle that holds as many entries as it claims.
bool ValidTable(CTabHandle table) {
    HandleBlock* block = FindHandle(reinterpret_cast<Handle>(table));
    // The block must hold at least a one-entry table before ctSize may be read from it; an empty
    // or tiny handle stops here.
    if (!block || static_cast<size_t>(block->size) < ColorTableBytes(1)) return false;
    const ColorTable* contents = reinterpret_cast<const ColorTable*>(block->master);
    // ctSize is the entry count minus one, so 0 to 255 means 1 to 256 entries. The range is
    // checked first, which keeps the size computed from it small and positive.
    return contents->ctSize >= 0 && contents->ctSize <= 255 &&
           static_cast<size_t>(block->size) >= ColorTableBytes(contents->ctSize + 1);
}

// Gives the world its own table, either a copy of the caller's or the format's standard one. A
// caller's table is copied at its own length, whatever the depth of the format. On failure the
// world is unchanged and BuildWorld frees it.
bool AttachTable(World& world, const WorldRequest& request) {
    const int32_t entries =
        request.table ? request.table->ctSize + 1 : StandardTableEntries(request.format->table_id);
    const size_t bytes = ColorTableBytes(entries);
    auto* copy = static_cast<ColorTable*>(Allocate(bytes, request.hook));
    if (!copy) return false;
    if (request.table)
        std::memcpy(copy, request.table, bytes);
    else
        FillStandardTable(request.format->table_id, copy);
    world.table_master = copy;
    world.table_bytes = bytes;
    return true;
}

// Runs last in a build, since it copies the pixel address, stride and table address out of the
// world. The records point at one another inside the same World block, so a World must never be
// copied or moved once this has run.
void FillRecords(World& world, const WorldRequest& request) {
    const PixelFormat& format = *request.format;
    const bool indexed = IsIndexed(format);

    PixMap& pixmap = world.pixmap;
    pixmap.baseAddr = reinterpret_cast<Ptr>(world.pixels);
    // The field keeps the low 14 bits only; QTGetPixMapHandleRowBytes answers the full stride.
    pixmap.rowBytes = static_cast<int16_t>(0x8000 | (world.row_bytes & 0x3FFF));
    pixmap.bounds = request.bounds;
    pixmap.pmVersion = 4;
    pixmap.hRes = kSeventyTwoDpi;
    pixmap.vRes = kSeventyTwoDpi;
    pixmap.pixelType = indexed ? 0 : 16;
    pixmap.pixelSize = format.pixel_size;
    pixmap.cmpCount = indexed ? 1 : 3;
    pixmap.cmpSize = indexed ? format.pixel_size : (format.pixel_size == 16 ? 5 : 8);
    pixmap.pixelFormat = format.code;
    // A handle is the address of a master pointer, so the world's table_master field serves as one
    // directly. Direct formats have no table and get nil.
    pixmap.pmTable = world.table_master ? &world.table_master : nullptr;
    world.pixmap_master = &world.pixmap;

    GDevice& device = world.device;
    device.gdType = indexed ? 0 : 2;
    device.gdPMap = &world.pixmap_master;
    device.gdRect = request.bounds;
    device.gdResPref = 4;
    world.device_master = &world.device;

    CGrafPort& port = world.port;
    port.portPixMap = &world.pixmap_master;
    // portVersion shares its bytes with portBits.rowBytes. The two top bits are what tell a reader
    // of portBits that this is a colour port and that baseAddr holds a pixel map handle.
    port.portVersion = static_cast<int16_t>(0xC000);
    port.portRect = request.bounds;
    port.rgbFgColor = {0, 0, 0};
    port.rgbBkColor = {0xFFFF, 0xFFFF, 0xFFFF};
    port.fgColor = blackColor;
    port.bkColor = whiteColor;
    port.pnSize = {1, 1};
    port.txSize = 12;
}

// Also takes half-built worlds from BuildWorld. Each size and Reuse value has to match the one the
// block was allocated with. The drawing context goes first, while the world it belongs to is still
// whole.
void FreeWorldMemory(World* world) {
    ReleaseDeviceContext(*world);
    // pixel_bytes is 0 for a caller's buffer, which must not be freed here.
    if (world->pixel_bytes) Free(world->pixels, world->pixel_bytes, Reuse::Repeated);
    Free(world->chroma, world->chroma_bytes, Reuse::Repeated);
    Free(world->table_master, world->table_bytes);
    // The world was made with placement new, so its destructor is called by hand before the memory
    // is given back.
    world->~World();
    Free(world, sizeof(World));
}

// Works out all sizes before allocating anything, then allocates the world, its pixels, chroma and
// table in turn. Any failure frees what was made so far and leaves *out nil.
OSErr BuildWorld(const WorldRequest& request, World** out) {
    *out = nullptr;
    const PixelFormat& format = *request.format;
    // Bounds are 16-bit, and a span such as -32768 to 32767 is 65535, so the arithmetic is done in
    // 64 bits.
    const int64_t width = int64_t{request.bounds.right} - request.bounds.left;
    const int64_t height = int64_t{request.bounds.bottom} - request.bounds.top;
    const int64_t minimum = MinimumRowBytes(format, width);
    int64_t row_bytes = minimum;
    if (request.pixels == Pixels::Borrowed) {
        // A caller's stride is used exactly as given, without padding, but it must cover one full
        // row.
        if (request.row_bytes < minimum) return paramErr;
        row_bytes = request.row_bytes;
    } else {
        // Rounds the stride up to a multiple of four: 10 bytes become 12, and 12 stay 12.
        row_bytes = (minimum + 3) & ~int64_t{3};
    }
    // Sizes stay within what a signed 32-bit byte count can say, as callers compute them so.
    const int64_t pixel_bytes = row_bytes * height;
    if (pixel_bytes > INT32_MAX) return memFullErr;
    int64_t chroma_row_bytes = 0, chroma_rows = 0, chroma_bytes = 0;
    if (IsPlanar(format)) {
        // Partly covered chroma samples count as whole ones. With a shift of 1, a 5 by 5 world has
        // step 2, so 3 samples per row padded to 4 bytes, and 3 rows: 2 * 4 * 3 = 24 bytes for
        // both planes.
        const int64_t step = int64_t{1} << format.chroma_shift;
        chroma_row_bytes = ((width + step - 1) / step + 3) & ~int64_t{3};
        chroma_rows = (height + step - 1) / step;
        chroma_bytes = 2 * chroma_row_bytes * chroma_rows;
        if (pixel_bytes + chroma_bytes > INT32_MAX) return memFullErr;
    }

    void* memory = Allocate(sizeof(World), request.hook);
    if (!memory) return memFullErr;
    // Value-initialising leaves pointers nil and sizes zero, which FreeWorldMemory relies on when
    // a later step fails.
    World* world = new (memory) World{};
    world->format = request.format;
    world->width = static_cast<int32_t>(width);
    world->height = static_cast<int32_t>(height);
    world->row_bytes = static_cast<int32_t>(row_bytes);
    if (request.pixels == Pixels::Borrowed) {
        world->pixels = request.buffer;
    } else {
        world->pixels = static_cast<uint8_t*>(
            Allocate(static_cast<size_t>(pixel_bytes), request.hook, Touch::Soon, Reuse::Repeated));
        if (!world->pixels) {
            FreeWorldMemory(world);
            return memFullErr;
        }
        // Set only once the pixels exist; a non-zero size is what marks them as the engine's own.
        world->pixel_bytes = static_cast<size_t>(pixel_bytes);
    }
    // Applies to borrowed pixels too, as the caller's buffer holds only the luma plane.
    if (chroma_bytes) {
        world->chroma = static_cast<uint8_t*>(
            Allocate(static_cast<size_t>(chroma_bytes), request.hook, Touch::Later, Reuse::Repeated));
        if (!world->chroma) {
            FreeWorldMemory(world);
            return memFullErr;
        }
        world->chroma_bytes = static_cast<size_t>(chroma_bytes);
        world->chroma_row_bytes = static_cast<int32_t>(chroma_row_bytes);
        world->chroma_rows = static_cast<int32_t>(chroma_rows);
    }
    if (IsIndexed(format) && !AttachTable(*world, request)) {
        FreeWorldMemory(world);
        return memFullErr;
    }
    FillRecords(*world, request);
    *out = world;
    return noErr;
}

// Validation in the order callers can rely on: out-pointer, bounds, format, table, buffer.
OSErr NewWorld(GWorldPtr* out, const PixelFormat* format, const Rect* bounds, CTabHandle table, Pixels pixels,
               void* buffer, int32_t row_bytes) {
    if (!out) return paramErr;
    *out = nullptr;
    if (!bounds || bounds->bottom <= bounds->top || bounds->right <= bounds->left) return paramErr;
    if (!format) return cDepthErr;
    if (table && !ValidTable(table)) return paramErr;
    if (pixels == Pixels::Borrowed && (!buffer || row_bytes <= 0)) return paramErr;

    WorldRequest request{};
    request.format = format;
    request.bounds = *bounds;
    request.table = table ? *table : nullptr;
    request.buffer = static_cast<uint8_t*>(buffer);
    request.row_bytes = row_bytes;
    request.pixels = pixels;
    request.hook = FailureHook::Applies;
    World* world = nullptr;
    const OSErr result = BuildWorld(request, &world);
    if (result != noErr) return result;
    // Tells DestroyWorld that there are map entries and a count to undo, so it is set together
    // with them.
    world->counted = true;
    EngineState& state = State();
    // The keys are the very addresses callers receive as the port and the pixel map handle.
    state.worlds.emplace(&world->port, world);
    state.pixmaps.emplace(&world->pixmap_master, world);
    ++state.counters.worlds;
    *out = &world->port;
    return noErr;
}

}  // namespace

bool EnsureScreen() {
    EngineState& state = State();
    if (state.screen) return true;
    WorldRequest request{};
    request.format = FindPixelFormat(k32ARGBPixelFormat);
    // Rect order is top, left, bottom, right, so height comes before width.
    request.bounds = {0, 0, kScreenHeight, kScreenWidth};
    request.pixels = Pixels::Allocated;
    // A failure armed by a test is meant for the calls under test, so making the screen on demand
    // bypasses the hook.
    request.hook = FailureHook::Bypassed;
    World* screen = nullptr;
    if (BuildWorld(request, &screen) != noErr) return false;
    state.screen = screen;
    state.current_port = &screen->port;
    state.current_device = &screen->device_master;
    return true;
}

// Also accepts the screen world itself, in which case the current port and device become nil.
void DestroyWorld(World* world) {
    EngineState& state = State();
    if (world->counted) {
        state.worlds.erase(&world->port);
        state.pixmaps.erase(&world->pixmap_master);
        --state.counters.worlds;
    }
    // Must happen before the memory is freed, or the current port and device would point into a
    // dead world.
    if (state.current_port == &world->port) {
        state.current_port = state.screen && state.screen != world ? &state.screen->port : nullptr;
        state.current_device = state.screen && state.screen != world ? &state.screen->device_master : nullptr;
    }
    FreeWorldMemory(world);
}

}  // namespace qtml_engine

using namespace qtml_engine;

// In all three constructors the device and flags parameters are unnamed and have no effect.
extern "C" QDErr NewGWorld(GWorldPtr* world, int16_t pixel_depth, const Rect* bounds, CTabHandle table,
                           GDHandle, GWorldFlags) {
    if (world) *world = nullptr;
    const PixelFormat* format = FormatForDepth(pixel_depth);
    return NewWorld(world, format, bounds, table, Pixels::Allocated, nullptr, 0);
}

extern "C" OSErr QTNewGWorld(GWorldPtr* world, OSType pixel_format, const Rect* bounds, CTabHandle table,
                             GDHandle, GWorldFlags) {
    return NewWorld(world, FindPixelFormat(pixel_format), bounds, table, Pixels::Allocated, nullptr, 0);
}

extern "C" OSErr QTNewGWorldFromPtr(GWorldPtr* world, OSType pixel_format, const Rect* bounds, CTabHandle table,
                                    GDHandle, GWorldFlags, void* buffer, int32_t row_bytes) {
    return NewWorld(world, FindPixelFormat(pixel_format), bounds, table, Pixels::Borrowed, buffer, row_bytes);
}

extern "C" void DisposeGWorld(GWorldPtr world) {
    World* found = FindWorld(world);
    // Unknown ports are ignored, and the screen is kept because it is the fallback for the current
    // port.
    if (found && found != State().screen) DestroyWorld(found);
}

extern "C" void GetGWorld(CGrafPtr* port, GDHandle* device) {
    EngineState& state = State();
    // Lets a program that has made no world yet still get the screen port.
    EnsureScreen();
    if (port) *port = state.current_port;
    if (device) *device = state.current_device;
}

// A world brings its own device, as a world's port and device belong together.
extern "C" void SetGWorld(CGrafPtr port, GDHandle) {
    if (!EnsureScreen()) return;
    World* world = FindWorld(port);
    if (!world) return;
    EngineState& state = State();
    state.current_port = &world->port;
    state.current_device = &world->device_master;
}

extern "C" PixMapHandle GetGWorldPixMap(GWorldPtr world) {
    World* found = FindWorld(world);
    // The handle points into the world, so it is valid only until the world is disposed.
    return found ? &found->pixmap_master : nullptr;
}

// The engine never purges or moves pixels, so a live pixel map can always be locked.
extern "C" Boolean LockPixels(PixMapHandle pixels) {
    return FindPixMap(pixels) != nullptr;
}

// LockPixels changes no state, so there is nothing to undo.
extern "C" void UnlockPixels(PixMapHandle) {}

extern "C" Ptr GetPixBaseAddr(PixMapHandle pixels) {
    World* world = FindPixMap(pixels);
    // For a borrowed world this is the caller's own buffer; for a planar one it is the luma plane.
    return world ? reinterpret_cast<Ptr>(world->pixels) : nullptr;
}

extern "C" int32_t QTGetPixMapHandleRowBytes(PixMapHandle pixels) {
    World* world = FindPixMap(pixels);
    return world ? world->row_bytes : 0;
}

extern "C" const BitMap* GetPortBitMapForCopyBits(CGrafPtr port) {
    World* world = FindWorld(port);
    return world ? &world->port.portBits : nullptr;
}
