// The two class definitions the plug-in registers: GWorldWQZ and the extension of graphics.
#pragma once

#include "plugin/records.h"

namespace plugin {

// Static, writable, at fixed addresses for the life of the process.
ClassDefinition& GWorldClassDefinition();
ClassDefinition& GraphicsExtensionDefinition();

}  // namespace plugin
