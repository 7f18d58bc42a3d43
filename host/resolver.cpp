/*
 * Keeps one process-wide function pointer; until it is set, every lookup gives null.
 */
#include "host/resolver.h"

namespace host {
namespace {
HostResolver g_resolver = nullptr;
}

void SetHostResolver(HostResolver resolver) { g_resolver = resolver; }

void* LookUpHostEntry(const char* name) {
    return g_resolver ? g_resolver(name) : nullptr;
}

}  // namespace host
