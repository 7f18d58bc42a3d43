// Hand-made class definitions, laid out word by word as a plug-in lays them out, so the
// studio's reader can be fed good and broken records without any plug-in.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace studio_test {

// Keeps the low 32 bits of the address: a reader gets the same pointer back only where addresses
// fit in one word, as in a 32-bit process.
inline uint32_t W(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }
// The cast goes through void* so that a function's address becomes one word in the same way as W
// does for data.
template <typename F>
uint32_t Fn(F* function) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(function)));
}

inline constexpr uint32_t kStored = 0xFFFFFFFFu;

// Each table is one flat vector of words, and records are appended whole. Strings are stored by
// address, not copied, so they must outlive every use of the records. The head also holds plain
// addresses of the tables: adding to a builder after Finish can move a vector, and a copy of a
// finished builder still points at the first one's tables.
class DefinitionBuilder {
public:
    // Version 9 uses the legacy record sizes, 10 to 12 the long ones.
    DefinitionBuilder(int32_t version, const char* name, int32_t instance_data_size = 0) {
        head[0] = static_cast<uint32_t>(version);
        head[1] = W(name);
        head[3] = static_cast<uint32_t>(instance_data_size);
        // Only version 9 picks the short records: 10 words instead of 12 for a property, 4 instead
        // of 6 for a method, 3 instead of 5 for a constant, 2 instead of 4 for an extra.
        legacy_ = version == 9;
    }

    DefinitionBuilder& Property(const char* name, const char* type, uint32_t getter, uint32_t setter,
                                uint32_t param = 0) {
        AddProperty(properties, name, type, getter, setter, param);
        return *this;
    }
    DefinitionBuilder& SharedProperty(const char* name, const char* type, uint32_t getter, uint32_t setter) {
        AddProperty(shared_properties, name, type, getter, setter, 0);
        return *this;
    }
    DefinitionBuilder& Method(const char* declaration, uint32_t function, uint32_t assign = 0, uint32_t flags = 0) {
        AddMethod(methods, declaration, function, assign, flags);
        return *this;
    }
    DefinitionBuilder& SharedMethod(const char* declaration, uint32_t function) {
        AddMethod(shared_methods, declaration, function, 0, 0);
        return *this;
    }
    DefinitionBuilder& Constant(const char* declaration) {
        std::vector<uint32_t> record(legacy_ ? 3 : 5, 0);
        record[0] = W(declaration);
        constants.insert(constants.end(), record.begin(), record.end());
        ++constant_count_;
        return *this;
    }
    DefinitionBuilder& Extra(uint32_t first, uint32_t second) {
        std::vector<uint32_t> record(legacy_ ? 2 : 4, 0);
        record[0] = first;
        record[1] = second;
        extra.insert(extra.end(), record.begin(), record.end());
        ++extra_count_;
        return *this;
    }
    DefinitionBuilder& Lifecycle(uint32_t constructor, uint32_t destructor) {
        head[5] = constructor;
        head[6] = destructor;
        return *this;
    }
    DefinitionBuilder& Flags(uint32_t flags) {
        // Replaces the word; flags of an earlier call are not kept.
        head[20] = flags;
        return *this;
    }

    // Points the head at the tables; call after the last addition and before use.
    void* Finish() {
        Point(7, properties, property_count_);
        Point(9, methods, method_count_);
        Point(11, extra, extra_count_);
        Point(18, constants, constant_count_);
        Point(21, shared_properties, shared_property_count_);
        Point(23, shared_methods, shared_method_count_);
        return head.data();
    }

    std::array<uint32_t, 25> head{};
    std::vector<uint32_t> properties, methods, extra, constants, shared_properties, shared_methods;

private:
    void AddProperty(std::vector<uint32_t>& table, const char* name, const char* type, uint32_t getter,
                     uint32_t setter, uint32_t param) {
        std::vector<uint32_t> record(legacy_ ? 10 : 12, 0);
        record[1] = W(name);
        record[2] = W(type);
        record[4] = getter;
        record[5] = setter;
        record[6] = param;
        table.insert(table.end(), record.begin(), record.end());
        // The table is recognised by its address, so callers must pass one of the two members
        // themselves; a copy would be counted as shared.
        ++(&table == &properties ? property_count_ : shared_property_count_);
    }
    void AddMethod(std::vector<uint32_t>& table, const char* declaration, uint32_t function, uint32_t assign,
                   uint32_t flags) {
        std::vector<uint32_t> record(legacy_ ? 4 : 6, 0);
        record[0] = function;
        record[1] = assign;
        record[2] = W(declaration);
        record[3] = flags;
        table.insert(table.end(), record.begin(), record.end());
        ++(&table == &methods ? method_count_ : shared_method_count_);
    }
    void Point(int word, std::vector<uint32_t>& table, uint32_t count) {
        // An empty vector may give a non-null data(), so the empty case is written as 0
        // explicitly. The count is in records: two properties of version 9 make 20 words and a
        // count of 2.
        head[word] = table.empty() ? 0 : W(table.data());
        head[word + 1] = count;
    }

    bool legacy_ = false;
    uint32_t property_count_ = 0, method_count_ = 0, extra_count_ = 0, constant_count_ = 0;
    uint32_t shared_property_count_ = 0, shared_method_count_ = 0;
};

}  // namespace studio_test
