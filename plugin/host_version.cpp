/*
 * Turns the host's reported version into a class-definition version from 9 to 12.
 * ChooseDefinitionVersion stores both numbers in file-level variables, and the two getters return
 * them.
 */
#include "plugin/host_version.h"

#include <bit>

#include "host/resolver.h"
#include "plugin/abi.h"

namespace plugin {
namespace {

double g_host_version = 0.0;
int32_t g_definition_version = 12;

// The double nearest to 2013.03, given by its bits so no parsing can move it.
constexpr double kVersion2013_03 = std::bit_cast<double>(uint64_t{0x409F741EB851EB85});

using GetVersionFunction = double(WQZ_CDECL*)();

}  // namespace

double HostVersion() { return g_host_version; }
int32_t DefinitionVersion() { return g_definition_version; }

void ChooseDefinitionVersion() {
    // Without this entry the host version stays 0.0, which falls through to definition version 9.
    if (auto get_version = reinterpret_cast<GetVersionFunction>(host::LookUpHostEntry("REALGetRBVersion")))
        g_host_version = get_version();
    const double version = g_host_version;
    // Tested from newest to oldest, so 2013.01 gives 11 and 2012.2 gives 10.
    if (version >= kVersion2013_03)
        g_definition_version = 12;
    else if (version >= 2013.0)
        g_definition_version = 11;
    else if (version >= 2012.0)
        g_definition_version = 10;
    else
        g_definition_version = 9;
}

}  // namespace plugin
