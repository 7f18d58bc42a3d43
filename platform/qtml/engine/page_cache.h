// Recently freed runs of pages, kept for the blocks that programs make again straight after
// letting go of the last one (worlds' pixels): a program that makes a world per file finds its
// pages already mapped and faulted in, instead of paying the system to map, fault in and unmap
// them again for every file. Bounded by a few runs and a cap in bytes; past either the oldest
// runs are given back, and all of them when the engine is reset or ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qtml/QTMLEngineTest.h"

namespace qtml_engine {

class PageCache {
public:
    static constexpr size_t kPageBytes = 4096;
    static constexpr int kRuns = kQTMLEngineCachedRunsMax;
    static constexpr size_t kCapBytes = kQTMLEngineCachedBytesMax;

    PageCache() = default;
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;
    ~PageCache() { GiveBack(); }

    static size_t RoundToPages(size_t bytes) { return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes; }

    // A kept run of exactly RoundToPages(bytes), or nullptr. A run of up to twice the size
    // serves, cut to size; else one of at least half the size, extended where the system can do
    // that without copying. Runs further off are left for blocks of their size. `*stale` is set to
    // how many of the first bytes hold what the run held before; the rest are zero.
    void* Take(size_t bytes, size_t* stale);
    // Keeps the run of RoundToPages(bytes) that `base` starts, giving back the oldest runs past
    // the limits; false when it is not kept (larger than the cap), for the caller to unmap.
    bool Keep(void* base, size_t bytes);
    // Unmaps every kept run.
    void GiveBack();

    int32_t runs() const { return count_; }
    size_t bytes() const { return bytes_; }

private:
    struct Run {
        void* base;
        size_t bytes;
        uint64_t kept;  // when it was kept: the oldest go first
    };
    void Remove(int index);

    Run runs_[kRuns] = {};
    int32_t count_ = 0;
    size_t bytes_ = 0;
    uint64_t clock_ = 0;
};

}  // namespace qtml_engine
