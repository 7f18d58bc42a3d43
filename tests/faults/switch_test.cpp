// The countdown itself, and that the engine, the host and the Win32 layer all count on it.
#include <faults/faults.h>
#include <gtest/gtest.h>
#include <qtml/QuickTime.h>
#include <studio/studio.h>
#include <wqz_win32.h>

#include <algorithm>
#include <vector>

namespace {

using faults::Layer;

constexpr uint32_t Bit(Layer layer) { return static_cast<uint32_t>(layer); }

// Which of `calls` fallible calls (of the layers given) fail.
std::vector<bool> Outcomes(const std::vector<Layer>& calls) {
    std::vector<bool> failed;
    for (Layer layer : calls) failed.push_back(faults::FallibleCall(layer));
    return failed;
}

TEST(Switch, FailsTheNthWatchedCall) {
    const std::vector<Layer> calls{Layer::Engine, Layer::Host, Layer::Engine, Layer::Win32, Layer::Engine};
    struct Case {
        const char* label;
        int64_t nth;
        uint32_t layers;
        faults::Mode mode;
        std::vector<bool> failed;
        int64_t watched;
    };
    const Case cases[] = {
        {"disarmed", 0, faults::kAllLayers, faults::Mode::Once, {false, false, false, false, false}, 5},
        {"second call", 2, faults::kAllLayers, faults::Mode::Once, {false, true, false, false, false}, 5},
        {"second engine call", 2, Bit(Layer::Engine), faults::Mode::Once, {false, false, true, false, false}, 3},
        {"from the fourth on", 4, faults::kAllLayers, faults::Mode::Persistent, {false, false, false, true, true}, 5},
        {"past the last call", 9, faults::kAllLayers, faults::Mode::Once, {false, false, false, false, false}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        faults::ScopedFault fault(c.nth, c.layers, c.mode);
        EXPECT_EQ(Outcomes(calls), c.failed);
        const faults::Counts counts = faults::GetCounts();
        EXPECT_EQ(counts.watched, c.watched);
        EXPECT_EQ(counts.calls[0], 3);  // engine
        EXPECT_EQ(counts.calls[1], 1);  // host
        EXPECT_EQ(counts.calls[2], 1);  // Win32
        EXPECT_EQ(counts.failed, int64_t(std::count(c.failed.begin(), c.failed.end(), true)));
    }
    EXPECT_FALSE(faults::Armed());
}

// The client loads the engine at its first call; asking for the current port is one.
void LoadEngine() {
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
}

// One call into each layer: the Win32 heap, the engine (a handle is two allocations) and the
// host (a memory block), in that order.
struct LayerCalls {
    bool global_alloc = false, new_handle = false, memory_block = false;
};

LayerCalls CallEachLayer(studio::Studio& host) {
    LayerCalls made;
    if (HGLOBAL block = GlobalAlloc(GMEM_FIXED, 8)) {
        made.global_alloc = true;
        GlobalFree(block);
    }
    if (Handle handle = NewHandle(4)) {
        made.new_handle = true;
        DisposeHandle(handle);
    }
    using NewMemoryBlock = void* (*)(int32_t);
    auto new_memory_block = reinterpret_cast<NewMemoryBlock>(host.Entry("newMemoryBlock"));
    if (void* block = new_memory_block ? new_memory_block(16) : nullptr) {
        made.memory_block = true;
        studio::Object::Adopt(block);
    }
    return made;
}

TEST(Switch, EveryLayerCountsOnTheOneCountdown) {
    if (!win32::kHeapCounters) GTEST_SKIP() << "the system's own heap takes no faults";
    studio::Studio host;
    LoadEngine();
    faults::Arm(0);
    CallEachLayer(host);
    const faults::Counts counts = faults::GetCounts();
    EXPECT_EQ(counts.calls[0], 2);
    EXPECT_EQ(counts.calls[1], 1);
    EXPECT_EQ(counts.calls[2], 1);
    struct Case {
        int64_t nth;
        bool global_alloc, new_handle, memory_block;
    };
    for (Case c : {Case{1, false, true, true}, Case{2, true, false, true}, Case{3, true, false, true},
                   Case{4, true, true, false}}) {
        SCOPED_TRACE(c.nth);
        faults::ScopedFault fault(c.nth);
        const LayerCalls made = CallEachLayer(host);
        EXPECT_EQ(made.global_alloc, c.global_alloc);
        EXPECT_EQ(made.new_handle, c.new_handle);
        EXPECT_EQ(made.memory_block, c.memory_block);
        if (!c.new_handle) {
            EXPECT_EQ(MemError(), memFullErr);
        }
    }
    EXPECT_TRUE(host.Live().empty()) << host.Live().ToString();
    EXPECT_EQ(win32::GetGlobalHeapStats().live_blocks, 0);
}

// The hooks each layer had before are views of the switch that watch their own layer only.
TEST(Switch, LayerHooksWatchTheirOwnLayer) {
    if (!win32::kHeapCounters) GTEST_SKIP() << "the system's own heap takes no faults";
    studio::Studio host;
    LoadEngine();
    win32::FailGlobalAllocAfter(0);
    LayerCalls made = CallEachLayer(host);
    EXPECT_FALSE(made.global_alloc);
    EXPECT_TRUE(made.new_handle && made.memory_block);

    host.FailAllocation(1);
    made = CallEachLayer(host);
    EXPECT_TRUE(made.global_alloc && made.new_handle);
    EXPECT_FALSE(made.memory_block);
    host.FailAllocation(0);
    EXPECT_FALSE(faults::Armed());
}

}  // namespace
