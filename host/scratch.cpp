/*
 * Wraps GlobalAlloc without GMEM_MOVEABLE, so the returned handle is itself the usable pointer.
 */
#include "host/scratch.h"

#include <wqz_win32.h>

namespace host {

void* AllocZeroedBlock(int64_t size) {
    if (size < 1 || size > 0x7FFFFFFF) return nullptr;
    return GlobalAlloc(GMEM_ZEROINIT, static_cast<SIZE_T>(size));
}

void FreeBlock(void* block) {
    GlobalFree(block);
}

}  // namespace host
