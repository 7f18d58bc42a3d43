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

void* PageCache::Take(size_t bytes) {
    const size_t wanted = RoundToPages(bytes);
    int best = -1;
    for (int i = 0; i < count_; ++i)
        if (runs_[i].bytes >= wanted && runs_[i].bytes / 2 <= wanted && (best < 0 || runs_[i].bytes < runs_[best].bytes))
            best = i;
    if (best < 0) return nullptr;
    Run run = runs_[best];
    Remove(best);
    Unpoison(run.base, run.bytes);
    // Cut in place: the tail goes back to the system and the run is exactly what was asked.
    if (run.bytes > wanted && RemapPages(run.base, run.bytes, wanted) != run.base) {
        UnmapPages(run.base, run.bytes);
        return nullptr;
    }
    return run.base;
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
