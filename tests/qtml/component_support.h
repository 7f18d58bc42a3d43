// Worlds, handles and components for the exporter and importer tests, each given back by its
// owner, and the plug-in's own order of calls for an export and an import. Tests of every
// exporter and importer take their subtypes from the codec table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "codec_table.h"
#include "engine_access.h"

namespace qtml_test {

struct WorldDisposer {
    void operator()(CGrafPort* world) const { DisposeGWorld(world); }
};
using OwnedWorld = std::unique_ptr<CGrafPort, WorldDisposer>;

struct HandleDisposer {
    void operator()(char** handle) const { DisposeHandle(handle); }
};
using OwnedHandle = std::unique_ptr<char*, HandleDisposer>;

struct ComponentCloser {
    void operator()(ComponentInstanceRecord* instance) const { CloseComponent(instance); }
};
using OwnedComponent = std::unique_ptr<ComponentInstanceRecord, ComponentCloser>;

// The codes the components document for codec failures.
inline constexpr ComponentResult kCodecErr = -8960;
inline constexpr ComponentResult kCodecUnimpErr = -8962;
inline constexpr ComponentResult kCodecSizeErr = -8963;
inline constexpr ComponentResult kCodecBadDataErr = -8969;
inline constexpr ComponentResult kCodecTruncatedErr = -8990;

// Tests run once for every exporter and importer of the codec table, each named by its format:
// INSTANTIATE_TEST_SUITE_P(EveryFormat, Suite, ValuesIn(codecs::Codecs()), codecs_test::CodecName).
class EveryCodecTest : public EngineTest, public ::testing::WithParamInterface<codecs::Codec> {};

// The code's four characters, '.' for any that cannot be printed.
std::string FourCharText(OSType code);

// A world of the format, painted white; nil (and a failed expectation) when it cannot be made.
OwnedWorld MakeWorld(OSType format, const Rect& bounds);
OwnedHandle HandleWith(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> BytesOf(Handle handle);

// The world's pixels as A, R, G, B bytes, converted by CopyBits into a 32-bit world.
std::vector<uint8_t> ArgbPixels(GWorldPtr world);

enum class Pattern : uint8_t { Noise, Smooth };
// Writes a 32-bit ARGB world's pixels: seeded noise in every byte, alpha included, or smooth
// opaque gradients that a lossy codec keeps well.
void FillArgb(GWorldPtr world, Pattern pattern, uint32_t seed = 1);

// Export as the plug-in does it: open, input world, quality, empty output handle, export.
ComponentResult Export(GWorldPtr world, OSType subtype, CodecQ quality, std::vector<uint8_t>* bytes);
// Import as the plug-in does it: open, data handle (nil for no bytes), bounds, quality, a new
// 32-bit world of the bounds painted white, set it, draw. The world is kept only on success.
ComponentResult Import(const std::vector<uint8_t>& bytes, OSType subtype, OwnedWorld* world);
// Draws the bytes into a world the caller made.
ComponentResult DrawInto(const std::vector<uint8_t>& bytes, OSType subtype, GWorldPtr world);

// Fails the engine's Nth allocation inside `run`, for N = 0, 1, ... until a run needs no more:
// every failure must come back as a non-zero code and give back what the run took.
template <typename Run>
void FailEachAllocation(Run run) {
    for (int32_t after = 0;; ++after) {
        SCOPED_TRACE("allocation " + std::to_string(after));
        const QTMLEngineCounters before = Counters();
        Engine().fail_after(after);
        const ComponentResult result = run();
        Engine().fail_after(-1);
        const QTMLEngineCounters counters = Counters();
        EXPECT_EQ(counters.components, 0);
        EXPECT_EQ(counters.handles, before.handles);
        EXPECT_EQ(counters.worlds, before.worlds);
        if (counters.failed_allocations == before.failed_allocations) {
            EXPECT_EQ(result, noErr);
            EXPECT_GT(after, 0);
            return;
        }
        EXPECT_NE(result, noErr) << "a failed allocation reported as success";
        if (::testing::Test::HasFailure()) return;
    }
}

// Peak signal-to-noise ratio over red, green and blue of two ARGB buffers of one size.
double Psnr(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual);

}  // namespace qtml_test
