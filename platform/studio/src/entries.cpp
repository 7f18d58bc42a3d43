// The host entries a plug-in reaches through the resolver, under the host's own names. Each
// is a plain cdecl function of 32-bit words acting on the Studio that is alive.
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "pictures.h"
#include "text.h"

namespace studio {

namespace {

using State = Studio::State;

// What the plug-in calls: the entry, failing as the host does (nil, 0, false or nothing) when the
// memory it needs cannot be had, so no C++ exception ever unwinds into the plug-in's frames.
template <auto Entry>
struct Fallible;

// Takes the return type and parameters from the entry's address, so that Call has exactly the
// signature the plug-in expects.
template <typename R, typename... A, R (*Entry)(A...)>
struct Fallible<Entry> {
    // Only the two exceptions that stand for a lack of memory are turned into a failed result. Any
    // other one reaching this noexcept boundary ends the process, so an entry must not let one
    // out.
    static R Call(A... arguments) noexcept {
        try {
            return Entry(arguments...);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        // R{} is null, 0, 0.0 or false, according to the return type; a void entry simply returns.
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

// Addresses travel in 32-bit words, so this keeps the whole pointer only in a 32-bit process.
uint32_t Word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

void PluginRegisterClass(void* definition) {
    // Register's result is dropped because the entry returns nothing. As in the other entries, a
    // call while no Studio is alive does nothing.
    if (State* state = CurrentState()) (void)state->Register(definition, false);
}

void PluginRegisterClassExtension(void* definition) {
    if (State* state = CurrentState()) (void)state->Register(definition, true);
}

// The number is only logged; nothing here compares it with the host's version.
void RegisterPluginVersion(int32_t version) {
    State* state = CurrentState();
    if (!state) return;
    LogEntry entry;
    entry.kind = LogEntry::Kind::RegisterVersion;
    entry.number = version;
    state->log.push_back(entry);
}

double REALGetRBVersion() {
    State* state = CurrentState();
    // 0.0 stands both for no living Studio and for a profile without a version.
    return state && state->profile.version ? *state->profile.version : 0.0;
}

void* PluginNewInstance(const char* class_name) {
    State* state = CurrentState();
    if (!state || !class_name) return nullptr;
    // The order of the tests matters: AllocationFails is asked last, so a request refused for its
    // class name never reaches it.
    ClassEntry* klass = state->FindClassEntry(class_name);
    // Pictures come from newPicture, with their pixels.
    if (!klass || klass->builtin == BuiltinKind::Picture || state->AllocationFails()) return nullptr;
    return state->NewObject(*klass);
}

void REALLockObject(void* object) {
    if (State* state = CurrentState()) state->LockObject(object, "REALLockObject");
}

void REALUnlockObject(void* object) {
    if (State* state = CurrentState()) state->UnlockObject(object, "REALUnlockObject");
}

// A null pointer is accepted with length 0 and gives an empty string, but is refused with a
// positive length. The new string carries kEncodingNone until REALSetStringEncoding labels it.
void* REALBuildString(const char* bytes, int32_t length) {
    State* state = CurrentState();
    if (!state || length < 0 || (!bytes && length > 0) || state->AllocationFails()) return nullptr;
    return state->NewString(std::string_view(bytes ? bytes : "", static_cast<size_t>(length)), kEncodingNone);
}

void REALLockString(void* string) {
    if (State* state = CurrentState()) state->LockString(string, "REALLockString");
}

void REALUnlockString(void* string) {
    if (State* state = CurrentState()) state->UnlockString(string, "REALUnlockString");
}

// Shared check of the string entries. Null gives null quietly, while a non-null handle the state
// does not know is also recorded as a fault under the caller's name.
StringState* LiveString(State* state, void* string, const char* who) {
    if (!state || !string) return nullptr;
    StringState* found = state->FindString(string);
    if (!found) state->Fault(std::string(who) + ": not a live string");
    return found;
}

uint32_t REALGetStringEncoding(void* string) {
    State* state = CurrentState();
    StringState* found = LiveString(state, string, "REALGetStringEncoding");
    return found ? found->record.encoding : 0;
}

// Changes only the label; the bytes stay as they are. REALConvertString is the one that rewrites
// bytes, and it does so into a new string.
void REALSetStringEncoding(void* string, uint32_t encoding) {
    State* state = CurrentState();
    if (StringState* found = LiveString(state, string, "REALSetStringEncoding")) found->record.encoding = encoding;
}

void* REALConvertString(void* string, uint32_t encoding) {
    State* state = CurrentState();
    StringState* found = LiveString(state, string, "REALConvertString");
    if (!found) return nullptr;
    // The source is read under its current label, so a string still marked kEncodingNone converts
    // only when kEncodingNone is also the target.
    std::optional<std::string> converted = ConvertText(State::Text(*found), found->record.encoding, encoding);
    if (!converted || state->AllocationFails()) return nullptr;
    return state->NewString(*converted, encoding);
}

// Bytes 12..19 of the record are the host's: the record's number and a mark.
constexpr uint32_t kRecordMark = 0x64535157;  // "WQSd"

// Fills the plug-in's five-word record: data address, byte length, encoding, record number and
// mark. Each successful call must be matched by PluginDisposeStringData, which frees the copy or
// gives back the reference taken here.
bool PluginGetStringData(void* string, uint32_t encoding, void* record) {
    State* state = CurrentState();
    if (!state || !record) return false;
    // Cleared before anything can fail, so a refused call leaves a null address, length 0 and no
    // mark, and disposing of such a record is reported as a fault.
    uint32_t cleared[5] = {0, 0, encoding, 0, 0};
    std::memcpy(record, cleared, sizeof cleared);
    StringState* found = LiveString(state, string, "PluginGetStringData");
    if (!found) return false;
    std::string_view stored = State::Text(*found);
    // Declared outside the block because stored becomes a view into it and is read until the bytes
    // are copied below.
    std::optional<std::string> converted;
    // Bytes are converted only if a definite encoding other than the string's own is asked for;
    // kEncodingNone means the bytes as stored.
    if (encoding != kEncodingNone && encoding != found->record.encoding) {
        converted = ConvertText(stored, found->record.encoding, encoding);
        if (!converted) return false;
        stored = *converted;
    }
    if (state->AllocationFails()) return false;
    // A few zero bytes after the data, not counted, so 8-, 16- and 32-bit readers stop. Bytes
    // stored so are handed out where they lie, as long as the record is outstanding; others are
    // copied.
    constexpr uint8_t kZeros[4] = {};
    const auto* data = reinterpret_cast<const uint8_t*>(stored.data());
    // Converted text is never handed out in place, since it dies with this call; the test of
    // converted comes first, so the bytes after it are not looked at.
    const bool in_place = !converted && std::memcmp(data + stored.size(), kZeros, sizeof kZeros) == 0;
    StringDataState kept;
    if (in_place) {
        kept.string = string;
    } else {
        // A text of 5 bytes gets a buffer of 9, and the record still says 5.
        kept.buffer.reset(new uint8_t[stored.size() + sizeof kZeros]);
        if (!stored.empty()) std::memcpy(kept.buffer.get(), stored.data(), stored.size());
        std::memcpy(kept.buffer.get() + stored.size(), kZeros, sizeof kZeros);
        data = kept.buffer.get();
    }
    kept.data = data;
    kept.record = record;
    // The number is the key in string_data and is written into the record, which is how disposal
    // finds this entry again.
    uint32_t number = state->next_string_data++;
    uint32_t filled[5] = {Word(data), static_cast<uint32_t>(stored.size()), encoding, number, kRecordMark};
    // Kept before the record says so: if keeping it fails, the record stays cleared.
    state->string_data.emplace(number, std::move(kept));
    // Holds the string for as long as its bytes are lent out. It is taken only once the entry is
    // kept, so a failed emplace leaves no extra reference behind; disposal gives it back through
    // UnlockString.
    if (in_place) ++found->record.references;
    std::memcpy(record, filled, sizeof filled);
    return true;
}

void PluginDisposeStringData(void* record) {
    State* state = CurrentState();
    if (!state || !record) return;
    uint32_t words[5];
    std::memcpy(words, record, sizeof words);
    auto found = state->string_data.find(words[3]);
    // Mark, number and address must all agree before anything is released. A record already
    // disposed of has its mark zeroed, so a second call stops here and frees nothing.
    if (words[4] != kRecordMark || found == state->string_data.end() || Word(found->second.data) != words[0])
        return state->Fault("PluginDisposeStringData: not an outstanding string data record (disposed twice?)");
    // Read before the erase, which destroys the entry along with any buffer it owns.
    void* held = found->second.string;
    state->string_data.erase(found);
    state->UnlockString(held, "PluginDisposeStringData");
    // Keeps the encoding word and wipes the rest, the same shape a failed PluginGetStringData
    // leaves.
    uint32_t cleared[5] = {0, 0, words[2], 0, 0};
    std::memcpy(record, cleared, sizeof cleared);
}

// The text starts one byte into the storage. The pointer leads into the string's own memory and
// not to a copy, so it must not be used after the string is gone.
const char* StringGetCString(void* string) {
    State* state = CurrentState();
    StringState* found = LiveString(state, string, "StringGetCString");
    return found ? reinterpret_cast<const char*>(found->storage.get() + 1) : nullptr;
}

// Counts bytes, not characters: "é" in UTF-8 gives 2.
int32_t LenB(void* string) {
    State* state = CurrentState();
    StringState* found = LiveString(state, string, "LenB");
    return found ? found->record.length : 0;
}

// The one global method the studio knows. Declarations are matched as the host's compiler
// would: by name and signature, ignoring blanks, case and the parameter's name.
void* REALLoadGlobalMethod(const char* module, const char* declaration) {
    // Null and "" both mean no module; a named module is refused, as LenB is the only method
    // offered.
    if (!CurrentState() || !declaration || (module && *module)) return nullptr;
    Result<Declaration> parsed = ParseDeclaration(declaration);
    if (!parsed || !EqualNoCase(parsed->name, "LenB") || parsed->parameters.size() != 1) return nullptr;
    const Parameter& parameter = parsed->parameters[0];
    if (parameter.type.kind != TypeKind::String || parameter.by_ref || parameter.default_value) return nullptr;
    if (!parsed->result || parsed->result->kind != TypeKind::Integer) return nullptr;
    // Hands out the wrapped form, as the entry table does, so a call through this pointer follows
    // the same failure rules.
    return reinterpret_cast<void*>(&Fallible<&LenB>::Call);
}

bool REALSetPropValueString(void* object, const char* property, void* string) {
    State* state = CurrentState();
    if (!state || !property) return false;
    // A null string is not an error: the property is then set to a default-constructed Value. A
    // handle that is not live is refused before the property is touched.
    Value value;
    if (string) {
        if (!LiveString(state, string, "REALSetPropValueString")) return false;
        value = Value(String::Retain(string));
    }
    Result<Outcome> set = state->SetProperty(object, property, value);
    return set.ok();
}

bool REALSetPropValueInt(void* object, const char* property, int32_t number) {
    State* state = CurrentState();
    if (!state || !property) return false;
    return state->SetProperty(object, property, Value::Integer(number)).ok();
}

// Writes to out only on success, so the caller's variable keeps its value when the property cannot
// be read or is not a Boolean.
bool REALGetPropValueBool(void* object, const char* property, bool* out) {
    State* state = CurrentState();
    if (!state || !property || !out) return false;
    Result<Outcome> got = state->GetProperty(object, property);
    if (!got || got->value.kind() != Value::Kind::Boolean) return false;
    *out = got->value.AsBoolean();
    return true;
}

void RuntimeRaiseException(void* exception) {
    State* state = CurrentState();
    if (!state) return;
    ObjectState* object = state->FindObject(exception);
    if (!object) return state->Fault("RuntimeRaiseException: not a live object");
    // The pending exception holds one reference. Locking the new one before unlocking the earlier
    // one matters when the same object is raised twice: the other order could drop its last
    // reference in between.
    state->LockObject(exception, "RuntimeRaiseException");
    // The latest exception raised is the one in force.
    if (void* earlier = std::exchange(state->pending_exception, exception))
        state->UnlockObject(earlier, "RuntimeRaiseException");
}

void* newMemoryBlock(int32_t size) {
    State* state = CurrentState();
    // A size equal to the ceiling is still allowed; a negative or larger one is refused before
    // AllocationFails is asked.
    if (!state || size < 0 || size > state->profile.memory_block_ceiling || state->AllocationFails()) return nullptr;
    return state->NewMemoryBlock(size);
}

// Like LiveString, but also checks the class: a live object that is not a memory block is a fault
// too.
ObjectState* LiveBlock(State* state, void* block, const char* who) {
    if (!state || !block) return nullptr;
    ObjectState* object = state->FindObject(block);
    if (!object || object->klass->builtin != BuiltinKind::MemoryBlock) {
        state->Fault(std::string(who) + ": not a live memory block");
        return nullptr;
    }
    return object;
}

void* memoryBlockGetPtr(void* block) {
    ObjectState* object = LiveBlock(CurrentState(), block, "memoryBlockGetPtr");
    // A block can be live and still be set to give no address, so a plug-in has to expect null
    // here even for a block it just made.
    if (!object || object->fault == BlockFault::NoAddress) return nullptr;
    return State::HandOut(*object);
}

int32_t memoryBlockGetSize(void* block) {
    ObjectState* object = LiveBlock(CurrentState(), block, "memoryBlockGetSize");
    if (!object) return 0;
    // With this fault set, the caller gets -1 whatever the block's real size is.
    return object->fault == BlockFault::NegativeSize ? -1 : static_cast<int32_t>(object->block.size());
}

void* newPicture(int32_t width, int32_t height, int32_t depth) {
    State* state = CurrentState();
    if (!state) return nullptr;
    // A profile with a fixed size overrides the one asked for: if made_size is 10 by 20, a request
    // for 100 by 50 makes 10 by 20.
    if (state->profile.pictures.made_size) std::tie(width, height) = *state->profile.pictures.made_size;
    void* picture = nullptr;
    if (!state->AllocationFails()) {
        Result<void*> made = state->NewPicture(width, height, depth, std::nullopt);
        if (made) picture = *made;
    }
    // Refused requests are recorded as well, with a null picture and granted false.
    state->picture_requests.push_back({PictureRequest::Entry::New, picture, 0, picture != nullptr});
    return picture;
}

void lockPictureDescription(void* picture, void* description) {
    // nullopt marks a request through the entry that has no kind, where REALLockPictureDescription
    // passes the one it was given.
    if (State* state = CurrentState()) LockPictureDescription(*state, picture, description, std::nullopt);
}

bool REALLockPictureDescription(void* picture, void* description, int32_t kind) {
    State* state = CurrentState();
    if (!state) return false;
    LockPictureDescription(*state, picture, description, kind);
    // The answer is read back from the newest picture request, so LockPictureDescription has to
    // add one on every path, refusals included.
    return state->picture_requests.back().granted;
}

void unlockPictureDescription(void* picture) {
    if (State* state = CurrentState()) UnlockPictureDescription(*state, picture);
}

void REALPictureClearCache(void* picture) {
    if (State* state = CurrentState()) ClearPictureCache(*state, picture);
}

void drawPicturePrimitive(void* context, void* picture, const void* rectangle, int32_t transparent) {
    if (State* state = CurrentState()) DrawPicture(*state, context, picture, rectangle, transparent);
}

// The host's type for a class it knows, built-in or registered; null for any other name.
void* pluginObjectType(const char* class_name) {
    State* state = CurrentState();
    if (!state || !class_name) return nullptr;
    // The address of the class entry itself serves as the type, so two look-ups that find the same
    // entry compare equal.
    return state->FindClassEntry(class_name);
}

struct NamedEntry {
    const char* name;
    void* address;
};

// Gives the address of the wrapper, not of the entry. A row added to the table must use it too, or
// exceptions could unwind into the plug-in.
template <auto Entry>
void* Address() {
    return reinterpret_cast<void*>(&Fallible<Entry>::Call);
}

// The one list behind FindEntry and EntryNames: an entry without a row here cannot be looked up,
// even if it is defined above.
const NamedEntry kEntries[] = {
    {"PluginRegisterClass", Address<&PluginRegisterClass>()},
    {"PluginRegisterClassExtension", Address<&PluginRegisterClassExtension>()},
    {"RegisterPluginVersion", Address<&RegisterPluginVersion>()},
    {"REALGetRBVersion", Address<&REALGetRBVersion>()},
    {"PluginNewInstance", Address<&PluginNewInstance>()},
    {"REALLockObject", Address<&REALLockObject>()},
    {"REALUnlockObject", Address<&REALUnlockObject>()},
    {"REALBuildString", Address<&REALBuildString>()},
    {"REALLockString", Address<&REALLockString>()},
    {"REALUnlockString", Address<&REALUnlockString>()},
    {"REALGetStringEncoding", Address<&REALGetStringEncoding>()},
    {"REALSetStringEncoding", Address<&REALSetStringEncoding>()},
    {"REALConvertString", Address<&REALConvertString>()},
    {"PluginGetStringData", Address<&PluginGetStringData>()},
    {"PluginDisposeStringData", Address<&PluginDisposeStringData>()},
    {"StringGetCString", Address<&StringGetCString>()},
    {"REALLoadGlobalMethod", Address<&REALLoadGlobalMethod>()},
    {"REALSetPropValueString", Address<&REALSetPropValueString>()},
    {"REALSetPropValueInt", Address<&REALSetPropValueInt>()},
    {"REALGetPropValueBool", Address<&REALGetPropValueBool>()},
    {"RuntimeRaiseException", Address<&RuntimeRaiseException>()},
    {"newMemoryBlock", Address<&newMemoryBlock>()},
    {"memoryBlockGetPtr", Address<&memoryBlockGetPtr>()},
    {"memoryBlockGetSize", Address<&memoryBlockGetSize>()},
    {"newPicture", Address<&newPicture>()},
    {"lockPictureDescription", Address<&lockPictureDescription>()},
    {"REALLockPictureDescription", Address<&REALLockPictureDescription>()},
    {"unlockPictureDescription", Address<&unlockPictureDescription>()},
    {"REALPictureClearCache", Address<&REALPictureClearCache>()},
    {"drawPicturePrimitive", Address<&drawPicturePrimitive>()},
    {"pluginObjectType", Address<&pluginObjectType>()},
};

template <size_t... I>
uint32_t CallWithWords(uint32_t function, const uint32_t* words, std::index_sequence<I...>) {
    using Function = uint32_t (*)(decltype(I, uint32_t{})...);
    return reinterpret_cast<Function>(function)(words[I]...);
}

template <size_t N>
uint32_t CallN(uint32_t function, const uint32_t* words) {
    return CallWithWords(function, words, std::make_index_sequence<N>{});
}

}  // namespace

// Names must match exactly, case included, unlike the declarations in REALLoadGlobalMethod. Null
// means the host has no such entry.
void* FindEntry(std::string_view name) {
    for (const NamedEntry& entry : kEntries)
        if (name == entry.name) return entry.address;
    return nullptr;
}

std::vector<std::string> EntryNames() {
    std::vector<std::string> names;
    for (const NamedEntry& entry : kEntries) names.emplace_back(entry.name);
    return names;
}

uint32_t CallWords(uint32_t function, const std::vector<uint32_t>& words) {
    // Every argument is one 32-bit word and the caller cleans the stack (cdecl), so a
    // function of fewer words than it is called with would still be safe; the exact count
    // is used all the same.
    const uint32_t* w = words.data();
    // The argument count must be fixed when compiling, so each length has its own case. A longer
    // list than twelve words is not called at all and gives 0; to allow more, add cases here. An
    // empty vector may have a null data pointer, which CallN<0> never reads.
    switch (words.size()) {
    case 0: return CallN<0>(function, w);
    case 1: return CallN<1>(function, w);
    case 2: return CallN<2>(function, w);
    case 3: return CallN<3>(function, w);
    case 4: return CallN<4>(function, w);
    case 5: return CallN<5>(function, w);
    case 6: return CallN<6>(function, w);
    case 7: return CallN<7>(function, w);
    case 8: return CallN<8>(function, w);
    case 9: return CallN<9>(function, w);
    case 10: return CallN<10>(function, w);
    case 11: return CallN<11>(function, w);
    case 12: return CallN<12>(function, w);
    default: return 0;
    }
}

}  // namespace studio
