/*
 * Forwards each service call to the host function of the same name, found at run time. A wrapper
 * passes its cache field and the name to Resolve, then either calls the address it gets or returns
 * its neutral result. All addresses sit in g_entries, which starts out null and is filled one
 * field at a time as services are first used. String data is the exception: when the host lacks
 * that entry, the bytes are copied here into a malloc buffer, which PluginDisposeStringData later
 * frees.
 */
#include "host/entries.h"

#include <cstdlib>
#include <cstring>

#include "host/abi.h"
#include "host/resolver.h"

namespace host {
namespace {

// The host-language method the string-data fallback measures strings with.
constexpr char kLenBDeclaration[] = "LenB( s as string ) as integer";

using StringGetCStringFunction = const char*(WQZ_CDECL*)(HostString);
using LoadGlobalMethodFunction = void*(WQZ_CDECL*)(const char*, const char*);
using LenBFunction = int32_t(WQZ_CDECL*)(HostString);

// One word per entry, null until the host has supplied the entry.
struct EntryCaches {
    // Each type is taken from the wrapper's own declaration, so changing a signature in the header
    // also changes how the host's function is called.
    decltype(&PluginRegisterClass) register_class;
    decltype(&PluginRegisterClassExtension) register_class_extension;
    decltype(&PluginNewInstance) new_instance;
    decltype(&REALLockObject) lock_object;
    decltype(&REALUnlockObject) unlock_object;
    decltype(&REALBuildString) build_string;
    decltype(&REALLockString) lock_string;
    decltype(&REALUnlockString) unlock_string;
    decltype(&REALGetStringEncoding) get_string_encoding;
    decltype(&REALSetStringEncoding) set_string_encoding;
    decltype(&REALConvertString) convert_string;
    decltype(&PluginGetStringData) get_string_data;
    decltype(&PluginDisposeStringData) dispose_string_data;
    decltype(&REALSetPropValueString) set_prop_value_string;
    decltype(&REALSetPropValueInt) set_prop_value_int;
    decltype(&REALGetPropValueBool) get_prop_value_bool;
    decltype(&RuntimeRaiseException) raise_exception;
    decltype(&newMemoryBlock) new_memory_block;
    decltype(&memoryBlockGetPtr) memory_block_get_ptr;
    decltype(&memoryBlockGetSize) memory_block_get_size;
    decltype(&newPicture) new_picture;
    decltype(&lockPictureDescription) lock_picture_description;
    decltype(&REALLockPictureDescription) real_lock_picture_description;
    decltype(&unlockPictureDescription) unlock_picture_description;
    decltype(&REALPictureClearCache) picture_clear_cache;
    decltype(&drawPicturePrimitive) draw_picture_primitive;
    decltype(&pluginObjectType) object_type;
    // Used only by the fallback of PluginGetStringData.
    StringGetCStringFunction string_get_cstring;
    LoadGlobalMethodFunction load_global_method;
    LenBFunction lenb;
};

EntryCaches g_entries{};

// Returns the cached address, looking it up while the cache is still null. The cast is unchecked:
// the name must belong to a host function of exactly the field's type.
template <typename Function>
Function Resolve(Function& cache, const char* name) {
    // A miss leaves the cache null, which is what makes the next call ask again.
    if (!cache) cache = reinterpret_cast<Function>(LookUpHostEntry(name));
    return cache;
}

// Fills the record with a private copy of the string's bytes, converted first if need be. On false
// the record is untouched and nothing is left allocated, so the caller has nothing to dispose.
bool FallbackGetStringData(HostString string, uint32_t encoding, StringDataRecord* record) {
    Resolve(g_entries.string_get_cstring, "StringGetCString");
    if (!g_entries.lenb) {
        auto load = Resolve(g_entries.load_global_method, "REALLoadGlobalMethod");
        // LenB is a method of the host language and not a plain entry, so it is loaded through its
        // declaration. A failed load stays null and is tried again next time.
        g_entries.lenb = load ? reinterpret_cast<LenBFunction>(load(nullptr, kLenBDeclaration)) : nullptr;
    }
    if (!g_entries.string_get_cstring || !g_entries.lenb || !string || !record) return false;

    HostString converted = nullptr;
    // A request for kEncodingBytes takes the bytes as stored, and a string already in the wanted
    // encoding needs no conversion either; both leave converted null.
    if (encoding != kEncodingBytes && encoding != REALGetStringEncoding(string)) {
        converted = REALConvertString(string, encoding);
        if (!converted) return false;
    }
    HostString source = converted ? converted : string;

    // The length is a count of bytes and not a search for a terminator, so zero bytes inside the
    // text are copied too.
    const int32_t length = g_entries.lenb(source);
    const char* text = g_entries.string_get_cstring(source);
    // Four zero bytes after the text let callers read it as 8-bit or 16-bit zero-terminated text.
    char* buffer = nullptr;
    // An empty string may come with null text and still succeeds, with a buffer of 4 zero bytes. A
    // 5-byte text takes 9 bytes, the last 4 of them zero. A negative length, or null text with a
    // length above 0, leaves the buffer null.
    if (length >= 0 && (text || length == 0))
        buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 4));
    if (buffer) {
        if (length > 0) std::memcpy(buffer, text, static_cast<size_t>(length));
        std::memset(buffer + length, 0, 4);
    }
    // Released only after the copy, because text may point into the converted string. It comes
    // before the buffer check so that a failed allocation does not leak it.
    if (converted) REALUnlockString(converted);
    if (!buffer) return false;

    record->data = buffer;
    // The 4 closing zeros are not counted.
    record->length = length;
    // This is the encoding asked for, so after a kEncodingBytes request it does not tell the
    // string's real encoding.
    record->encoding = encoding;
    return true;
}

}  // namespace

void PluginRegisterClass(void* definition) {
    if (auto entry = Resolve(g_entries.register_class, "PluginRegisterClass")) entry(definition);
}

void PluginRegisterClassExtension(void* definition) {
    if (auto entry = Resolve(g_entries.register_class_extension, "PluginRegisterClassExtension"))
        entry(definition);
}

// Null means either that the entry is missing or that the host made no instance;
// RaiseNamedException treats both alike and tries a second class.
HostObject PluginNewInstance(const char* class_name) {
    auto entry = Resolve(g_entries.new_instance, "PluginNewInstance");
    return entry ? entry(class_name) : nullptr;
}

void REALLockObject(HostObject object) {
    if (auto entry = Resolve(g_entries.lock_object, "REALLockObject")) entry(object);
}

void REALUnlockObject(HostObject object) {
    if (auto entry = Resolve(g_entries.unlock_object, "REALUnlockObject")) entry(object);
}

HostString REALBuildString(const void* bytes, int32_t length) {
    auto entry = Resolve(g_entries.build_string, "REALBuildString");
    return entry ? entry(bytes, length) : nullptr;
}

void REALLockString(HostString string) {
    if (auto entry = Resolve(g_entries.lock_string, "REALLockString")) entry(string);
}

void REALUnlockString(HostString string) {
    if (auto entry = Resolve(g_entries.unlock_string, "REALUnlockString")) entry(string);
}

// A missing entry also gives 0, which callers cannot tell from a 0 the host returned.
uint32_t REALGetStringEncoding(HostString string) {
    auto entry = Resolve(g_entries.get_string_encoding, "REALGetStringEncoding");
    return entry ? entry(string) : 0;
}

void REALSetStringEncoding(HostString string, uint32_t encoding) {
    if (auto entry = Resolve(g_entries.set_string_encoding, "REALSetStringEncoding")) entry(string, encoding);
}

HostString REALConvertString(HostString string, uint32_t encoding) {
    auto entry = Resolve(g_entries.convert_string, "REALConvertString");
    return entry ? entry(string, encoding) : nullptr;
}

bool PluginGetStringData(HostString string, uint32_t encoding, StringDataRecord* record) {
    // The host's answer is final: a false from it does not lead to the fallback.
    if (auto entry = Resolve(g_entries.get_string_data, "PluginGetStringData"))
        return entry(string, encoding, record);
    return FallbackGetStringData(string, encoding, record);
}

// The choice depends on whether the host has a disposer and not on who filled the record, so it
// relies on the host supplying both string-data entries or neither. Dispose a record once only,
// since a fallback record keeps its pointer after the free.
void PluginDisposeStringData(StringDataRecord* record) {
    if (auto entry = Resolve(g_entries.dispose_string_data, "PluginDisposeStringData")) {
        entry(record);
        return;
    }
    // The counterpart of the fallback's allocation; the record's fields stay as they are.
    if (record) std::free(const_cast<void*>(record->data));
}

bool REALSetPropValueString(HostObject object, const char* property, HostString value) {
    auto entry = Resolve(g_entries.set_prop_value_string, "REALSetPropValueString");
    return entry ? entry(object, property, value) : false;
}

bool REALSetPropValueInt(HostObject object, const char* property, int32_t value) {
    auto entry = Resolve(g_entries.set_prop_value_int, "REALSetPropValueInt");
    return entry ? entry(object, property, value) : false;
}

// Without the entry, value is not written, so check the result or set the byte beforehand.
bool REALGetPropValueBool(HostObject object, const char* property, uint8_t* value) {
    auto entry = Resolve(g_entries.get_prop_value_bool, "REALGetPropValueBool");
    return entry ? entry(object, property, value) : false;
}

void RuntimeRaiseException(HostObject exception) {
    if (auto entry = Resolve(g_entries.raise_exception, "RuntimeRaiseException")) entry(exception);
}

HostObject newMemoryBlock(int32_t size) {
    auto entry = Resolve(g_entries.new_memory_block, "newMemoryBlock");
    return entry ? entry(size) : nullptr;
}

void* memoryBlockGetPtr(HostObject block) {
    auto entry = Resolve(g_entries.memory_block_get_ptr, "memoryBlockGetPtr");
    return entry ? entry(block) : nullptr;
}

int32_t memoryBlockGetSize(HostObject block) {
    auto entry = Resolve(g_entries.memory_block_get_size, "memoryBlockGetSize");
    return entry ? entry(block) : 0;
}

HostObject newPicture(int32_t width, int32_t height, int32_t depth) {
    auto entry = Resolve(g_entries.new_picture, "newPicture");
    return entry ? entry(width, height, depth) : nullptr;
}

// Nothing reports a missing entry here: the description then keeps what the caller put in it, so
// fill it with known values first.
void lockPictureDescription(HostObject picture, PictureDescription* description) {
    if (auto entry = Resolve(g_entries.lock_picture_description, "lockPictureDescription"))
        entry(picture, description);
}

bool REALLockPictureDescription(HostObject picture, PictureDescription* description, int32_t kind) {
    auto entry = Resolve(g_entries.real_lock_picture_description, "REALLockPictureDescription");
    return entry ? entry(picture, description, kind) : false;
}

void unlockPictureDescription(HostObject picture) {
    if (auto entry = Resolve(g_entries.unlock_picture_description, "unlockPictureDescription")) entry(picture);
}

void REALPictureClearCache(HostObject picture) {
    if (auto entry = Resolve(g_entries.picture_clear_cache, "REALPictureClearCache")) entry(picture);
}

void drawPicturePrimitive(void* context, HostObject picture, const HostRect* destination, int32_t transparent) {
    if (auto entry = Resolve(g_entries.draw_picture_primitive, "drawPicturePrimitive"))
        entry(context, picture, destination, transparent);
}

HostType pluginObjectType(const char* class_name) {
    auto entry = Resolve(g_entries.object_type, "pluginObjectType");
    return entry ? entry(class_name) : nullptr;
}

// Also drops the loaded LenB method, so the fallback starts afresh too.
void ForgetHostEntries() { g_entries = EntryCaches{}; }

}  // namespace host
