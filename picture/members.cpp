/*
 * Brings pictures into an instance's world and takes them out again. A world comes in either by
 * borrowing the one a picture already holds or by drawing the picture into a new 32-bit world, and
 * the current world can be copied out or drawn over. The instance record is the shared state: the
 * loaders set its world and its release flag together, and drop the previous world before they try
 * for another.
 */
#include "picture/members.h"

#include "gworld/creation.h"
#include "gworld/instance.h"
#include "host/entries.h"
#include "host/exceptions.h"
#include "picture/copy.h"

namespace picture {
namespace {

host::HostRect HostRectOf(const Rect& rect) { return host::HostRect{rect.top, rect.left, rect.bottom, rect.right}; }

}  // namespace

host::HostObject WQZ_CDECL CopyPicture(void* instance) {
    const GWorldPtr world = gworld::RecordOf(instance).world;
    return world ? CopyWorldToPicture(world) : nullptr;
}

bool WQZ_CDECL NewGWorldPictureReference(void* instance, host::HostObject picture) {
    gworld::InstanceRecord& record = gworld::RecordOf(instance);
    // Runs before the nil check, so a call that returns false does not keep the earlier world.
    gworld::CloseWorld(record);
    if (!picture) return false;
    // A host that writes nothing leaves a description of kind 0.
    host::PictureDescription description{};
    host::lockPictureDescription(picture, &description);
    // A description of the picture's own world without a world would be a success with nothing.
    const bool borrowed = description.kind == host::kDescriptionQuickTimeWorld && description.data;
    if (borrowed) {
        // The world stays the picture's, so the picture is locked and remembered in held_picture
        // before its description is unlocked. A release of 0 marks the world as borrowed;
        // NewGWorldFromPicture sets 1 for a world it made.
        host::REALLockObject(picture);
        record.release = 0;
        record.held_picture = picture;
        record.world = static_cast<GWorldPtr>(description.data);
    }
    host::unlockPictureDescription(picture);
    return borrowed;
}

bool WQZ_CDECL NewGWorldFromPicture(void* instance, host::HostObject picture) {
    gworld::InstanceRecord& record = gworld::RecordOf(instance);
    gworld::ResetWorld(record);
    if (!picture) return false;
    host::PictureDescription description{};
    host::lockPictureDescription(picture, &description);
    // A Rect runs top, left, bottom, right: a picture 640 wide and 480 high gives {0, 0, 480,
    // 640}.
    const Rect bounds{0, 0, static_cast<int16_t>(description.height), static_cast<int16_t>(description.width)};
    GWorldPtr world = nullptr;
    const OSErr result = NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0);
    // Stored before the test, so the result code of a failed creation is kept too.
    record.last_error = result;
    const bool made = result == noErr && world;
    if (made) {
        // Comes before the drawing, so parts the picture leaves uncovered show white.
        gworld::PaintWhite(world, bounds);
        // The host's drawing may make another port current.
        quicktime::PortSaver saver;
        const host::HostRect destination = HostRectOf(bounds);
        host::drawPicturePrimitive(GetPortHDC(world), picture, &destination, 0);
        record.world = world;
        record.release = 1;
    }
    host::unlockPictureDescription(picture);
    return made;
}

void WQZ_CDECL DrawPicture(void* instance, host::HostObject picture, int32_t left, int32_t top, int32_t width,
                           int32_t height, int8_t use_transparent) {
    // Tested before the world, so a nil picture raises even when the instance has no world.
    if (!picture) {
        host::RaiseNamedException("NilObjectException", "picture is nil");
        return;
    }
    // Without a world there is nothing to draw into.
    const GWorldPtr world = gworld::RecordOf(instance).world;
    if (!world) return;
    quicktime::PortSaver saver;
    const host::HostRect destination = HostRectOf(gworld::RectFrom(left, top, width, height));
    host::drawPicturePrimitive(GetPortHDC(world), picture, &destination, use_transparent);
}

}  // namespace picture
