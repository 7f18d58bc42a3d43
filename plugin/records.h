// The class-definition records the host reads, byte for byte. Every word is 32 bits; the host
// keeps pointers into these records for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plugin {

// Word of a property record that means "the host stores this property itself".
inline void* StoredAccessor() { return reinterpret_cast<void*>(~uintptr_t{0}); }

struct PropertyRecord {        // 48 bytes
    uint32_t zero0;
    const char* name;
    const char* type;
    uint32_t zero3;
    void* getter;              // function, or StoredAccessor()
    void* setter;              // function, StoredAccessor(), or null for read-only
    uint32_t parameter;        // offset in the instance data of a stored property
    uint32_t zero7[5];
};

struct MethodRecord {          // 24 bytes; also shared methods and the extension's method
    void* function;
    void* assign;              // setter of a member that can be assigned to, else null
    const char* declaration;
    uint32_t flags;
    uint32_t zero4[2];
};

struct ConstantRecord {        // 20 bytes
    const char* declaration;   // Name = "abcd"
    uint32_t zero1[4];
};

// Records of the table at words 11 and 12; neither of our definitions has any.
struct AuxiliaryRecord {       // 16 bytes
    uint32_t words[4];
};

struct ClassDefinition {       // 100 bytes, 25 words
    int32_t version;                       // 0
    const char* name;                      // 1
    const char* superclass;                // 2
    int32_t instance_data_size;            // 3
    int32_t instance_data_offset;          // 4: written by the host at registration
    void* constructor;                     // 5
    void* destructor;                      // 6
    void* properties;                      // 7
    int32_t property_count;                // 8
    void* methods;                         // 9
    int32_t method_count;                  // 10
    void* auxiliary;                       // 11
    int32_t auxiliary_count;               // 12
    uint32_t words13_15[3];                // 13-15: copied by the legacy conversion
    uint32_t words16_17[2];                // 16-17: cleared by the legacy conversion
    void* constants;                       // 18
    int32_t constant_count;                // 19
    uint32_t flags;                        // 20
    void* shared_properties;               // 21
    int32_t shared_property_count;         // 22
    void* shared_methods;                  // 23
    int32_t shared_method_count;           // 24
};

// The older layout keeps the leading words of each long record, in order.
inline constexpr size_t kLegacyPropertySize = 40;
inline constexpr size_t kLegacyMethodSize = 16;
inline constexpr size_t kLegacyConstantSize = 12;
inline constexpr size_t kLegacyAuxiliarySize = 8;

static_assert(sizeof(void*) == 4, "the host's records are 32-bit");
static_assert(sizeof(PropertyRecord) == 48 && offsetof(PropertyRecord, getter) == 16 &&
              offsetof(PropertyRecord, parameter) == 24);
static_assert(sizeof(MethodRecord) == 24 && offsetof(MethodRecord, declaration) == 8 &&
              offsetof(MethodRecord, flags) == 12);
static_assert(sizeof(ConstantRecord) == 20);
static_assert(sizeof(AuxiliaryRecord) == 16);
static_assert(sizeof(ClassDefinition) == 100);
static_assert(offsetof(ClassDefinition, instance_data_offset) == 16 &&
              offsetof(ClassDefinition, auxiliary) == 44 && offsetof(ClassDefinition, constants) == 72 &&
              offsetof(ClassDefinition, flags) == 80 && offsetof(ClassDefinition, shared_methods) == 92);

}  // namespace plugin
