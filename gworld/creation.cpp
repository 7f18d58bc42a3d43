/*
 * Gives an object a new offscreen world, chosen by depth, by pixel format or over a buffer of the
 * caller's. The four bound methods differ only in the callable they pass to CreateWorld, which
 * resets the record, checks the size, runs the callable, stores its code in last_error and, on
 * success, puts the world in the record. They return true only when a world was made. The
 * remaining functions paint, copy or work out values and touch no record.
 */
#include "gworld/creation.h"

#include "gworld/address_space.h"
#include "gworld/instance.h"
#include "gworld/members.h"
#include "host/strings.h"

namespace gworld {
namespace {

// Result of a depth the table does not know: no QuickTime result was obtained.
constexpr OSErr kNoWorldAsked = -1;

struct DepthRow {
    int32_t depth;
    // Where there is a table, its id is 64 plus the depth, as 72 for depth 8; depth 1 shares the
    // gray id 33.
    int16_t colour_table;  // for NewGWorld; 0: none
    // 32 plus the depth, as 40 for depth 8.
    int16_t gray_table;    // for NewGWorldGray; 0: none
    int16_t pixel_depth;   // asked of QuickTime
};

// Depth 1 asks for 2 bits per pixel with the two-entry table.
constexpr DepthRow kDepths[] = {
    {1, 33, 33, 2}, {2, 66, 34, 2}, {4, 68, 36, 4}, {8, 72, 40, 8}, {16, 0, 0, 16}, {24, 0, 0, 24}, {32, 0, 0, 32},
};

enum class TableSet { Colour, Gray };

OSErr MakeByDepth(GWorldPtr* world, const Rect& bounds, int32_t depth, TableSet tables) {
    for (const DepthRow& row : kDepths) {
        if (row.depth != depth) continue;
        const int16_t table_id = tables == TableSet::Colour ? row.colour_table : row.gray_table;
        if (!table_id) return NewGWorld(world, row.pixel_depth, &bounds, nullptr, nullptr, 0);
        // Without its table the world would silently get the default colours.
        CTabHandle table = GetCTable(table_id);
        // MemError may report no error here; passing that on would look like success without a
        // world.
        if (!table) {
            const OSErr why = MemError();
            return why != noErr ? why : static_cast<OSErr>(memFullErr);
        }
        const OSErr result = NewGWorld(world, row.pixel_depth, &bounds, table, nullptr, 0);
        // Disposed whether or not the world was made, so the result is held first.
        DisposeCTable(table);
        return result;
    }
    return kNoWorldAsked;
}

// The frame every creation method follows: reset, check the size, make, paint, keep.
template <typename MakeWorld>
bool CreateWorld(void* instance, int32_t width, int32_t height, bool clear_white, MakeWorld make_world) {
    InstanceRecord& record = RecordOf(instance);
    // Comes before the size check, so a call refused for its size has reset the object too.
    ResetWorld(record);
    if (width <= 0 || height <= 0) return false;
    // Larger sides would not survive the 16-bit rectangle.
    if (width > kLargestSide || height > kLargestSide) return false;
    // A Rect runs top, left, bottom, right: 640 wide by 480 high gives {0, 0, 480, 640}.
    const Rect bounds{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    GWorldPtr world = nullptr;
    const OSErr result = make_world(&world, bounds);
    record.last_error = result;
    if (result != noErr || !world) return false;
    if (clear_white) PaintWhite(world, bounds);
    record.world = world;
    record.release = 1;
    return true;
}

}  // namespace

void PaintWhite(GWorldPtr world, const Rect& bounds) {
    // Taken before SetGWorld changes the current port.
    quicktime::PortSaver saver;
    SetGWorld(world, nullptr);
    ForeColor(0xFFFFFF);
    PaintRect(&bounds);
}

OSType PixelFormatFromString(host::HostString string) {
    host::StringTextReader reader(string);
    const char* text = reader.text();
    const int32_t length = reader.length();
    // Four spaces, so a short string is padded on the right: "ab" gives 0x61622020. Characters
    // past the fourth are ignored.
    OSType code = 0x20202020;
    for (int32_t i = 0; i < length && i < 4; ++i) {
        const int shift = 24 - 8 * i;
        // The cast to uint8_t keeps a byte above 0x7F from sign-extending over the characters
        // already placed.
        code = (code & ~(OSType{0xFF} << shift)) | (OSType{static_cast<uint8_t>(text[i])} << shift);
    }
    return code;
}

bool WQZ_CDECL NewGWorldByDepth(void* instance, int32_t width, int32_t height, int32_t depth, bool clear_white) {
    return CreateWorld(instance, width, height, clear_white, [depth](GWorldPtr* world, const Rect& bounds) {
        return MakeByDepth(world, bounds, depth, TableSet::Colour);
    });
}

// Differs from the colour method only at depths 2, 4 and 8; the other rows have the same table or
// none.
bool WQZ_CDECL NewGWorldGray(void* instance, int32_t width, int32_t height, int32_t depth, bool clear_white) {
    return CreateWorld(instance, width, height, clear_white, [depth](GWorldPtr* world, const Rect& bounds) {
        return MakeByDepth(world, bounds, depth, TableSet::Gray);
    });
}

bool WQZ_CDECL NewGWorldByFormat(void* instance, int32_t width, int32_t height, host::HostString pixel_format,
                                 bool clear_white) {
    return CreateWorld(instance, width, height, clear_white, [pixel_format](GWorldPtr* world, const Rect& bounds) {
        return QTNewGWorld(world, PixelFormatFromString(pixel_format), &bounds, nullptr, nullptr, 0);
    });
}

// The world draws straight into the buffer, which must outlive it; clear_white overwrites the
// buffer's pixels.
bool WQZ_CDECL NewGWorldWithBuffer(void* instance, int32_t width, int32_t height, host::HostString pixel_format,
                                   void* buffer, int32_t row_bytes, bool clear_white) {
    return CreateWorld(instance, width, height, clear_white,
                       [pixel_format, buffer, row_bytes](GWorldPtr* world, const Rect& bounds) {
                           const OSErr result = QTNewGWorldFromPtr(world, PixelFormatFromString(pixel_format), &bounds,
                                                                   nullptr, nullptr, 0, buffer, row_bytes);
                           if (result != noErr || !*world) return result;
                           // The world's rows must end within the address space, or drawing into
                           // them would wrap; the engine has judged the stride by now.
                           PixMapHandle pixels = GetGWorldPixMap(*world);
                           // Bits rounded up to whole bytes: 10 pixels of 1 bit give 17 / 8 = 2.
                           // The left edge is 0, so right is the width.
                           const int64_t row_size =
                               pixels && *pixels ? (int64_t{bounds.right} * (*pixels)->pixelSize + 7) / 8 : 0;
                           if (RowsFitAddressSpace(buffer, 0, bounds.bottom, row_bytes, row_size)) return result;
                           // CreateWorld drops the pointer on an error, so the world has to be
                           // disposed here.
                           DisposeGWorld(*world);
                           *world = nullptr;
                           return static_cast<OSErr>(paramErr);
                       });
}

// On success the caller owns the copy; the result tells only whether the world could be made.
OSErr CopyInto32BitWorld(GWorldPtr source, const Rect& bounds, GWorldPtr* copy) {
    quicktime::PortSaver saver;
    const OSErr result = NewGWorld(copy, 32, &bounds, nullptr, nullptr, 0);
    if (result == noErr) {
        // CopyBits tints with the current port's colours; black on white leaves the source's
        // colours as they are.
        ForeColor(blackColor);
        BackColor(whiteColor);
        CopyBits(quicktime::PortBits(source), quicktime::PortBits(*copy), &source->portRect, &bounds, srcCopy,
                 nullptr);
    }
    return result;
}

Rect RectFrom(int32_t left, int32_t top, int32_t width, int32_t height) {
    // Unsigned, so the sum wraps instead of overflowing.
    auto side = [](int32_t origin, int32_t extent) {
        // The cast keeps the low 16 bits: 30000 + 10000 becomes -25536.
        return static_cast<int16_t>(static_cast<uint32_t>(origin) + static_cast<uint32_t>(extent));
    };
    return Rect{static_cast<int16_t>(top), static_cast<int16_t>(left), side(top, height), side(left, width)};
}

}  // namespace gworld
