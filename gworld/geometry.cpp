#include "gworld/instance.h"
#include "gworld/members.h"

namespace gworld {
namespace {

// The port rectangle of the object's world, or all zeros when it holds none.
Rect PortRect(void* instance) {
    const GWorldPtr world = RecordOf(instance).world;
    return world ? world->portRect : Rect{};
}

}  // namespace

int32_t WQZ_CDECL Width(void* instance) {
    const Rect rect = PortRect(instance);
    return int32_t{rect.right} - rect.left;
}

int32_t WQZ_CDECL Height(void* instance) {
    const Rect rect = PortRect(instance);
    return int32_t{rect.bottom} - rect.top;
}

int32_t WQZ_CDECL Top(void* instance) { return PortRect(instance).top; }
int32_t WQZ_CDECL Left(void* instance) { return PortRect(instance).left; }
int32_t WQZ_CDECL Right(void* instance) { return PortRect(instance).right; }
int32_t WQZ_CDECL Bottom(void* instance) { return PortRect(instance).bottom; }

}  // namespace gworld
