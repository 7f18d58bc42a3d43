// What the reliability tests read back after a call: the objects' records and worlds in
// words that compare across runs, and every live counter of the platform.
#pragma once

#include <qtml/QTMLEngineTest.h>
#include <qtml/QuickTime.h>
#include <studio/studio.h>

#include <cstdint>
#include <string>

namespace reliability {

// The instance record of a GWorldWQZ object, read at the declared offsets.
struct Record {
    uint32_t world = 0;
    bool release = false;
    int32_t last_error = 0;
    uint32_t held_picture = 0;
    int32_t quality = 0;
};
Record ReadRecord(const studio::Object& object);

inline GWorldPtr AsWorld(uint32_t handle) { return reinterpret_cast<GWorldPtr>(static_cast<uintptr_t>(handle)); }

// Size, origin, depth, format and a hash of the pixel rows; "none" for nil, "dead" for a world
// the engine does not know.
std::string DescribeWorld(GWorldPtr world);
// The object's state (Empty, Owning, Borrowing), its world and Quality; Lasterror apart.
std::string DescribeObject(const studio::Object& object);
// What is wrong with the object's state, or empty when the record is one the object may be in.
// A program that writes Handle or Release while a picture is held makes records that mix the
// states: `written` allows those.
enum class Writes { None, ByProgram };
std::string StateProblem(const studio::Object& object, Writes written = Writes::None);
// A returned value in the same words; memory blocks and strings by size and hash.
std::string DescribeValue(const studio::Value& value);
std::string DescribeException(const std::optional<studio::HostException>& exception);

// Every counter that must come back to where it was once a call's objects are gone.
struct Live {
    QTMLEngineCounters engine{};
    int64_t global_blocks = 0;
    std::string host;  // the studio's live report
    std::string Difference(const Live& before) const;  // empty when nothing differs
};
Live ReadLive(const studio::Studio& host);

// The current port and device.
std::pair<CGrafPtr, GDHandle> CurrentPort();

uint64_t Hash(const void* bytes, size_t size, uint64_t seed = 14695981039346656037ull);

}  // namespace reliability
