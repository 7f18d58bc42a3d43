// The host's resolver: entry name -> address of the host service, or null.
#pragma once

#include "host/abi.h"

namespace host {

using HostResolver = void*(WQZ_CDECL*)(const char* name);

// Stored once at start-up, before anything else.
void SetHostResolver(HostResolver resolver);
// Asks the resolver; null when there is none or the host lacks the entry.
void* LookUpHostEntry(const char* name);

}  // namespace host
