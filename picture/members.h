// The members of GWorldWQZ that bring worlds and host pictures together.
#pragma once

#include <cstdint>

#include "host/abi.h"
#include "host/types.h"

namespace picture {

host::HostObject WQZ_CDECL CopyPicture(void* instance);
bool WQZ_CDECL NewGWorldPictureReference(void* instance, host::HostObject picture);
bool WQZ_CDECL NewGWorldFromPicture(void* instance, host::HostObject picture);
// The host passes the flag as a word; its low byte, sign-extended, goes on to the host.
void WQZ_CDECL DrawPicture(void* instance, host::HostObject picture, int32_t left, int32_t top, int32_t width,
                           int32_t height, int8_t use_transparent);

}  // namespace picture
