// The members of GWorldWQZ the host calls through the class records, with the host's
// calling convention: the instance first, then the declared parameters.
#pragma once

#include <cstdint>

#include "host/abi.h"
#include "host/types.h"

namespace gworld {

// Creating worlds.
bool WQZ_CDECL NewGWorldByDepth(void* instance, int32_t width, int32_t height, int32_t depth, bool clear_white);
bool WQZ_CDECL NewGWorldByFormat(void* instance, int32_t width, int32_t height, host::HostString pixel_format,
                                 bool clear_white);
bool WQZ_CDECL NewGWorldWithBuffer(void* instance, int32_t width, int32_t height, host::HostString pixel_format,
                                   void* buffer, int32_t row_bytes, bool clear_white);
bool WQZ_CDECL NewGWorldGray(void* instance, int32_t width, int32_t height, int32_t depth, bool clear_white);

// Geometry.
int32_t WQZ_CDECL Width(void* instance);
// Bottom minus top, taken in 32 bits: a rectangle from -20000 to 20000 gives 40000, more than a
// 16-bit field holds. It is 0 without a world.
int32_t WQZ_CDECL Height(void* instance);
int32_t WQZ_CDECL Top(void* instance);
int32_t WQZ_CDECL Left(void* instance);
int32_t WQZ_CDECL Right(void* instance);
int32_t WQZ_CDECL Bottom(void* instance);

// Duplicating, drawing and the current port.
host::HostObject WQZ_CDECL Clone(void* instance);
// The copy's address, or 0 on failure; the caller owns the copy.
int32_t WQZ_CDECL CloneHandle(void* instance);
void WQZ_CDECL DrawGWorld(void* instance, host::HostObject source, int32_t source_left, int32_t source_top,
                          int32_t source_width, int32_t source_height, int32_t destination_left,
                          int32_t destination_top, int32_t destination_width, int32_t destination_height);
// Draws this object's world into the target's, stretched to fill its port rectangle.
void WQZ_CDECL Scale(void* instance, host::HostObject target, int32_t quality);
void WQZ_CDECL SetGWorldMethod(void* instance);
void WQZ_CDECL SetGWorldShared(int32_t port, int32_t device);
void WQZ_CDECL GetGWorldShared(int32_t* port, int32_t* device);
void WQZ_CDECL DrawIntoGraphicsRect(void* instance, host::HostObject destination, int32_t, int32_t, int32_t,
                                    int32_t, int32_t, int32_t, int32_t, int32_t);
void WQZ_CDECL DrawIntoGraphics(void* instance, host::HostObject destination);

// Pixel data.
host::HostObject WQZ_CDECL Data(void* instance);
void* WQZ_CDECL DataPtr(void* instance);
// False, with nothing copied, unless row_bytes holds one packed row: 10 pixels at 16 bits need
// (160 + 7) / 8 = 20 bytes. The swap flag acts at 32 bits only and is ignored at other depths.
bool WQZ_CDECL CopyToMemory(void* instance, uint8_t* destination, int32_t offset, int32_t row_bytes, bool swap);
// Bits per pixel; -1 without a pixel map, and 0 when its handle is empty.
int32_t WQZ_CDECL PixelDepth(void* instance);
// The distance between row starts, which may exceed the packed pixel bytes; -1 without a pixel
// map.
int32_t WQZ_CDECL RowBytes(void* instance);

}  // namespace gworld
