#include "state.h"

#include <cstdlib>
#include <cstring>

#include "faults/faults.h"
#include "pages.h"

namespace qtml_engine {
namespace {

// Below this many bytes the C heap serves, so sanitizers see small blocks; larger blocks are
// pages, fresh ones untouched until drawn into, or a run the page cache kept.
constexpr size_t kPageThreshold = kQTMLEnginePageBlockBytes;

}  // namespace

EngineState& State() {
    static EngineState state;
    return state;
}

bool FailsNow() {
    if (!faults::FallibleCall(faults::Layer::Engine)) return false;
    ++State().counters.failed_allocations;
    return true;
}

namespace {

// What a kept run held before: cleared for a block that must start zero-filled, left for one
// that is about to be written over.
enum class Stale : uint8_t { Cleared, Left };

// Pages for a large block: for a repeated one a kept run when the cache has one; else fresh
// zeroed pages.
void* TakePages(size_t bytes, Touch touch, Reuse reuse, Stale stale_bytes) {
    size_t stale = 0;
    if (void* run = reuse == Reuse::Repeated ? State().page_cache.Take(bytes, &stale) : nullptr) {
        if (stale_bytes == Stale::Cleared) std::memset(run, 0, stale);
        return run;
    }
    return MapZeroedPages(bytes, touch);
}

void GivePages(void* block, size_t bytes, Reuse reuse) {
    if (reuse != Reuse::Repeated || !State().page_cache.Keep(block, bytes)) UnmapPages(block, bytes);
}

}  // namespace

void* Allocate(size_t bytes, FailureHook hook, Touch touch, Reuse reuse) {
    EngineState& state = State();
    if (hook == FailureHook::Applies && FailsNow()) return nullptr;
    if (bytes == 0) bytes = 1;
    void* block = bytes < kPageThreshold ? std::calloc(1, bytes) : TakePages(bytes, touch, reuse, Stale::Cleared);
    if (!block) {
        ++state.counters.failed_allocations;
        return nullptr;
    }
    if (hook == FailureHook::Applies) ++state.counters.allocations;
    return block;
}

void Free(void* block, size_t bytes, Reuse reuse) {
    if (!block) return;
    if (bytes == 0) bytes = 1;
    if (bytes < kPageThreshold)
        std::free(block);
    else
        GivePages(block, bytes, reuse);
}

void* Reallocate(void* block, size_t* bytes, size_t new_bytes, Reuse reuse) {
    const size_t old_bytes = *bytes ? *bytes : 1;
    if (new_bytes == 0) new_bytes = 1;
    if (new_bytes == old_bytes) return block;
    EngineState& state = State();
    const bool grows = new_bytes > old_bytes;
    if (grows && FailsNow()) return nullptr;
    void* moved = nullptr;
    if (old_bytes >= kPageThreshold && new_bytes >= kPageThreshold) {
        moved = RemapPages(block, old_bytes, new_bytes);
    } else {
        // Between the C heap and pages, or within the heap: a new block and a copy, small here.
        moved = new_bytes < kPageThreshold ? std::malloc(new_bytes)
                                           : TakePages(new_bytes, Touch::Later, reuse, Stale::Left);
        if (moved) {
            std::memcpy(moved, block, old_bytes < new_bytes ? old_bytes : new_bytes);
            Free(block, old_bytes, reuse);
        }
    }
    if (!moved) {
        if (!grows) return block;  // the larger block serves on
        ++state.counters.failed_allocations;
        return nullptr;
    }
    if (grows) ++state.counters.allocations;
    *bytes = new_bytes;
    return moved;
}

HandleBlock* FindHandle(Handle handle) {
    auto& handles = State().handles;
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : it->second;
}

World* FindWorld(CGrafPtr port) {
    EngineState& state = State();
    if (!port) return nullptr;
    if (state.screen && port == &state.screen->port) return state.screen;
    auto it = state.worlds.find(port);
    return it == state.worlds.end() ? nullptr : it->second;
}

World* FindPixMap(PixMapHandle pixels) {
    EngineState& state = State();
    if (!pixels) return nullptr;
    if (state.screen && pixels == &state.screen->pixmap_master) return state.screen;
    auto it = state.pixmaps.find(pixels);
    return it == state.pixmaps.end() ? nullptr : it->second;
}

World* CurrentWorld() {
    if (!EnsureScreen()) return nullptr;
    return FindWorld(State().current_port);
}

Handle NewEngineHandle(Size byte_count, HandleKind kind) {
    EngineState& state = State();
    if (byte_count < 0) {
        state.mem_error = memSCErr;
        return nullptr;
    }
    auto* block = static_cast<HandleBlock*>(Allocate(sizeof(HandleBlock)));
    if (!block) {
        state.mem_error = memFullErr;
        return nullptr;
    }
    // A zero-size handle still has a master pointer, so writers can grow it later.
    const size_t capacity = byte_count ? static_cast<size_t>(byte_count) : 1;
    block->master = static_cast<Ptr>(Allocate(capacity, FailureHook::Applies, Touch::Later, Reuse::Repeated));
    if (!block->master) {
        Free(block, sizeof(HandleBlock));
        state.mem_error = memFullErr;
        return nullptr;
    }
    block->size = byte_count;
    block->capacity = capacity;
    block->kind = kind;
    block->locked = false;
    Handle handle = &block->master;
    state.handles.emplace(handle, block);
    if (kind == HandleKind::Memory)
        ++state.counters.handles;
    else
        ++state.counters.color_tables;
    state.mem_error = noErr;
    return handle;
}

void DisposeEngineHandle(HandleBlock* block) {
    EngineState& state = State();
    state.handles.erase(&block->master);
    if (block->kind == HandleKind::Memory)
        --state.counters.handles;
    else
        --state.counters.color_tables;
    Free(block->master, block->capacity, Reuse::Repeated);
    Free(block, sizeof(HandleBlock));
}

void ResetEngine() {
    EngineState& state = State();
    while (!state.sequences.empty()) DestroySequence(state.sequences.begin()->second);
    while (!state.components.empty()) DestroyComponent(state.components.begin()->second);
    while (!state.worlds.empty()) DestroyWorld(state.worlds.begin()->second);
    while (!state.handles.empty()) DisposeEngineHandle(state.handles.begin()->second);
    if (state.screen) DestroyWorld(state.screen);
    state.screen = nullptr;
    state.current_port = nullptr;
    state.current_device = nullptr;
    state.mem_error = noErr;
    state.page_cache.GiveBack();
    state.counters = QTMLEngineCounters{};
    faults::Disarm();
    state.kernel_level = 100;
    state.last_sequence = 0;
}

}  // namespace qtml_engine
