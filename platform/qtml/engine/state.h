// The engine's one state object: every live handle, world, table, component and sequence, the
// current port, and the allocation counters that tests read and steer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "page_cache.h"
#include "pages.h"
#include "pixel_formats.h"
#include "qtml/QTMLEngineTest.h"
#include "qtml/QuickTime.h"

namespace qtml_engine {

enum class HandleKind : uint8_t { Memory, ColorTable };

// A handle is the address of `master`, which is the block's first field.
struct HandleBlock {
    Ptr master;
    Size size;
    size_t capacity;
    HandleKind kind;
    bool locked;
};

struct DrawingContext;

struct World {
    CGrafPort port;               // first: a GWorldPtr is the address of the world
    PixMap pixmap;
    PixMapPtr pixmap_master;
    GDevice device;
    GDPtr device_master;
    CTabPtr table_master;         // the world's own copy of its colour table, or nil
    size_t table_bytes;
    const PixelFormat* format;
    int32_t width, height;
    int32_t row_bytes;            // the full stride
    uint8_t* pixels;
    size_t pixel_bytes;           // 0 when the pixels are the caller's
    // Planar formats: both chroma planes, one after the other, chroma_row_bytes apart.
    uint8_t* chroma;
    size_t chroma_bytes;
    int32_t chroma_row_bytes;
    int32_t chroma_rows;
    bool counted;                 // false for the screen world
    DrawingContext* drawing;      // the port's native drawing context, once asked for
};

struct Component;
struct Sequence;

struct EngineState {
    std::unordered_map<Handle, HandleBlock*> handles;
    std::unordered_map<CGrafPtr, World*> worlds;
    std::unordered_map<PixMapHandle, World*> pixmaps;
    std::unordered_map<ComponentInstance, Component*> components;
    std::unordered_map<ImageSequence, Sequence*> sequences;
    ImageSequence last_sequence = 0;
    // Worlds whose drawing contexts were handed out and have not yet taken drawing back.
    std::vector<World*> pending_drawings;
    World* screen = nullptr;
    CGrafPtr current_port = nullptr;
    GDHandle current_device = nullptr;
    OSErr mem_error = noErr;
    QTMLEngineCounters counters{};
    PageCache page_cache;
    // The fastest decompression kernels allowed (a KernelLevel); tests lower it to compare.
    int32_t kernel_level = 100;
};

EngineState& State();

// Engine work that can fail for want of memory asks the platform's one fault switch first.
enum class FailureHook : uint8_t { Applies, Bypassed };
// Counts one fallible step; true when the switch makes it fail.
bool FailsNow();

// Repeated: a block that programs make again straight after letting go of the last one, as an
// import disposes the old world and then makes the new one, or as a program that converts files
// makes each file's data and exported image in a handle: world pixels and handles. Their pages
// are kept in the page cache when freed, and taken from it, cleared. Codec scratch is let go of
// while the program works on with other memory, so keeping it would raise the peak by its size:
// it is mapped and unmapped.
enum class Reuse : uint8_t { Once, Repeated };

// Zero-filled engine memory, counted and subject to the failure hook; nullptr when none.
void* Allocate(size_t bytes, FailureHook hook = FailureHook::Applies, Touch touch = Touch::Later,
               Reuse reuse = Reuse::Once);
void Free(void* block, size_t bytes, Reuse reuse = Reuse::Once);
// A block from Allocate of `*bytes` made `new_bytes` long, keeping its first bytes (bytes past
// the old size are unspecified), with `*bytes` set to what the block now holds. Growing is an
// allocation for the counters and the failure hook, and gives nullptr, with the block
// unchanged, when there is no memory; a shrink that finds none keeps the larger block.
void* Reallocate(void* block, size_t* bytes, size_t new_bytes, Reuse reuse = Reuse::Once);

// Live objects by their outside names; nullptr for anything unknown.
HandleBlock* FindHandle(Handle handle);
World* FindWorld(CGrafPtr port);
World* FindPixMap(PixMapHandle pixels);
World* CurrentWorld();

// Handles made inside the engine (image descriptions, colour tables).
Handle NewEngineHandle(Size byte_count, HandleKind kind);
void DisposeEngineHandle(HandleBlock* block);

// Makes the screen world if it is not there yet; true when it is there.
bool EnsureScreen();
void DestroyWorld(World* world);
void DestroyComponent(Component* component);
void DestroySequence(Sequence* sequence);
void ResetEngine();

}  // namespace qtml_engine
