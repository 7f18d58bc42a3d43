// The stand-in host. It loads a plug-in as the real host does, answers its entry look-ups,
// reads the class definitions it registers, makes instances and calls their members by name
// the way a program in the host language would, and counts every host value so that tests
// can assert that nothing leaks.
//
// One Studio at a time: the resolver handed to a plug-in is a plain C function without a
// context argument, so it and every host entry act on the one Studio that is alive
// (Studio::Current()). Making a second while one is alive throws std::logic_error.
//
// Host strings are laid out as old hosts expose them (see HostStringLayout). MakeString tags
// UTF-8 unless told otherwise; REALBuildString tags its result 0xFFFF (bytes with no text
// encoding), so a plug-in that forgets to tag what it builds cannot have it read as text.
// Converting to 0xFFFF re-tags the bytes unchanged; converting from 0xFFFF fails.
//
// Host entries, where the host's behaviour is ours to choose:
// - REALLoadGlobalMethod knows "LenB( s as string ) as integer", matched as a compiler
//   would (name and signature, ignoring blanks, case and the parameter's name), with a null
//   or empty module only.
// - RuntimeRaiseException keeps the latest exception raised; a member call takes it.
// - Lock and unlock entries ignore nil; an unknown reference, a second release or a record
//   disposed twice is recorded as a fault in the live report instead of crashing.
// - PluginGetStringData clears the record on failure; its buffer ends in four zero bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "studio/class_reader.h"
#include "studio/declaration.h"
#include "studio/encoding.h"
#include "studio/result.h"

namespace studio {

// What REALPluginMain receives.
using Resolver = void* (*)(const char* name);
using PluginMain = void (*)(Resolver resolver);

enum class ApplicationKind { Desktop, Console, Web, None };

struct HostProfile {
    // What REALGetRBVersion answers (NaN allowed); no value means the host has no such entry.
    std::optional<double> version = 2013.03;
    // Entries the resolver answers null for, whatever the studio offers.
    std::set<std::string> missing_entries;
    ApplicationKind application = ApplicationKind::Desktop;
    // newMemoryBlock refuses larger sizes.
    int64_t memory_block_ceiling = 256 << 20;
    // Whether strings the host makes (REALBuildString, REALConvertString) carry zero bytes
    // after their text; see Terminator.
    bool terminate_strings = true;
};

// Byte offsets of a host string record, as old hosts let plug-ins read it directly.
struct HostStringLayout {
    static constexpr uint32_t kRefCount = 0;
    static constexpr uint32_t kStorage = 4;   // the text begins one byte after this address
    static constexpr uint32_t kEncoding = 8;
    static constexpr uint32_t kLength = 12;   // signed, bytes
};

// Bytes of host header in front of every instance's data; written into word 4 of each
// registered class definition.
inline constexpr uint32_t kInstanceDataOffset = 32;

// Zero: the text is followed by four zero bytes. None: by four non-zero bytes and then the
// end of the storage, so readers that rely on a terminator are caught.
enum class Terminator { Zero, None };

// A counted reference to a host string. Copies add a reference; destruction releases one.
// Handles that outlive their Studio do nothing.
class String {
public:
    String() = default;
    static String Adopt(void* reference);   // takes over one reference
    static String Retain(void* reference);  // adds one
    String(const String& other);
    String(String&& other) noexcept;
    String& operator=(String other) noexcept;
    ~String();

    void* get() const { return reference_; }
    explicit operator bool() const { return reference_ != nullptr; }
    void* Release();  // gives up the reference without releasing it

    std::string bytes() const;
    uint32_t encoding() const;

private:
    void* reference_ = nullptr;
    uint64_t serial_ = 0;
};

// A counted reference to a host object: an instance, graphics, memory block or exception.
class Object {
public:
    Object() = default;
    static Object Adopt(void* reference);
    static Object Retain(void* reference);
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(Object other) noexcept;
    ~Object();

    void* get() const { return reference_; }
    explicit operator bool() const { return reference_ != nullptr; }
    void* Release();

    std::string class_name() const;  // empty for nil or an unknown reference
    // The instance data (the instance's address plus the class's instance data offset).
    void* data() const;

private:
    void* reference_ = nullptr;
    uint64_t serial_ = 0;
};

struct Ptr {
    void* address = nullptr;
    bool operator==(const Ptr&) const = default;
};

// A value of the host language as the call API passes and returns it.
class Value {
public:
    enum class Kind { Nil, Integer, Boolean, String, Object, Ptr };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(String string) : value_(std::move(string)) {}
    Value(Object object) : value_(std::move(object)) {}
    Value(Ptr pointer) : value_(pointer) {}
    static Value Integer(int32_t value);
    static Value Boolean(bool value);
    static Value Pointer(void* address);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool is_nil() const { return kind() == Kind::Nil; }
    // Each throws std::bad_variant_access when the value is of another kind.
    int32_t AsInteger() const { return std::get<int32_t>(value_); }
    bool AsBoolean() const { return std::get<bool>(value_); }
    void* AsPtr() const { return std::get<studio::Ptr>(value_).address; }
    const studio::String& AsString() const { return std::get<studio::String>(value_); }
    const studio::Object& AsObject() const { return std::get<studio::Object>(value_); }

    std::string ToString() const;  // for messages and traces

private:
    std::variant<std::monostate, int32_t, bool, studio::String, studio::Object, studio::Ptr> value_;
};

const char* KindName(Value::Kind kind);

struct HostException {
    std::string class_name;
    std::optional<std::string> message;  // bytes of Message; none when it is nil
    uint32_t message_encoding = 0;
    int32_t error_number = 0;
};

// What a member call gives back: its result (nil when it declares none) and the exception
// in force when it returned, which the studio has taken and cleared.
struct Outcome {
    Value value;
    std::optional<HostException> exception;
};

struct LogEntry {
    enum class Kind { LookUp, RegisterVersion, RegisterClass, RegisterExtension };
    Kind kind = Kind::LookUp;
    std::string name;        // the entry looked up, or the class registered (when readable)
    bool found = false;      // look-ups: the resolver answered an address
    int32_t number = 0;      // RegisterPluginVersion's argument
    const void* address = nullptr;  // the definition handed to a registration
    std::string error;       // why a registration was refused; empty when it was accepted
};

std::string FormatLogEntry(const LogEntry& entry);

struct LiveReport {
    std::map<std::string, int> objects;  // live objects per class name (memory blocks included)
    int strings = 0;
    int string_data_records = 0;         // filled and not yet disposed
    int memory_blocks = 0;
    std::optional<HostException> pending_exception;
    std::vector<std::string> faults;     // misuse seen: unknown references, double releases, ...

    bool empty() const;
    std::string ToString() const;
};

enum class BlockFault { None, NegativeSize, NoAddress };

class Studio {
public:
    explicit Studio(HostProfile profile = {});
    ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    static Studio* Current();
    const HostProfile& profile() const;

    // Loads a fresh private copy of the plug-in file (so its process-wide state starts anew)
    // and runs its REALPluginMain with the resolver.
    Result<void> Load(const std::string& plugin_path);
    // Runs an entry point linked into the caller as a plug-in's would be run.
    void RunPluginMain(PluginMain main);

    // The resolver handed to plug-ins: logs and counts every look-up.
    static Resolver resolver();
    // What the resolver would answer, without logging the look-up.
    void* Entry(std::string_view name) const;
    const std::vector<LogEntry>& log() const;
    int LookUpCount(std::string_view name) const;
    // Messages of registrations that were refused.
    std::vector<std::string> RegistrationErrors() const;

    // Registration as PluginRegisterClass / PluginRegisterClassExtension do it, with the
    // reason when the definition is refused.
    Result<const ClassInfo*> RegisterClass(void* definition);
    Result<const ClassInfo*> RegisterExtension(void* definition);

    // Classes by name (case-insensitive); built-in host classes have no definition address.
    const ClassInfo* FindClass(std::string_view name) const;
    std::vector<const ClassInfo*> PluginClasses() const;  // in registration order
    std::vector<const ClassInfo*> Extensions() const;     // in registration order

    // Instances and members. Errors are the studio refusing (no such class or member, wrong
    // arguments, read-only property, null function); exceptions the member raised come back
    // in the Outcome.
    Result<Object> NewInstance(std::string_view class_name);
    Result<Outcome> Call(const Object& self, std::string_view name, std::vector<Value>& args);
    Result<Outcome> Call(const Object& self, std::string_view name, std::vector<Value>&& args = {});
    Result<Outcome> CallShared(std::string_view class_name, std::string_view name, std::vector<Value>& args);
    Result<Outcome> CallShared(std::string_view class_name, std::string_view name,
                               std::vector<Value>&& args = {});
    Result<Outcome> Get(const Object& self, std::string_view property);
    Result<Outcome> Set(const Object& self, std::string_view property, Value value);
    // obj.Name = value for a method with an assignment function.
    Result<Outcome> Assign(const Object& self, std::string_view name, Value value);
    Result<Value> Constant(std::string_view class_name, std::string_view name) const;

    // Strings.
    String MakeString(std::string_view bytes, uint32_t encoding = kEncodingUTF8,
                      Terminator terminator = Terminator::Zero);
    static std::string StringBytes(const String& string);
    static uint32_t StringEncoding(const String& string);

    // Memory blocks.
    Result<Object> NewMemoryBlock(int32_t size);
    std::span<uint8_t> MemoryBlockBytes(const Object& block) const;  // empty when not a block
    void SetMemoryBlockFault(const Object& block, BlockFault fault);

    // Exceptions.
    Result<HostException> DescribeException(const Object& exception) const;
    std::optional<HostException> TakePendingException();

    LiveReport Live() const;

    // Makes the nth host allocation from now fail (1: the next one): a string, instance,
    // memory block or string data record made through an entry. 0 disarms the hook.
    void FailAllocation(int nth);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace studio
