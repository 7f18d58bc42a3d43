#include <system/win32.h>

#include <cstring>

#include "pages.h"

namespace qtml_engine {

namespace w = wqz_system::win32;

// Committed pages are zero and are only given physical memory when first touched; there is no
// call here to fault them in ahead, so `touch` changes nothing.
void* MapZeroedPages(size_t bytes, Touch) {
    if (bytes == 0) return nullptr;
    return w::VirtualAlloc(nullptr, bytes, w::kMemReserve | w::kMemCommit, w::kPageReadWrite);
}

// Windows cannot move pages to a larger reservation: growing copies. Shrinking keeps the block,
// since releasing frees the whole reservation whatever size is given, and untouched pages at its
// end take no memory.
void* RemapPages(void* base, size_t old_bytes, size_t new_bytes) {
    if (new_bytes <= old_bytes) return base;
    void* moved = MapZeroedPages(new_bytes, Touch::Later);
    if (!moved) return nullptr;
    std::memcpy(moved, base, old_bytes);
    UnmapPages(base, old_bytes);
    return moved;
}

void UnmapPages(void* base, size_t) {
    if (base) w::VirtualFree(base, 0, w::kMemRelease);
}

}  // namespace qtml_engine
