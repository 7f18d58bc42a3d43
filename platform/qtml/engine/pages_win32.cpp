#include <system/win32.h>

#include "pages.h"

namespace qtml_engine {

namespace w = wqz_system::win32;

// Committed pages are zero and are only given physical memory when first touched.
void* MapZeroedPages(size_t bytes) {
    if (bytes == 0) return nullptr;
    return w::VirtualAlloc(nullptr, bytes, w::kMemReserve | w::kMemCommit, w::kPageReadWrite);
}

void UnmapPages(void* base, size_t) {
    if (base) w::VirtualFree(base, 0, w::kMemRelease);
}

}  // namespace qtml_engine
