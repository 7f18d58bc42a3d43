#include "members.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "text.h"

namespace studio::language {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void NoMember(Runtime& runtime, const std::string& type, const std::string& name, Position at) {
    runtime.TypeError(at, type + " has no member named '" + name + "'");
}

void CheckCount(Runtime& runtime, const Arguments& arguments, size_t min, size_t max, const std::string& what) {
    if (arguments.size() >= min && arguments.size() <= max) return;
    std::string wanted = min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
    runtime.TypeError(arguments.at, what + " takes " + wanted + " argument" + (max == 1 ? "" : "s") + ", not " +
                                        std::to_string(arguments.size()));
}

// Memory blocks: the host's class, with its accessors done here over the block's bytes.

enum class Number { Unsigned, Signed, Float };

struct Accessor {
    const char* name;
    int width;
    Number number;
};

constexpr Accessor kAccessors[] = {
    {"Byte", 1, Number::Unsigned},        {"UInt8Value", 1, Number::Unsigned}, {"Int8Value", 1, Number::Signed},
    {"UShort", 2, Number::Unsigned},      {"UInt16Value", 2, Number::Unsigned}, {"Short", 2, Number::Signed},
    {"Int16Value", 2, Number::Signed},    {"UInt32Value", 4, Number::Unsigned}, {"Long", 4, Number::Signed},
    {"Int32Value", 4, Number::Signed},    {"SingleValue", 4, Number::Float},    {"DoubleValue", 8, Number::Float},
};

const Accessor* FindAccessor(std::string_view name) {
    for (const Accessor& accessor : kAccessors)
        if (EqualNoCase(accessor.name, name)) return &accessor;
    return nullptr;
}

// The block's LittleEndian property is the host's; it is read once and written through.
bool LittleEndian(Runtime& runtime, HostObject& block) {
    if (!block.little_endian) {
        Result<Outcome> got = runtime.host().Get(block.object, "LittleEndian");
        block.little_endian = !got || got->value.kind() != studio::Value::Kind::Boolean || got->value.AsBoolean();
    }
    return *block.little_endian;
}

// The bytes an access covers; out of range raises OutOfBoundsException as the host does.
uint8_t* Reach(Runtime& runtime, const HostObject& block, int64_t offset, int64_t length, Position at) {
    std::span<uint8_t> bytes = block.bytes;
    int64_t size = static_cast<int64_t>(bytes.size());
    if (offset < 0 || length < 0 || offset > size || length > size - offset)
        runtime.Raise(at, "OutOfBoundsException",
                      "bytes " + std::to_string(offset) + " to " + std::to_string(offset + length - 1) +
                          " are outside the memory block of " + std::to_string(size) + " bytes");
    return bytes.data() + offset;
}

uint64_t Load(const uint8_t* at, int width, bool little) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(at[little ? i : width - 1 - i]) << (8 * i);
    return value;
}

void Store(uint8_t* at, int width, bool little, uint64_t value) {
    for (int i = 0; i < width; ++i) at[little ? i : width - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
}

Value ReadAccessor(Runtime& runtime, HostObject& block, const Accessor& accessor, Arguments& arguments) {
    CheckCount(runtime, arguments, 1, 1, accessor.name);
    int32_t offset = runtime.ToInteger(arguments[0], arguments.Place(0), "the offset");
    const uint8_t* at = Reach(runtime, block, offset, accessor.width, arguments.at);
    uint64_t bits = Load(at, accessor.width, LittleEndian(runtime, block));
    switch (accessor.number) {
    case Number::Unsigned: return Value::Integer(static_cast<int32_t>(static_cast<uint32_t>(bits)));
    case Number::Signed: {
        int shift = 64 - 8 * accessor.width;
        return Value::Integer(static_cast<int32_t>(static_cast<int64_t>(bits << shift) >> shift));
    }
    case Number::Float:
        if (accessor.width == 4) {
            float value;
            uint32_t word = static_cast<uint32_t>(bits);
            std::memcpy(&value, &word, 4);
            return Value::Double(value);
        } else {
            double value;
            std::memcpy(&value, &bits, 8);
            return Value::Double(value);
        }
    }
    return Value();
}

void WriteAccessor(Runtime& runtime, HostObject& block, const Accessor& accessor, Arguments& arguments,
                   const Value& value, Position at) {
    CheckCount(runtime, arguments, 1, 1, accessor.name);
    int32_t offset = runtime.ToInteger(arguments[0], arguments.Place(0), "the offset");
    uint64_t bits;
    if (accessor.number == Number::Float) {
        double number = runtime.ToDouble(value, at, "the value");
        if (accessor.width == 4) {
            float single = static_cast<float>(number);
            uint32_t word;
            std::memcpy(&word, &single, 4);
            bits = word;
        } else {
            std::memcpy(&bits, &number, 8);
        }
    } else {
        // Integers are stored by their low bytes, as the host's accessors do.
        bits = static_cast<uint64_t>(static_cast<int64_t>(runtime.ToInteger(value, at, "the value")));
    }
    uint8_t* target = Reach(runtime, block, offset, accessor.width, arguments.at);
    Store(target, accessor.width, LittleEndian(runtime, block), bits);
}

Value StringValue(Runtime& runtime, HostObject& block, Arguments& arguments) {
    CheckCount(runtime, arguments, 2, 2, "StringValue");
    int32_t offset = runtime.ToInteger(arguments[0], arguments.Place(0), "the offset");
    int32_t length = runtime.ToInteger(arguments[1], arguments.Place(1), "the length");
    const uint8_t* at = Reach(runtime, block, offset, length, arguments.at);
    return Value::String(std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(length)), kEncodingNone);
}

void SetStringValue(Runtime& runtime, HostObject& block, Arguments& arguments, const Value& value,
                    Position at) {
    CheckCount(runtime, arguments, 2, 2, "StringValue");
    int32_t offset = runtime.ToInteger(arguments[0], arguments.Place(0), "the offset");
    int32_t length = runtime.ToInteger(arguments[1], arguments.Place(1), "the length");
    std::shared_ptr<const Text> text = runtime.ToText(value, at, "the value");
    uint8_t* target = Reach(runtime, block, offset, length, arguments.at);
    // Writes at most length bytes; a shorter text leaves the rest as it was.
    size_t count = std::min(text->bytes.size(), static_cast<size_t>(length));
    std::memcpy(target, text->bytes.data(), count);
}

// Host calls.

std::vector<studio::Value> HostArguments(Runtime& runtime, Arguments& arguments, std::string_view class_name,
                                         std::string_view member) {
    std::vector<studio::Value> out;
    out.reserve(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i)
        out.push_back(runtime.ToHost(arguments[i], arguments.Place(i), What::Argument(static_cast<int>(i + 1), class_name, member)));
    return out;
}

bool SameScalar(const studio::Value& a, const studio::Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case studio::Value::Kind::Integer: return a.AsInteger() == b.AsInteger();
    case studio::Value::Kind::Boolean: return a.AsBoolean() == b.AsBoolean();
    case studio::Value::Kind::Ptr: return a.AsPtr() == b.AsPtr();
    default: return true;
    }
}

// The arguments a ByRef parameter changed go back to the program.
void TakeUpdates(Runtime& runtime, Arguments& arguments, const std::vector<studio::Value>& before,
                 const std::vector<studio::Value>& after) {
    arguments.updated.assign(arguments.size(), 0);
    for (size_t i = 0; i < arguments.size() && i < after.size(); ++i)
        if (!SameScalar(before[i], after[i])) {
            arguments.values[i] = runtime.FromHost(after[i]);
            arguments.updated[i] = 1;
        }
}

// The language's own classes.

class FolderItem : public NativeObject {
public:
    explicit FolderItem(fs::path path) : path(std::move(path)) {}
    const char* ClassName() const override { return "FolderItem"; }
    fs::path path;
};

class BinaryStream : public NativeObject {
public:
    BinaryStream(std::FILE* file, std::string path) : file(file), path(std::move(path)) {}
    ~BinaryStream() override { Close(); }
    const char* ClassName() const override { return "BinaryStream"; }
    bool Close() {
        bool ok = true;
        if (file) ok = std::fclose(file) == 0;
        file = nullptr;
        return ok;
    }
    std::FILE* file;
    std::string path;
};

std::string Reason() { return std::strerror(errno); }

std::vector<fs::path> Children(const fs::path& folder) {
    std::vector<fs::path> children;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) children.push_back(entry.path());
    // Sorted by name, so a program sees the same order on every machine.
    std::sort(children.begin(), children.end());
    return children;
}

FolderItem& AsFolderItem(Runtime& runtime, const Value& value, Position at, std::string_view what) {
    if (value.is_nil()) runtime.RaiseNil(at, std::string(what) + " is Nil");
    if (value.kind() != Value::Kind::Native || std::string_view(value.native()->ClassName()) != "FolderItem")
        runtime.TypeError(at, "type mismatch: " + std::string(what) + " must be FolderItem, not " + value.TypeName());
    return static_cast<FolderItem&>(*value.native());
}

Value FolderItemGet(Runtime& runtime, FolderItem& item, const std::string& name, Position at) {
    std::error_code error;
    if (EqualNoCase(name, "Exists")) return Value::Boolean(fs::exists(item.path, error));
    if (EqualNoCase(name, "Name")) return Value::String(item.path.filename().string());
    if (EqualNoCase(name, "NativePath") || EqualNoCase(name, "AbsolutePath"))
        return Value::String(fs::absolute(item.path, error).lexically_normal().string());
    if (EqualNoCase(name, "Directory")) return Value::Boolean(fs::is_directory(item.path, error));
    if (EqualNoCase(name, "Length")) {
        uintmax_t size = fs::is_regular_file(item.path, error) ? fs::file_size(item.path, error) : 0;
        if (error) return Value::Integer(0);
        return Value::Integer(size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size));
    }
    if (EqualNoCase(name, "Parent")) {
        fs::path absolute = fs::absolute(item.path, error).lexically_normal();
        if (absolute.has_relative_path() && absolute.filename().empty()) absolute = absolute.parent_path();
        if (absolute == absolute.root_path()) return Value();
        return NewFolderItem(absolute.parent_path().string());
    }
    if (EqualNoCase(name, "Count")) return Value::Integer(static_cast<int32_t>(Children(item.path).size()));
    if (EqualNoCase(name, "Delete")) {
        if (!fs::remove(item.path, error) || error)
            runtime.Raise(at, "IOException", "cannot delete '" + item.path.string() + "': " + (error ? error.message() : "it does not exist"));
        return Value();
    }
    if (EqualNoCase(name, "CreateAsFolder")) {
        fs::create_directories(item.path, error);
        if (error) runtime.Raise(at, "IOException", "cannot make the folder '" + item.path.string() + "': " + error.message());
        return Value();
    }
    NoMember(runtime, "FolderItem", name, at);
}

Value FolderItemCall(Runtime& runtime, FolderItem& item, const std::string& name, Arguments& arguments) {
    if (EqualNoCase(name, "Child")) {
        CheckCount(runtime, arguments, 1, 1, "Child");
        std::shared_ptr<const Text> child = runtime.ToText(arguments[0], arguments.Place(0), "the child's name");
        return NewFolderItem((item.path / child->bytes).string());
    }
    if (EqualNoCase(name, "Item")) {
        CheckCount(runtime, arguments, 1, 1, "Item");
        int32_t index = runtime.ToInteger(arguments[0], arguments.Place(0), "the index");
        std::vector<fs::path> children = Children(item.path);
        if (index < 1 || static_cast<size_t>(index) > children.size())
            runtime.Raise(arguments.at, "OutOfBoundsException",
                          "item " + std::to_string(index) + " of a folder of " + std::to_string(children.size()) + " items");
        return NewFolderItem(children[static_cast<size_t>(index - 1)].string());
    }
    if (arguments.size() == 0) return FolderItemGet(runtime, item, name, arguments.at);
    NoMember(runtime, "FolderItem", name, arguments.at);
}

BinaryStream& OpenStream(Runtime& runtime, const Value& value, Position at) {
    auto& stream = static_cast<BinaryStream&>(*value.native());
    if (!stream.file) runtime.Raise(at, "IOException", "the stream for '" + stream.path + "' is closed");
    return stream;
}

int64_t StreamLength(BinaryStream& stream) {
    long here = std::ftell(stream.file);
    std::fseek(stream.file, 0, SEEK_END);
    long end = std::ftell(stream.file);
    std::fseek(stream.file, here, SEEK_SET);
    return end;
}

Value BinaryStreamMember(Runtime& runtime, const Value& value, const std::string& name, Arguments& arguments) {
    auto& stream = static_cast<BinaryStream&>(*value.native());
    Position at = arguments.at;
    if (EqualNoCase(name, "Close")) {
        CheckCount(runtime, arguments, 0, 0, "Close");
        if (!stream.Close()) runtime.Raise(at, "IOException", "cannot finish writing '" + stream.path + "': " + Reason());
        return Value();
    }
    BinaryStream& open = OpenStream(runtime, value, at);
    if (EqualNoCase(name, "Read")) {
        CheckCount(runtime, arguments, 1, 1, "Read");
        int32_t count = runtime.ToInteger(arguments[0], arguments.Place(0), "the byte count");
        if (count < 0) runtime.Raise(arguments.Place(0), "OutOfBoundsException", "Read of " + std::to_string(count) + " bytes");
        // What is there, up to count bytes; no more is allocated than the file holds.
        int64_t left = StreamLength(open) - std::ftell(open.file);
        std::string bytes(static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(count, left))), '\0');
        size_t read = std::fread(bytes.data(), 1, bytes.size(), open.file);
        if (read < bytes.size() && std::ferror(open.file))
            runtime.Raise(at, "IOException", "cannot read '" + open.path + "': " + Reason());
        bytes.resize(read);
        return Value::String(std::move(bytes), kEncodingNone);
    }
    if (EqualNoCase(name, "Write")) {
        CheckCount(runtime, arguments, 1, 1, "Write");
        std::shared_ptr<const Text> text = runtime.ToText(arguments[0], arguments.Place(0), "what to write");
        if (std::fwrite(text->bytes.data(), 1, text->bytes.size(), open.file) != text->bytes.size())
            runtime.Raise(at, "IOException", "cannot write '" + open.path + "': " + Reason());
        return Value();
    }
    CheckCount(runtime, arguments, 0, 0, name);
    if (EqualNoCase(name, "Length")) return Value::Integer(static_cast<int32_t>(StreamLength(open)));
    if (EqualNoCase(name, "Position")) return Value::Integer(static_cast<int32_t>(std::ftell(open.file)));
    if (EqualNoCase(name, "EOF")) return Value::Boolean(std::ftell(open.file) >= StreamLength(open));
    NoMember(runtime, "BinaryStream", name, at);
}

Value OpenBinaryStream(Runtime& runtime, const std::string& name, Arguments& arguments) {
    bool create = EqualNoCase(name, "Create");
    CheckCount(runtime, arguments, 1, 2, "BinaryStream." + name);
    FolderItem& item = AsFolderItem(runtime, arguments[0], arguments.Place(0), "the file");
    bool flag = arguments.size() > 1 && runtime.ToBoolean(arguments[1], arguments.Place(1), create ? "overwrite" : "readWrite");
    std::error_code error;
    std::string path = item.path.string();
    if (create && !flag && fs::exists(item.path, error))
        runtime.Raise(arguments.at, "IOException", "cannot create '" + path + "': it exists (pass True to overwrite it)");
    if (!create && fs::is_directory(item.path, error))
        runtime.Raise(arguments.at, "IOException", "cannot open '" + path + "': it is a folder");
    std::FILE* file = std::fopen(path.c_str(), create ? "w+b" : flag ? "r+b" : "rb");
    if (!file) runtime.Raise(arguments.at, "IOException", "cannot " + std::string(create ? "create '" : "open '") + path + "': " + Reason());
    return Value::Native(std::make_shared<BinaryStream>(file, path));
}

Value BitwiseCall(Runtime& runtime, const std::string& name, Arguments& arguments) {
    auto word = [&](size_t i) {
        return static_cast<uint32_t>(runtime.ToInteger(arguments[i], arguments.Place(i), What::Argument(static_cast<int>(i + 1))));
    };
    auto result = [](uint32_t value) { return Value::Integer(static_cast<int32_t>(value)); };
    if (EqualNoCase(name, "ShiftLeft") || EqualNoCase(name, "ShiftRight")) {
        CheckCount(runtime, arguments, 2, 2, "Bitwise." + name);
        uint32_t value = word(0), count = word(1);
        if (count >= 32) return result(0);
        return result(EqualNoCase(name, "ShiftLeft") ? value << count : value >> count);
    }
    if (EqualNoCase(name, "BitAnd") || EqualNoCase(name, "BitOr") || EqualNoCase(name, "BitXor")) {
        CheckCount(runtime, arguments, 2, 2, "Bitwise." + name);
        uint32_t a = word(0), b = word(1);
        if (EqualNoCase(name, "BitAnd")) return result(a & b);
        if (EqualNoCase(name, "BitOr")) return result(a | b);
        return result(a ^ b);
    }
    NoMember(runtime, "Bitwise", name, arguments.at);
}

// Arrays.

ArrayData& AsArray(const Value& value) { return *value.array(); }

size_t ArrayIndex(Runtime& runtime, const ArrayData& array, const Value& index, Position at, bool end_allowed) {
    int32_t i = runtime.ToInteger(index, at, "the index");
    size_t limit = array.items.size() + (end_allowed ? 1 : 0);
    if (i < 0 || static_cast<size_t>(i) >= limit)
        runtime.Raise(at, "OutOfBoundsException",
                      "index " + std::to_string(i) + " is outside the array (0 to " +
                          std::to_string(static_cast<int64_t>(array.items.size()) - 1) + ")");
    return static_cast<size_t>(i);
}

Value ArrayMember(Runtime& runtime, const Value& value, const std::string& name, Arguments& arguments) {
    ArrayData& array = AsArray(value);
    if (EqualNoCase(name, "Ubound")) {
        CheckCount(runtime, arguments, 0, 0, "Ubound");
        return Value::Integer(static_cast<int32_t>(array.items.size()) - 1);
    }
    if (EqualNoCase(name, "Append")) {
        CheckCount(runtime, arguments, 1, 1, "Append");
        array.items.push_back(runtime.Convert(arguments[0], array.element, arguments.Place(0), "the new element"));
        return Value();
    }
    if (EqualNoCase(name, "Insert")) {
        CheckCount(runtime, arguments, 2, 2, "Insert");
        size_t at = ArrayIndex(runtime, array, arguments[0], arguments.Place(0), true);
        Value item = runtime.Convert(arguments[1], array.element, arguments.Place(1), "the new element");
        array.items.insert(array.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
        return Value();
    }
    if (EqualNoCase(name, "Remove")) {
        CheckCount(runtime, arguments, 1, 1, "Remove");
        size_t at = ArrayIndex(runtime, array, arguments[0], arguments.Place(0), false);
        array.items.erase(array.items.begin() + static_cast<std::ptrdiff_t>(at));
        return Value();
    }
    NoMember(runtime, value.TypeName(), name, arguments.at);
}

}  // namespace

std::string NativeClassName(std::string_view name) {
    for (const char* known : {"FolderItem", "BinaryStream", "Bitwise"})
        if (EqualNoCase(known, name)) return known;
    return "";
}

Value NewFolderItem(const std::string& path) { return Value::Native(std::make_shared<FolderItem>(fs::path(path))); }

Value GetMember(Runtime& runtime, const Value& object, const std::string& name, Position at) {
    switch (object.kind()) {
    case Value::Kind::Object: {
        HostObject& target = object.host_object();
        if (target.memory_block && EqualNoCase(name, "Size")) return Value::Integer(static_cast<int32_t>(target.bytes.size()));
        if (target.memory_block && EqualNoCase(name, "LittleEndian")) return Value::Boolean(LittleEndian(runtime, target));
        return runtime.Take(runtime.host().Get(target.object, name), at);
    }
    case Value::Kind::Native: {
        if (auto* item = dynamic_cast<FolderItem*>(object.native().get())) return FolderItemGet(runtime, *item, name, at);
        Arguments none;
        none.at = at;
        return BinaryStreamMember(runtime, object, name, none);
    }
    case Value::Kind::Array: {
        Arguments none;
        none.at = at;
        return ArrayMember(runtime, object, name, none);
    }
    case Value::Kind::Nil: runtime.RaiseNil(at, "the object is Nil: cannot read " + name);
    default: NoMember(runtime, object.TypeName(), name, at);
    }
}

Value CallMember(Runtime& runtime, const Value& object, const std::string& name, Arguments& arguments) {
    switch (object.kind()) {
    case Value::Kind::Object: {
        HostObject& target = object.host_object();
        if (target.memory_block) {
            if (const Accessor* accessor = FindAccessor(name)) return ReadAccessor(runtime, target, *accessor, arguments);
            if (EqualNoCase(name, "StringValue")) return StringValue(runtime, target, arguments);
            if (arguments.size() == 0) return GetMember(runtime, object, name, arguments.at);
        }
        std::vector<studio::Value> values = HostArguments(runtime, arguments, target.class_name, name);
        std::vector<studio::Value> before = values;
        Result<Outcome> outcome = runtime.host().Call(target.object, name, values);
        TakeUpdates(runtime, arguments, before, values);
        return runtime.Take(std::move(outcome), arguments.at);
    }
    case Value::Kind::Native:
        if (auto* item = dynamic_cast<FolderItem*>(object.native().get())) return FolderItemCall(runtime, *item, name, arguments);
        return BinaryStreamMember(runtime, object, name, arguments);
    case Value::Kind::Array: return ArrayMember(runtime, object, name, arguments);
    case Value::Kind::Nil: runtime.RaiseNil(arguments.at, "the object is Nil: cannot call " + name);
    default: NoMember(runtime, object.TypeName(), name, arguments.at);
    }
}

void SetMember(Runtime& runtime, const Value& object, const std::string& name, Arguments* indexed, const Value& value,
               Position at) {
    if (object.is_nil()) runtime.RaiseNil(at, "the object is Nil: cannot set " + name);
    if (object.kind() == Value::Kind::Object) {
        HostObject& target = object.host_object();
        if (target.memory_block) {
            if (indexed) {
                if (const Accessor* accessor = FindAccessor(name))
                    return WriteAccessor(runtime, target, *accessor, *indexed, value, at);
                if (EqualNoCase(name, "StringValue")) return SetStringValue(runtime, target, *indexed, value, at);
            }
            if (EqualNoCase(name, "Size")) runtime.TypeError(at, "a memory block keeps the size it was made with");
            if (EqualNoCase(name, "LittleEndian")) target.little_endian.reset();
        }
        if (indexed) runtime.TypeError(at, target.class_name + "." + name + " cannot be assigned with arguments");
        studio::Value given = runtime.ToHost(value, at, "the value");
        (void)runtime.Take(runtime.host().Set(target.object, name, std::move(given)), at);
        return;
    }
    runtime.TypeError(at, object.TypeName() + "." + name + " cannot be assigned");
}

Value GetShared(Runtime& runtime, const std::string& class_name, const std::string& name, Position at) {
    if (NativeClassName(class_name).empty()) {
        Result<studio::Value> constant = runtime.host().Constant(class_name, name);
        if (constant) return runtime.FromHost(*constant);
        Arguments none;
        none.at = at;
        return CallShared(runtime, class_name, name, none);
    }
    Arguments none;
    none.at = at;
    return CallShared(runtime, class_name, name, none);
}

Value CallShared(Runtime& runtime, const std::string& class_name, const std::string& name, Arguments& arguments) {
    if (class_name == "BinaryStream" && (EqualNoCase(name, "Open") || EqualNoCase(name, "Create")))
        return OpenBinaryStream(runtime, name, arguments);
    if (class_name == "Bitwise") return BitwiseCall(runtime, name, arguments);
    if (!NativeClassName(class_name).empty()) NoMember(runtime, class_name, name, arguments.at);
    std::vector<studio::Value> values = HostArguments(runtime, arguments, class_name, name);
    std::vector<studio::Value> before = values;
    Result<Outcome> outcome = runtime.host().CallShared(class_name, name, values);
    TakeUpdates(runtime, arguments, before, values);
    return runtime.Take(std::move(outcome), arguments.at);
}

Value Runtime::NewObject(std::string_view class_name, Arguments& arguments, Position at) {
    std::string name(class_name);
    if (name == "FolderItem") {
        CheckCount(*this, arguments, 1, 1, "New FolderItem");
        return NewFolderItem(ToText(arguments[0], arguments.Place(0), "the path")->bytes);
    }
    if (name == "BinaryStream") TypeError(at, "a BinaryStream comes from BinaryStream.Open or BinaryStream.Create");
    if (name == "Bitwise") TypeError(at, "Bitwise is a module of functions; call Bitwise.ShiftLeft and the others directly");
    if (EqualNoCase(name, "MemoryBlock")) {
        CheckCount(*this, arguments, 1, 1, "New MemoryBlock");
        int32_t size = ToInteger(arguments[0], arguments.Place(0), "the size");
        if (size < 0) Raise(arguments.Place(0), "OutOfBoundsException", "a memory block of " + std::to_string(size) + " bytes");
        Result<studio::Object> block = host_.NewMemoryBlock(size);
        if (!block) Raise(at, "OutOfMemoryException", block.error());
        return Value::Object(std::move(*block));
    }
    if (EqualNoCase(name, "graphics")) TypeError(at, "a graphics object comes from a Picture's Graphics property");
    if (EqualNoCase(name, "Picture")) {
        CheckCount(*this, arguments, 2, 3, "New Picture");
        int32_t width = ToInteger(arguments[0], arguments.Place(0), "the width");
        int32_t height = ToInteger(arguments[1], arguments.Place(1), "the height");
        int32_t depth = arguments.size() > 2 ? ToInteger(arguments[2], arguments.Place(2), "the depth") : 32;
        if (depth != 32) TypeError(arguments.Place(2), "this host makes pictures 32 bits deep, not " + std::to_string(depth));
        if (width < 1 || height < 1 || width > 32767 || height > 32767)
            Raise(at, "OutOfBoundsException",
                  "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels cannot be made");
        Result<studio::Object> picture = host_.NewPicture(width, height, depth);
        if (!picture) Raise(at, "OutOfMemoryException", picture.error());
        return Value::Object(std::move(*picture));
    }
    Result<studio::Object> made = host_.NewInstance(name);
    if (!made) TypeError(at, made.error());
    Value object = Value::Object(std::move(*made));
    if (IsA(object, "RuntimeException")) {
        // New RuntimeException("message", number) fills the two properties.
        CheckCount(*this, arguments, 0, 2, "New " + name);
        if (arguments.size() > 0) SetMember(*this, object, "Message", nullptr, Value::String(ToText(arguments[0], arguments.Place(0), "the message")), at);
        if (arguments.size() > 1) SetMember(*this, object, "ErrorNumber", nullptr, arguments[1], at);
        return object;
    }
    if (arguments.size() > 0) TypeError(at, "New " + name + " takes no arguments");
    if (std::optional<HostException> raised = host_.TakePendingException())
        Raise(at, raised->class_name, raised->message.value_or(""), raised->error_number);
    return object;
}

}  // namespace studio::language
