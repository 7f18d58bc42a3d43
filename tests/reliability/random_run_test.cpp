// A long random run: a few objects, random members with random arguments (valid and invalid
// sizes, every format, nil objects, huge values, foreign worlds written into Handle, data from
// the corpus and damaged data), now and then with a fault injected, each call checked against
// a small model of the objects and the live counters. The seed is the runner's
// (--gtest_random_seed) and is printed; WQZ_RANDOM_CALLS sets the number of calls.
#include <faults/faults.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "probe.h"

namespace reliability {
namespace {

using gworld_test::Bool;
using gworld_test::Int;
using studio::Object;
using studio::Value;

// The slot array, AnySlot and the class counts in Check all rest on this number, so at most four
// modelled objects live at once.
constexpr int kSlots = 4;
// Indexed by the numeric value of ApplicationKind. ProfileFromSeed yields 0 to 2, so the last name
// is not reached from this run.
const char* const kApplications[] = {"desktop", "console", "web", "no"};
constexpr int32_t kDepths[] = {1, 2, 4, 8, 16, 24, 32};
// Runs parallel to kDepths: the pixel size a world must report for the depth at the same index.
// Depth 1 sits at index 0 and is expected to come back as 2; the other depths come back unchanged.
constexpr int16_t kDepthPixelSizes[] = {2, 2, 4, 8, 16, 24, 32};
// The position in this table is the format number kept in Data::format, so reordering it changes
// which import counts as the partner of an export.
const char* const kImageMembers[] = {"JPEGdata", "TIFFdata", "PNGdata", "BMPdata"};

// The model's copy of one object's record. Check compares world, release and held_picture with the
// real record after a step, so a branch of Step must change them just as the member it calls does.
struct Slot {
    Object object;  // nil when the slot is free
    uint32_t world = 0;
    bool release = false;
    void* held_picture = nullptr;   // the picture whose world the object borrowed
    // Separate from held_picture because writing Handle swaps the world while the picture stays
    // held: then this is false and held_picture is still set.
    bool picture_world = false;     // the world is that picture's own
};

// The storage is remembered because it decides whether NewGWorldPictureReference can borrow: that
// is expected for QuickTimeWorld pictures and for no other kind.
struct HostPicture {
    Object picture;
    studio::PictureStorage storage;
};

constexpr studio::PictureStorage kStorages[] = {studio::PictureStorage::Bitmap, studio::PictureStorage::GdiPlusBitmap,
                                                studio::PictureStorage::HostRows,
                                                studio::PictureStorage::QuickTimeWorld};

// Encoded bytes to import, with the size they decode to when that is known.
struct Data {
    std::string bytes;
    int32_t width = 0, height = 0;  // 0: not known (corpus, damaged)
    // Stays -1 for corpus files, which turns off the check that an import must succeed at the
    // known size.
    int format = -1;                // index into kImageMembers when known
};

// An unset or empty variable gives 12000. Text that does not start with a number becomes 0 through
// atoll, and the run then makes no calls.
int64_t CallsWanted() {
    const char* value = std::getenv("WQZ_RANDOM_CALLS");
    return value && *value ? std::atoll(value) : 12000;
}

// The host follows from the seed too: the kind of application (so the storage of the pictures
// the plug-in makes) and whether they have alpha.
studio::HostProfile ProfileFromSeed() {
    // Uses a generator of its own: this runs to build the base class, before random_ exists. The
    // run itself is seeded with seed + 1, so the two do not draw the same sequence.
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    studio::HostProfile profile;
    profile.application = static_cast<studio::ApplicationKind>(random() % 3);
    profile.pictures.new_pictures_have_alpha = random() % 2;
    return profile;
}

// Plays random calls against real objects and keeps a model beside them. A live world the run
// knows of is accounted for in one place: a slot whose release is set, pool_, or picture_worlds_.
// Check adds up those three to predict the engine's world counter, so a branch that moves a world
// must take it out of one place as it enters another.
class RandomRun : public gworld_test::PluginTest {
protected:
    RandomRun() : PluginTest(ProfileFromSeed()) {}

    void SetUp() override {
        PluginTest::SetUp();
        // The port current before the first step is where the model expects the engine to return
        // when the current world is disposed.
        screen_ = reliability::CurrentPort().first;
        current_ = screen_;
        // The constants declared by the class serve as the list of valid formats, so a constant
        // added there is tried without a change here.
        for (const studio::ConstantInfo& constant : host_.FindClass("GWorldWQZ")->constants)
            formats_.push_back(constant.declaration.value.text);
        // Taken after the fixture's own set-up, so what the fixture allocates is part of the
        // starting point and not counted as a leak.
        baseline_ = ReadLive(host_);
    }

    // Each draw advances the one generator, so adding, removing or reordering draws changes what a
    // given seed plays. A bound of 0 answers 0 without drawing.
    uint32_t Below(uint32_t bound) { return bound ? random_() % bound : 0; }
    bool Chance(uint32_t one_in) { return Below(one_in) == 0; }
    // The vector must not be empty, since index 0 would then be out of range. The answer refers
    // into the vector: when a temporary is passed, the caller has to copy the item within the same
    // expression, as Format does by returning a string.
    template <typename T>
    const T& Pick(const std::vector<T>& items) { return items[Below(static_cast<uint32_t>(items.size()))]; }

    // Sides: mostly small, sometimes at or past the limits, sometimes absurd.
    int32_t Side() {
        // Cases 0 to 3 take four of the twelve rolls; the other eight give 1 to 40. 32768 is one
        // more than the largest side a creation may accept, and case 1 reaches from 0 down to
        // -39999.
        switch (Below(12)) {
        case 0: return 0;
        case 1: return -static_cast<int32_t>(Below(40000));
        case 2: return 32768;
        case 3: return Chance(2) ? INT32_MAX : INT32_MIN;
        default: return 1 + static_cast<int32_t>(Below(40));
        }
    }
    int32_t AnyInteger() {
        switch (Below(6)) {
        case 0: return INT32_MAX;
        case 1: return INT32_MIN;
        case 2: return static_cast<int32_t>(random_());
        // Half of the rolls land here and give -20 to 59, so small valid values and small negative
        // ones both come up often.
        default: return static_cast<int32_t>(Below(80)) - 20;
        }
    }
    std::string Format() {
        // One in eight is a text outside the declared list: empty, too short, unknown, longer than
        // four characters, or bytes that are not ASCII.
        if (Chance(8)) return Pick(std::vector<std::string>{"", "ab", "zzzz", "BGRAextra", "\xff\xfe"});
        return Pick(formats_);
    }

    // Corpus files small enough to import many times, a few per format plus damaged ones.
    void LoadCorpus() {
        namespace fs = std::filesystem;
        std::vector<fs::path> files;
        const fs::path root(WQZ_CORPUS_DIR);
        // Without a corpus data_ starts empty; imports then use a plain text until exports have
        // filled it.
        if (!fs::exists(root)) return;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.file_size() < 12 * 1024) {
                const std::string extension = entry.path().extension().string();
                if (extension != ".tsv" && extension != ".md" && extension != ".py") files.push_back(entry.path());
            }
        // The order of a directory walk is unspecified. Sorting makes the same seed pick the same
        // files, as long as the corpus itself is unchanged.
        std::sort(files.begin(), files.end());
        // Draws 48 times with repetition, so a file may be loaded more than once.
        for (int i = 0; i < 48 && !files.empty(); ++i) {
            std::ifstream in(files[Below(static_cast<uint32_t>(files.size()))], std::ios::binary);
            data_.push_back(Data{std::string(std::istreambuf_iterator<char>(in), {})});
        }
    }

    Slot& AnySlot() { return slots_[Below(kSlots)]; }
    Slot* LiveSlot() {
        Slot& slot = AnySlot();
        return slot.object ? &slot : nullptr;
    }
    // Must be asked about a nonzero world: a slot without a world holds 0 and would match.
    bool Tracked(uint32_t world) const {
        if (pool_.count(world)) return true;
        return std::any_of(slots_.begin(), slots_.end(), [world](const Slot& s) { return s.world == world; });
    }

    // The model's side of an object letting go of its world (Close, a reset, destruction).
    void LetGo(Slot& slot) {
        // Only a world the object owns dies here. One it merely points at stays in pool_ or with
        // its picture. The release flag is left as it was, and after Close the record is expected
        // to show that same flag.
        if (slot.world && slot.release) Disposed(slot.world);
        slot.world = 0;
        slot.held_picture = nullptr;
        slot.picture_world = false;
    }
    void Disposed(uint32_t world) {
        pool_.erase(world);
        // Disposing the current port makes the engine fall back to the screen, and later GetGWorld
        // answers are checked against this.
        if (current_ == AsWorld(world)) current_ = screen_;
    }
    // A creation, import or clone that ends with the world the record holds.
    void Adopt(Slot& slot, const char* what) {
        // LetGo must have run on the slot first. The engine may reuse the address of the world
        // just disposed, and an old entry in the model would make the new world look taken.
        const Record record = ReadRecord(slot.object);
        if (record.world) {
            EXPECT_FALSE(Tracked(record.world)) << what << " answered a world that is already someone's";
            EXPECT_TRUE(record.release) << what << " made a world it does not own";
        }
        // After a failed call the record holds no world, and the slot becomes empty with it. The
        // old world is not expected back.
        slot.world = record.world;
        slot.release = record.release;
    }

    // A world the program makes itself, to write into Handle.
    uint32_t ForeignWorld() {
        GWorldPtr world = nullptr;
        // Rect is top, left, bottom, right, so this is a world 1 to 9 pixels high and 1 to 9 wide.
        const Rect bounds{0, 0, static_cast<int16_t>(1 + Below(9)), static_cast<int16_t>(1 + Below(9))};
        const OSErr made = Chance(2) ? NewGWorld(&world, static_cast<int16_t>(kDepths[Below(7)]), &bounds, nullptr, nullptr, 0)
                                     : QTNewGWorld(&world, PixelFormatCode(Pick(formats_)), &bounds, nullptr, nullptr, 0);
        // Callers treat 0 as no world, so a failed creation turns into writing 0 into Handle.
        if (made != noErr || !world) return 0;
        const auto handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(world));
        // It starts in the pool, as the run has to dispose it unless an object with Release set
        // takes it over.
        pool_.insert(handle);
        return handle;
    }
    static OSType PixelFormatCode(const std::string& text) {
        // Starts as four spaces, and each character replaces one byte from the top down, so short
        // texts are padded and characters past the fourth are ignored. "ab" gives 0x61622020 and
        // "BGRAextra" gives 0x42475241. The cast to uint8_t keeps a byte such as 0xff from being
        // sign-extended over its neighbours.
        OSType code = 0x20202020;
        for (size_t i = 0; i < text.size() && i < 4; ++i)
            code = (code & ~(OSType{0xFF} << (24 - 8 * i))) | OSType{static_cast<uint8_t>(text[i])} << (24 - 8 * i);
        return code;
    }

    // Sets chosen only when the bytes of an entry are passed on untouched, so that the caller may
    // expect the import to succeed. It points into data_ and holds until an export changes that
    // vector.
    Value ImportValue(bool memory, const Data** chosen) {
        *chosen = nullptr;
        switch (Below(8)) {
        case 0: return Value();
        case 1: return Bytes("", memory);
        default: break;
        }
        if (data_.empty()) return Bytes("not an image", memory);
        const Data& data = Pick(data_);
        if (!Chance(3)) {
            *chosen = &data;
            return Bytes(data.bytes, memory);
        }
        std::string damaged = data.bytes;
        // The new length is below the old one, so a cut removes at least one byte and may remove
        // them all.
        if (!damaged.empty() && Chance(2)) damaged.resize(Below(static_cast<uint32_t>(damaged.size())));
        // Overwrites up to five bytes. With no cut and no flips the data can come out intact,
        // which does no harm: chosen is nil, so no success is demanded.
        for (uint32_t flips = Below(6); flips > 0 && !damaged.empty(); --flips)
            damaged[Below(static_cast<uint32_t>(damaged.size()))] = static_cast<char>(random_());
        return Bytes(damaged, memory);
    }
    Value Bytes(const std::string& bytes, bool memory) {
        if (!memory) return Value(host_.MakeString(bytes, studio::kEncodingNone));
        Object block = host_.NewMemoryBlock(static_cast<int32_t>(bytes.size())).value();
        // An empty block may have no data pointer, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (!bytes.empty()) std::memcpy(host_.MemoryBlockBytes(block).data(), bytes.data(), bytes.size());
        return Value(block);
    }

    // Makes one call and counts it. A nil self means a shared method of the class, and assign
    // needs a self and uses args[0] alone. The call works on the caller's own args, so values
    // written back by the member, as with GetGWorld, can be read afterwards.
    studio::Outcome Do(const Slot* self, const std::string& member, std::vector<Value>& args, bool assign = false) {
        ++made_[assign ? member + " =" : member];
        studio::Result<studio::Outcome> outcome = assign ? host_.Assign(self->object, member, args[0])
                                                  : self ? host_.Call(self->object, member, args)
                                                         : host_.CallShared("GWorldWQZ", member, args);
        // Disarmed before anything else runs, so that a persistent fault cannot hit the checks
        // that follow.
        faults::Disarm();
        // An exception raised by the member arrives inside the Outcome and is left to the caller.
        // A result that is not ok fails the test even with a fault armed.
        EXPECT_TRUE(outcome.ok()) << member << ": " << outcome.error();
        return outcome.ok() ? outcome.value() : studio::Outcome{};
    }

    void Step();
    void Check(const std::string& what);
    void Finish();

    std::mt19937 random_;
    std::array<Slot, kSlots> slots_;
    std::set<uint32_t> pool_;  // live worlds no object will dispose; the run disposes them
    // current_ is the port the model expects the engine to report; it changes on SetGWorld and
    // when the current world dies.
    CGrafPtr screen_ = nullptr, current_ = nullptr;
    std::vector<std::string> formats_;
    std::vector<Data> data_;
    std::vector<HostPicture> pictures_;  // what the program holds
    // Keyed by the picture's address. An entry goes when neither the program nor an object keeps
    // the picture.
    std::map<void*, CGrafPtr> picture_worlds_;  // live pictures kept in worlds of their own
    std::vector<std::vector<uint8_t>> buffers_;  // caller memory of worlds over it, kept to the end
    std::map<std::string, int64_t> made_;
    Live baseline_;
    // Holds for one step. When set, checks that demand success are skipped, while those on
    // consistency and on refused arguments still apply.
    bool fault_ = false;
    bool gdiplus_may_be_lost_ = false;
};

// Plays one random call: it prepares the arguments, updates the model, arms the fault if there is
// one, calls, compares the answer, and ends in Check.
void RandomRun::Step() {
    fault_ = Chance(12);
    const faults::Mode mode = Chance(2) ? faults::Mode::Once : faults::Mode::Persistent;
    // Called after the arguments are built, so the fault falls into the member under test and not
    // into the run's own preparation. Branches that do not call it run without a fault even when
    // fault_ is set.
    auto arm = [&] {
        if (fault_) faults::Arm(1 + Below(6), faults::kAllLayers, mode);
    };
    Slot& slot = AnySlot();
    // How often each kind of call comes, out of the sum of the weights.
    enum Op { kLifecycle, kCreate, kImport, kExport, kOwnership, kSettings, kCopy, kDraw, kScale, kPixels,
              kProperties, kPort, kGraphics, kClose, kPictures };
    // In the order of Op, one weight per entry, 35 in all. A roll of 13 loses 2, 5 and 5, leaving
    // 1, which is below the 3 of kExport. As the roll is below the sum, the loop stops inside the
    // table.
    constexpr uint32_t kWeights[] = {2, 5, 5, 3, 2, 1, 2, 2, 2, 2, 1, 2, 1, 1, 4};
    uint32_t roll = Below(std::accumulate(std::begin(kWeights), std::end(kWeights), 0u));
    uint32_t op = 0;
    while (roll >= kWeights[op]) roll -= kWeights[op++];
    std::string what;
    // A free slot gets an object whatever was rolled, so the switch below can rely on slot.object
    // being set.
    if (!slot.object || op == kLifecycle) {  // a new object, or one goes away
        if (slot.object) {
            // The model lets go first; dropping the reference on the next line then makes the real
            // object do the same.
            LetGo(slot);
            slot.object = Object();
            what = "destruction";
        } else {
            // The whole slot is replaced, so the model starts with no world and release false,
            // which the new record has to match.
            slot = Slot{New()};
            what = "construction";
        }
        ++made_[what];
        Check(what);
        return;
    }
    // Each case keeps its arguments and results inside its own braces. They must be gone before
    // Check, which expects no strings or memory blocks to be alive and counts the objects exactly.
    switch (op) {
    case kCreate: {
        // A height of 1 now and then lets very wide sizes come with a valid second side.
        const int32_t width = Side(), height = Chance(8) ? 1 : Side();
        const bool clear = !Chance(4);
        std::vector<Value> args{Int(width), Int(height)};
        // Kinds 0 and 2 call the same member and differ in the third argument: an integer depth or
        // a format string.
        const uint32_t kind = Below(4);
        int32_t depth = 0;
        std::string format;
        what = kind == 0 ? "NewGWorld" : kind == 1 ? "NewGWorldGray" : kind == 2 ? "NewGWorld" : "NewGWorldWithBuffer";
        if (kind < 2) {
            depth = Chance(6) ? AnyInteger() : kDepths[Below(7)];
            args.push_back(Int(depth));
        } else {
            format = Format();
            args.push_back(Value(host_.MakeString(format)));
        }
        if (kind == 3) {
            // Enough memory for the stride asked, for the small sizes only.
            const int32_t row_bytes = Chance(5) || width <= 0 || width > 40 ? AnyInteger()
                                                                              : 8 * width + static_cast<int32_t>(Below(3)) * 4;
            // Says that the stride and the height are small enough to back with real memory. A
            // width of 10 asks for 80, 84 or 88 bytes a row, and with 5 rows the buffer has 400 to
            // 440 bytes. Otherwise 16 bytes are enough, because a stride of 0 or -16 is passed.
            const bool small = width > 0 && width <= 40 && height > 0 && height <= 40 && row_bytes > 0 && row_bytes < 4096;
            // Worlds keep pointers into these buffers. Growing the outer vector moves the inner
            // ones without moving their bytes, so the pointers stay valid.
            buffers_.emplace_back(small ? static_cast<size_t>(row_bytes) * height : 16, 0x33);
            args.push_back(Value::Pointer(Chance(20) ? nullptr : buffers_.back().data()));
            // Otherwise a stride too small for any format, which the engine must refuse.
            args.push_back(Int(small ? row_bytes : Chance(2) ? 0 : -16));
        }
        args.push_back(Bool(clear));
        // Done before the call whatever its result will be: the old world is expected to go even
        // if the new one is refused.
        LetGo(slot);
        arm();
        const studio::Outcome outcome = Do(&slot, what, args);
        const Record record = ReadRecord(slot.object);
        // A member that raised an exception has no Boolean value and counts as not made.
        const bool made = outcome.value.kind() == Value::Kind::Boolean && outcome.value.AsBoolean();
        EXPECT_EQ(made, record.world != 0) << what << ": the result and the world disagree";
        Adopt(slot, what.c_str());
        const bool bad_size = width <= 0 || height <= 0 || width > 32767 || height > 32767;
        // Checked against the table because a depth from AnyInteger can be a valid one by chance,
        // such as 8. For the format kinds depth stays 0 and is not looked at.
        const bool known_depth = std::find(std::begin(kDepths), std::end(kDepths), depth) != std::end(kDepths);
        if (bad_size || (kind < 2 && !known_depth)) {
            EXPECT_FALSE(made) << what;
            // Bad arguments must give -1 with or without a fault armed.
            EXPECT_EQ(record.last_error, -1) << what;
        } else if (made) {
            EXPECT_EQ(record.last_error, 0);
            GWorldPtr world = AsWorld(record.world);
            EXPECT_EQ(world->portRect.right, width);
            EXPECT_EQ(world->portRect.bottom, height);
            if (kind < 2) {
                EXPECT_EQ((**world->portPixMap).pixelSize, kDepthPixelSizes[std::find(std::begin(kDepths), std::end(kDepths), depth) - std::begin(kDepths)]);
            }
            if (kind >= 2) {
                // Compares the four-character code, so a padded or shortened text must agree with
                // PixelFormatCode.
                EXPECT_EQ((**world->portPixMap).pixelFormat, PixelFormatCode(format));
            }
        } else {
            // Sizes and depth were valid, so this is an unknown format, an unusable buffer or
            // stride, or an injected fault; any nonzero error will do.
            EXPECT_NE(record.last_error, 0) << what;
            // The limit is 40 by 40 pixels, the largest of the common sizes. Larger worlds may
            // fail for lack of memory, and kind 3 is left out as its buffer may be unusable.
            if (!fault_ && kind < 2 && width * int64_t{height} <= 1600) ADD_FAILURE() << what << " of a small world failed";
            if (!fault_ && kind == 2 && std::find(formats_.begin(), formats_.end(), format) != formats_.end() &&
                width * int64_t{height} <= 1600)
                ADD_FAILURE() << what << " of a declared format failed";
        }
        break;
    }
    case kImport: {
        const uint32_t index = Below(4);
        const bool memory = Chance(2);
        what = std::string(kImageMembers[index]) + (memory ? "Memory =" : " =");
        const Data* chosen = nullptr;
        std::vector<Value> args{ImportValue(memory, &chosen)};
        const bool nil = args[0].is_nil();
        LetGo(slot);
        arm();
        // Cuts the " =" off the label to get the member: "PNGdataMemory =" becomes
        // "PNGdataMemory".
        Do(&slot, what.substr(0, what.size() - 2), args, true);
        Adopt(slot, what.c_str());
        const Record record = ReadRecord(slot.object);
        // Holds for intact, damaged and nil data alike, and under a fault: either there is a world
        // and no error, or no world and an error.
        EXPECT_EQ(record.world != 0, record.last_error == 0) << what << ": the world and Lasterror disagree";
        if (nil) {
            EXPECT_EQ(record.last_error, -1) << what;
        }
        // Success is demanded only when the bytes were exported in the format this member reads; a
        // PNG given to JPEGdata is promised nothing.
        if (!fault_ && chosen && chosen->format == static_cast<int>(index)) {
            EXPECT_EQ(record.last_error, 0) << what << " of our own export";
            if (record.world) {
                EXPECT_EQ(AsWorld(record.world)->portRect.right, chosen->width);
                EXPECT_EQ(AsWorld(record.world)->portRect.bottom, chosen->height);
            }
        }
        break;
    }
    case kExport: {
        const uint32_t index = Below(4);
        const bool memory = Chance(2);
        what = std::string(kImageMembers[index]) + (memory ? "Memory" : "");
        std::vector<Value> args;
        arm();
        const studio::Outcome outcome = Do(&slot, what, args);
        const Record record = ReadRecord(slot.object);
        const bool got = !outcome.value.is_nil();
        if (got) {
            EXPECT_EQ(record.last_error, 0);
            std::string bytes = memory ? std::string() : outcome.value.AsString().bytes();
            if (memory) {
                std::span<uint8_t> block = host_.MemoryBlockBytes(outcome.value.AsObject());
                bytes.assign(block.begin(), block.end());
            }
            GWorldPtr world = AsWorld(slot.world);
            Data data{bytes, world->portRect.right - world->portRect.left, world->portRect.bottom - world->portRect.top,
                      static_cast<int>(index)};
            // Exports feed later imports. Once 96 entries are kept, a new one replaces a random
            // old one, which bounds the memory of a long run.
            if (data_.size() < 96)
                data_.push_back(std::move(data));
            else
                data_[Below(96)] = std::move(data);
        } else if (!fault_) {
            // Without a fault, having no world is the one accepted reason for an empty answer, so
            // each of the four formats must be able to encode whatever world the object holds.
            EXPECT_EQ(slot.world, 0u) << what << " of a world gave nothing";
            EXPECT_NE(record.last_error, 0);
        }
        EXPECT_EQ(record.world, slot.world);
        break;
    }
    case kOwnership: {  // Handle or Release written by the program
        if (Chance(2)) {
            what = "Handle =";
            // Worlds in the pool that no object points at. Writing one that another object holds
            // could give two owners to one world, and it would be disposed twice.
            std::vector<uint32_t> free_worlds;
            for (uint32_t world : pool_)
                if (std::none_of(slots_.begin(), slots_.end(), [world](const Slot& s) { return s.world == world; }))
                    free_worlds.push_back(world);
            uint32_t world = Chance(4) ? 0 : !free_worlds.empty() && Chance(2) ? Pick(free_worlds) : ForeignWorld();
            // Writing Handle does not dispose the old world. If the object owned it, the run now
            // has to.
            if (slot.world && slot.release) pool_.insert(slot.world);
            slot.world = world;
            slot.picture_world = false;
            // With Release set the object owns what was written, so the world leaves the pool,
            // including one ForeignWorld has just put there.
            if (world && slot.release) pool_.erase(world);
            Set(slot.object, "Handle", Int(static_cast<int32_t>(world)));
        } else {
            what = "Release =";
            // A picture's own world is the picture's to dispose, whatever a program says.
            const bool release = Chance(2) && !slot.picture_world;
            // Both moves depend on the old flag, so they come before slot.release is changed.
            // Turning Release off hands the world to the pool; turning it on takes it out.
            if (slot.world && slot.release && !release) pool_.insert(slot.world);
            if (slot.world && !slot.release && release) pool_.erase(slot.world);
            slot.release = release;
            Set(slot.object, "Release", Bool(release));
        }
        ++made_[what];
        break;
    }
    case kSettings: {  // Quality and Lasterror, any value
        // Neither value is part of the model; Check then makes sure the written value has not
        // upset the rest of the record.
        what = Chance(2) ? "Quality" : "Lasterror";
        Set(slot.object, what, Int(AnyInteger()));
        ++made_[what + " ="];
        break;
    }
    case kCopy: {
        const bool handle = Chance(2);
        what = handle ? "CloneHandle" : "Clone";
        std::vector<Value> args;
        arm();
        studio::Outcome outcome = Do(&slot, what, args);
        const Record record = ReadRecord(slot.object);
        if (handle) {
            const auto world = static_cast<uint32_t>(outcome.value.AsInteger());
            if (world) {
                EXPECT_FALSE(Tracked(world));
                // CloneHandle answers a bare world that belongs to the caller, so the run has to
                // dispose it.
                pool_.insert(world);
            }
            EXPECT_EQ(world != 0, record.last_error == 0) << what;
        } else if (!outcome.value.is_nil()) {
            Slot* target = nullptr;
            for (Slot& candidate : slots_)
                if (!candidate.object) target = &candidate;
            // Clone answers a new object. It moves into a free slot if there is one; otherwise the
            // model lets go of its world, and the object dies at the end of this case.
            Slot copy{outcome.value.AsObject()};
            Adopt(copy, "Clone");
            // A clone is expected to be 32 bits deep whatever the depth of its source.
            EXPECT_EQ((**AsWorld(copy.world)->portPixMap).pixelSize, 32);
            if (target)
                *target = std::move(copy);
            else
                LetGo(copy);
        }
        if (!fault_ && slot.world) {
            EXPECT_EQ(record.last_error, 0) << what;
        }
        if (!slot.world) {
            EXPECT_EQ(record.last_error, -1) << what;
        }
        break;
    }
    case kDraw:
    case kScale: {  // between objects, or with nil
        // May be the same slot, so an object is sometimes drawn or scaled with itself.
        Slot& other = AnySlot();
        const bool nil = !other.object || Chance(10);
        std::vector<Value> args{nil ? Value() : Value(other.object)};
        if (op == kDraw) {
            what = "DrawGWorld";
            for (int i = 0; i < 8; ++i) args.push_back(Int(Chance(3) ? AnyInteger() : static_cast<int32_t>(Below(30))));
        } else {
            what = "Scale";
            args.push_back(Int(Chance(4) ? AnyInteger() : static_cast<int32_t>(Below(0x400))));
        }
        arm();
        const studio::Outcome outcome = Do(&slot, what, args);
        if (nil && !fault_) {
            EXPECT_TRUE(outcome.exception.has_value()) << what << " of nil raised nothing";
        }
        break;
    }
    case kPixels: {
        what = Pick(std::vector<std::string>{"Data", "DataPtr", "CopyToMemory"});
        std::vector<Value> args;
        std::vector<uint8_t> memory;
        if (what == "CopyToMemory") {
            int32_t offset = Chance(6) ? -1 - static_cast<int32_t>(Below(9)) : static_cast<int32_t>(Below(16));
            int32_t row_bytes = Chance(6) ? AnyInteger() : static_cast<int32_t>(Below(400));
            // Enough memory for any copy the member may make with these.
            int64_t height = 1, stride = 0;
            if (slot.world) {
                GWorldPtr world = AsWorld(slot.world);
                // Counts at least one row, so an object without a world still gets a buffer that
                // covers the offset and the row bytes asked for.
                height = std::max(1, world->portRect.bottom - world->portRect.top);
                stride = QTGetPixMapHandleRowBytes(world->portPixMap);
            }
            // Works in 64 bits, as a huge row_bytes times the height would overflow an int32_t.
            // The limit is 4 MiB.
            if (int64_t{std::max(offset, 0)} + height * std::max(int64_t{row_bytes}, stride) + stride > (1 << 22))
                row_bytes = -1;  // more memory than the run spends; the member must refuse it
            // Room for the offset, each row at the larger of the two strides, one more row and a
            // byte. Offset 10, 5 rows, row_bytes 100 and a stride of 40 give 10 + 500 + 40 + 1 =
            // 551. Negative values count as 0.
            memory.assign(static_cast<size_t>(std::max(offset, 0) + height * std::max(int64_t{std::max(row_bytes, 0)}, stride) + stride + 1), 0);
            args = {Value::Pointer(memory.data()), Int(offset), Int(row_bytes), Bool(Chance(2))};
        }
        arm();
        const studio::Outcome outcome = Do(&slot, what, args);
        // The three members fail in different types, so nil, false and a null pointer are all
        // accepted.
        if (!slot.world) {
            EXPECT_TRUE(outcome.value.is_nil() || (outcome.value.kind() == Value::Kind::Boolean && !outcome.value.AsBoolean()) ||
                                         (outcome.value.kind() == Value::Kind::Ptr && !outcome.value.AsPtr()))
                                 << what << " without a world";
        }
        break;
    }
    case kProperties: {
        what = Pick(std::vector<std::string>{"Width", "Height", "Left", "Top", "Right", "Bottom", "PixelDepth", "RowBytes"});
        ++made_[what];
        const int32_t value = GetInt(slot.object, what);
        // Without a world the sizes and edges read 0, while PixelDepth and RowBytes read -1.
        if (!slot.world && what != "PixelDepth" && what != "RowBytes") {
            EXPECT_EQ(value, 0) << what;
        }
        if (!slot.world && (what == "PixelDepth" || what == "RowBytes")) {
            EXPECT_EQ(value, -1) << what;
        }
        break;
    }
    case kPort: {
        const uint32_t kind = Below(3);
        std::vector<Value> args;
        if (kind == 0) {
            what = "SetGWorld";
            Do(&slot, what, args);
            // Without a world the call leaves the port alone, and so does the model.
            if (slot.world) current_ = AsWorld(slot.world);
        } else if (kind == 1) {
            what = "SetGWorld";
            Slot& other = AnySlot();
            // 0x1234 stands in for a handle that is no world. The engine must not make it current,
            // so the model keeps the old port.
            CGrafPtr port = Chance(3) ? screen_ : other.world ? AsWorld(other.world) : reinterpret_cast<CGrafPtr>(uintptr_t{0x1234});
            args = {Int(static_cast<int32_t>(reinterpret_cast<uintptr_t>(port))), Int(AnyInteger())};
            Do(nullptr, what, args);
            if (port == screen_ || other.world == reinterpret_cast<uintptr_t>(port)) current_ = port;
        } else {
            what = "GetGWorld";
            // Placeholders: the call replaces both, and the first must then hold the current port.
            args = {Int(1), Int(2)};
            Do(nullptr, what, args);
            EXPECT_EQ(static_cast<uint32_t>(args[0].AsInteger()), reinterpret_cast<uintptr_t>(current_));
        }
        break;
    }
    case kGraphics: {  // calls that check arguments and draw nothing
        Object graphics = host_.NewInstance("graphics").value();
        if (Chance(4)) {
            what = "DrawGWorldHandleWQZ";
            std::vector<Value> args{Int(static_cast<int32_t>(slot.world))};
            for (int i = 0; i < 8; ++i) args.push_back(Int(AnyInteger()));
            ++made_[what];
            // Called on the host directly, as the receiver is the graphics object and Do takes a
            // Slot.
            EXPECT_TRUE(host_.Call(graphics, what, args).ok());
            break;
        }
        what = "DrawIntoGraphics";
        std::vector<Value> args{Chance(4) ? Value() : Value(graphics)};
        if (Chance(2))
            for (int i = 0; i < 8; ++i) args.push_back(Int(AnyInteger()));
        arm();
        Do(&slot, what, args);
        break;
    }
    case kPictures: {
        const uint32_t kind = Below(5);
        if (kind == 0 || pictures_.empty()) {  // the program makes a picture, or lets one go
            if (!pictures_.empty() && (pictures_.size() >= 4 || Chance(3))) {
                // Drops only the program's reference. An object that borrowed the picture's world
                // keeps the picture alive, which Check works out.
                pictures_.erase(pictures_.begin() + Below(static_cast<uint32_t>(pictures_.size())));
                what = "a picture let go";
            } else {
                const studio::PictureStorage storage = kStorages[Below(4)];
                studio::Result<Object> picture = host_.NewPicture(1 + static_cast<int32_t>(Below(12)),
                                                                  1 + static_cast<int32_t>(Below(12)), 32, storage);
                ASSERT_TRUE(picture.ok()) << picture.error();
                pictures_.push_back(HostPicture{picture.value(), storage});
                // Remembers the picture's own world, which the engine counts although no object
                // made it.
                if (storage == studio::PictureStorage::QuickTimeWorld)
                    picture_worlds_[picture->get()] = static_cast<CGrafPtr>(host_.PictureData(*picture).value());
                what = "a new picture";
            }
            ++made_[what];
            break;
        }
        const HostPicture* chosen = Chance(10) ? nullptr : &Pick(pictures_);
        std::vector<Value> args{chosen ? Value(chosen->picture) : Value()};
        if (kind == 1) {
            what = "CopyPicture";
            args.clear();
            arm();
            const studio::Outcome outcome = Do(&slot, what, args);
            // Loading GDI+ is tried once for the life of the process: a Win32 failure injected
            // into the copy that first needs it may leave GDI+ pictures out of reach for good.
            if (fault_ && outcome.value.is_nil() &&
                faults::GetCounts().first_failed == static_cast<uint32_t>(faults::Layer::Win32))
                gdiplus_may_be_lost_ = true;
            if (!fault_ && slot.world && !gdiplus_may_be_lost_) {
                EXPECT_FALSE(outcome.value.is_nil()) << "CopyPicture of a world gave nothing";
            }
            if (!slot.world) {
                EXPECT_TRUE(outcome.value.is_nil()) << "CopyPicture without a world";
            }
        } else if (kind == 2) {
            what = "NewGWorldPictureReference";
            LetGo(slot);
            arm();
            const studio::Outcome outcome = Do(&slot, what, args);
            const bool borrowed = outcome.value.kind() == Value::Kind::Boolean && outcome.value.AsBoolean();
            // Expected with or without a fault: only a picture kept in a QuickTime world has one
            // to lend.
            EXPECT_EQ(borrowed, chosen && chosen->storage == studio::PictureStorage::QuickTimeWorld) << what;
            const Record record = ReadRecord(slot.object);
            // Not done through Adopt, since a borrowed world is not owned and another object may
            // already have borrowed the same one.
            slot.world = record.world;
            slot.release = record.release;
            if (borrowed) {
                EXPECT_FALSE(record.release);
                EXPECT_EQ(reinterpret_cast<void*>(uintptr_t{record.held_picture}), chosen->picture.get());
                slot.held_picture = chosen->picture.get();
                slot.picture_world = true;
            }
        } else if (kind == 3) {
            what = "NewGWorldFromPicture";
            LetGo(slot);
            arm();
            const studio::Outcome outcome = Do(&slot, what, args);
            Adopt(slot, what.c_str());
            const Record record = ReadRecord(slot.object);
            if (!chosen) {
                EXPECT_EQ(record.last_error, -1) << what;
            }
            if (!fault_ && chosen) {
                // A copy into a world of the object's own must work for every storage, unlike the
                // borrowing above.
                EXPECT_TRUE(outcome.value.AsBoolean()) << what;
            }
        } else {
            what = "DrawPicture";
            for (int i = 0; i < 4; ++i) args.push_back(Int(Chance(3) ? AnyInteger() : static_cast<int32_t>(Below(20))));
            args.push_back(Bool(Chance(2)));
            arm();
            const studio::Outcome outcome = Do(&slot, what, args);
            if (!chosen && !fault_) {
                EXPECT_TRUE(outcome.exception.has_value()) << "DrawPicture of nil raised nothing";
            }
        }
        break;
    }
    // Reached by kClose alone, because kLifecycle has already returned.
    default: {
        what = "Close";
        std::vector<Value> args;
        LetGo(slot);
        Do(&slot, what, args);
        break;
    }
    }
    Check(what);
}

// Compares the real objects, the engine's counters and the host's report with the model. It also
// brings the model up to date for pictures that died in this step.
void RandomRun::Check(const std::string& what) {
    int owned = 0, objects = 0;
    std::map<void*, studio::PictureStorage> alive;  // pictures the program or an object keeps
    for (const HostPicture& picture : pictures_) alive[picture.picture.get()] = picture.storage;
    for (const Slot& slot : slots_) {
        if (!slot.object) continue;
        ++objects;
        const Record record = ReadRecord(slot.object);
        EXPECT_EQ(record.world, slot.world) << "after " << what;
        EXPECT_EQ(record.release, slot.release) << "after " << what;
        EXPECT_EQ(reinterpret_cast<void*>(uintptr_t{record.held_picture}), slot.held_picture) << "after " << what;
        EXPECT_EQ(StateProblem(slot.object, Writes::ByProgram), "") << "after " << what;
        if (slot.world && slot.release) ++owned;
        // emplace leaves the entry of a picture the program still has. A held picture has to be of
        // this storage, since no other can be borrowed from.
        if (slot.held_picture) alive.emplace(slot.held_picture, studio::PictureStorage::QuickTimeWorld);
    }
    // A picture that nobody keeps is gone, and its world with it.
    for (auto it = picture_worlds_.begin(); it != picture_worlds_.end();) {
        if (alive.count(it->first)) {
            ++it;
            continue;
        }
        if (current_ == it->second) current_ = screen_;
        // erase answers the next entry, so the loop must not advance by itself here.
        it = picture_worlds_.erase(it);
    }
    const auto picture_worlds = static_cast<int32_t>(picture_worlds_.size());
    Live expected = baseline_;
    // With 2 owned worlds, 3 in the pool and 1 picture world, the counter must stand 6 above the
    // baseline. Borrowed and foreign worlds are counted where they belong, not once more for the
    // object that points at them.
    expected.engine.worlds += owned + static_cast<int32_t>(pool_.size()) + picture_worlds;
    const Live now = ReadLive(host_);
    expected.host = now.host;  // compared below, field by field
    EXPECT_EQ(now.Difference(expected), "") << "after " << what;
    const studio::LiveReport report = host_.Live();
    std::map<std::string, int> classes;
    // Entries are added only for counts above zero, as a class with a count of 0 would make the
    // maps unequal.
    if (objects) classes["GWorldWQZ"] = objects;
    if (!alive.empty()) classes["Picture"] = static_cast<int>(alive.size());
    EXPECT_EQ(report.objects, classes) << "after " << what << ": " << report.ToString();
    EXPECT_TRUE(report.strings == 0 && report.memory_blocks == 0 && report.string_data_records == 0 &&
                !report.pending_exception && report.faults.empty())
        << "after " << what << ": " << report.ToString();
    for (const studio::PictureReport& picture : report.pictures) {
        EXPECT_EQ(picture.locks, picture.unlocks) << "a picture description left locked after " << what;
    }
    EXPECT_EQ(reliability::CurrentPort().first, current_) << "after " << what;
}

// Takes everything down in order: objects first, so none is left pointing at a pool world when it
// is disposed, then the pool, then the pictures. The port is put back before the counters are
// compared. It also runs after a failure has stopped the steps.
void RandomRun::Finish() {
    for (Slot& slot : slots_) {
        LetGo(slot);
        slot.object = Object();
    }
    for (uint32_t world : pool_) DisposeGWorld(AsWorld(world));
    pool_.clear();
    pictures_.clear();
    SetGWorld(screen_, nullptr);
    EXPECT_EQ(ReadLive(host_).Difference(baseline_), "");
}

TEST_F(RandomRun, EveryCallAgreesWithTheModelAndTheCounters) {
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    const int64_t calls = CallsWanted();
    random_.seed(seed + 1);
    // Has to follow the seeding, because it draws the files from random_.
    LoadCorpus();
    std::printf("[ random ] seed %u (--gtest_random_seed=%u replays it), %lld calls, %s application%s\n", seed, seed,
                static_cast<long long>(calls), kApplications[static_cast<int>(host_.profile().application)],
                host_.profile().pictures.new_pictures_have_alpha ? ", pictures with alpha" : "");
    int64_t step = 0;
    // Stops at the first failure: from there the model and the objects may differ, and later
    // mismatches would say nothing new. The step printed counts the failing call itself, starting
    // from 1.
    for (; step < calls && !HasFailure(); ++step) Step();
    if (HasFailure()) std::printf("[ random ] stopped at call %lld\n", static_cast<long long>(step));
    Finish();
    int64_t total = 0;
    // Includes constructions, destructions and the program's own handling of pictures, which made_
    // counts under their descriptions.
    for (const auto& [member, count] : made_) total += count;
    std::printf("[ random ] %lld member calls made:", static_cast<long long>(total));
    for (const auto& [member, count] : made_) std::printf(" %s %lld;", member.c_str(), static_cast<long long>(count));
    std::printf("\n");
    ExpectNothingLeft();
}

}  // namespace
}  // namespace reliability
