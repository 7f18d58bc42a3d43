/*
 * Duplicates, draws and scales the worlds that GWorldWQZ objects hold, and reads or sets
 * QuickDraw's current port. Clone and CloneHandle share DuplicateWorld and differ in who owns the
 * copy afterwards. Both, like Scale, leave their outcome in the calling object's last_error, while
 * the drawing and port methods record none. A nil object argument raises NilObjectException before
 * any record is touched.
 */
#include "gworld/creation.h"
#include "gworld/instance.h"
#include "gworld/members.h"
#include "host/entries.h"
#include "host/exceptions.h"

namespace gworld {
namespace {

const char kNilObject[] = "NilObjectException";

// A 32-bit copy of the world with the same port rectangle.
OSErr DuplicateWorld(GWorldPtr source, GWorldPtr* copy) { return CopyInto32BitWorld(source, source->portRect, copy); }

}  // namespace

host::HostObject WQZ_CDECL Clone(void* instance) {
    InstanceRecord& record = RecordOf(instance);
    // Set before the world is checked, so an object without a world reports -1 and not the result
    // of an earlier call.
    record.last_error = kNoResult;
    if (!record.world) return nullptr;
    GWorldPtr copy = nullptr;
    record.last_error = DuplicateWorld(record.world, &copy);
    if (record.last_error != noErr) return nullptr;
    host::HostObject clone = host::PluginNewInstance("GWorldWQZ");
    if (!clone) {
        // Nobody would hold the copy.
        DisposeGWorld(copy);
        return nullptr;
    }
    InstanceRecord& clone_record = RecordOf(clone);
    clone_record.world = copy;
    // Makes the clone the owner: CloseWorld disposes the copy only when this byte is set.
    clone_record.release = 1;
    return clone;
}

// Hands out the copy as a bare address with no record behind it, so CloseWorld will never dispose
// it; that falls to the caller. A result of 0 means no world or a failed copy, and last_error
// tells them apart: -1 or the QuickTime code.
int32_t WQZ_CDECL CloneHandle(void* instance) {
    InstanceRecord& record = RecordOf(instance);
    record.last_error = kNoResult;
    if (!record.world) return 0;
    GWorldPtr copy = nullptr;
    record.last_error = DuplicateWorld(record.world, &copy);
    return record.last_error == noErr ? static_cast<int32_t>(reinterpret_cast<uintptr_t>(copy)) : 0;
}

void WQZ_CDECL DrawGWorld(void* instance, host::HostObject source, int32_t source_left, int32_t source_top,
                          int32_t source_width, int32_t source_height, int32_t destination_left,
                          int32_t destination_top, int32_t destination_width, int32_t destination_height) {
    if (!source) {
        host::RaiseNamedException(kNilObject, "gworld is nil");
        return;
    }
    const GWorldPtr from = RecordOf(source).world;
    const GWorldPtr to = RecordOf(instance).world;
    // A missing world is never handed to QuickTime.
    if (!from || !to) return;
    quicktime::PortSaver saver;
    // The sides end up in 16-bit fields: left 10 with width 32760 sums to 32770 and is stored as
    // -32766, so edges must stay within 32767.
    const Rect source_rect = RectFrom(source_left, source_top, source_width, source_height);
    const Rect destination_rect = RectFrom(destination_left, destination_top, destination_width, destination_height);
    // CopyBits tints what it copies with the foreground and background colours; black on white
    // leaves the pixels as they are.
    ForeColor(blackColor);
    BackColor(whiteColor);
    CopyBits(quicktime::PortBits(from), quicktime::PortBits(to), &source_rect, &destination_rect, srcCopy, nullptr);
}

void WQZ_CDECL Scale(void* instance, host::HostObject target, int32_t quality) {
    if (!target) {
        host::RaiseNamedException(kNilObject, "target is nil");
        return;
    }
    InstanceRecord& record = RecordOf(instance);
    const GWorldPtr source = record.world;
    const GWorldPtr destination = RecordOf(target).world;
    // Stays -1 when either world is missing; otherwise it ends as the code of the first call that
    // failed, or noErr.
    OSErr result = kNoResult;
    if (source && destination) {
        PixMapHandle pixels = GetGWorldPixMap(source);
        // Must outlive the sequence, because the frame call below reads the pixels through their
        // raw address.
        quicktime::PixelLock lock(pixels);
        ImageDescriptionHandle description = nullptr;
        result = MakeImageDescriptionForPixMap(pixels, &description);
        if (result == noErr) {
            quicktime::OwnedHandle description_owner(reinterpret_cast<Handle>(description));
            MatrixRecord matrix;
            // Width and height scale separately: a 100 by 50 source on a 200 by 200 target is
            // stretched 2 times across and 4 times down.
            RectMatrix(&matrix, &source->portRect, &destination->portRect);
            ImageSequence sequence = 0;
            result = DecompressSequenceBeginS(&sequence, description, nullptr, 0, destination, nullptr, nullptr,
                                              &matrix, srcCopy, nullptr, 0, static_cast<CodecQ>(quality), nullptr);
            if (result == noErr) {
                CodecFlags out_flags = 0;
                result = DecompressSequenceFrameS(sequence, GetPixBaseAddr(pixels), (*description)->dataSize, 0,
                                                  &out_flags, nullptr);
                // Runs after a failed frame too, since the sequence has begun by then; its own
                // result is dropped so that the frame's result reaches last_error.
                CDSequenceEnd(sequence);
            }
        }
    }
    // The result goes to the source object's record; the target's last_error is left alone.
    record.last_error = result;
}

void WQZ_CDECL SetGWorldMethod(void* instance) {
    // No port is saved here: the world stays current after the return, until something else sets
    // another port.
    if (const GWorldPtr world = RecordOf(instance).world) SetGWorld(world, nullptr);
}

// Takes the two numbers GetGWorldShared gives. Pointers are 4 bytes here, as the layout of
// InstanceRecord demands, so an address such as 0x90000000 travels as -1879048192 and comes back
// intact.
void WQZ_CDECL SetGWorldShared(int32_t port, int32_t device) {
    SetGWorld(reinterpret_cast<CGrafPtr>(static_cast<uintptr_t>(port)),
              reinterpret_cast<GDHandle>(static_cast<uintptr_t>(device)));
}

void WQZ_CDECL GetGWorldShared(int32_t* port, int32_t* device) {
    *port = 0;
    *device = 0;
    CGrafPtr current_port = nullptr;
    GDHandle current_device = nullptr;
    GetGWorld(&current_port, &current_device);
    *port = static_cast<int32_t>(reinterpret_cast<uintptr_t>(current_port));
    *device = static_cast<int32_t>(reinterpret_cast<uintptr_t>(current_device));
}

// Drawing into host graphics is not possible on this platform; only the arguments are checked.
void WQZ_CDECL DrawIntoGraphicsRect(void*, host::HostObject destination, int32_t, int32_t, int32_t, int32_t, int32_t,
                                    int32_t, int32_t, int32_t) {
    if (!destination) host::RaiseNamedException(kNilObject, "graphics is nil");
}

void WQZ_CDECL DrawIntoGraphics(void* instance, host::HostObject destination) {
    // The destination is checked first, so a nil destination is what gets reported when the world
    // is missing as well.
    if (!destination)
        host::RaiseNamedException(kNilObject, "graphics is nil");
    else if (!RecordOf(instance).world)
        host::RaiseNamedException(kNilObject, "gworld is not initialized");
}

}  // namespace gworld
