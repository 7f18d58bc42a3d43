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
// - PluginGetStringData clears the record on failure; its bytes end in four zero bytes. Bytes
//   asked for as stored, or in the encoding they are in, and followed by zeros are the string's
//   own, handed out where they lie: the record holds the string until it is disposed. Others
//   are a copy.
// - An entry that cannot have the memory it needs fails as the host does (nil, 0 or false);
//   nothing is thrown into the plug-in.
// - Memory blocks are guarded (see CallSite below and system/guarded_memory.h), aligned to 8
//   bytes as the host's heap blocks are.
//
// Pictures (see PictureProfile): a desktop application keeps a picture as a top-down DIB
// section (description kind 7; bottom-up if the profile says so), or, with HasAlphaChannel, as
// a GDI+ 32bppARGB bitmap (kind 11);
// console and web applications, and hosts that know none of the application classes, keep it as
// rows of their own (kind 10, a HostRowSurface whose rows lie in memory bottom row first, so
// only the row table finds them); a picture may also hold a QuickTime world (kind 4).
// lockPictureDescription answers the picture's own kind; REALLockPictureDescription grants only
// that kind. On hosts before 2012 a refused REALLockPictureDescription still takes the lock,
// which unlockPictureDescription gives back, as those hosts expect. A picture destroyed while a
// description lock is outstanding, or an unlock without a lock, is a fault in the live report.
// Read back, every picture is 0xAARRGGBB words with straight alpha: stored alpha where the
// picture has an alpha channel (the host rows' 7-bit alpha widened), 0xFF where it has none.
// New pictures are opaque white, or transparent black with an alpha channel. Changing
// HasAlphaChannel moves the pixels into the storage that the new value calls for.
// drawPicturePrimitive scales the picture (nearest pixel) into the rectangle, clipped to the
// device context; opaque drawing replaces colour and makes the pixels opaque, transparent
// drawing composites the picture's alpha over what is there. A picture's Graphics and
// RGBSurface each keep their picture alive; programs draw through them with studio::Drawing
// (drawing.h), which also opens and saves picture files.
#pragma once

#include <cstdint>
#include <functional>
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

// How the host keeps a picture's pixels.
enum class PictureStorage { Bitmap, GdiPlusBitmap, HostRows, QuickTimeWorld };
// The description kind each storage answers: 7, 11, 10, 4.
int32_t DescriptionKind(PictureStorage storage);
const char* StorageName(PictureStorage storage);

// Ways a HostRowSurface can fail the checks a plug-in makes of it.
enum class HostRowFault { None, NonZeroWord0, NilRowTable, ZeroWord7224 };

// A GDI+ lock of `format` (and, unless mode is 0, in that mode) answers `status` instead.
struct GdiPlusLockRule {
    int32_t format = 0;
    uint32_t mode = 0;
    int32_t status = 2;  // InvalidParameter
};

struct PictureProfile {
    // The storage of every new picture; otherwise chosen by the application kind and
    // HasAlphaChannel.
    std::optional<PictureStorage> storage;
    // Whether pictures that newPicture makes have an alpha channel.
    bool new_pictures_have_alpha = false;
    // Bits per pixel of DIB sections: 32, 24, 16 or 8.
    int32_t bitmap_bits = 32;
    // DIB sections lie bottom row first in memory (a positive height, the system's default)
    // instead of top row first.
    bool bottom_up_bitmaps = false;
    // Kind 7 pictures are device-dependent bitmaps, whose bits cannot be addressed.
    bool device_dependent_bitmaps = false;
    // newPicture makes pictures of this width and height, whatever it is asked for.
    std::optional<std::pair<int32_t, int32_t>> made_size;
    // Kinds REALLockPictureDescription refuses although the picture has them.
    std::set<int32_t> refused_kinds;
    // A granted description says this kind instead of the one asked for.
    std::optional<int32_t> answered_kind;
    // A granted description carries a nil data word.
    bool nil_data = false;
    HostRowFault row_fault = HostRowFault::None;
    std::vector<GdiPlusLockRule> lock_rules;
    // Bytes added to the stride of GDI+ lock buffers.
    int32_t lock_stride_padding = 0;
};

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
    PictureProfile pictures;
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

// A live picture and what was asked of it.
struct PictureReport {
    int32_t width = 0;
    int32_t height = 0;
    PictureStorage storage = PictureStorage::Bitmap;
    int32_t references = 0;
    int32_t locks = 0;          // description locks taken
    int32_t unlocks = 0;        // unlockPictureDescription calls
    int32_t cache_clears = 0;   // REALPictureClearCache calls
};

// One call of a picture entry, in order.
struct PictureRequest {
    enum class Entry { New, LockKind, Lock, Unlock, ClearCache, Draw };
    Entry entry = Entry::New;
    const void* picture = nullptr;
    int32_t kind = 0;           // LockKind: asked; Lock: answered; Draw: the transparency word
    bool granted = false;
};

// Pixels as 0xAARRGGBB words, rows top first.
struct PictureImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> argb;
    uint32_t At(int32_t x, int32_t y) const { return argb[static_cast<size_t>(y) * width + x]; }
};

// A picture's pixels exactly as stored, rows packed top first.
struct PictureBytes {
    PictureStorage storage = PictureStorage::Bitmap;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytes_per_pixel = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* At(int32_t x, int32_t y) const {
        return bytes.data() + (static_cast<size_t>(y) * width + x) * bytes_per_pixel;
    }
};

struct LiveReport {
    std::map<std::string, int> objects;  // live objects per class name (memory blocks included)
    std::vector<PictureReport> pictures;
    int strings = 0;
    int string_data_records = 0;         // filled and not yet disposed
    int memory_blocks = 0;
    std::optional<HostException> pending_exception;
    std::vector<std::string> faults;     // misuse seen: unknown references, double releases, ...

    bool empty() const;
    std::string ToString() const;
};

enum class BlockFault { None, NegativeSize, NoAddress };

// Where the caller of the members that follow stands, for the one message the studio writes on
// its own while a member runs. A memory block's bytes lie against inaccessible pages; when the
// plug-in writes outside a block it was handed (a fault on those pages, or a changed byte of the
// few between the block's end and the page, checked as each member returns), the process ends at
// once with status 1 and
//   <head><Class.Member> wrote outside a memory block of <size> bytes, at offset <offset><tail>
// on the error stream, standard output written out first (see system/program_output.h). Both
// texts are ready-made, since nothing can be formatted then.
struct CallSite {
    std::string head = "studio: ";  // before the message on its first line
    std::string tail = "\n";        // after it: the end of that line and any lines under it
};
// The located form of the language's messages, as its Diagnostic::ToString writes them:
// "file:line:column: " before the message; after it, the source line and a caret under the
// column (tabs kept as tabs), each indented by four spaces.
CallSite LocatedCallSite(std::string_view file, int line, int column, std::string_view source_line);

// Host calls that tests can make fail: allocations made through an entry (strings, instances,
// memory blocks, string data records, pictures) and REALLockPictureDescription.
enum class HostCall { Allocation, PictureLock };

class Studio {
public:
    explicit Studio(HostProfile profile = {});
    ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    static Studio* Current();
    const HostProfile& profile() const;

    // Loads the plug-in file and runs its REALPluginMain with the resolver. The first load of a
    // file in a process takes the file itself; later ones a fresh private copy, so that the
    // plug-in's process-wide state starts anew each time.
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
    // One declaration chosen beforehand, as a compiler resolves an overload once: a method of
    // the object's class (or a superclass), or a shared method of the class, called as Call
    // calls the one it chooses. Refused when it is not one of them or the arguments do not fit.
    Result<Outcome> CallMethod(const Object& self, const MethodInfo& method, std::vector<Value>& args);
    Result<Outcome> CallSharedMethod(std::string_view class_name, const MethodInfo& method, std::vector<Value>& args);
    Result<Outcome> Get(const Object& self, std::string_view property);
    Result<Outcome> Set(const Object& self, std::string_view property, Value value);
    // obj.Name = value for a method with an assignment function.
    Result<Outcome> Assign(const Object& self, std::string_view name, Value value);
    Result<Value> Constant(std::string_view class_name, std::string_view name) const;
    // The call site of the member calls that follow, until it is set again; set it between
    // calls, not from inside one.
    void SetCallSite(CallSite site);
    // The same without a copy, for a caller that sets one before every call: `site` must stay
    // alive and unchanged until another is set; null stands for none (the studio's own "studio: ").
    void SetCallSite(const CallSite* site);

    // Strings.
    String MakeString(std::string_view bytes, uint32_t encoding = kEncodingUTF8,
                      Terminator terminator = Terminator::Zero);
    // A new string whose bytes `fill` writes where the host keeps them, once: it is given room
    // for `capacity` bytes and returns how many it wrote. Nil when the string cannot be made.
    String FillString(size_t capacity, uint32_t encoding, const std::function<size_t(char* bytes)>& fill);
    static std::string StringBytes(const String& string);
    // The bytes where the host keeps them, valid while the string lives; empty for nil.
    static std::string_view StringView(const String& string);
    // Strings made since the studio started, by the entries and by this API: what a test counts
    // to see that a string was handed on rather than copied.
    uint64_t StringsMade() const;
    static uint32_t StringEncoding(const String& string);

    // Memory blocks.
    Result<Object> NewMemoryBlock(int32_t size);
    std::span<uint8_t> MemoryBlockBytes(const Object& block) const;  // empty when not a block
    // A new size, the bytes kept up to the smaller one and the rest zero; the bytes may move.
    // Storage handed to a member before stays allocated, unseen, as long as the block lives.
    Result<std::span<uint8_t>> ResizeMemoryBlock(const Object& block, int32_t size);
    void SetMemoryBlockFault(const Object& block, BlockFault fault);

    // Exceptions.
    Result<HostException> DescribeException(const Object& exception) const;
    std::optional<HostException> TakePendingException();

    // Pictures, as New Picture(width, height, depth) makes them in the host language: depth 32
    // only, sides 1 to 32767. Properties Width, Height (read-only), HasAlphaChannel and
    // Graphics (read-only, the picture's graphics object) through Get and Set. `storage`
    // overrides the profile's choice for this picture for good.
    Result<Object> NewPicture(int32_t width, int32_t height, int32_t depth = 32,
                              std::optional<PictureStorage> storage = std::nullopt);
    Result<PictureImage> ReadPicture(const Object& picture) const;
    // The image must be the picture's size. Alpha is stored where the picture has room for it.
    Result<void> WritePicture(const Object& picture, const PictureImage& image);
    Result<PictureBytes> PictureStoredBytes(const Object& picture) const;
    Result<PictureReport> DescribePicture(const Object& picture) const;
    // What the picture's descriptions carry in their data word (HBITMAP, GpBitmap*, the
    // HostRowSurface, GWorldPtr).
    Result<void*> PictureData(const Object& picture) const;
    const std::vector<PictureRequest>& PictureRequests() const;
    // Runs inside every drawPicturePrimitive after it has drawn, as a host that does more
    // there (changes the current port, say) would; empty to stop.
    void SetDrawHook(std::function<void()> hook);

    // References the host counts on any object; 0 for an unknown one.
    int32_t References(const Object& object) const;

    LiveReport Live() const;

    // Makes the nth such call from now fail (1: the next one); 0 disarms the hook.
    void FailCall(HostCall call, int nth);
    void FailAllocation(int nth) { FailCall(HostCall::Allocation, nth); }

    struct State;

private:
    friend class Drawing;
    Result<void> OpenPlugin(const std::string& file, const std::string& plugin_path);

    std::unique_ptr<State> state_;
};

}  // namespace studio
