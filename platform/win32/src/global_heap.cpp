#include "wqz_win32.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

struct GlobalHeap {
    std::unordered_map<void*, SIZE_T> live;
    win32::GlobalHeapStats stats{};
    int64_t fail_countdown = -1;
};

GlobalHeap& Heap() {
    static GlobalHeap heap;
    return heap;
}

}  // namespace

extern "C" HGLOBAL WQZ_WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    GlobalHeap& heap = Heap();
    if (flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) return nullptr;
    if (flags & GMEM_MOVEABLE) return nullptr;
    if (heap.fail_countdown == 0) {
        heap.fail_countdown = -1;
        return nullptr;
    }
    if (heap.fail_countdown > 0) --heap.fail_countdown;
    // A zero-byte request still yields a distinct block, as the real heap does.
    void* block = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!block) return nullptr;
    heap.live.emplace(block, bytes);
    ++heap.stats.live_blocks;
    heap.stats.live_bytes += static_cast<int64_t>(bytes);
    ++heap.stats.total_allocations;
    heap.stats.last_size = bytes;
    return block;
}

extern "C" HGLOBAL WQZ_WINAPI GlobalFree(HGLOBAL block) {
    GlobalHeap& heap = Heap();
    auto it = heap.live.find(block);
    if (it == heap.live.end()) {
        ++heap.stats.failed_frees;
        return block;
    }
    heap.stats.live_bytes -= static_cast<int64_t>(it->second);
    heap.live.erase(it);
    --heap.stats.live_blocks;
    std::free(block);
    return nullptr;
}

namespace win32 {

GlobalHeapStats GetGlobalHeapStats() {
    return Heap().stats;
}

void ResetGlobalHeapStats() {
    GlobalHeap& heap = Heap();
    heap.stats = GlobalHeapStats{};
    heap.stats.live_blocks = static_cast<int64_t>(heap.live.size());
    for (const auto& [block, size] : heap.live) heap.stats.live_bytes += static_cast<int64_t>(size);
    heap.fail_countdown = -1;
}

void FailGlobalAllocAfter(int64_t successes) {
    Heap().fail_countdown = successes < 0 ? -1 : successes;
}

}  // namespace win32
