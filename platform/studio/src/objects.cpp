/*
 * Keeps the host's table of classes and its table of live objects, and runs the plugin code that
 * belongs to them. The built-in classes go in first; Register then adds plugin classes and
 * extensions, resolving their types against what the table already holds. NewObject makes an
 * instance from a class entry, LockObject and UnlockObject count its references, and the last
 * unlock runs the destructor and frees it. Constructors and destructors both go through
 * CallMember, which checks the memory blocks handed out to plugin code after the call. Superclass
 * links and objects hold the addresses of class entries, so the class table must not move its
 * elements as it grows.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "pictures.h"
#include "text.h"

namespace studio {

namespace {

constexpr uint32_t kObjectMagic = 0x6F5A5157;  // "WQZo", at the front of every host header

// Superclass is recorded twice: as a pointer, which IsA follows, and as a name in info, the form
// in which a plugin class also gives it. The pointer is not copied from, so the entry behind it
// must outlive this one.
ClassEntry BuiltinClass(const char* name, BuiltinKind kind, const ClassEntry* superclass) {
    ClassEntry entry;
    entry.info.name = name;
    entry.builtin = kind;
    entry.superclass = superclass;
    if (superclass) entry.info.superclass = superclass->info.name;
    // Each exception class gets its own copy of these two properties instead of finding them
    // through its superclass.
    if (kind == BuiltinKind::Exception)
        entry.builtin_properties = {{"Message", {TypeKind::String, "String"}},
                                    {"ErrorNumber", {TypeKind::Integer, "Integer"}}};
    if (kind == BuiltinKind::Picture)
        entry.builtin_properties = {{"Width", {TypeKind::Integer, "Integer"}, true},
                                    {"Height", {TypeKind::Integer, "Integer"}, true},
                                    {"HasAlphaChannel", {TypeKind::Boolean, "Boolean"}},
                                    {"Graphics", {TypeKind::Object, "graphics"}, true},
                                    {"RGBSurface", {TypeKind::Object, "RGBSurface"}, true}};
    if (kind == BuiltinKind::MemoryBlock) entry.builtin_properties = {{"LittleEndian", {TypeKind::Boolean, "Boolean"}}};
    return entry;
}

std::string Prefixed(const ClassInfo& info, const std::string& message) {
    return "class " + info.name + ": " + message;
}

}  // namespace

// Reads profile.application, so the profile has to be set first. It must also run before Register,
// which looks up superclasses and extended classes here.
void Studio::State::AddBuiltinClasses() {
    classes.push_back(BuiltinClass("graphics", BuiltinKind::Graphics, nullptr));
    classes.push_back(BuiltinClass("Picture", BuiltinKind::Picture, nullptr));
    classes.push_back(BuiltinClass("RGBSurface", BuiltinKind::RGBSurface, nullptr));
    classes.push_back(BuiltinClass("MemoryBlock", BuiltinKind::MemoryBlock, nullptr));
    classes.push_back(BuiltinClass("RuntimeException", BuiltinKind::Exception, nullptr));
    // Taken right after the push, while back() is still RuntimeException. The pointer is then
    // stored in the entries below and has to stay good through their pushes.
    const ClassEntry* runtime = &classes.back();
    classes.push_back(BuiltinClass("NilObjectException", BuiltinKind::Exception, runtime));
    classes.push_back(BuiltinClass("OutOfMemoryException", BuiltinKind::Exception, runtime));
    classes.push_back(BuiltinClass("OutOfBoundsException", BuiltinKind::Exception, runtime));
    classes.push_back(BuiltinClass("IOException", BuiltinKind::Exception, runtime));
    classes.push_back(BuiltinClass("KeyNotFoundException", BuiltinKind::Exception, runtime));
    classes.push_back(BuiltinClass("UnsupportedFormatException", BuiltinKind::Exception, runtime));
    // The application class that tells which kind of application the host runs.
    switch (profile.application) {
    case ApplicationKind::Desktop: classes.push_back(BuiltinClass("Application", BuiltinKind::None, nullptr)); break;
    case ApplicationKind::Console:
        classes.push_back(BuiltinClass("ConsoleApplication", BuiltinKind::None, nullptr));
        break;
    case ApplicationKind::Web: classes.push_back(BuiltinClass("WebApplication", BuiltinKind::None, nullptr)); break;
    case ApplicationKind::None: break;
    }
}

// A linear search that ignores case. Register refuses a name this finds, so no plugin class can
// differ from a known one in case alone.
ClassEntry* Studio::State::FindClassEntry(std::string_view name) {
    for (ClassEntry& entry : classes)
        if (EqualNoCase(entry.info.name, name)) return &entry;
    return nullptr;
}

// Collects the names a declaration may use as types. The extra name is that of a class still being
// registered, which is not in the table yet but may appear in its own members.
TypeNames Studio::State::KnownTypes(std::string_view extra) const {
    TypeNames types;
    for (const ClassEntry& entry : classes) types.classes.push_back(entry.info.name);
    if (!extra.empty()) types.classes.emplace_back(extra);
    return types;
}

// Starts with the class itself and climbs the superclass links. For IOException and
// "RuntimeException" the first step fails and the second matches; a null class is nothing at all
// and gives false.
bool Studio::State::IsA(const ClassEntry* klass, std::string_view name) const {
    for (; klass; klass = klass->superclass)
        if (EqualNoCase(klass->info.name, name)) return true;
    return false;
}

namespace {

// Declarations are read for syntax first; here their types are resolved against the
// classes the host knows at registration time, as the host's compiler would. Methods are not
// read again: the class names in what was read are looked up.
Result<void> ResolveMembers(const ClassInfo& info, const TypeNames& types, ClassEntry& entry) {
    // The type lists are filled in the order of info's own lists, so index i means the same member
    // in both. A failure returns at once and leaves the entry half filled, which is why callers
    // pass a fresh one and drop it on error.
    for (const PropertyInfo& property : info.properties) {
        Result<Type> type = ParseTypeName(property.type_name, types);
        if (!type) return Fail("property '" + property.name + "': " + type.error());
        entry.property_types.push_back(*type);
    }
    for (const PropertyInfo& property : info.shared_properties) {
        Result<Type> type = ParseTypeName(property.type_name, types);
        if (!type) return Fail("shared property '" + property.name + "': " + type.error());
        entry.shared_property_types.push_back(*type);
    }
    auto resolve = [&](const std::vector<MethodInfo>& methods, const char* what,
                       std::vector<Declaration>& out) -> Result<void> {
        for (const MethodInfo& method : methods) {
            // Types are resolved in a copy, so info keeps the declaration as it was read and only
            // the entry gets the resolved one.
            Declaration declaration = method.declaration;
            Result<void> resolved = ResolveTypes(declaration, types);
            if (!resolved) return Fail(std::string(what) + " \"" + method.text + "\": " + resolved.error());
            out.push_back(std::move(declaration));
        }
        return {};
    };
    Result<void> methods = resolve(info.methods, "method", entry.methods);
    if (!methods) return methods;
    return resolve(info.shared_methods, "shared method", entry.shared_methods);
}

}  // namespace

// Checks everything before it changes a table or the plugin's definition, so a refusal leaves
// nothing behind but its log entry. Success and refusal each log one entry. The pointer returned
// goes into the host's own tables, not to the caller's definition.
Result<const ClassInfo*> Studio::State::Register(void* definition, bool extension) {
    LogEntry entry;
    entry.kind = extension ? LogEntry::Kind::RegisterExtension : LogEntry::Kind::RegisterClass;
    entry.address = definition;
    // Logs the refusal and returns the same message as the error. When the definition cannot be
    // read, the entry has only its address, because the name is set after reading.
    auto refuse = [&](std::string message) -> Result<const ClassInfo*> {
        entry.error = message;
        log.push_back(entry);
        return Fail(std::move(message));
    };

    Result<ClassInfo> read = ReadClassDefinition(definition);
    if (!read) return refuse(read.error());
    ClassInfo& info = *read;
    entry.name = info.name;

    if (extension) {
        ClassEntry* target = FindClassEntry(info.name);
        if (!target) return refuse(Prefixed(info, "extends a class the host does not know"));
        if (info.constructor || info.destructor || info.instance_data_size)
            return refuse(Prefixed(info, "an extension cannot have instance data, a constructor or a destructor"));
        if (!info.properties.empty() || !info.shared_properties.empty())
            return refuse(Prefixed(info, "an extension cannot add properties"));
        // A scratch entry takes the resolved members, so a type that fails to resolve leaves the
        // target class as it was.
        ClassEntry resolved;
        Result<void> members = ResolveMembers(info, KnownTypes(""), resolved);
        if (!members) return refuse(Prefixed(info, members.error()));
        // Each method is appended to both lists together, which keeps target->info.methods[i] and
        // target->methods[i] the same method.
        for (size_t i = 0; i < info.methods.size(); ++i) {
            target->info.methods.push_back(info.methods[i]);
            target->methods.push_back(resolved.methods[i]);
        }
        for (size_t i = 0; i < info.shared_methods.size(); ++i) {
            target->info.shared_methods.push_back(info.shared_methods[i]);
            target->shared_methods.push_back(resolved.shared_methods[i]);
        }
        for (const ConstantInfo& constant : info.constants) target->info.constants.push_back(constant);
        // Moved only now, after its members have been copied into the target. The caller gets this
        // record of the extension, not the info of the class it extends.
        extensions.push_back(std::move(info));
        log.push_back(entry);
        return &extensions.back();
    }

    if (FindClassEntry(info.name)) return refuse(Prefixed(info, "a class of that name is already known"));
    const ClassEntry* superclass = nullptr;
    // The superclass must have been registered earlier. The new class is not in the table yet, so
    // it cannot name itself, and superclass chains always come to an end.
    if (info.superclass) {
        superclass = FindClassEntry(*info.superclass);
        if (!superclass) return refuse(Prefixed(info, "unknown superclass '" + *info.superclass + "'"));
    }
    ClassEntry added;
    Result<void> members = ResolveMembers(info, KnownTypes(info.name), added);
    if (!members) return refuse(Prefixed(info, members.error()));

    // The host header sits in front of the instance data; members find their data only
    // through this word, so it is never 0.
    uint32_t offset = kInstanceDataOffset;
    // Byte 16 is the fifth 32-bit word of the definition, the same one that info.words[4] holds.
    // The plugin's copy and the host's are set together so that they agree.
    std::memcpy(static_cast<uint8_t*>(definition) + 16, &offset, sizeof offset);
    info.instance_data_offset = offset;
    info.words[4] = offset;
    added.info = std::move(info);
    added.superclass = superclass;
    classes.push_back(std::move(added));
    plugin_classes.push_back(&classes.back());
    log.push_back(entry);
    return &classes.back().info;
}

// The pointer serves only as a key and is never read through, so one that is not in the table
// gives null without touching its memory.
ObjectState* Studio::State::FindObject(void* reference) {
    if (!reference) return nullptr;
    auto found = objects.find(reference);
    return found == objects.end() ? nullptr : found->second.get();
}

// Returns null when a memory block's bytes cannot be had; other allocations that fail throw
// std::bad_alloc. The block size matters only for a MemoryBlock.
void* Studio::State::NewObject(const ClassEntry& klass, int32_t block_size) {
    auto object = std::make_unique<ObjectState>();
    object->klass = &klass;
    if (klass.builtin == BuiltinKind::MemoryBlock) {
        // Done before the object enters the table, so giving up here leaves no trace of it.
        object->block = wqz_system::GuardedBlock::Make(static_cast<size_t>(block_size));
        if (!object->block) return nullptr;
    }
    size_t size = kInstanceDataOffset + static_cast<size_t>(klass.info.instance_data_size);
    object->memory.reset(new uint8_t[size]);
    // Zeroed so that the constructor finds its instance data all zero, not whatever the heap held.
    std::memset(object->memory.get(), 0, size);
    // The class entry's address is stored in a 32-bit word, as is the reference passed to the
    // constructor below. Both rely on a 32-bit process, where a pointer fits.
    uint32_t header[3] = {kObjectMagic, 1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&klass))};
    std::memcpy(object->memory.get(), header, sizeof header);
    if (IsA(&klass, "RuntimeException")) {
        // Property keys are lower case here, and Describe looks them up in exactly this spelling.
        object->properties["message"] = Value();
        object->properties["errornumber"] = Value::Integer(0);
    }
    // The byte order of the host's own platform.
    if (klass.builtin == BuiltinKind::MemoryBlock) object->properties["littleendian"] = Value::Boolean(true);
    // Read before the move below empties the pointer. The memory itself stays where it is when its
    // owner moves, so the address remains good. The object is in the table before its constructor
    // runs, so the constructor can already lock and unlock its own instance.
    void* reference = object->memory.get();
    objects.emplace(reference, std::move(object));
    if (klass.info.constructor)
        CallMember(klass.info.name + ".Constructor", klass.info.constructor,
                   {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reference))});
    return reference;
}

// Null is ignored. An object whose destructor is running is still in the table and can be locked.
void Studio::State::LockObject(void* reference, const char* who) {
    if (!reference) return;
    ObjectState* object = FindObject(reference);
    if (!object) return Fault(std::string(who) + ": not a live object");
    ++object->references;
}

// The unlock that brings the count to 0 tears the object down: its picture is released, the
// destructor runs while the object can still be found, and then it leaves the table and is freed.
void Studio::State::UnlockObject(void* reference, const char* who) {
    if (!reference) return;
    ObjectState* object = FindObject(reference);
    if (!object) return Fault(std::string(who) + ": not a live object (released once too often?)");
    // A destructor may lock and unlock its own instance, taking the count from 0 to 1 and back to
    // 0. The destroying flag, set before the destructor is called, stops that second 0 from
    // starting another teardown.
    if (--object->references > 0 || object->destroying) return;
    object->destroying = true;
    if (object->picture) ReleasePicture(*object);
    // Reached from destructors, which must not throw: when there is no memory left even for
    // the call's name, the instance goes without its destructor (what it holds is lost, no more).
    if (object->klass->info.destructor) {
        try {
            CallMember(object->klass->info.name + ".Destructor", object->klass->info.destructor,
                       {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reference))});
        } catch (const std::bad_alloc&) {
        }
    }
    if (object->references > 0)
        Fault("the destructor of a " + object->klass->info.name + " kept a reference to its instance");
    // Taken out of the table before it is destroyed: its properties may release others.
    auto found = objects.find(reference);
    // The table is searched only after the destructor has run, since that may add or remove
    // objects and make an earlier iterator invalid.
    std::unique_ptr<ObjectState> dying = std::move(found->second);
    objects.erase(found);
    if (dying->drawn_picture) ReleaseDrawnPicture(*dying);
}

// Size 0 and the ceiling itself are both allowed. The lookup is dereferenced unchecked, so
// AddBuiltinClasses must have run.
void* Studio::State::NewMemoryBlock(int32_t size) {
    if (size < 0 || size > profile.memory_block_ceiling) return nullptr;
    return NewObject(*FindClassEntry("MemoryBlock"), size);
}

// Records that the block's address has left the host. ResizeMemoryBlock then keeps the old bytes
// instead of freeing them, and CallMember's check covers the block.
void* Studio::State::HandOut(ObjectState& block) {
    block.handed_out = true;
    block.block.Watch();
    return block.block.data();
}

namespace {
const CallSite kNoCallSite;
}  // namespace

// Calls plugin code with its arguments as 32-bit words, under a guard context that names the
// member. Calls nest when plugin code calls back into the host, so the previous context is saved
// and put back afterwards.
uint32_t Studio::State::CallMember(const std::string& who, uint32_t function, const std::vector<uint32_t>& words) {
    const CallSite& site = call_site_at ? *call_site_at : kNoCallSite;
    const wqz_system::GuardContext outer = wqz_system::SetGuardContext({site.head, who, site.tail});
    // The outermost call checks every block handed out since the last one returned, its own
    // arguments among them; a nested one what was handed out while it ran.
    const size_t mark = call_depth == 0 ? 0 : wqz_system::WatchMark();
    ++call_depth;
    const uint32_t result = CallWords(function, words);
    // Checked before the outer context returns, so the context still names this call when a breach
    // is found.
    if (std::optional<wqz_system::GuardBreach> breach = wqz_system::CheckWatchedBlocks(mark))
        wqz_system::EndWithBreach(*breach);
    --call_depth;
    wqz_system::SetGuardContext(outer);
    return result;
}

// Copies the details out, so the result outlives the exception object. A message that was never
// set, or is not a string, leaves the defaults in place.
Result<HostException> Studio::State::Describe(void* exception) {
    ObjectState* object = FindObject(exception);
    if (!object) return Fail("not a live object");
    HostException out;
    out.class_name = object->klass->info.name;
    auto message = object->properties.find("message");
    if (message != object->properties.end() && message->second.kind() == Value::Kind::String) {
        const String& text = message->second.AsString();
        if (text) {
            out.message = text.bytes();
            out.message_encoding = text.encoding();
        }
    }
    auto number = object->properties.find("errornumber");
    if (number != object->properties.end() && number->second.kind() == Value::Kind::Integer)
        out.error_number = number->second.AsInteger();
    return out;
}

std::optional<HostException> Studio::State::TakeException() {
    if (!pending_exception) return std::nullopt;
    void* exception = pending_exception;
    // Cleared before the unlock, which may run a destructor and so reach plugin code. The
    // description is taken first because the same unlock may free the object.
    pending_exception = nullptr;
    Result<HostException> described = Describe(exception);
    UnlockObject(exception, "pending exception");
    if (!described) return std::nullopt;
    return *described;
}

Result<Object> Studio::NewInstance(std::string_view class_name) {
    ClassEntry* klass = state_->FindClassEntry(class_name);
    if (!klass) return Fail("no class named '" + std::string(class_name) + "'");
    if (klass->builtin == BuiltinKind::Picture) return Fail("pictures are made with NewPicture");
    void* made = state_->NewObject(*klass);
    if (!made) return Fail("no memory for a new " + klass->info.name);
    return Object::Adopt(made);
}

// A refused size and an allocation that throws end in the same error for the caller.
Result<Object> Studio::NewMemoryBlock(int32_t size) {
    void* block = nullptr;
    try {
        block = state_->NewMemoryBlock(size);
    } catch (const std::bad_alloc&) {
    }
    if (!block) return Fail("no memory block of " + std::to_string(size) + " bytes");
    return Object::Adopt(block);
}

// The span points into the block itself and is good only until the block is resized or freed. A
// block of 0 bytes and an object that is no memory block both give an empty span.
std::span<uint8_t> Studio::MemoryBlockBytes(const Object& block) const {
    ObjectState* object = state_->FindObject(block.get());
    if (!object || object->klass->builtin != BuiltinKind::MemoryBlock) return {};
    return {object->block.data(), object->block.size()};
}

Result<std::span<uint8_t>> Studio::ResizeMemoryBlock(const Object& block, int32_t size) {
    ObjectState* object = state_->FindObject(block.get());
    if (!object || object->klass->builtin != BuiltinKind::MemoryBlock) return Fail("not a memory block");
    if (size < 0 || size > state_->profile.memory_block_ceiling)
        return Fail("no memory block of " + std::to_string(size) + " bytes");
    wqz_system::GuardedBlock resized;
    try {
        resized = wqz_system::GuardedBlock::Make(static_cast<size_t>(size));
        // Room for the old block is reserved while failure can still be reported. The push_back
        // below then needs no allocation, and until that point the object is unchanged.
        if (object->handed_out) object->retired.reserve(object->retired.size() + 1);
    } catch (const std::bad_alloc&) {
        return Fail("no memory block of " + std::to_string(size) + " bytes");
    }
    if (!resized) return Fail("no memory block of " + std::to_string(size) + " bytes");
    // Copies what fits in both: going from 16 bytes to 8 or from 8 to 16 copies 8.
    std::memcpy(resized.data(), object->block.data(), std::min(resized.size(), object->block.size()));
    // Plugin code may still hold the old address, so a block that was handed out is kept with the
    // object. The new one has not been handed out yet, hence the flag is cleared.
    if (object->handed_out) object->retired.push_back(std::move(object->block));
    object->block = std::move(resized);
    object->handed_out = false;
    return std::span<uint8_t>(object->block.data(), object->block.size());
}

void Studio::SetMemoryBlockFault(const Object& block, BlockFault fault) {
    ObjectState* object = state_->FindObject(block.get());
    if (object && object->klass->builtin == BuiltinKind::MemoryBlock) object->fault = fault;
}

}  // namespace studio
