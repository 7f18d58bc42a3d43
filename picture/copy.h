// Worlds into new host pictures.
#pragma once

#include <cstdint>

#include "host/types.h"
#include "picture/access.h"
#include "quicktime/quicktime.h"

namespace picture {

// A new host picture of the world's size holding its pixels, with one reference for the
// caller; nil when none can be made. Worlds not 32-bit ARGB at the origin are drawn into a
// 32-bit world first. The world and the current port are left as they were.
host::HostObject CopyWorldToPicture(GWorldPtr world);

// Rows of QuickDraw 32-bit pixels, `row_bytes` apart, written into an open access in its
// layout: as many rows and columns as both the source and the picture have.
void WriteRows(const PictureAccess& access, const uint8_t* base, int32_t row_bytes, int32_t width, int32_t height);

}  // namespace picture
