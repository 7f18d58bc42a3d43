// Memory Manager handles.
#include <cstring>

#include "state.h"

using namespace qtml_engine;

namespace {

// Every handle call leaves its code for MemError.
HandleBlock* Lookup(Handle handle) {
    EngineState& state = State();
    if (!handle) {
        state.mem_error = nilHandleErr;
        return nullptr;
    }
    HandleBlock* block = FindHandle(handle);
    state.mem_error = block ? noErr : memWZErr;
    return block;
}

}  // namespace

extern "C" Handle NewHandle(Size byte_count) {
    return NewEngineHandle(byte_count, HandleKind::Memory);
}

extern "C" Size GetHandleSize(Handle handle) {
    HandleBlock* block = Lookup(handle);
    return block ? block->size : 0;
}

extern "C" void SetHandleSize(Handle handle, Size byte_count) {
    EngineState& state = State();
    HandleBlock* block = Lookup(handle);
    if (!block) return;
    if (byte_count < 0) {
        state.mem_error = memSCErr;
        return;
    }
    if (byte_count == block->size) return;
    if (block->locked) {
        state.mem_error = memLockedErr;
        return;
    }
    // An unlocked block moves on every resize, so a caller that kept its address without
    // locking finds out at once rather than by chance.
    const size_t capacity = byte_count ? static_cast<size_t>(byte_count) : 1;
    auto* moved = static_cast<Ptr>(Allocate(capacity, FailureHook::Applies, Touch::Later, Reuse::Repeated));
    if (!moved) {
        state.mem_error = memFullErr;
        return;
    }
    std::memcpy(moved, block->master, static_cast<size_t>(byte_count < block->size ? byte_count : block->size));
    Free(block->master, block->capacity, Reuse::Repeated);
    block->master = moved;
    block->capacity = capacity;
    block->size = byte_count;
}

extern "C" void HLock(Handle handle) {
    if (HandleBlock* block = Lookup(handle)) block->locked = true;
}

extern "C" void HUnlock(Handle handle) {
    if (HandleBlock* block = Lookup(handle)) block->locked = false;
}

// Disposing a locked handle is allowed, as the classic Memory Manager allows it.
extern "C" void DisposeHandle(Handle handle) {
    if (HandleBlock* block = Lookup(handle)) DisposeEngineHandle(block);
}

extern "C" OSErr MemError(void) {
    return State().mem_error;
}
