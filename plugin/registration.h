// Registering the class definitions with the host, in the long layout or the legacy one.
#pragma once

#include <cstdint>

#include "plugin/records.h"

namespace plugin {

// 12 until start-up chooses 9, 10, 11 or 12.
int32_t DefinitionVersion();
// Reads the host's version and chooses the class-definition version from it.
void ChooseDefinitionVersion();

// Rounds the instance data size up to a multiple of 16, then registers through PluginRegisterClass.
void RegisterClassDefinition(ClassDefinition& definition);
// As RegisterClassDefinition without the rounding, through PluginRegisterClassExtension.
void RegisterClassExtension(ClassDefinition& definition);

// A new 100-byte head in the legacy layout whose member tables are new legacy copies; null
// (with nothing left allocated) when a scratch block cannot be had. Release the head with FreeBlock.
ClassDefinition* MakeLegacyDefinition(ClassDefinition& definition);

}  // namespace plugin
