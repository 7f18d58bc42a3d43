#include <system/win32.h>

#include <cstdint>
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

// Windows cannot move pages to a larger reservation: growing copies. Shrinking keeps the
// reservation, since releasing frees the whole of it whatever size is given, and gives back
// the memory of the whole pages past the new end.
void* RemapPages(void* base, size_t old_bytes, size_t new_bytes) {
    if (new_bytes <= old_bytes) {
        constexpr size_t kPage = 4096;
        const size_t kept = (new_bytes + kPage - 1) / kPage * kPage;
        const size_t mapped = (old_bytes + kPage - 1) / kPage * kPage;
        if (mapped > kept) w::VirtualFree(static_cast<uint8_t*>(base) + kept, mapped - kept, w::kMemDecommit);
        return base;
    }
    void* moved = MapZeroedPages(new_bytes, Touch::Later);
    if (!moved) return nullptr;
    std::memcpy(moved, base, old_bytes);
    UnmapPages(base, old_bytes);
    return moved;
}

// A reservation cannot grow, and moving one copies.
void* ExtendPages(void*, size_t, size_t) {
    return nullptr;
}

void UnmapPages(void* base, size_t) {
    if (base) w::VirtualFree(base, 0, w::kMemRelease);
}

}  // namespace qtml_engine
