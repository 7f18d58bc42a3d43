/*
 * Runs the life of the one Studio: sets up its state, loads plug-ins and calls their main, answers
 * their look-ups, and reports what is live or went wrong. A plug-in's main receives ResolveEntry,
 * a plain function pointer, which finds the live Studio through the globals below and logs what
 * was asked for. String and Object handles carry the serial of the Studio they were adopted under,
 * so one that outlives it has nothing to release. The constructor sets those globals before any
 * plug-in can run, and the destructor clears them before it frees anything.
 */
#include "studio/studio.h"

#include <system/library.h>
#include <wqz_gdiplus.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include "pictures.h"
#include "text.h"

namespace studio {

namespace {

// Set and cleared together with current_state; both are null while no Studio lives.
Studio* current_studio = nullptr;
Studio::State* current_state = nullptr;
// Raised before use, so the first Studio has serial 1. A handle adopted with no Studio alive gets
// 0, which matches none.
uint64_t last_serial = 0;
// Plug-in files this process has loaded where they lie: a second load of one needs a copy.
std::vector<std::filesystem::path> loaded_plugins;

// Paths as UTF-8 text and back; a plain std::string would be taken in the system's code page
// on Windows.
std::string PathText(const std::filesystem::path& path) {
    // char8_t and char differ only in type here: the bytes are copied one by one, unconverted.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path PathFromText(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A new folder of our own under the system's temporary folder, or "" when none can be made.
std::string MakeTemporaryFolder() {
    namespace fs = std::filesystem;
    // With an error_code the filesystem calls report failure through it instead of throwing.
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return {};
    std::random_device device;
    // The clock is mixed in, so names still vary between runs where random_device repeats its
    // sequence. Shifting 64 bits right by 16 leaves 48, which are the 12 hex digits of the name;
    // with "studio-" and the final zero that takes 20 of the 32 bytes.
    std::mt19937_64 random(device() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "studio-%012llx", static_cast<unsigned long long>(random() >> 16));
        const fs::path folder = base / name;
        // create_directory says false for a folder that already exists: someone else's.
        if (fs::create_directory(folder, error)) return PathText(folder);
        // A folder name already taken leaves error clear and the loop tries another; a real error
        // ends the search, as another name would hardly help.
        if (error) return {};
    }
    return {};
}

// The look-up function plug-ins are given. With no Studio alive it returns null and logs nothing;
// otherwise a failed look-up is logged and counted like a successful one, and a null name is
// recorded as "(null)".
void* ResolveEntry(const char* name) {
    Studio::State* state = CurrentState();
    if (!state) return nullptr;
    std::string entry_name = name ? name : "";
    void* address = name ? Studio::Current()->Entry(entry_name) : nullptr;
    LogEntry entry;
    entry.kind = LogEntry::Kind::LookUp;
    entry.name = name ? entry_name : "(null)";
    entry.found = address != nullptr;
    state->log.push_back(entry);
    ++state->look_ups[entry.name];
    return address;
}

}  // namespace

Studio::State* CurrentState() { return current_state; }

// Guards handles against a later Studio: a handle made under serial 1 gets null once the Studio
// with serial 2 is current, so it never changes the counts of that one.
Studio::State* StateFor(uint64_t serial) {
    Studio::State* state = CurrentState();
    return state && state->serial == serial ? state : nullptr;
}

// Throws before changing anything when another Studio is alive, so the living one keeps its
// globals and guard context.
Studio::Studio(HostProfile profile) {
    if (current_studio) throw std::logic_error("studio: only one Studio may be alive at a time");
    state_ = std::make_unique<State>();
    state_->serial = ++last_serial;
    state_->profile = std::move(profile);
    current_studio = this;
    current_state = state_.get();
    // Between member calls only the studio's own code runs, and no call site applies.
    state_->outer_context = wqz_system::SetGuardContext({"studio: ", "the studio", "\n"});
    state_->AddBuiltinClasses();
    // Desktop applications of the host start GDI+ at launch, and plug-ins rely on it.
    const GdiplusStartupInput gdiplus{1, nullptr, 0, 0};
    // A token of 0 tells the destructor that there is no GDI+ to shut down.
    if (GdiplusStartup(&state_->gdiplus_token, &gdiplus, nullptr) != Ok) state_->gdiplus_token = 0;
}

Studio::~Studio() {
    // Handles that outlive the Studio must find nothing to release.
    current_studio = nullptr;
    current_state = nullptr;
    // The reference held here is not given back on its own; the exception object goes with the map
    // below.
    state_->pending_exception = nullptr;
    // The states are destroyed directly, without counting references down through UnlockObject.
    // This has to come before GdiplusShutdown, because picture stores can hold GDI+ bitmaps that
    // must be released while GDI+ still runs.
    state_->objects.clear();
    state_->strings.clear();
    state_->string_data.clear();
    if (state_->gdiplus_token) GdiplusShutdown(state_->gdiplus_token);
    wqz_system::SetGuardContext(state_->outer_context);
    // The folder exists only if some load needed a copy. Removing it takes away the links beside a
    // copy, not the files they lead to. Errors are dropped, since Windows does not delete a DLL
    // file that is still mapped.
    if (!state_->folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(PathFromText(state_->folder), ignored);
    }
    // The loaded copies stay mapped: code from them may still be on a caller's stack, and
    // unloading would gain nothing for a process that ends soon.
}

Studio* Studio::Current() { return current_studio; }

// Keeps a copy and points call_site_at back at it, which replaces an address set through the other
// overload.
void Studio::SetCallSite(CallSite site) {
    state_->call_site = std::move(site);
    state_->call_site_at = &state_->call_site;
}

// Stores the address alone, so the caller's site must stay alive until another is set; null means
// no site. The kept copy is left as it was.
void Studio::SetCallSite(const CallSite* site) { state_->call_site_at = site; }

// Builds a site whose head goes before a message and whose tail follows it, in the manner of a
// compiler: "a.cpp:3:5: " in front, then the source line indented by four with a caret under the
// column. Without a source line the tail is just the line end.
CallSite LocatedCallSite(std::string_view file, int line, int column, std::string_view source_line) {
    CallSite site;
    site.head = std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
    site.tail = "\n";
    if (!source_line.empty()) {
        site.tail += "    " + std::string(source_line) + "\n    ";
        // Columns count from 1: column 5 gives four characters of padding and puts the caret under
        // the fifth. Tabs are repeated as tabs, so the caret lines up at any tab width. A column
        // beyond the line leaves the caret just after its last character.
        for (int i = 0; i + 1 < column && static_cast<size_t>(i) < source_line.size(); ++i)
            site.tail += source_line[static_cast<size_t>(i)] == '\t' ? '\t' : ' ';
        site.tail += "^\n";
    }
    return site;
}

const HostProfile& Studio::profile() const { return state_->profile; }

Resolver Studio::resolver() { return &ResolveEntry; }

// Applies the profile on top of the full table: an entry it lists as missing, or the version entry
// when it has no version, gives null just as an unknown name does.
void* Studio::Entry(std::string_view name) const {
    std::string key(name);
    if (state_->profile.missing_entries.count(key)) return nullptr;
    if (name == "REALGetRBVersion" && !state_->profile.version) return nullptr;
    return FindEntry(name);
}

// Loads a plug-in and runs its main before returning. Messages quote the path as the caller wrote
// it, even when a copy is what gets opened.
Result<void> Studio::Load(const std::string& plugin_path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path original = fs::absolute(PathFromText(plugin_path), error);
    if (error || !fs::is_regular_file(original, error))
        return Fail("cannot load plug-in '" + plugin_path + "': no such file");

    // The first load of a file in a process takes it where it lies, as its state is new then;
    // copying it and linking its neighbours would only add to every program's start.
    bool loaded_before = false;
    // Compares the files themselves, not their spelling, so a relative path or a link to a loaded
    // plug-in counts as the same file. An earlier file that can no longer be examined counts as
    // different.
    for (const fs::path& earlier : loaded_plugins) loaded_before = loaded_before || fs::equivalent(earlier, original, error);
    if (!loaded_before) {
        // The list belongs to the process, not the Studio, because libraries stay mapped after a
        // Studio ends. The file is noted before it is opened, so after a failed open the next load
        // of it takes a copy.
        loaded_plugins.push_back(original);
        return OpenPlugin(PathText(original), plugin_path);
    }

    // The plug-in keeps process-wide state and its entry runs once per load, so every
    // Studio loads a copy of its own.
    if (state_->folder.empty()) {
        state_->folder = MakeTemporaryFolder();
        if (state_->folder.empty()) return Fail("cannot load plug-in '" + plugin_path + "': no temporary folder");
    }
    // Named by the number of libraries this Studio has opened: with one open already, the copy
    // goes into "1". A separate folder lets the copy keep its file name.
    fs::path folder = PathFromText(state_->folder) / std::to_string(state_->libraries.size());
    fs::create_directory(folder, error);
    if (error) return Fail("cannot load plug-in '" + plugin_path + "': " + error.message());
    fs::path copy = folder / original.filename();
    fs::copy_file(original, copy, error);
    if (error) return Fail("cannot load plug-in '" + plugin_path + "': " + error.message());
    // Files the plug-in loads from beside itself (the QuickTime engine) must be found there.
    for (const fs::directory_entry& sibling : fs::directory_iterator(original.parent_path(), error)) {
        // The plug-in itself already stands there as the copy.
        if (sibling.path().filename() == original.filename()) continue;
        // A link, not a copy: the engine the plug-in loads must be the one tests look into.
        std::error_code failed;
        const fs::path link = folder / sibling.path().filename();
        // Windows may refuse a symbolic link to an ordinary user, so a hard link is tried next;
        // that works only for files on the same volume. A neighbour that can be linked neither way
        // is passed over and the load goes on.
        fs::create_symlink(sibling.path(), link, failed);
        if (failed) fs::create_hard_link(sibling.path(), link, failed);
    }

    return OpenPlugin(PathText(copy), plugin_path);
}

// Opens `file`, while `plugin_path` serves only the messages. The library is recorded as soon as
// it is open, so it stays in the list even if it turns out to have no main.
Result<void> Studio::OpenPlugin(const std::string& file, const std::string& plugin_path) {
    void* library = wqz_system::OpenLibrary(file);
    if (!library)
        return Fail("cannot load plug-in '" + plugin_path + "': " + wqz_system::LastLibraryError());
    state_->libraries.push_back(library);
    auto main = reinterpret_cast<PluginMain>(wqz_system::FindSymbol(library, "REALPluginMain"));
    if (!main) return Fail("plug-in '" + plugin_path + "' has no REALPluginMain");
    RunPluginMain(main);
    return {};
}

// The plug-in looks up its host entries through the resolver, which answers only for the current
// Studio. A null main does nothing.
void Studio::RunPluginMain(PluginMain main) {
    if (main) main(resolver());
}

const std::vector<LogEntry>& Studio::log() const { return state_->log; }

// Counts failed look-ups too; a name never asked for gives 0.
int Studio::LookUpCount(std::string_view name) const {
    auto found = state_->look_ups.find(std::string(name));
    return found == state_->look_ups.end() ? 0 : found->second;
}

std::vector<std::string> Studio::RegistrationErrors() const {
    std::vector<std::string> errors;
    for (const LogEntry& entry : state_->log)
        if (!entry.error.empty()) errors.push_back(entry.error);
    return errors;
}

Result<const ClassInfo*> Studio::RegisterClass(void* definition) { return state_->Register(definition, false); }

Result<const ClassInfo*> Studio::RegisterExtension(void* definition) { return state_->Register(definition, true); }

const ClassInfo* Studio::FindClass(std::string_view name) const {
    const ClassEntry* entry = state_->FindClassEntry(name);
    return entry ? &entry->info : nullptr;
}

std::vector<const ClassInfo*> Studio::PluginClasses() const {
    std::vector<const ClassInfo*> out;
    for (const ClassEntry* entry : state_->plugin_classes) out.push_back(&entry->info);
    return out;
}

// The pointers lead into the state's deque, where appending moves no element; they end with the
// Studio.
std::vector<const ClassInfo*> Studio::Extensions() const {
    std::vector<const ClassInfo*> out;
    for (const ClassInfo& info : state_->extensions) out.push_back(&info);
    return out;
}

// A view of the platform's one switch.
void Studio::FailCall(HostCall call, int nth) {
    // `nth` counts from 1 and the switch from 0: to fail the third call, 2 is passed. An `nth` of
    // 0 or less passes -1.
    faults::FailAfter(faults::Layer::Host, nth > 0 ? nth - 1 : -1, static_cast<int32_t>(call));
}

int32_t Studio::References(const Object& object) const {
    ObjectState* found = state_->FindObject(object.get());
    return found ? found->references : 0;
}

std::optional<HostException> Studio::TakePendingException() { return state_->TakeException(); }

Result<HostException> Studio::DescribeException(const Object& exception) const {
    return state_->Describe(exception.get());
}

// A snapshot that changes no reference count. Pictures come in the order of an unordered map, so
// callers can't rely on it.
LiveReport Studio::Live() const {
    LiveReport report;
    for (const auto& [reference, object] : state_->objects) {
        ++report.objects[object->klass->info.name];
        // A memory block is counted twice, here and under its class name above.
        if (object->klass->builtin == BuiltinKind::MemoryBlock) ++report.memory_blocks;
        if (object->picture) report.pictures.push_back(ReportOf(*object));
    }
    report.strings = static_cast<int>(state_->strings.size());
    report.string_data_records = static_cast<int>(state_->string_data.size());
    // Described where it is, not taken, so it is still pending after the report.
    if (state_->pending_exception) {
        Result<HostException> pending = state_->Describe(state_->pending_exception);
        if (pending) report.pending_exception = *pending;
    }
    report.faults = state_->faults;
    return report;
}

// Recorded faults count as well: a Studio that has released everything but noted one misuse is not
// empty.
bool LiveReport::empty() const {
    return objects.empty() && pictures.empty() && strings == 0 && string_data_records == 0 && memory_blocks == 0 &&
           !pending_exception && faults.empty();
}

// Leaves out whatever is zero and ends each part with "; ", the last one included: two strings and
// one fault x give "2 string(s); fault: x; ".
std::string LiveReport::ToString() const {
    if (empty()) return "nothing live";
    std::string out;
    for (const auto& [name, count] : objects) out += std::to_string(count) + " " + name + " object(s); ";
    for (const PictureReport& picture : pictures)
        out += "picture " + std::to_string(picture.width) + "x" + std::to_string(picture.height) + " " +
               StorageName(picture.storage) + " with " + std::to_string(picture.references) + " reference(s), " +
               std::to_string(picture.locks) + " lock(s), " + std::to_string(picture.unlocks) + " unlock(s), " +
               std::to_string(picture.cache_clears) + " cache clear(s); ";
    if (strings) out += std::to_string(strings) + " string(s); ";
    if (string_data_records) out += std::to_string(string_data_records) + " string data record(s); ";
    if (memory_blocks) out += std::to_string(memory_blocks) + " memory block(s); ";
    if (pending_exception)
        out += "pending " + pending_exception->class_name + " \"" + Printable(pending_exception->message.value_or("")) +
               "\"; ";
    for (const std::string& fault : faults) out += "fault: " + fault + "; ";
    return out;
}

std::string FormatLogEntry(const LogEntry& entry) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", entry.address);
    std::string out;
    // The first two kinds are complete and return at once; the two registrations break out to
    // share the name and refusal added below.
    switch (entry.kind) {
    case LogEntry::Kind::LookUp: return "look-up " + entry.name + (entry.found ? " -> found" : " -> null");
    case LogEntry::Kind::RegisterVersion: return "RegisterPluginVersion(" + std::to_string(entry.number) + ")";
    case LogEntry::Kind::RegisterClass: out = "PluginRegisterClass(" + std::string(address) + ")"; break;
    case LogEntry::Kind::RegisterExtension: out = "PluginRegisterClassExtension(" + std::string(address) + ")"; break;
    }
    if (!entry.name.empty()) out += " " + entry.name;
    if (!entry.error.empty()) out += " refused: " + entry.error;
    return out;
}

// Values and handles.

Value Value::Integer(int32_t value) {
    Value out;
    out.value_ = value;
    return out;
}

Value Value::Boolean(bool value) {
    Value out;
    out.value_ = value;
    return out;
}

Value Value::Pointer(void* address) { return Value(studio::Ptr{address}); }

const char* KindName(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::Nil: return "nil";
    case Value::Kind::Integer: return "Integer";
    case Value::Kind::Boolean: return "Boolean";
    case Value::Kind::String: return "String";
    case Value::Kind::Object: return "Object";
    case Value::Kind::Ptr: return "Ptr";
    }
    return "?";
}

std::string Value::ToString() const {
    char text[32];
    switch (kind()) {
    case Kind::Nil: return "nil";
    case Kind::Integer: return std::to_string(AsInteger());
    case Kind::Boolean: return AsBoolean() ? "true" : "false";
    // A handle that tests false prints as nil string, while a string with no text prints as two
    // quotes.
    case Kind::String: return AsString() ? "\"" + Printable(AsString().bytes()) + "\"" : "nil string";
    case Kind::Object: return AsObject() ? AsObject().class_name() + " object" : "nil object";
    case Kind::Ptr: std::snprintf(text, sizeof text, "Ptr %p", AsPtr()); return text;
    }
    return "?";
}

// Takes over a reference the caller already holds, so the count is not raised; the destructor
// gives it back. The serial ties the handle to the current Studio.
String String::Adopt(void* reference) {
    String out;
    out.reference_ = reference;
    out.serial_ = CurrentState() ? CurrentState()->serial : 0;
    return out;
}

// For a borrowed reference: adds one for the handle to own, and the caller keeps its own.
String String::Retain(void* reference) {
    if (Studio::State* state = CurrentState(); state && reference) state->LockString(reference, "String::Retain");
    return Adopt(reference);
}

// Goes by the handle's own serial, so copying one from an ended Studio locks nothing.
String::String(const String& other) : reference_(other.reference_), serial_(other.serial_) {
    if (Studio::State* state = StateFor(serial_); state && reference_) state->LockString(reference_, "String copy");
}

// The reference changes hands with no change to its count; the source is emptied so that its
// destructor releases nothing.
String::String(String&& other) noexcept : reference_(other.reference_), serial_(other.serial_) {
    other.reference_ = nullptr;
}

// `other` is already a copy or a moved value. After the swap it holds the old reference and
// releases it as it goes, which also makes self-assignment work.
String& String::operator=(String other) noexcept {
    std::swap(reference_, other.reference_);
    std::swap(serial_, other.serial_);
    return *this;
}

String::~String() {
    if (Studio::State* state = StateFor(serial_); state && reference_) state->UnlockString(reference_, "String release");
}

// Gives the reference to the caller without lowering the count; the caller must now release it or
// pass it to Adopt.
void* String::Release() {
    void* out = reference_;
    reference_ = nullptr;
    return out;
}

std::string String::bytes() const { return Studio::StringBytes(*this); }

uint32_t String::encoding() const { return Studio::StringEncoding(*this); }

// Object handles keep the same ownership rules as String, counted through LockObject and
// UnlockObject.
Object Object::Adopt(void* reference) {
    Object out;
    out.reference_ = reference;
    out.serial_ = CurrentState() ? CurrentState()->serial : 0;
    return out;
}

Object Object::Retain(void* reference) {
    if (Studio::State* state = CurrentState(); state && reference) state->LockObject(reference, "Object::Retain");
    return Adopt(reference);
}

Object::Object(const Object& other) : reference_(other.reference_), serial_(other.serial_) {
    if (Studio::State* state = StateFor(serial_); state && reference_) state->LockObject(reference_, "Object copy");
}

Object::Object(Object&& other) noexcept : reference_(other.reference_), serial_(other.serial_) {
    other.reference_ = nullptr;
}

Object& Object::operator=(Object other) noexcept {
    std::swap(reference_, other.reference_);
    std::swap(serial_, other.serial_);
    return *this;
}

Object::~Object() {
    if (Studio::State* state = StateFor(serial_); state && reference_) state->UnlockObject(reference_, "Object release");
}

// As with String, the count stays and the caller now owns the reference.
void* Object::Release() {
    void* out = reference_;
    reference_ = nullptr;
    return out;
}

// Empty for a nil handle, a dead object or a handle from an ended Studio.
std::string Object::class_name() const {
    Studio::State* state = StateFor(serial_);
    ObjectState* object = state ? state->FindObject(reference_) : nullptr;
    return object ? object->klass->info.name : std::string();
}

// The object's memory starts with the host's header, so the instance data lies kInstanceDataOffset
// bytes in. The address belongs to the object and ends with it; null when the object is not live
// or has no such memory.
void* Object::data() const {
    Studio::State* state = StateFor(serial_);
    ObjectState* object = state ? state->FindObject(reference_) : nullptr;
    if (!object || !object->memory) return nullptr;
    return object->memory.get() + kInstanceDataOffset;
}

}  // namespace studio
