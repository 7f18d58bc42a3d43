#include "page_cache.h"

#include "pages.h"

#if defined(__SANITIZE_ADDRESS__)
#define QTML_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QTML_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef QTML_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace qtml_engine {
namespace {

// Under the address sanitizer a kept run is out of bounds, so a use after free still stops.
void Poison(void* base, size_t bytes) {
#ifdef QTML_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(base, bytes);
#else
    (void)base, (void)bytes;
#endif
}

void Unpoison(void* base, size_t bytes) {
#ifdef QTML_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(base, bytes);
#else
    (void)base, (void)bytes;
#endif
}

}  // namespace

void* PageCache::Take(size_t bytes, size_t* stale) {
    *stale = 0;
    const size_t wanted = RoundToPages(bytes);
    int larger = -1, smaller = -1;
    for (int i = 0; i < count_; ++i) {
        const size_t size = runs_[i].bytes;
        if (size >= wanted && size / 2 <= wanted && (larger < 0 || size < runs_[larger].bytes)) larger = i;
        if (size < wanted && size >= wanted / 2 && (smaller < 0 || size > runs_[smaller].bytes)) smaller = i;
    }
    const int best = larger >= 0 ? larger : smaller;
    if (best < 0) return nullptr;
    const Run run = runs_[best];
    Remove(best);
    Unpoison(run.base, run.bytes);
    void* base = run.base;
    if (run.bytes > wanted) {
        // Cut in place: the tail goes back to the system.
        base = RemapPages(run.base, run.bytes, wanted);
    } else if (run.bytes < wanted) {
        base = ExtendPages(run.base, run.bytes, wanted);
    }
    // Where the system cannot extend a run, it goes back before the caller maps a new block in
    // its place.
    if (!base) {
        UnmapPages(run.base, run.bytes);
        return nullptr;
    }
    *stale = run.bytes < bytes ? run.bytes : bytes;
    return base;
}

bool PageCache::Keep(void* base, size_t bytes) {
    const size_t kept = RoundToPages(bytes);
    if (kept > kCapBytes) return false;
    while (count_ > 0 && (count_ == kRuns || bytes_ + kept > kCapBytes)) {
        int oldest = 0;
        for (int i = 1; i < count_; ++i)
            if (runs_[i].kept < runs_[oldest].kept) oldest = i;
        const Run run = runs_[oldest];
        Remove(oldest);
        Unpoison(run.base, run.bytes);
        UnmapPages(run.base, run.bytes);
    }
    Poison(base, kept);
    runs_[count_++] = {base, kept, ++clock_};
    bytes_ += kept;
    return true;
}

void PageCache::GiveBack() {
    while (count_ > 0) {
        const Run run = runs_[count_ - 1];
        Remove(count_ - 1);
        Unpoison(run.base, run.bytes);
        UnmapPages(run.base, run.bytes);
    }
}

void PageCache::Remove(int index) {
    bytes_ -= runs_[index].bytes;
    runs_[index] = runs_[--count_];
}

}  // namespace qtml_engine
