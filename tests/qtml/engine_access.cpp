/*
 * Looks up the engine's test entry points and wraps the drawing and pixel access the tests share.
 * `Engine()` does the lookup once and keeps the pointers; `Counters()` and the fixture go through
 * it. `SetUp` starts a test from a reset engine, and `TearDown` expects the counts of live objects
 * to be zero before it resets again.
 */
#include "engine_access.h"

#include <system/library.h>

#include <string>

namespace qtml_test {

const EngineAccess& Engine() {
    // The lookup runs on the first call only, and its outcome is kept for the whole process. After
    // a failure the pointers stay null and nothing is tried again, so callers outside the
    // fixture's check must test them.
    static EngineAccess access = [] {
        EngineAccess found;
        // The client loads the engine on its first call; opening the same file again gives
        // the same loaded object.
        CGrafPtr port = nullptr;
        GDHandle device = nullptr;
        GetGWorld(&port, &device);
        // The address of a function in this binary gives the folder where the engine is expected.
        const std::string folder = wqz_system::FolderOfBinaryAt(reinterpret_cast<const void*>(&Counters));
        if (folder.empty()) return found;
        void* library = wqz_system::OpenLoadedLibrary(folder + "QuickTime.qts");
        if (!library) return found;
        found.get_counters = reinterpret_cast<QTMLEngineGetCountersProc>(wqz_system::FindSymbol(library, QTML_ENGINE_COUNTERS_SYMBOL));
        found.reset = reinterpret_cast<QTMLEngineResetProc>(wqz_system::FindSymbol(library, QTML_ENGINE_RESET_SYMBOL));
        found.fail_after = reinterpret_cast<QTMLEngineFailAllocationAfterProc>(wqz_system::FindSymbol(library, QTML_ENGINE_FAIL_SYMBOL));
        found.reference_copy =
            reinterpret_cast<QTMLEngineReferenceCopyBitsProc>(wqz_system::FindSymbol(library, QTML_ENGINE_REFERENCE_COPY_SYMBOL));
        found.select_kernels =
            reinterpret_cast<QTMLEngineSelectKernelsProc>(wqz_system::FindSymbol(library, QTML_ENGINE_KERNELS_SYMBOL));
        return found;
    }();
    return access;
}

// Gives all zeros when the interface was not found, so a zero count alone does not prove the
// engine was asked.
QTMLEngineCounters Counters() {
    QTMLEngineCounters counters{};
    if (Engine().get_counters) Engine().get_counters(&counters);
    return counters;
}

void EngineTest::SetUp() {
    const EngineAccess& engine = Engine();
    ASSERT_TRUE(engine.get_counters && engine.reset && engine.fail_after && engine.reference_copy &&
                engine.select_kernels) << "engine test interface not found";
    engine.reset();
}

void EngineTest::TearDown() {
    // Taken before the reset below, so the counts are those the test left behind.
    const QTMLEngineCounters counters = Counters();
    EXPECT_EQ(counters.handles, 0);
    EXPECT_EQ(counters.worlds, 0);
    EXPECT_EQ(counters.color_tables, 0);
    EXPECT_EQ(counters.components, 0);
    EXPECT_EQ(counters.sequences, 0);
    if (Engine().reset) Engine().reset();
}

void Paint(GWorldPtr world, int32_t colour, const Rect& rect) {
    CGrafPtr saved_port = nullptr;
    GDHandle saved_device = nullptr;
    GetGWorld(&saved_port, &saved_device);
    SetGWorld(world, nullptr);
    ForeColor(colour);
    PaintRect(&rect);
    SetGWorld(saved_port, saved_device);
}

void Paint(GWorldPtr world, int32_t colour) {
    Paint(world, colour, world->portRect);
}

// The leftmost pixel sits in the highest bits. With 2 bits and x = 5, the byte is row[1] and the
// shift is 8 - 2 * (1 + 1) = 4, which selects bits 5 and 4.
int IndexAt(const uint8_t* row, int bits, int x) {
    const int per_byte = 8 / bits;
    const int shift = 8 - bits * (x % per_byte + 1);
    return (row[x / per_byte] >> shift) & ((1 << bits) - 1);
}

GWorldPtr MakeWorld(OSType format, int width, int height, int top, int left) {
    const Rect bounds = MakeRect(top, left, top + height, left + width);
    GWorldPtr world = nullptr;
    EXPECT_EQ(QTNewGWorld(&world, format, &bounds, nullptr, nullptr, 0), noErr);
    return world;
}

}  // namespace qtml_test
