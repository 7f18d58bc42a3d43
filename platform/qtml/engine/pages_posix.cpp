#include "pages.h"

#include <sys/mman.h>

namespace qtml_engine {

// Huge-page advice is left out on purpose: it only pays when a large block is freed and made
// again within about a second, which the page cache now serves without any faults; after a
// pause, faulting huge pages in costs several times more than small ones (a fresh 8192-square
// world, measured again with the cache: 650 to 990 ms against 150 to 210).
void* MapZeroedPages(size_t bytes, Touch touch) {
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
#ifdef MADV_POPULATE_WRITE
    // Only advice: older kernels refuse it and the pages fault in on first touch as usual.
    if (touch == Touch::Soon) madvise(base, bytes, MADV_POPULATE_WRITE);
#endif
    return base;
}

void* RemapPages(void* base, size_t old_bytes, size_t new_bytes) {
    void* moved = mremap(base, old_bytes, new_bytes, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
}

void* ExtendPages(void* base, size_t old_bytes, size_t new_bytes) {
    return RemapPages(base, old_bytes, new_bytes);
}

void UnmapPages(void* base, size_t bytes) {
    munmap(base, bytes);
}

}  // namespace qtml_engine
