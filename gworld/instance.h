// The instance record every GWorldWQZ object carries, and the steps that let go of its world.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abi.h"
#include "host/types.h"
#include "quicktime/quicktime.h"

namespace gworld {

// Four of these fields are declared to the host as stored properties by their offsets.
struct InstanceRecord {
    GWorldPtr world;                  // Handle
    uint8_t release;                  // Release: dispose the world when letting go of it
    uint8_t unused[3];
    int32_t last_error;               // Lasterror: -1, or the last QuickTime result examined
    host::HostObject held_picture;    // the picture whose world is borrowed, kept locked
    int32_t quality;                  // Quality: handed to the exporters and importers
};
static_assert(sizeof(InstanceRecord) == 20 && offsetof(InstanceRecord, release) == 4 &&
              offsetof(InstanceRecord, last_error) == 8 && offsetof(InstanceRecord, held_picture) == 12 &&
              offsetof(InstanceRecord, quality) == 16);

inline constexpr int32_t kNoResult = -1;
inline constexpr int32_t kDefaultQuality = 1024;

// Registration hands down the offset the host wrote into the class definition: where each
// instance's data begins, counted from the instance's address.
void SetInstanceDataOffset(int32_t offset);
// The record of an instance, found through that offset.
InstanceRecord& RecordOf(void* instance);

// Disposes an owned world and forgets any world; hands back a held picture.
void CloseWorld(InstanceRecord& record);
// CloseWorld, then Lasterror -1: how every path that makes a new world begins.
void ResetWorld(InstanceRecord& record);

// Members the host calls directly.
void WQZ_CDECL GWorldConstructor(void* instance);
void WQZ_CDECL GWorldDestructor(void* instance);  // also the Close method

}  // namespace gworld
