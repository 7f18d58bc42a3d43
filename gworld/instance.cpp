/*
 * Finds the plug-in's record inside a host object by adding one process-wide offset to the
 * object's address, and empties that record on construction and on release. SetInstanceDataOffset
 * must run before the first RecordOf, or the record is sought at the wrong place.
 */
#include "gworld/instance.h"

#include <cstring>

#include "host/entries.h"

namespace gworld {
namespace {

int32_t g_instance_data_offset = 0;

}  // namespace

void SetInstanceDataOffset(int32_t offset) { g_instance_data_offset = offset; }

InstanceRecord& RecordOf(void* instance) {
    return *reinterpret_cast<InstanceRecord*>(static_cast<uint8_t*>(instance) + g_instance_data_offset);
}

void CloseWorld(InstanceRecord& record) {
    if (record.world) {
        if (record.release) DisposeGWorld(record.world);
        // Cleared so that a second close, such as Close followed by the destructor, has nothing
        // left to dispose.
        record.world = nullptr;
    }
    if (record.held_picture) {
        host::REALUnlockObject(record.held_picture);
        record.held_picture = nullptr;
    }
}

void ResetWorld(InstanceRecord& record) {
    CloseWorld(record);
    record.last_error = kNoResult;
}

void WQZ_CDECL GWorldConstructor(void* instance) {
    InstanceRecord& record = RecordOf(instance);
    // Everything relies on an empty start, whether or not the host cleared the data.
    std::memset(&record, 0, sizeof record);
    record.quality = kDefaultQuality;
}

void WQZ_CDECL GWorldDestructor(void* instance) { CloseWorld(RecordOf(instance)); }

}  // namespace gworld
