// A world's native drawing context, made on first use and released with the world.
#pragma once

#include "state.h"

namespace qtml_engine {

// Null when none can be made. Copies the world's pixels into the context.
void* DeviceContextOf(World& world);
void ReleaseDeviceContext(World& world);
// What was drawn through contexts handed out reaches their worlds.
void TakeBackDrawing();

}  // namespace qtml_engine
