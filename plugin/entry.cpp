#include "plugin/entry.h"

#include "host/resolver.h"
#include "plugin/declarations.h"
#include "plugin/host_version.h"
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
    plugin::RegisterClassDefinition(plugin::GWorldClassDefinition());
}
