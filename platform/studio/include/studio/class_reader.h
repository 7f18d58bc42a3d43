// The studio's own reader of the class definitions a plug-in registers. It reads the 100-byte
// head and the member tables by byte offset (32-bit little-endian words) and never shares a
// header with the plug-in, so a layout slip on either side shows up as a failed read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "studio/declaration.h"
#include "studio/result.h"

namespace studio {

static_assert(sizeof(void*) == 4, "the studio speaks the 32-bit host interface");

// Versions 10 to 12 use the long records, 9 the legacy (shorter) ones.
enum class Layout { Long, Legacy };

// Record sizes in bytes for each layout.
struct RecordSizes {
    uint32_t property, method, constant, extra;
};
RecordSizes RecordSizesFor(Layout layout);

inline constexpr uint32_t kAllBits = 0xFFFFFFFFu;  // getter/setter word of a stored property

enum class PropertyKind { Stored, ComputedReadOnly, ComputedReadWrite };

struct PropertyInfo {
    std::vector<uint32_t> words;  // the whole record
    std::string name;
    std::string type_name;        // as written
    Type type;                    // resolved with TypeNames::Any() by the reader
    uint32_t getter = 0;
    uint32_t setter = 0;
    uint32_t param = 0;           // offset within the instance data for stored properties
    PropertyKind kind = PropertyKind::ComputedReadOnly;
};

struct MethodInfo {
    std::vector<uint32_t> words;
    uint32_t function = 0;
    uint32_t assign = 0;
    uint32_t flags = 0;
    std::string text;             // the declaration as stored
    Declaration declaration;      // parsed with TypeNames::Any() by the reader
};

struct ConstantInfo {
    std::vector<uint32_t> words;
    std::string text;
    ConstantDeclaration declaration;
};

struct ClassInfo {
    const void* address = nullptr;  // the definition itself
    std::array<uint32_t, 25> words{};
    int32_t version = 0;
    Layout layout = Layout::Long;
    std::string name;
    std::optional<std::string> superclass;
    int32_t instance_data_size = 0;
    uint32_t instance_data_offset = 0;  // as read; the studio's choice once registered
    uint32_t constructor = 0;
    uint32_t destructor = 0;
    std::vector<PropertyInfo> properties;
    std::vector<MethodInfo> methods;
    std::vector<std::vector<uint32_t>> extra_records;  // the table at words 11 and 12
    std::vector<ConstantInfo> constants;
    uint32_t flags = 0;
    std::vector<PropertyInfo> shared_properties;
    std::vector<MethodInfo> shared_methods;
};

// Counts above this are taken as garbage rather than tables.
inline constexpr int32_t kMaxMembers = 4096;
// Instance data above this is taken as garbage.
inline constexpr int32_t kMaxInstanceData = 1 << 24;

// Reads and validates a definition. Type names are checked for syntax only; the studio
// resolves them against its classes when the definition is registered.
Result<ClassInfo> ReadClassDefinition(const void* definition);

const char* PropertyKindName(PropertyKind kind);

}  // namespace studio
