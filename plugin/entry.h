// The plug-in's only export: the host calls it once, before anything else.
#pragma once

#include <cstdint>

#include "host/resolver.h"
#include "plugin/abi.h"

WQZ_EXPORT void WQZ_CDECL REALPluginMain(host::HostResolver resolver);
