// Exporters write their file straight into the output handle's block, resizing it as they go:
// whatever the handle held before, from nothing to many pages, it ends up holding the file.
#include <cstring>
#include <string>

#include "component_support.h"

namespace qtml_test {
namespace {

using ExportOutputTest = EveryCodecTest;

// Noise that compresses badly, so every format's file spans many pages and JPEG's output grows.
OwnedWorld LargeNoiseWorld() {
    OwnedWorld world = MakeWorld(k32ARGBPixelFormat, MakeRect(0, 0, 300, 400));
    if (world) FillArgb(world.get(), Pattern::Noise, 5);
    return world;
}

ComponentResult ExportInto(GWorldPtr world, OSType subtype, Handle output, uint32_t* written) {
    ComponentInstance instance = nullptr;
    if (const OSErr result = OpenADefaultComponent(GraphicsExporterComponentType, subtype, &instance); result != noErr)
        return result;
    OwnedComponent exporter(instance);
    if (const ComponentResult result = GraphicsExportSetInputGWorld(instance, world); result != noErr) return result;
    if (const ComponentResult result = GraphicsExportSetOutputHandle(instance, output); result != noErr) return result;
    return GraphicsExportDoExport(instance, written);
}

TEST_P(ExportOutputTest, HandlesOfAnySizeEndHoldingExactlyTheFile) {
    const OSType subtype = GetParam().subtype;
    OwnedWorld world = LargeNoiseWorld();
    ASSERT_TRUE(world);
    std::vector<uint8_t> expected;
    ASSERT_EQ(Export(world.get(), subtype, 1024, &expected), noErr);
    ASSERT_GT(expected.size(), 65536u);
    for (Size prior : {0, 1, 1000, 70000, 3 << 20}) {
        SCOPED_TRACE("into a handle of " + std::to_string(prior));
        OwnedHandle output(NewHandle(prior));
        ASSERT_TRUE(output);
        if (prior) std::memset(*output, 0xEE, size_t(prior));
        uint32_t written = 0;
        ASSERT_EQ(ExportInto(world.get(), subtype, output.get(), &written), noErr);
        EXPECT_EQ(written, expected.size());
        EXPECT_EQ(BytesOf(output.get()), expected);
    }
    // A small image afterwards shrinks a handle of many pages back onto the heap.
    OwnedWorld small = MakeWorld(k32ARGBPixelFormat, MakeRect(0, 0, 4, 5));
    std::vector<uint8_t> small_expected;
    ASSERT_EQ(Export(small.get(), subtype, 1024, &small_expected), noErr);
    OwnedHandle output(NewHandle(0));
    uint32_t written = 0;
    ASSERT_EQ(ExportInto(world.get(), subtype, output.get(), &written), noErr);
    ASSERT_EQ(ExportInto(small.get(), subtype, output.get(), &written), noErr);
    EXPECT_EQ(BytesOf(output.get()), small_expected);
}

TEST_P(ExportOutputTest, EveryFailedAllocationOfALargeExportGivesACodeAndLeaksNothing) {
    OwnedWorld world = LargeNoiseWorld();
    ASSERT_TRUE(world);
    std::vector<uint8_t> bytes;
    FailEachAllocation([&] { return Export(world.get(), GetParam().subtype, 1024, &bytes); });
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ExportOutputTest, ::testing::ValuesIn(codecs::Codecs()), codecs_test::CodecName);

}  // namespace
}  // namespace qtml_test
