/*
 * Turns a class definition, held in memory as 32-bit words, into a ClassInfo or an error that says
 * which part was refused. ReadClassDefinition copies the header words, picks the record layout
 * from the version, checks the name and instance data size, then passes the half-filled ClassInfo
 * to ReadMembers. That walks the tables the header points to and decodes them record by record,
 * with the declaration parser reading the texts. Class names are accepted unresolved here.
 * Addresses are held as uint32_t and cast to pointers, so the code relies on a 32-bit process. The
 * first error ends the read, and no partial ClassInfo is returned.
 */
#include "studio/class_reader.h"

#include <cstring>

#include "text.h"

namespace studio {

// These are strides in bytes as well as copy lengths. Each must be a multiple of 4 and cover the
// highest word its reader indexes, such as word 6 of a property, which needs at least 28 bytes.
RecordSizes RecordSizesFor(Layout layout) {
    if (layout == Layout::Legacy) return {40, 16, 12, 8};
    return {48, 24, 20, 16};
}

const char* PropertyKindName(PropertyKind kind) {
    switch (kind) {
    case PropertyKind::Stored: return "stored";
    case PropertyKind::ComputedReadOnly: return "computed read-only";
    case PropertyKind::ComputedReadWrite: return "computed read-write";
    }
    return "?";
}

namespace {

uint32_t WordAt(const void* base, uint32_t offset) {
    uint32_t word;
    // Copying the bytes avoids any demand on the alignment or declared type of the source.
    std::memcpy(&word, static_cast<const uint8_t*>(base) + offset, sizeof word);
    return word;
}

// Needs bytes to be a multiple of 4: the vector has room for bytes / 4 words, while the copy
// writes all the bytes.
std::vector<uint32_t> WordsAt(const void* base, uint32_t bytes) {
    std::vector<uint32_t> words(bytes / 4);
    std::memcpy(words.data(), base, bytes);
    return words;
}

// Texts in definitions are the plug-in's static data; a limit keeps a stray pointer from
// turning into an endless scan.
constexpr size_t kMaxText = 4096;

Result<std::string> TextAt(uint32_t address, const std::string& what) {
    if (address == 0) return Fail(what + " is null");
    const char* text = reinterpret_cast<const char*>(address);
    // Looking one byte past the limit tells a text of exactly 4096 bytes, which is accepted, from
    // a longer one, for which strnlen gives 4097.
    size_t length = strnlen(text, kMaxText + 1);
    if (length > kMaxText) return Fail(what + " is longer than " + std::to_string(kMaxText) + " bytes");
    return std::string(text, length);
}

struct Table {
    uint32_t address;
    int32_t count;
};

// A table takes two header words, its address at table_word and its count right after, so
// table_word can be at most 23. A count of zero is accepted whatever the address, since no record
// is then read.
Result<Table> TableAt(const std::array<uint32_t, 25>& words, int table_word, const char* what) {
    // The count is read as signed, so 0xFFFFFFFF becomes -1 and is refused as negative instead of
    // passing for a huge table.
    Table table{words[table_word], static_cast<int32_t>(words[table_word + 1])};
    std::string name(what);
    if (table.count < 0) return Fail(name + " count is negative (" + std::to_string(table.count) + ")");
    if (table.count > kMaxMembers) return Fail(name + " count " + std::to_string(table.count) + " is absurd");
    if (table.count > 0 && table.address == 0)
        return Fail(name + " table is null with count " + std::to_string(table.count));
    return table;
}

// Does no bounds check: the index must be below the count TableAt approved. With 48-byte records,
// index 2 lies 96 bytes past the table's address.
const void* RecordAt(const Table& table, uint32_t record_size, int32_t index) {
    return reinterpret_cast<const void*>(table.address + record_size * static_cast<uint32_t>(index));
}

// Bytes a stored property takes in the instance data. Zero marks a type that cannot be stored
// there, such as String or an object, and ReadProperty refuses it.
int32_t StoredWidth(const Type& type) {
    switch (type.kind) {
    case TypeKind::Boolean: return 1;
    case TypeKind::Integer:
    case TypeKind::Ptr: return 4;
    default: return 0;
    }
}

// Uses words 1 and 2 for the name and type texts and 4 to 6 for getter, setter and param; the
// whole record stays available in words. A getter of all bits set marks a property stored at
// offset param in the instance data, otherwise getter and setter are function addresses.
Result<PropertyInfo> ReadProperty(const void* record, uint32_t size, int32_t instance_data_size, bool shared,
                                  const std::string& what) {
    PropertyInfo property;
    property.words = WordsAt(record, size);
    Result<std::string> name = TextAt(property.words[1], what + " name");
    if (!name) return Error{name.error()};
    property.name = *name;
    std::string owner = what + " '" + Printable(property.name) + "'";
    // Parsed only as a syntax check: with any class name allowed, this accepts exactly one
    // identifier that is not a keyword. The resulting type is dropped.
    Result<Type> type_check = ParseTypeName(property.name, TypeNames::Any());
    if (!type_check) return Fail(owner + ": malformed name");
    Result<std::string> type_name = TextAt(property.words[2], owner + " type");
    if (!type_name) return Error{type_name.error()};
    property.type_name = *type_name;
    Result<Type> type = ParseTypeName(property.type_name, TypeNames::Any());
    if (!type) return Fail(owner + ": " + type.error());
    property.type = *type;
    property.getter = property.words[4];
    property.setter = property.words[5];
    property.param = property.words[6];

    if (property.getter == kAllBits) {
        if (property.setter != kAllBits)
            return Fail(owner + ": a getter of -1 needs a setter of -1 (stored), not " +
                        (property.setter ? "a function" : "null"));
        if (shared) return Fail(owner + ": a shared property cannot be stored in instance data");
        int32_t width = StoredWidth(property.type);
        if (width == 0) return Fail(owner + ": a stored property of type " + property.type_name + " is not supported");
        // The sum is taken in 64 bits so that a huge offset cannot wrap round to a small one. With
        // 8 bytes of instance data, a 4-byte Integer fits at offset 4 (4 + 4 = 8) but not at 5.
        if (static_cast<int64_t>(property.param) + width > instance_data_size)
            return Fail(owner + ": stored at offset " + std::to_string(property.param) + ", outside the " +
                        std::to_string(instance_data_size) + " bytes of instance data");
        property.kind = PropertyKind::Stored;
        return property;
    }
    // A null getter is refused when the property is read, as a null method function is.
    if (property.setter == kAllBits) return Fail(owner + ": a setter of -1 needs a getter of -1 (stored)");
    property.kind = property.setter ? PropertyKind::ComputedReadWrite : PropertyKind::ComputedReadOnly;
    return property;
}

// Null function and assign addresses are kept as they are; only a null, overlong or malformed
// declaration text fails.
Result<MethodInfo> ReadMethod(const void* record, uint32_t size, const std::string& what) {
    MethodInfo method;
    method.words = WordsAt(record, size);
    method.function = method.words[0];
    method.assign = method.words[1];
    method.flags = method.words[3];
    Result<std::string> text = TextAt(method.words[2], what + " declaration");
    if (!text) return Error{text.error()};
    method.text = *text;
    Result<Declaration> declaration = ParseDeclaration(method.text, TypeNames::Any());
    if (!declaration) return Fail(what + " \"" + Printable(method.text) + "\": " + declaration.error());
    method.declaration = std::move(*declaration);
    return method;
}

Result<ConstantInfo> ReadConstant(const void* record, uint32_t size, const std::string& what) {
    ConstantInfo constant;
    constant.words = WordsAt(record, size);
    Result<std::string> text = TextAt(constant.words[0], what + " declaration");
    if (!text) return Error{text.error()};
    constant.text = *text;
    Result<ConstantDeclaration> declaration = ParseConstant(constant.text);
    if (!declaration) return Fail(what + " \"" + Printable(constant.text) + "\": " + declaration.error());
    constant.declaration = std::move(*declaration);
    return constant;
}

// Needs layout, words and instance_data_size already set in info, as they give the strides, the
// table positions and the bound for stored properties. Records are appended in table order, and
// messages number them from 0. On failure info keeps what was read so far, so the caller must
// discard it.
Result<void> ReadMembers(ClassInfo& info) {
    const RecordSizes sizes = RecordSizesFor(info.layout);
    struct PropertyTable {
        int word;
        const char* what;
        std::vector<PropertyInfo>* out;
        bool shared;
    };
    for (const PropertyTable& spec : {PropertyTable{7, "property", &info.properties, false},
                                      PropertyTable{21, "shared property", &info.shared_properties, true}}) {
        Result<Table> table = TableAt(info.words, spec.word, spec.what);
        if (!table) return Error{table.error()};
        for (int32_t i = 0; i < table->count; ++i) {
            Result<PropertyInfo> property = ReadProperty(RecordAt(*table, sizes.property, i), sizes.property,
                                                         info.instance_data_size, spec.shared,
                                                         std::string(spec.what) + " " + std::to_string(i));
            if (!property) return Error{property.error()};
            spec.out->push_back(std::move(*property));
        }
    }
    struct MethodTable {
        int word;
        const char* what;
        std::vector<MethodInfo>* out;
    };
    for (const MethodTable& spec :
         {MethodTable{9, "method", &info.methods}, MethodTable{23, "shared method", &info.shared_methods}}) {
        Result<Table> table = TableAt(info.words, spec.word, spec.what);
        if (!table) return Error{table.error()};
        for (int32_t i = 0; i < table->count; ++i) {
            Result<MethodInfo> method = ReadMethod(RecordAt(*table, sizes.method, i), sizes.method,
                                                   std::string(spec.what) + " " + std::to_string(i));
            if (!method) return Error{method.error()};
            spec.out->push_back(std::move(*method));
        }
    }
    Result<Table> extra = TableAt(info.words, 11, "16-byte record");
    if (!extra) return Error{extra.error()};
    // These records are copied as raw words, without interpretation.
    for (int32_t i = 0; i < extra->count; ++i)
        info.extra_records.push_back(WordsAt(RecordAt(*extra, sizes.extra, i), sizes.extra));
    Result<Table> constants = TableAt(info.words, 18, "constant");
    if (!constants) return Error{constants.error()};
    for (int32_t i = 0; i < constants->count; ++i) {
        Result<ConstantInfo> constant =
            ReadConstant(RecordAt(*constants, sizes.constant, i), sizes.constant, "constant " + std::to_string(i));
        if (!constant) return Error{constant.error()};
        info.constants.push_back(std::move(*constant));
    }
    return {};
}

}  // namespace

Result<ClassInfo> ReadClassDefinition(const void* definition) {
    if (!definition) return Fail("the class definition is null");
    ClassInfo info;
    info.address = definition;
    // All the header words are read before the version is known, so the definition must have 100
    // readable bytes (25 words) whichever version it states.
    for (uint32_t i = 0; i < info.words.size(); ++i) info.words[i] = WordAt(definition, i * 4);
    info.version = static_cast<int32_t>(info.words[0]);
    // The version decides only the record strides; the header words are used at the same positions
    // for 9 to 12. Anything else, such as 8 or 13, is refused before a table is touched.
    if (info.version == 9) {
        info.layout = Layout::Legacy;
    } else if (info.version >= 10 && info.version <= 12) {
        info.layout = Layout::Long;
    } else {
        return Fail("unknown definition version " + std::to_string(info.version));
    }
    Result<std::string> name = TextAt(info.words[1], "the class name");
    if (!name) return Error{name.error()};
    info.name = *name;
    if (!ParseTypeName(info.name, TypeNames::Any()))
        return Fail("malformed class name '" + Printable(info.name) + "'");
    std::string prefix = "class " + info.name + ": ";
    // A null superclass is allowed and leaves the field as constructed; a non-null one must be
    // readable text.
    if (info.words[2]) {
        Result<std::string> superclass = TextAt(info.words[2], "the superclass name");
        if (!superclass) return Fail(prefix + superclass.error());
        info.superclass = *superclass;
    }
    info.instance_data_size = static_cast<int32_t>(info.words[3]);
    if (info.instance_data_size < 0)
        return Fail(prefix + "negative instanceDataSize " + std::to_string(info.instance_data_size));
    // Both size checks must come before ReadMembers, which measures stored properties against this
    // value.
    if (info.instance_data_size > kMaxInstanceData)
        return Fail(prefix + "instanceDataSize " + std::to_string(info.instance_data_size) + " is absurd");
    info.instance_data_offset = info.words[4];
    info.constructor = info.words[5];
    info.destructor = info.words[6];
    info.flags = info.words[20];
    Result<void> members = ReadMembers(info);
    if (!members) return Fail(prefix + members.error());
    return info;
}

}  // namespace studio
