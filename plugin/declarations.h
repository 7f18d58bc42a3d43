// The two class definitions the plug-in registers: GWorldWQZ and the extension of graphics.
#pragma once

#include "plugin/records.h"

namespace plugin {

inline constexpr int kPropertyCount = 12;
inline constexpr int kMethodCount = 27;
inline constexpr int kConstantCount = 25;
inline constexpr int kSharedMethodCount = 2;
// The instance record's declared size; the host rounds it up at registration.
inline constexpr int32_t kInstanceDataSize = 20;

// Static, writable, at fixed addresses for the life of the process.
ClassDefinition& GWorldClassDefinition();
ClassDefinition& GraphicsExtensionDefinition();

}  // namespace plugin
