// Exceptions raised into the host language, and bytes handed over as memory blocks.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace host {

// Raises an exception of the named class (RuntimeException when the host has no such class)
// with the message and ErrorNumber 0. It is in force once the calling member returns.
void RaiseNamedException(const char* class_name, const char* message);

// A new memory block holding a copy of the bytes, owned by the caller; null for no bytes, and
// null with an OutOfMemoryException raised when the host cannot make the block. Sizes from
// 0x7FFFFFFF up are beyond any host block and raise without asking the host.
HostObject MemoryBlockFromBytes(const void* bytes, int64_t size);

}  // namespace host
