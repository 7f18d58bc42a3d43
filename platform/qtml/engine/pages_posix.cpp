#include "pages.h"

#include <sys/mman.h>

namespace qtml_engine {

void* MapZeroedPages(size_t bytes) {
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}

void UnmapPages(void* base, size_t bytes) {
    munmap(base, bytes);
}

}  // namespace qtml_engine
