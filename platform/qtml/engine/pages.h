// The platform seam of the engine's memory: zero-filled pages for large blocks. A Windows build
// replaces pages_posix.cpp with VirtualAlloc and VirtualFree.
#pragma once

#include <cstddef>

namespace qtml_engine {

// Zero-filled memory that is not touched until used; nullptr when the system has none.
void* MapZeroedPages(size_t bytes);
void UnmapPages(void* base, size_t bytes);

}  // namespace qtml_engine
