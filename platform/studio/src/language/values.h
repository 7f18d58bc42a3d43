// Values of a running program as the compiled code keeps them. Every register and array
// element is one 8-byte Slot; what it holds is known from the static type, so nothing is
// boxed: Integers and Booleans (0 or 1) in `integer`, Doubles in `number`, Ptrs in `pointer`,
// ByRef parameters as the address of the caller's slot in `target`, and text, objects, arrays
// and late-bound values as a counted reference in `managed` (null for "" and for Nil).
//
// Objects of the host's classes are the Studio's reference-counted objects behind one wrapper
// each, so whatever a program keeps is what the Studio counts as live. Text and memory blocks
// sit behind small records (TextData, BlockData) whose bytes may be the studio's own storage:
// a host string's, a memory block's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "studio/encoding.h"
#include "studio/studio.h"
#include "types.h"

namespace studio::language {

struct Managed {
    enum class Kind : uint8_t { Text, HostObject, Block, Native, Array, Dynamic, Instance };
    explicit Managed(Kind kind_) : kind(kind_) {}
    Managed(const Managed&) = delete;
    Managed& operator=(const Managed&) = delete;
    virtual ~Managed() = default;

    int32_t references = 1;
    const Kind kind;
};

inline void Retain(Managed* value) {
    if (value) ++value->references;
}
// What the last reference's going does: the value is deleted, or, an object of the program's
// classes, destroyed as the run destroys it (its Destructor first).
void Destroy(Managed* value);
inline void Release(Managed* value) {
    if (value && --value->references == 0) Destroy(value);
}

union Slot {
    int32_t integer;
    double number;
    void* pointer;
    Managed* managed;
    Slot* target;
    int64_t wide;
    uint32_t halves[2];
};
static_assert(sizeof(Slot) == 8);

// The slot takes over the reference; the one it held is released last, as that may destroy
// what it held.
inline void Assign(Slot& slot, Managed* value) {
    Managed* old = slot.managed;
    slot.managed = value;
    Release(old);
}

// A slot copied as its two 32-bit halves: most values were just written 32 bits wide, and a
// 64-bit load of them waits for the store to finish instead of taking its value.
inline void Copy(Slot& to, const Slot& from) {
    to.halves[0] = from.halves[0];
    to.halves[1] = from.halves[1];
}

// Text: bytes and the encoding they are in. Null stands for "" in UTF-8. The bytes lie in the
// program's own storage (`own`) or in a host string the value holds (`host`): a string a member
// returns, or one read from a file, is the value itself, not a copy. Text of the program's own
// becomes a host string the first time it is handed to a member, and lies there from then on,
// so the next member it goes to is given the same string.
struct TextData : Managed {
    TextData(std::string bytes_, uint32_t encoding_)
        : Managed(Kind::Text), own(std::move(bytes_)), bytes(own), encoding(encoding_) {}
    TextData(studio::String host_, uint32_t encoding_)
        : Managed(Kind::Text), host(std::move(host_)), bytes(Studio::StringView(host)), encoding(encoding_) {}
    std::string own;
    studio::String host;
    std::string_view bytes;  // in `own` or in the host string
    uint32_t encoding;
};

struct TextView {
    std::string_view bytes;
    uint32_t encoding = kEncodingUTF8;
};

inline TextView ViewOf(const Managed* text) {
    if (!text) return {};
    const auto* data = static_cast<const TextData*>(text);
    return {data->bytes, data->encoding};
}

// A new text value (one reference), or null for "" in UTF-8.
Managed* MakeText(std::string bytes, uint32_t encoding = kEncodingUTF8);
// A new text value (one reference) over a host string's bytes, which it holds, or
// null for "" in UTF-8. The encoding is the string's as it is now.
Managed* HostText(const studio::String& string);
// The host string holding the text's bytes, made from them the first time (the program's bytes
// then go): nil when it cannot be made. A string whose encoding the host has changed since is
// not the text any more, and a new one is made.
studio::String HostStringOf(Studio& host, Managed* text);

// Every object: of the host's classes (HostObject, Block) or of the language's own (Native).
struct ObjectData : Managed {
    ObjectData(Kind kind_, const ClassType* klass_) : Managed(kind_), klass(klass_) {}
    const ClassType* klass;
};

class HostObjects;
class Library;

// An object of the host: one wrapper per host reference while the program holds it, so that
// identity is the wrapper's address and what a wrapper keeps at hand stays true.
struct HostObjectData : ObjectData {
    HostObjectData(Kind kind_, const ClassType* klass_, studio::Object object_, HostObjects* owner_)
        : ObjectData(kind_, klass_), object(std::move(object_)), owner(owner_) {}
    ~HostObjectData() override;
    studio::Object object;
    HostObjects* owner;
};

// A memory block: its bytes (blocks keep their size) and its LittleEndian, kept here and
// written through to the host.
struct BlockData : HostObjectData {
    BlockData(const ClassType* klass_, studio::Object object_, HostObjects* owner_, std::span<uint8_t> bytes_, bool little)
        : HostObjectData(Kind::Block, klass_, std::move(object_), owner_),
          bytes(bytes_.data()),
          size(static_cast<int32_t>(bytes_.size())),
          little_endian(little) {}
    uint8_t* bytes;
    int32_t size;
    bool little_endian;
};

// Objects of the classes the language itself provides (FolderItem, BinaryStream).
struct NativeData : ObjectData {
    explicit NativeData(const ClassType* klass_) : ObjectData(Kind::Native, klass_) {}
};

struct ArrayData : Managed {
    explicit ArrayData(Type element_) : Managed(Kind::Array), element(element_), managed(element_.IsManaged()) {}
    ~ArrayData() override {
        if (managed)
            for (Slot& item : items) Release(item.managed);
    }
    Type element;
    bool managed;
    std::vector<Slot> items;
};

// An array of more than one dimension: its elements in one row, the last index running
// fastest, and how many there are along each dimension.
struct MatrixData : ArrayData {
    MatrixData(Type element_, std::vector<int32_t> extents_) : ArrayData(element_), extents(std::move(extents_)) {}
    std::vector<int32_t> extents;
};

// A value whose type is known only when it runs: what a late-bound member gives.
struct DynamicData : Managed {
    DynamicData(Type type_, Slot value_) : Managed(Kind::Dynamic), type(type_), value(value_) {}
    ~DynamicData() override {
        if (type.IsManaged()) Release(value.managed);
    }
    Type type;
    Slot value;
};

// The wrappers of the host's objects that the program holds, by host reference.
class HostObjects {
public:
    HostObjects() = default;
    HostObjects(const HostObjects&) = delete;
    HostObjects& operator=(const HostObjects&) = delete;
    ~HostObjects();

    // The wrapper of the object (one more reference to it), made when there is none.
    // Null for a nil object.
    Managed* Wrap(Studio& host, const Library& classes, studio::Object object);
    void Forget(void* reference) { live_.erase(reference); }

private:
    std::unordered_map<void*, HostObjectData*> live_;
};

// Numbers as Str writes them: integers in full, doubles with up to seven significant digits.
std::string FormatInteger(int32_t value);
std::string FormatDouble(double value);
// Format(number, spec) of the language: # 0 . , % + - e, sections for positive;negative;zero.
std::string FormatWithSpec(double value, std::string_view spec);
// Val: the number at the start of the text (leading blanks skipped, &h/&b/&o allowed), else 0.
double ParseNumber(std::string_view text);

// Text as UTF-8 for printing: UTF-8 and ASCII as they are, other encodings converted,
// bytes without an encoding as they are.
std::string PrintableText(TextView text);

// Characters (UTF-8 sequences for text in UTF-8, bytes otherwise).
size_t CharacterCount(TextView text);
// Byte offset of character `index` (0-based) in the text, or the text's size.
size_t CharacterOffset(TextView text, size_t index);

int32_t TruncateToInteger(double value);

// Text comparison as the language does it: ignoring the case of ASCII letters.
int CompareText(std::string_view a, std::string_view b);

// Joins two texts: one encoding kept, two encodings joined in UTF-8, bytes without an
// encoding kept as bytes.
Managed* Concatenate(TextView a, TextView b);

}  // namespace studio::language
