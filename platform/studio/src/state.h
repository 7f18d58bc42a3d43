// The studio's one state object. Host entries reach it through CurrentState(); everything
// the studio counts for leak checks lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "faults/faults.h"
#include "studio/studio.h"
#include "system/guarded_memory.h"

namespace studio {

// The record a host string reference points at, as old hosts let plug-ins read it.
struct HostStringRecord {
    uint32_t references;
    uint8_t* storage;  // the text begins at storage + 1
    uint32_t encoding;
    int32_t length;
};
static_assert(offsetof(HostStringRecord, storage) == HostStringLayout::kStorage);
static_assert(offsetof(HostStringRecord, encoding) == HostStringLayout::kEncoding);
static_assert(offsetof(HostStringRecord, length) == HostStringLayout::kLength);

struct StringState {
    HostStringRecord record{};
    std::unique_ptr<uint8_t[]> storage;
    Terminator terminator = Terminator::Zero;
};

enum class BuiltinKind { None, Graphics, Picture, MemoryBlock, Exception, RGBSurface };

struct BuiltinProperty {
    std::string name;
    Type type;
    bool read_only = false;
};

struct ClassEntry {
    ClassInfo info;  // as read; methods and shared methods grow with extensions
    BuiltinKind builtin = BuiltinKind::None;
    const ClassEntry* superclass = nullptr;
    std::vector<BuiltinProperty> builtin_properties;
    // Declarations re-parsed against the classes known at registration, parallel to info.
    std::vector<Type> property_types;
    std::vector<Type> shared_property_types;
    std::vector<Declaration> methods;
    std::vector<Declaration> shared_methods;
};

// Where a picture keeps its pixels; one of the four forms, released with it.
struct PictureStore {
    PictureStorage storage = PictureStorage::Bitmap;
    int32_t width = 0;
    int32_t height = 0;
    void* bitmap = nullptr;                 // HBITMAP
    uint8_t* bitmap_bits = nullptr;         // a DIB section's first row in memory; null for a device-dependent bitmap
    int32_t bitmap_depth = 0;               // bits per pixel
    bool bitmap_bottom_up = false;          // the DIB section's first row in memory is its bottom row
    void* gdiplus = nullptr;                // GpBitmap* over the pixels below
    // The pixels the studio keeps itself lie against inaccessible pages, as memory blocks do:
    // a plug-in that writes past them is stopped with the message at its call.
    wqz_system::GuardedBlock gdiplus_pixels;
    std::unique_ptr<uint8_t[]> surface;     // HostRowSurface record
    std::unique_ptr<uint8_t*[]> row_table;
    wqz_system::GuardedBlock rows;
    void* world = nullptr;                  // GWorldPtr, over the pixels below
    wqz_system::GuardedBlock world_pixels;

    PictureStore() = default;
    PictureStore(const PictureStore&) = delete;
    PictureStore& operator=(const PictureStore&) = delete;
    ~PictureStore();
};

// What a picture's graphics object draws with.
struct GraphicsState {
    uint32_t fore_color = 0xFF000000;  // straight 0xAARRGGBB
    int32_t pen_width = 1;
    int32_t pen_height = 1;
    std::string text_font = "System";
    double text_size = 0;
    bool bold = false;
};

struct PictureState {
    std::unique_ptr<PictureStore> store;
    std::optional<PictureStorage> fixed_storage;  // chosen by whoever made the picture
    bool has_alpha = false;
    // Its graphics object and RGBSurface while they live; each holds a reference to the picture.
    void* graphics = nullptr;
    void* surface = nullptr;
    // The state of its last graphics object while none lives: Graphics is one object to the
    // program, whose pen and colour stay as they were left.
    std::unique_ptr<GraphicsState> kept_graphics;
    int32_t locks = 0;
    int32_t unlocks = 0;
    int32_t cache_clears = 0;
    int32_t outstanding = 0;                       // locks not yet given back
};


struct ObjectState {
    const ClassEntry* klass = nullptr;
    int32_t references = 1;
    bool destroying = false;
    std::unique_ptr<uint8_t[]> memory;  // host header, then the instance data
    // Built-in classes keep their properties here, by lower-case name.
    std::map<std::string, Value> properties;
    // Memory blocks: every block's storage comes from the guarded allocator.
    wqz_system::GuardedBlock block;
    BlockFault fault = BlockFault::None;
    // Storage a resize replaced after it was handed to a member: kept while the block lives, so
    // what was given its address never writes into freed memory.
    bool handed_out = false;
    std::vector<wqz_system::GuardedBlock> retired;
    // Pictures.
    std::unique_ptr<PictureState> picture;
    // Graphics objects and RGBSurfaces: the picture they draw on (one reference held; nil for a
    // graphics object made on its own), and for graphics objects their state.
    void* drawn_picture = nullptr;
    std::unique_ptr<GraphicsState> graphics;
};

// What PluginGetStringData handed out: a buffer of its own, or, when the stored bytes are what
// was asked for, those bytes where they lie, with a reference to their string held until the
// record is disposed.
struct StringDataState {
    std::unique_ptr<uint8_t[]> buffer;
    void* string = nullptr;
    const uint8_t* data = nullptr;
    void* record = nullptr;
};

struct Fonts;  // the text rasteriser's faces, made on first use

struct Studio::State {
    uint64_t serial = 0;
    HostProfile profile;
    uintptr_t gdiplus_token = 0;  // GDI+ is started as long as the studio lives, as hosts do
    std::string folder;  // private copies of loaded plug-ins
    std::vector<void*> libraries;

    std::vector<LogEntry> log;
    std::map<std::string, int> look_ups;
    std::vector<std::string> faults;

    std::deque<ClassEntry> classes;
    std::vector<const ClassEntry*> plugin_classes;
    std::deque<ClassInfo> extensions;

    std::unordered_map<void*, std::unique_ptr<StringState>> strings;
    uint64_t strings_made = 0;
    std::unordered_map<void*, std::unique_ptr<ObjectState>> objects;
    std::unordered_map<uint32_t, StringDataState> string_data;
    uint32_t next_string_data = 1;
    void* pending_exception = nullptr;  // one reference held

    void Fault(std::string message) { faults.push_back(std::move(message)); }

    // Counts a call of that kind on the platform's one fault switch; true when this one is to fail.
    static bool CallFails(HostCall call) {
        return faults::FallibleCall(faults::Layer::Host, static_cast<uint32_t>(call));
    }
    static bool AllocationFails() { return CallFails(HostCall::Allocation); }

    // Pictures.
    std::vector<PictureRequest> picture_requests;
    std::function<void()> draw_hook;
    Result<void*> NewPicture(int32_t width, int32_t height, int32_t depth, std::optional<PictureStorage> storage);
    // The picture behind a reference; records a fault for a reference that is not a live picture.
    PictureState* FindPicture(void* reference, const char* who);
    PictureStorage ChooseStorage(const PictureState& picture) const;
    Result<void> SetPictureAlpha(ObjectState& object, bool alpha);
    Result<Value> PictureProperty(ObjectState& object, const BuiltinProperty& property);
    // Called as a picture dies: misuse of its locks becomes a fault.
    void ReleasePicture(const ObjectState& object);
    // A new picture object holding `picture`; its one reference is the caller's.
    void* AddPicture(std::unique_ptr<PictureState> picture);
    // The picture's graphics object or RGBSurface (`kind`), made on first use.
    Value DrawingObjectOf(ObjectState& picture, BuiltinKind kind);
    // Called as a graphics object or RGBSurface dies: it lets go of its picture.
    void ReleaseDrawnPicture(ObjectState& object);
    std::shared_ptr<Fonts> fonts;

    // Strings. AddString makes one of `size` bytes whose text the caller writes; EndString marks
    // the end of the text after its length is set.
    StringState* AddString(size_t size, uint32_t encoding, Terminator terminator);
    static void EndString(StringState& string);
    void* NewString(std::string_view bytes, uint32_t encoding, Terminator terminator);
    void* NewString(std::string_view bytes, uint32_t encoding) {
        return NewString(bytes, encoding, profile.terminate_strings ? Terminator::Zero : Terminator::None);
    }
    StringState* FindString(void* reference);
    void LockString(void* reference, const char* who);
    void UnlockString(void* reference, const char* who);
    static std::string_view Text(const StringState& string);

    // Classes and objects.
    void AddBuiltinClasses();
    ClassEntry* FindClassEntry(std::string_view name);
    TypeNames KnownTypes(std::string_view extra) const;
    Result<const ClassInfo*> Register(void* definition, bool extension);
    ObjectState* FindObject(void* reference);
    // A memory block's storage is made here too, `block_size` bytes; nullptr when it cannot be had.
    void* NewObject(const ClassEntry& klass, int32_t block_size = 0);
    void LockObject(void* reference, const char* who);
    void UnlockObject(void* reference, const char* who);
    void* NewMemoryBlock(int32_t size);
    bool IsA(const ClassEntry* klass, std::string_view name) const;

    // Runs plug-in code (a member, a constructor, a destructor), named `who` in the guard's message,
    // then checks the blocks handed out for it (as arguments, through memoryBlockGetPtr, or
    // between calls, as a stored Ptr property is); a write outside one ends the process. A block
    // written later through an address kept from an earlier call (a world over it) is caught by
    // its guard pages, and checked again whenever it is handed out again.
    uint32_t CallMember(const std::string& who, uint32_t function, const std::vector<uint32_t>& words);
    // Plug-in code running: more than 1 while a member's own host calls run another's (a
    // destructor, a setter).
    int call_depth = 0;
    // Where the caller stands, for that message: see Studio::SetCallSite. The copy kept here,
    // or a caller's own site that it set by address; null for none.
    CallSite call_site;
    const CallSite* call_site_at = &call_site;
    // The guard's context before this Studio, given back when it goes.
    wqz_system::GuardContext outer_context;
    // The block's address, handed to plug-in code: its patterns are checked as the call returns.
    static void* HandOut(ObjectState& block);

    // Members by name, for the call API and the property entries.
    Result<Outcome> GetProperty(void* self, std::string_view name);
    Result<Outcome> SetProperty(void* self, std::string_view name, const Value& value);
    std::optional<HostException> TakeException();
    Result<HostException> Describe(void* exception);
};

// The state of the Studio that is alive, or null.
Studio::State* CurrentState();
// The state when it belongs to the Studio with this serial (handles use it).
Studio::State* StateFor(uint64_t serial);

// Entry addresses by name, as the resolver offers them (before the profile removes any).
void* FindEntry(std::string_view name);
std::vector<std::string> EntryNames();

// Calls a cdecl function of n 32-bit words (0 to 12) and returns what it left in eax.
uint32_t CallWords(uint32_t function, const std::vector<uint32_t>& words);

}  // namespace studio
