/*
 * Keeps the host's version in one process-wide value; ReadHostVersion must run before the
 * threshold helpers can see anything but 0.0.
 */
#include "host/host_version.h"

#include "host/abi.h"
#include "host/resolver.h"

namespace host {
namespace {

double g_host_version = 0.0;

using GetVersionFunction = double(WQZ_CDECL*)();

}  // namespace

double HostVersion() { return g_host_version; }

void ReadHostVersion() {
    if (auto get_version = reinterpret_cast<GetVersionFunction>(LookUpHostEntry("REALGetRBVersion")))
        g_host_version = get_version();
}

}  // namespace host
