/*
 * Builds exception objects and memory blocks through the host's entries. MemoryBlockFromBytes
 * reports an impossible size or a refused block through RaiseOutOfMemory, which formats the size
 * and goes on to RaiseNamedException. Raising returns normally to the C++ caller, which must still
 * clean up and return.
 */
#include "host/exceptions.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/entries.h"
#include "host/strings.h"

namespace host {
namespace {

HostObject RaiseOutOfMemory(int64_t size) {
    char message[200] = {};
    std::snprintf(message, sizeof message, "Failed to allocate a memoryblock with %" PRId64 " bytes in size.", size);
    RaiseNamedException("OutOfMemoryException", message);
    return nullptr;
}

}  // namespace

void RaiseNamedException(const char* class_name, const char* message) {
    HostString text = message ? BuildHostString(message, static_cast<int64_t>(std::strlen(message)), kEncodingASCII)
                              : nullptr;
    HostObject exception = PluginNewInstance(class_name);
    if (!exception) exception = PluginNewInstance("RuntimeException");
    if (exception) {
        // The text may be null here, when no message was given or the string could not be built.
        REALSetPropValueString(exception, "Message", text);
        REALSetPropValueInt(exception, "ErrorNumber", 0);
        RuntimeRaiseException(exception);
        // Gives up this function's own reference, only after the host has been handed the
        // exception.
        REALUnlockObject(exception);
    }
    if (text) REALUnlockString(text);
}

HostObject MemoryBlockFromBytes(const void* bytes, int64_t size) {
    // Null here raises nothing, unlike the two failures below.
    if (!bytes || size <= 0) return nullptr;
    if (size >= INT32_MAX) return RaiseOutOfMemory(size);
    HostObject block = newMemoryBlock(static_cast<int32_t>(size));
    if (!block) return RaiseOutOfMemory(size);
    void* address = memoryBlockGetPtr(block);
    if (!address) {
        // Nobody could release a block we do not hand out.
        REALUnlockObject(block);
        return nullptr;
    }
    std::memcpy(address, bytes, static_cast<size_t>(size));
    return block;
}

}  // namespace host
