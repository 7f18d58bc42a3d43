/*
 * Hands class definitions to the host in the layout its version calls for. ChooseDefinitionVersion
 * sets the definition version, and both public registration functions go through Register, which
 * reads it. From 10 up the caller's record is passed on with only its version stamped there; for 9
 * its member tables are first copied into shorter records. In both cases the host receives the
 * caller's own record, so what it writes there reaches the caller. The version has to be chosen
 * before the first registration, or the starting value of 12 applies.
 */
#include "plugin/registration.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "host/entries.h"
#include "host/host_version.h"
#include "host/scratch.h"

namespace plugin {
namespace {

int32_t g_definition_version = 12;

// The double nearest to 2013.03, given by its bits so no parsing can move it.
constexpr double kVersion2013_03 = std::bit_cast<double>(uint64_t{0x409F741EB851EB85});

// One member table to be rewritten with shorter records.
struct TableConversion {
    const void* source;
    int32_t count;
    size_t long_size;
    size_t legacy_size;
    void* result = nullptr;
};

// An empty table counts as success and keeps a null result, which Fill and the cleanup then skip.
// Three method records need 3 * 16 = 48 bytes instead of 72.
bool Allocate(TableConversion& table) {
    if (!table.source || table.count <= 0) return true;
    table.result = host::AllocZeroedBlock(int64_t{table.count} * static_cast<int64_t>(table.legacy_size));
    return table.result != nullptr;
}

// Steps through source and target with different strides: property 1 is read at byte 48 and
// written at byte 40, and the last 8 bytes of each long property are dropped.
void Fill(const TableConversion& table) {
    if (!table.result) return;
    const auto* source = static_cast<const uint8_t*>(table.source);
    auto* target = static_cast<uint8_t*>(table.result);
    for (int32_t i = 0; i < table.count; ++i)
        std::memcpy(target + i * table.legacy_size, source + i * table.long_size, table.legacy_size);
}

using RegisterFunction = void (*)(void*);

void Register(ClassDefinition& definition, RegisterFunction register_with_host) {
    if (DefinitionVersion() >= 10) {
        definition.version = DefinitionVersion();
        register_with_host(&definition);
        return;
    }
    // Convert a definition once only: afterwards it refers to short records, which a second
    // conversion would read with the long strides.
    ClassDefinition* legacy = MakeLegacyDefinition(definition);
    if (!legacy) return;  // a registration without its tables would be half a class
    // The host writes instanceDataOffset into the registered record, so it must be ours.
    definition = *legacy;
    register_with_host(&definition);
    // Only the head is freed. The short tables stay allocated, because definition now points at
    // them and the host keeps pointers into them.
    host::FreeBlock(legacy);
}

}  // namespace

int32_t DefinitionVersion() { return g_definition_version; }

void ChooseDefinitionVersion() {
    host::ReadHostVersion();
    const double version = host::HostVersion();
    if (version >= kVersion2013_03)
        g_definition_version = 12;
    else if (version >= 2013.0)
        g_definition_version = 11;
    else if (version >= 2012.0)
        g_definition_version = 10;
    else
        g_definition_version = 9;
}

ClassDefinition* MakeLegacyDefinition(ClassDefinition& definition) {
    TableConversion properties{definition.properties, definition.property_count, sizeof(PropertyRecord),
                               kLegacyPropertySize};
    TableConversion methods{definition.methods, definition.method_count, sizeof(MethodRecord), kLegacyMethodSize};
    TableConversion auxiliary{definition.auxiliary, definition.auxiliary_count, sizeof(AuxiliaryRecord),
                              kLegacyAuxiliarySize};
    TableConversion constants{definition.constants, definition.constant_count, sizeof(ConstantRecord),
                              kLegacyConstantSize};
    TableConversion shared_methods{definition.shared_methods, definition.shared_method_count, sizeof(MethodRecord),
                                   kLegacyMethodSize};
    TableConversion shared_properties{definition.shared_properties, definition.shared_property_count,
                                      sizeof(PropertyRecord), kLegacyPropertySize};
    TableConversion* tables[] = {&properties, &methods, &auxiliary, &constants, &shared_methods, &shared_properties};

    // Everything is allocated before anything is written, so a failure leaves the source as it was.
    auto* head = static_cast<ClassDefinition*>(host::AllocZeroedBlock(sizeof(ClassDefinition)));
    bool allocated = head != nullptr;
    // The && stops at the first failure, so later tables keep a null result and the cleanup frees
    // exactly what was obtained.
    for (TableConversion* table : tables) allocated = allocated && Allocate(*table);
    if (!allocated) {
        for (TableConversion* table : tables)
            if (table->result) host::FreeBlock(table->result);
        if (head) host::FreeBlock(head);
        return nullptr;
    }
    for (TableConversion* table : tables) Fill(*table);

    // Each source record of the table at words 11 and 12 learns where its short copy lives.
    auto* auxiliary_source = static_cast<AuxiliaryRecord*>(definition.auxiliary);
    // Fill has already run, so the short copies hold the old word 1 and only the source records
    // get an address: record 2 gets the start of the short table plus 16.
    if (auxiliary.result) {
        for (int32_t i = 0; i < auxiliary.count; ++i)
            auxiliary_source[i].words[1] = static_cast<uint32_t>(
                reinterpret_cast<uintptr_t>(static_cast<uint8_t*>(auxiliary.result) + i * kLegacyAuxiliarySize));
    }

    head->version = DefinitionVersion();
    head->name = definition.name;
    head->superclass = definition.superclass;
    head->instance_data_size = definition.instance_data_size;
    head->instance_data_offset = definition.instance_data_offset;
    head->constructor = definition.constructor;
    head->destructor = definition.destructor;
    head->properties = properties.result;
    head->property_count = definition.property_count;
    head->methods = methods.result;
    head->method_count = definition.method_count;
    head->auxiliary = auxiliary.result;
    head->auxiliary_count = definition.auxiliary_count;
    // words16_17 is left out of the copying and keeps the zeros of the new block.
    std::memcpy(head->words13_15, definition.words13_15, sizeof(head->words13_15));
    head->constants = constants.result;
    head->constant_count = definition.constant_count;
    head->flags = definition.flags;
    head->shared_methods = shared_methods.result;
    head->shared_method_count = definition.shared_method_count;
    head->shared_properties = shared_properties.result;
    head->shared_property_count = definition.shared_property_count;
    return head;
}

void RegisterClassDefinition(ClassDefinition& definition) {
    int64_t size = definition.instance_data_size;
    // The outer % 16 leaves a multiple of 16 unchanged: 32 adds 16 % 16 = 0, while 20 adds 12 and
    // becomes 32.
    size += (16 - size % 16) % 16;
    definition.instance_data_size = static_cast<int32_t>(size);
    Register(definition, &host::PluginRegisterClass);
}

void RegisterClassExtension(ClassDefinition& definition) {
    Register(definition, &host::PluginRegisterClassExtension);
}

}  // namespace plugin
