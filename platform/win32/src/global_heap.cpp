/*
 * Serves global memory requests from the C heap and keeps a ledger of them in the shared System
 * state. Each block is recorded with its requested size, which the release path needs to correct
 * the counters and to recognise its own pointers. Resetting the statistics rebuilds the live
 * figures from that ledger.
 */
#include <cstdlib>

#include "faults/faults.h"
#include "state.h"

using win32::System;
using win32::TheSystem;

extern "C" HGLOBAL WQZ_WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    System& system = TheSystem();
    if (flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) return nullptr;
    if (flags & GMEM_MOVEABLE) return nullptr;
    if (system.Fails(win32::Call::GlobalAlloc)) return nullptr;
    // A zero-byte request still yields a distinct block, as the real heap does.
    void* block = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!block) return nullptr;
    system.blocks.emplace(block, bytes);
    ++system.heap.live_blocks;
    system.heap.live_bytes += static_cast<int64_t>(bytes);
    ++system.heap.total_allocations;
    system.heap.last_size = bytes;
    return block;
}

extern "C" HGLOBAL WQZ_WINAPI GlobalFree(HGLOBAL block) {
    System& system = TheSystem();
    auto it = system.blocks.find(block);
    // An unknown or already freed pointer, null included, never reaches std::free; returning the
    // handle itself signals failure.
    if (it == system.blocks.end()) {
        ++system.heap.failed_frees;
        return block;
    }
    system.heap.live_bytes -= static_cast<int64_t>(it->second);
    system.blocks.erase(it);
    --system.heap.live_blocks;
    std::free(block);
    return nullptr;
}

namespace win32 {

GlobalHeapStats GetGlobalHeapStats() { return TheSystem().heap; }

void ResetGlobalHeapStats() {
    System& system = TheSystem();
    system.heap = GlobalHeapStats{};
    system.heap.live_blocks = static_cast<int64_t>(system.blocks.size());
    // Blocks still held stay counted, so freeing them later brings the figures back to zero, not
    // below it.
    for (const auto& [block, size] : system.blocks) system.heap.live_bytes += static_cast<int64_t>(size);
    faults::Disarm();
}

void FailGlobalAllocAfter(int64_t successes) { FailCallAfter(Call::GlobalAlloc, successes); }

}  // namespace win32
