/*
 * Turns the state of a running plug-in host into short texts and counts that can be compared with
 * one another. Objects, worlds and values become one line each, with a hash standing in for
 * pixels, strings and blocks, so equal text means equal content as far as the hash can tell. The
 * value description builds on the object's, which reads the raw record and then describes the
 * world it names. Separately, a snapshot gathers live counts from the engine, the global heap and
 * the host, and two snapshots taken around some work show what that work left behind.
 */
#include "probe.h"

#include <system/library.h>
#include <wqz_win32.h>

#include <cstdio>
#include <cstring>

namespace reliability {
namespace {

// The engine the client loaded for the plug-in, reached by file name as the plug-in's was.
QTMLEngineCounters EngineCounters() {
    // The lookup runs once and its result is kept for later calls, a null one included, so a
    // failed lookup is not tried again.
    static auto get = [] {
        CurrentPort();  // the client loads the engine at its first call
        void* engine = wqz_system::OpenLibrary(WQZ_ENGINE_FILE);
        return reinterpret_cast<QTMLEngineGetCountersProc>(wqz_system::FindSymbol(engine, QTML_ENGINE_COUNTERS_SYMBOL));
    }();
    // Zeroed first, so that without the symbol every snapshot reads the same and engine counts
    // show no difference.
    QTMLEngineCounters counters{};
    if (get) get(&counters);
    return counters;
}

std::string Hex(uint64_t value) {
    // Sixteen digits and the terminator take 17 of the 20 bytes; leading zeros keep the width
    // fixed.
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// A pixel format as its four characters; classic worlds carry their depth instead.
std::string FormatName(OSType code) {
    std::string text;
    // Goes from the top byte down and gives up at the first unprintable one: 0x42475241 gives
    // 'BGRA', while 32 has a zero top byte and gives plain 32.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(code >> shift);
        if (c < 32 || c >= 127) return std::to_string(code);
        text += c;
    }
    return "'" + text + "'";
}

}  // namespace

// Chains through the seed: passing one result into the next call equals hashing both pieces
// joined. With size 0 the seed comes back and the pointer is not read, so null is allowed.
uint64_t Hash(const void* bytes, size_t size, uint64_t seed) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) seed = (seed ^ p[i]) * 1099511628211ull;
    return seed;
}

// Reads the instance data by fixed offsets, up to byte 20, and skips bytes 5 to 7. These offsets
// must follow the plug-in's own layout. An object without data gives a default record.
Record ReadRecord(const studio::Object& object) {
    Record record;
    const auto* data = static_cast<const uint8_t*>(object.data());
    if (!data) return record;
    std::memcpy(&record.world, data, 4);
    record.release = data[4] != 0;
    std::memcpy(&record.last_error, data + 8, 4);
    std::memcpy(&record.held_picture, data + 12, 4);
    std::memcpy(&record.quality, data + 16, 4);
    return record;
}

// The word "dead" is also compared by StateProblem, so change both together.
std::string DescribeWorld(GWorldPtr world) {
    if (!world) return "none";
    PixMapHandle pixels = GetGWorldPixMap(world);
    if (!pixels || !*pixels) return "dead";
    const PixMap& map = **pixels;
    const Rect& rect = world->portRect;
    const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
    std::string text = std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(rect.left) + "," +
                       std::to_string(rect.top) + " " + FormatName(map.pixelFormat) + "/" +
                       std::to_string(map.pixelSize);
    // Indexed pixels mean nothing without their colours.
    if (map.pmTable && *map.pmTable) {
        const ColorTable& table = **map.pmTable;
        // ctSize is the last index, not the count: 255 means 256 entries. A negative size hashes
        // none.
        const size_t entries = table.ctSize >= 0 ? size_t(table.ctSize) + 1 : 0;
        text += " colours #" + Hex(Hash(table.ctTable, entries * sizeof(ColorSpec)));
    }
    const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels));
    const int32_t stride = QTGetPixMapHandleRowBytes(pixels);
    // Rounds up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2. The 64-bit product
    // cannot overflow on a wide world.
    const int64_t row_bytes = (int64_t{width} * map.pixelSize + 7) / 8;
    if (!base || width <= 0 || height <= 0 || row_bytes > stride) return text + " #-";
    uint64_t hash = Hash(nullptr, 0);
    // Hashes only each row's pixel bytes. The padding up to the stride is left out, so worlds that
    // differ only in padding or stride describe alike.
    for (int32_t y = 0; y < height; ++y) hash = Hash(base + int64_t{y} * stride, static_cast<size_t>(row_bytes), hash);
    return text + " #" + Hex(hash);
}

// Leaves out the last error, which DescribeValue appends itself. "Empty" has no trailing space
// because no world text follows it.
std::string DescribeObject(const studio::Object& object) {
    if (!object) return "nil";
    const Record record = ReadRecord(object);
    std::string state = record.world == 0 ? "Empty" : record.release ? "Owning " : "Borrowing ";
    if (record.world) state += DescribeWorld(AsWorld(record.world));
    if (record.held_picture) state += " holding a picture";
    return state + " Q" + std::to_string(record.quality);
}

// Returns the first problem found, or an empty text. The two rules about a held picture beside an
// empty or owned world apply only when nothing was written; the checks for a dead world and a dead
// picture apply either way.
std::string StateProblem(const studio::Object& object, Writes written) {
    if (!object) return {};
    const Record record = ReadRecord(object);
    const bool strict = written == Writes::None;
    if (record.world == 0 && record.held_picture && strict) return "Empty but a picture is held";
    if (record.world && DescribeWorld(AsWorld(record.world)) == "dead") return "holds a world the engine does not know";
    if (record.release && record.held_picture && strict) return "owns its world and holds a picture";
    // The class of the held picture can be asked only while a host is current; without one this
    // check is skipped.
    if (studio::Studio* host = studio::Studio::Current(); host && record.held_picture) {
        const studio::Object picture = studio::Object::Retain(reinterpret_cast<void*>(uintptr_t{record.held_picture}));
        if (picture.class_name() != "Picture") return "holds something that is not a live picture";
    }
    return {};
}

std::string DescribeValue(const studio::Value& value) {
    using Kind = studio::Value::Kind;
    switch (value.kind()) {
    case Kind::Nil: return "nil";
    case Kind::Integer: return "integer " + std::to_string(value.AsInteger());
    case Kind::Boolean: return value.AsBoolean() ? "true" : "false";
    // The address itself is not printed, as it may differ between runs and would spoil a
    // comparison.
    case Kind::Ptr: return value.AsPtr() ? "an address" : "a nil address";
    case Kind::String: {
        const std::string bytes = value.AsString().bytes();
        return "string of " + std::to_string(bytes.size()) + " bytes #" + Hex(Hash(bytes.data(), bytes.size())) +
               " encoding " + std::to_string(value.AsString().encoding());
    }
    case Kind::Object: {
        const studio::Object& object = value.AsObject();
        const std::string name = object.class_name();
        if (name == "GWorldWQZ") {
            const Record record = ReadRecord(object);
            return "GWorldWQZ " + DescribeObject(object) + " Lasterror " + std::to_string(record.last_error);
        }
        // Without a current host, pictures and memory blocks fall through to the plain class name
        // below.
        studio::Studio* host = studio::Studio::Current();
        if (host && name == "Picture") {
            const studio::Result<studio::PictureImage> image = host->ReadPicture(object);
            const studio::Result<studio::PictureReport> report = host->DescribePicture(object);
            if (!image || !report) return "a picture that cannot be read";
            return "picture " + std::to_string(image->width) + "x" + std::to_string(image->height) + " " +
                   studio::StorageName(report->storage) + " #" +
                   Hex(Hash(image->argb.data(), image->argb.size() * sizeof(uint32_t)));
        }
        if (host && name == "MemoryBlock") {
            const std::span<uint8_t> bytes = host->MemoryBlockBytes(object);
            return "memory block of " + std::to_string(bytes.size()) + " bytes #" + Hex(Hash(bytes.data(), bytes.size()));
        }
        return "a " + name;
    }
    }
    return "?";
}

// A nil message shows as <nil>, which keeps it apart from an empty one; no exception at all gives
// an empty text.
std::string DescribeException(const std::optional<studio::HostException>& exception) {
    if (!exception) return {};
    return exception->class_name + ": " + (exception->message ? *exception->message : "<nil>");
}

// Called on the later snapshot with the earlier one as argument: worlds going from 3 to 4 give
// "worlds 3 -> 4; ". Unchanged counts add nothing, so an empty result means no difference.
std::string Live::Difference(const Live& before) const {
    std::string out;
    auto compare = [&out](const char* what, int64_t now, int64_t then) {
        if (now != then) out += std::string(what) + " " + std::to_string(then) + " -> " + std::to_string(now) + "; ";
    };
    compare("worlds", engine.worlds, before.engine.worlds);
    compare("handles", engine.handles, before.engine.handles);
    compare("colour tables", engine.color_tables, before.engine.color_tables);
    compare("components", engine.components, before.engine.components);
    compare("sequences", engine.sequences, before.engine.sequences);
    compare("global blocks", global_blocks, before.global_blocks);
    if (host != before.host) out += "host: " + before.host + " -> " + host;
    return out;
}

// Braces evaluate left to right, so a first call loads the engine before the heap blocks are
// counted.
Live ReadLive(const studio::Studio& host) {
    return Live{EngineCounters(), win32::GetGlobalHeapStats().live_blocks, host.Live().ToString()};
}

std::pair<CGrafPtr, GDHandle> CurrentPort() {
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    return {port, device};
}

}  // namespace reliability
