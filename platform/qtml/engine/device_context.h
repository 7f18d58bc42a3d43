// A world's native drawing context, made on first use and released with the world.
#pragma once

#include "state.h"

namespace qtml_engine {

// Null when none can be made.
void* DeviceContextOf(World& world);
void ReleaseDeviceContext(World& world);

}  // namespace qtml_engine
