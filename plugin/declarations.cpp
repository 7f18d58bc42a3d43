/*
 * Builds the static tables that describe two classes to the host: GWorldWQZ and an extension of
 * graphics. Small helpers turn declaration texts, function addresses and field offsets into
 * records, the records form arrays, and each class definition points at its arrays with their
 * counts. The host gets at them through the two accessors at the end. Texts and functions are tied
 * together only by standing in the same entry, so both must be changed together.
 */
#include "plugin/declarations.h"

#include <cstddef>
#include <cstdint>

#include "codec/image_data.h"
#include "gworld/instance.h"
#include "gworld/members.h"
#include "host/abi.h"
#include "picture/members.h"

namespace plugin {
namespace {

// The graphics extension's one method draws nothing on this platform.
void WQZ_CDECL DrawGWorldHandleWQZ(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, int32_t) {}

// The cast drops the function's signature, so the compiler can't notice when a C++ parameter list
// no longer fits its declaration text. It does still reject anything that isn't a pointer.
template <typename Function>
void* Fn(Function* function) {
    return reinterpret_cast<void*>(function);
}

// Both accessor slots get the stored marker, and the offset says where the value lives in the
// instance record. The type is plain text, so it has to be kept in step with the field by hand.
PropertyRecord Stored(const char* name, const char* type, uint32_t offset) {
    return PropertyRecord{0, name, type, 0, StoredAccessor(), StoredAccessor(), offset, {}};
}

// The value comes from a function, so the offset is unused and left 0. The second accessor slot is
// null, which leaves these properties without a function for assignment.
PropertyRecord Computed(const char* name, void* getter) {
    return PropertyRecord{0, name, "Integer", 0, getter, nullptr, 0, {}};
}

// Takes the text first although the record stores it third. The assign function is given just for
// entries that also accept a value, such as JPEGdata, where export reads and import writes.
// Overloads like the two NewGWorld forms by depth and by format are separate entries with the same
// name and different parameters.
MethodRecord Method(const char* declaration, void* function = nullptr, void* assign = nullptr,
                    uint32_t flags = 0) {
    return MethodRecord{function, assign, declaration, flags, {}};
}

// Name and value both sit inside the text, so the quotes around a string value are part of it and
// must be escaped.
ConstantRecord Constant(const char* declaration) { return ConstantRecord{declaration, {}}; }

// Takes the array by reference, so the length comes from its type and a plain pointer won't
// compile. No element is read, which lets the static_assert below use it on tables that aren't
// constant.
template <typename Record, size_t count>
constexpr int32_t Count(const Record (&)[count]) {
    return static_cast<int32_t>(count);
}

// The flag words the class has always been published with; their meaning is the host's.
constexpr uint32_t kGWorldClassFlags = 4;
// Given to CopyToMemory alone; the other methods keep the default of 0.
constexpr uint32_t kCopyToMemoryMethodFlags = 4;

using gworld::InstanceRecord;

// The first four entries are fields of InstanceRecord, located with offsetof, so reordering the
// struct moves them correctly. The other eight are worked out by a getter on each read.
PropertyRecord g_properties[] = {
    Stored("Release", "Boolean", offsetof(InstanceRecord, release)),
    Stored("Handle", "Integer", offsetof(InstanceRecord, world)),
    Stored("Lasterror", "Integer", offsetof(InstanceRecord, last_error)),
    Stored("Quality", "Integer", offsetof(InstanceRecord, quality)),
    Computed("Width", Fn(&gworld::Width)),
    Computed("Height", Fn(&gworld::Height)),
    Computed("Top", Fn(&gworld::Top)),
    Computed("Left", Fn(&gworld::Left)),
    Computed("Right", Fn(&gworld::Right)),
    Computed("Bottom", Fn(&gworld::Bottom)),
    Computed("PixelDepth", Fn(&gworld::PixelDepth)),
    Computed("RowBytes", Fn(&gworld::RowBytes)),
};

// Declaration texts exactly as the host parses them.
MethodRecord g_methods[] = {
    Method("CopyToMemory(dest as Ptr, offset as integer, RowBytes as integer, Swap as boolean = false) as boolean",
           Fn(&gworld::CopyToMemory), nullptr, kCopyToMemoryMethodFlags),
    Method("Data as memoryblock", Fn(&gworld::Data)),
    Method("DataPtr as Ptr", Fn(&gworld::DataPtr)),
    Method("Clone as GWorldWQZ", Fn(&gworld::Clone)),
    Method("CloneHandle as integer", Fn(&gworld::CloneHandle)),
    Method("SetGWorld", Fn(&gworld::SetGWorldMethod)),
    Method("CopyPicture as Picture", Fn(&picture::CopyPicture)),
    Method("NewGWorldPictureReference(pic as picture) as boolean", Fn(&picture::NewGWorldPictureReference)),
    Method("NewGWorld(width as integer, height as integer, Depth as integer, ClearWhite as boolean = true) as boolean",
           Fn(&gworld::NewGWorldByDepth)),
    Method("NewGWorld(width as integer, height as integer, PixelFormat as string, ClearWhite as boolean = true) as "
           "boolean",
           Fn(&gworld::NewGWorldByFormat)),
    Method("NewGWorldWithBuffer(width as integer, height as integer, PixelFormat as string, Buffer as Ptr, RowBytes "
           "as Integer, ClearWhite as boolean = true) as boolean",
           Fn(&gworld::NewGWorldWithBuffer)),
    Method("NewGWorldFromPicture(SourcePic as picture) as boolean", Fn(&picture::NewGWorldFromPicture)),
    Method("NewGWorldGray(width as integer, height as integer, Depth as integer, ClearWhite as boolean = true) as "
           "boolean",
           Fn(&gworld::NewGWorldGray)),
    Method("JPEGdata as string", Fn(&codec::StringExport<kQTFileTypeJPEG>), Fn(&codec::StringImport<kQTFileTypeJPEG>)),
    Method("TIFFdata as string", Fn(&codec::StringExport<kQTFileTypeTIFF>), Fn(&codec::StringImport<kQTFileTypeTIFF>)),
    Method("PNGdata as string", Fn(&codec::StringExport<kQTFileTypePNG>), Fn(&codec::StringImport<kQTFileTypePNG>)),
    Method("BMPdata as string", Fn(&codec::StringExport<kQTFileTypeBMP>), Fn(&codec::StringImport<kQTFileTypeBMP>)),
    Method("JPEGdataMemory as Memoryblock", Fn(&codec::MemoryBlockExport<kQTFileTypeJPEG>),
           Fn(&codec::MemoryBlockImport<kQTFileTypeJPEG>)),
    Method("TIFFdataMemory as Memoryblock", Fn(&codec::MemoryBlockExport<kQTFileTypeTIFF>),
           Fn(&codec::MemoryBlockImport<kQTFileTypeTIFF>)),
    Method("PNGdataMemory as Memoryblock", Fn(&codec::MemoryBlockExport<kQTFileTypePNG>),
           Fn(&codec::MemoryBlockImport<kQTFileTypePNG>)),
    Method("BMPdataMemory as Memoryblock", Fn(&codec::MemoryBlockExport<kQTFileTypeBMP>),
           Fn(&codec::MemoryBlockImport<kQTFileTypeBMP>)),
    Method("Scale(destgworld as GWorldWQZ, quality as integer)", Fn(&gworld::Scale)),
    Method("DrawPicture(SourcePicture as picture, DestinationLeft as integer, DestinationTop as integer, "
           "DestinationWidth as integer, DestinationHeight as integer, UseTransparent as boolean)",
           Fn(&picture::DrawPicture)),
    Method("DrawGWorld(SourceGWorld as GWorldWQZ, SourceLeft as integer, SourceTop as integer, SourceWidth as "
           "integer, SourceHeight as integer, DestinationLeft as integer, DestinationTop as integer, "
           "DestinationWidth as integer, DestinationHeight as integer)",
           Fn(&gworld::DrawGWorld)),
    Method("Close", Fn(&gworld::GWorldDestructor)),
    Method("DrawIntoGraphics(destination as graphics, SourceLeft as integer, SourceTop as integer, SourceWidth as "
           "integer, SourceHeight as integer, DestinationLeft as integer, DestinationTop as integer, "
           "DestinationWidth as integer, DestinationHeight as integer)",
           Fn(&gworld::DrawIntoGraphicsRect)),
    Method("DrawIntoGraphics(destination as graphics)", Fn(&gworld::DrawIntoGraphics)),
};

// Each value is a four-character code. "2vuy" appears under two names, k422YpCbCr8PixelFormat and
// k2vuyPixelFormat, so a value can't be mapped back to a single name.
ConstantRecord g_constants[] = {
    Constant("kCMYKPixelFormat = \"cmyk\""),
    Constant("k64ARGBPixelFormat = \"b64a\""),
    Constant("k48RGBPixelFormat = \"b48r\""),
    Constant("k32AlphaGrayPixelFormat = \"b32a\""),
    Constant("k16GrayPixelFormat = \"b16g\""),
    Constant("k422YpCbCr8PixelFormat = \"2vuy\""),
    Constant("k4444YpCbCrA8PixelFormat = \"v408\""),
    Constant("k4444YpCbCrA8RPixelFormat = \"r408\""),
    Constant("kYUV420PixelFormat = \"y420\""),
    Constant("k16LE555PixelFormat = \"L555\""),
    Constant("k16LE5551PixelFormat = \"5551\""),
    Constant("k16BE565PixelFormat = \"B565\""),
    Constant("k16LE565PixelFormat = \"L565\""),
    Constant("k24BGRPixelFormat = \"24BG\""),
    Constant("k32BGRAPixelFormat = \"BGRA\""),
    Constant("k32ABGRPixelFormat = \"ABGR\""),
    Constant("k32RGBAPixelFormat = \"RGBA\""),
    Constant("kYUVSPixelFormat = \"yuvs\""),
    Constant("kYUVUPixelFormat = \"yuvu\""),
    Constant("kYVU9PixelFormat = \"YVU9\""),
    Constant("kYUV411PixelFormat = \"Y411\""),
    Constant("kYVYU422PixelFormat = \"YVYU\""),
    Constant("kUYVY422PixelFormat = \"UYVY\""),
    Constant("kYUV211PixelFormat = \"Y211\""),
    Constant("k2vuyPixelFormat = \"2vuy\""),
};

// These belong to the class, not to an instance. SetGWorld also exists as an instance method
// without parameters, backed by a different function; this one is given the port and device, and
// GetGWorld hands both back through its byref parameters.
MethodRecord g_shared_methods[] = {
    Method("SetGWorld(port as integer, device as integer)", Fn(&gworld::SetGWorldShared)),
    Method("GetGWorld(byref port as integer, byref device as integer)", Fn(&gworld::GetGWorldShared)),
};

// The nine integers in the text match the nine int32_t parameters that follow the leading pointer
// in the C++ function. Though the body is empty, the two lists have to stay alike for the call to
// be passed correctly.
MethodRecord g_extension_methods[] = {
    Method("DrawGWorldHandleWQZ(handle as integer, SourceLeft as integer, SourceTop as integer, SourceWidth as "
           "integer, SourceHeight as integer, DestinationLeft as integer, DestinationTop as integer, "
           "DestinationWidth as integer, DestinationHeight as integer)",
           Fn(&DrawGWorldHandleWQZ)),
};

// The class's published shape.
static_assert(Count(g_properties) == 12 && Count(g_methods) == 27 && Count(g_constants) == 25 &&
              Count(g_shared_methods) == 2 && Count(g_extension_methods) == 1);

// The property offsets count from the start of InstanceRecord, which agrees with the data offset
// of 0 and the size taken from the same struct. The destructor is also the function behind the
// Close method, so a change to it affects both an explicit close and the end of the object.
ClassDefinition g_gworld_class = {
    .version = 12,
    .name = "GWorldWQZ",
    .superclass = nullptr,
    .instance_data_size = sizeof(InstanceRecord),
    .instance_data_offset = 0,
    .constructor = Fn(&gworld::GWorldConstructor),
    .destructor = Fn(&gworld::GWorldDestructor),
    .properties = g_properties,
    .property_count = Count(g_properties),
    .methods = g_methods,
    .method_count = Count(g_methods),
    .auxiliary = nullptr,
    .auxiliary_count = 0,
    .words13_15 = {},
    .words16_17 = {},
    .constants = g_constants,
    .constant_count = Count(g_constants),
    .flags = kGWorldClassFlags,
    .shared_properties = nullptr,
    .shared_property_count = 0,
    .shared_methods = g_shared_methods,
    .shared_method_count = Count(g_shared_methods),
};

// Adds a method to an existing class, so it has no instance data, constructor or destructor of its
// own. The name has to be that of the class being extended.
ClassDefinition g_graphics_extension = {
    .version = 12,
    .name = "graphics",
    .superclass = nullptr,
    .instance_data_size = 0,
    .instance_data_offset = 0,
    .constructor = nullptr,
    .destructor = nullptr,
    .properties = nullptr,
    .property_count = 0,
    .methods = g_extension_methods,
    .method_count = Count(g_extension_methods),
    .auxiliary = nullptr,
    .auxiliary_count = 0,
    .words13_15 = {},
    .words16_17 = {},
    .constants = nullptr,
    .constant_count = 0,
    .flags = 0,
    .shared_properties = nullptr,
    .shared_property_count = 0,
    .shared_methods = nullptr,
    .shared_method_count = 0,
};

}  // namespace

// Both accessors return the one static record and not a copy. It isn't const, so whatever a caller
// writes into it is seen by later callers too.
ClassDefinition& GWorldClassDefinition() { return g_gworld_class; }
ClassDefinition& GraphicsExtensionDefinition() { return g_graphics_extension; }

}  // namespace plugin
