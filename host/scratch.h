// Zero-filled scratch blocks from the Windows global heap.
#pragma once

#include <cstdint>

namespace host {

// A block of 1 to 0x7FFFFFFF zero bytes, or null (also for any size outside that range).
void* AllocZeroedBlock(int64_t size);
void FreeBlock(void* block);

}  // namespace host
