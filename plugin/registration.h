// Registering the class definitions with the host, in the long layout or the legacy one.
#pragma once

#include "plugin/records.h"

namespace plugin {

// Rounds the instance data size up to a multiple of 16, then registers through PluginRegisterClass.
void RegisterClassDefinition(ClassDefinition& definition);
// As RegisterClassDefinition without the rounding, through PluginRegisterClassExtension.
void RegisterClassExtension(ClassDefinition& definition);

// A new 100-byte head in the legacy layout whose member tables are new legacy copies; null
// (with nothing left allocated) when a scratch block cannot be had. Release the head with FreeBlock.
ClassDefinition* MakeLegacyDefinition(ClassDefinition& definition);

}  // namespace plugin
