// The platform seam of the engine's memory: zero-filled pages for large blocks. A Windows build
// uses pages_win32.cpp, over VirtualAlloc and VirtualFree.
#pragma once

#include <cstddef>

namespace qtml_engine {

// Soon: the caller writes the whole block at once (a world about to be painted), so the pages
// are faulted in by one system call instead of one trap per page; Later: on first touch.
enum class Touch : unsigned char { Later, Soon };

// Zero-filled memory; nullptr when the system has none.
void* MapZeroedPages(size_t bytes, Touch touch);
// A block of pages made `new_bytes` long, keeping its contents, moved by the system rather than
// copied where it cannot grow in place; nullptr, with the block unchanged, when there is no room.
void* RemapPages(void* base, size_t old_bytes, size_t new_bytes);
// A block of pages made `new_bytes` long without copying it (moved by the system where it cannot
// grow in place), the new pages zero; nullptr, with the block unchanged, where the system cannot.
void* ExtendPages(void* base, size_t old_bytes, size_t new_bytes);
void UnmapPages(void* base, size_t bytes);

}  // namespace qtml_engine
