// The eight encoded-image members: reading one exports the world, assigning to it imports.
#pragma once

#include "host/types.h"
#include "plugin/abi.h"

namespace codec {

host::HostString WQZ_CDECL JPEGdata(void* instance);
host::HostString WQZ_CDECL TIFFdata(void* instance);
host::HostString WQZ_CDECL PNGdata(void* instance);
host::HostString WQZ_CDECL BMPdata(void* instance);
host::HostObject WQZ_CDECL JPEGdataMemory(void* instance);
host::HostObject WQZ_CDECL TIFFdataMemory(void* instance);
host::HostObject WQZ_CDECL PNGdataMemory(void* instance);
host::HostObject WQZ_CDECL BMPdataMemory(void* instance);

void WQZ_CDECL SetJPEGdata(void* instance, host::HostString data);
void WQZ_CDECL SetTIFFdata(void* instance, host::HostString data);
void WQZ_CDECL SetPNGdata(void* instance, host::HostString data);
void WQZ_CDECL SetBMPdata(void* instance, host::HostString data);
void WQZ_CDECL SetJPEGdataMemory(void* instance, host::HostObject data);
void WQZ_CDECL SetTIFFdataMemory(void* instance, host::HostObject data);
void WQZ_CDECL SetPNGdataMemory(void* instance, host::HostObject data);
void WQZ_CDECL SetBMPdataMemory(void* instance, host::HostObject data);

}  // namespace codec
