/*
 * Start-up of the plug-in, in an order that matters: the resolver is stored before any lookup, and
 * the definition version is chosen before it is reported or used to register.
 */
#include "plugin/entry.h"

#include "gworld/instance.h"
#include "host/resolver.h"
#include "plugin/declarations.h"
#include "plugin/registration.h"

namespace {
using RegisterPluginVersionFunction = void(WQZ_CDECL*)(int32_t);
}

WQZ_EXPORT void WQZ_CDECL REALPluginMain(host::HostResolver resolver) {
    host::SetHostResolver(resolver);
    auto register_version =
        reinterpret_cast<RegisterPluginVersionFunction>(host::LookUpHostEntry("RegisterPluginVersion"));
    plugin::ChooseDefinitionVersion();
    if (register_version) register_version(plugin::DefinitionVersion());
    plugin::RegisterClassExtension(plugin::GraphicsExtensionDefinition());
    plugin::ClassDefinition& gworld_class = plugin::GWorldClassDefinition();
    plugin::RegisterClassDefinition(gworld_class);
    // Registration has to come first, because the host writes the offset into this record.
    gworld::SetInstanceDataOffset(gworld_class.instance_data_offset);
}
