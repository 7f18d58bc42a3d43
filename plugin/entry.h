// The plug-in's only export: the host calls it once, before anything else.
#pragma once

#include <cstdint>

#include "host/abi.h"
#include "host/resolver.h"

WQZ_EXPORT void WQZ_CDECL REALPluginMain(host::HostResolver resolver);
