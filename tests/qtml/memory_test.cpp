#include <cstring>
#include <vector>

#include "engine_access.h"

namespace qtml_test {
namespace {

using HandleTest = EngineTest;

TEST_F(HandleTest, NewHandleGivesZeroedBytesOfTheAskedSize) {
    Handle empty = NewHandle(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(*empty, nullptr);
    EXPECT_EQ(GetHandleSize(empty), 0);

    Handle handle = NewHandle(100);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(handle), 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ((*handle)[i], 0) << i;
    EXPECT_EQ(Counters().handles, 2);
    DisposeHandle(empty);
    DisposeHandle(handle);
}

TEST_F(HandleTest, ResizingKeepsTheBytesAndLockingForbidsIt) {
    Handle handle = NewHandle(4);
    ASSERT_NE(handle, nullptr);
    std::memcpy(*handle, "abcd", 4);
    SetHandleSize(handle, 4096);
    EXPECT_EQ(MemError(), noErr);
    ASSERT_EQ(GetHandleSize(handle), 4096);
    EXPECT_EQ(std::memcmp(*handle, "abcd", 4), 0);
    EXPECT_EQ((*handle)[4095], 0);

    HLock(handle);
    Ptr locked_address = *handle;
    SetHandleSize(handle, 8);
    EXPECT_EQ(MemError(), memLockedErr);
    EXPECT_EQ(GetHandleSize(handle), 4096);
    EXPECT_EQ(*handle, locked_address);
    HUnlock(handle);

    SetHandleSize(handle, 2);
    EXPECT_EQ(GetHandleSize(handle), 2);
    EXPECT_EQ(std::memcmp(*handle, "ab", 2), 0);

    // Disposing while locked is allowed and gives the handle back.
    HLock(handle);
    DisposeHandle(handle);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(Counters().handles, 0);
}

TEST_F(HandleTest, BadHandlesAndSizesGiveTheirCodes) {
    EXPECT_EQ(NewHandle(-1), nullptr);
    EXPECT_EQ(MemError(), memSCErr);

    EXPECT_EQ(GetHandleSize(nullptr), 0);
    EXPECT_EQ(MemError(), nilHandleErr);
    DisposeHandle(nullptr);
    EXPECT_EQ(MemError(), nilHandleErr);

    Handle handle = NewHandle(8);
    ASSERT_NE(handle, nullptr);
    SetHandleSize(handle, -5);
    EXPECT_EQ(MemError(), memSCErr);
    EXPECT_EQ(GetHandleSize(handle), 8);
    DisposeHandle(handle);
    // The handle is gone: every further use is refused, not a use after free.
    EXPECT_EQ(GetHandleSize(handle), 0);
    EXPECT_EQ(MemError(), memWZErr);
    DisposeHandle(handle);
    EXPECT_EQ(MemError(), memWZErr);
    HLock(handle);
    EXPECT_EQ(MemError(), memWZErr);
}

TEST_F(HandleTest, FailedAllocationsGiveMemFullAndLeakNothing) {
    int failures = 0;
    for (int32_t after = 0;; ++after) {
        Engine().fail_after(after);
        Handle handle = NewHandle(64);
        if (handle) {
            Engine().fail_after(-1);
            DisposeHandle(handle);
            break;
        }
        ++failures;
        EXPECT_EQ(MemError(), memFullErr);
        EXPECT_EQ(Counters().handles, 0);
    }
    EXPECT_GT(failures, 0);

    Handle handle = NewHandle(16);
    ASSERT_NE(handle, nullptr);
    std::memcpy(*handle, "0123456789abcdef", 16);
    Engine().fail_after(0);
    SetHandleSize(handle, 32);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(GetHandleSize(handle), 16);
    EXPECT_EQ(std::memcmp(*handle, "0123456789abcdef", 16), 0);
    DisposeHandle(handle);
}


// World pixels and handles: pages, kept for the next block of about their size when freed.
using PageCacheTest = EngineTest;

constexpr int32_t kMiB = 1 << 20;

// A 32-bit world of 256 pixels a row, so that every row is 1 KiB of pixels.
GWorldPtr WorldOfRows(int rows) {
    return MakeWorld(k32ARGBPixelFormat, 256, rows);
}

TEST_F(PageCacheTest, AFreedWorldServesTheNextOfItsSizeCleared) {
    GWorldPtr world = WorldOfRows(1024);
    ASSERT_NE(world, nullptr);
    const uint8_t* pixels = Base(world);
    Paint(world, blackColor);
    DisposeGWorld(world);
    EXPECT_EQ(Counters().cached_runs, 1);
    EXPECT_EQ(Counters().cached_bytes, kMiB);

    world = WorldOfRows(1000);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(Base(world), pixels);
    EXPECT_EQ(Counters().cached_runs, 0);
    for (int32_t i = 0; i < 256 * 4 * 1000; ++i) ASSERT_EQ(Base(world)[i], 0) << i;
    DisposeGWorld(world);
}

TEST_F(PageCacheTest, AFreedHandleServesTheNextHandleCleared) {
    Handle handle = NewHandle(kMiB);
    ASSERT_NE(handle, nullptr);
    std::memset(*handle, 0xAB, kMiB);
    const Ptr pages = *handle;
    DisposeHandle(handle);
    EXPECT_EQ(Counters().cached_runs, 1);

    handle = NewHandle(kMiB - 100);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(*handle, pages);
    EXPECT_EQ(Counters().cached_runs, 0);
    for (int32_t i = 0; i < kMiB - 100; ++i) ASSERT_EQ((*handle)[i], 0) << i;
    DisposeHandle(handle);
    // A world takes what a handle left, as a handle takes what a world left.
    GWorldPtr world = WorldOfRows(1024);
    EXPECT_EQ(Base(world), reinterpret_cast<uint8_t*>(pages));
    DisposeGWorld(world);
}

TEST_F(PageCacheTest, ARunServesWorldsFromHalfToTwiceItsSize) {
    DisposeGWorld(WorldOfRows(4096));
    // Far smaller: left for a world its size.
    GWorldPtr small = WorldOfRows(1024);
    EXPECT_EQ(Counters().cached_runs, 1);
    // Half: served, and cut to size, so only what it now holds comes back.
    GWorldPtr half = WorldOfRows(2048);
    EXPECT_EQ(Counters().cached_runs, 0);
    DisposeGWorld(half);
    EXPECT_EQ(Counters().cached_bytes, 2 * kMiB);
    DisposeGWorld(small);
    EXPECT_EQ(Counters().cached_bytes, 3 * kMiB);

    // Larger, up to twice: the run is extended (or, where the system cannot, given back first).
    Engine().reset();
    GWorldPtr world = WorldOfRows(1024);
    Paint(world, blackColor);
    DisposeGWorld(world);
    world = WorldOfRows(2048);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(Counters().cached_runs, 0);
    for (int32_t i = 0; i < 2 * kMiB; ++i) ASSERT_EQ(Base(world)[i], 0) << i;
    DisposeGWorld(world);
    EXPECT_EQ(Counters().cached_bytes, 2 * kMiB);
}

TEST_F(PageCacheTest, TheOldestRunsAreGivenBackPastTheLimits) {
    std::vector<GWorldPtr> worlds;
    for (int32_t i = 0; i < kQTMLEngineCachedRunsMax + 2; ++i) worlds.push_back(WorldOfRows(1024 + 4 * i));
    for (GWorldPtr world : worlds) DisposeGWorld(world);
    EXPECT_EQ(Counters().cached_runs, kQTMLEngineCachedRunsMax);
    // The two oldest went, which were the two smallest.
    int32_t newest = 0;
    for (int32_t i = 2; i < kQTMLEngineCachedRunsMax + 2; ++i) newest += kMiB + i * 4096;
    EXPECT_EQ(Counters().cached_bytes, newest);

    // Past the cap in bytes: the oldest go until the new run fits.
    Engine().reset();
    const int quarter = kQTMLEngineCachedBytesMax / 4 / kMiB * 1024;
    worlds.clear();
    for (int i = 0; i < 5; ++i) worlds.push_back(WorldOfRows(quarter));
    for (GWorldPtr world : worlds) DisposeGWorld(world);
    EXPECT_EQ(Counters().cached_bytes, kQTMLEngineCachedBytesMax);
    EXPECT_EQ(Counters().cached_runs, 4);
    // A world larger than the cap is not kept at all, and takes nothing out.
    DisposeGWorld(MakeWorld(k32ARGBPixelFormat, 4096, kQTMLEngineCachedBytesMax / (4096 * 4) + 1));
    EXPECT_EQ(Counters().cached_bytes, kQTMLEngineCachedBytesMax);

    Engine().reset();
    EXPECT_EQ(Counters().cached_runs, 0);
    EXPECT_EQ(Counters().cached_bytes, 0);
}

TEST_F(PageCacheTest, ACachedRunIsStillSubjectToTheFailureHook) {
    DisposeGWorld(WorldOfRows(1024));
    ASSERT_EQ(Counters().cached_runs, 1);
    for (int32_t after = 0;; ++after) {
        Engine().fail_after(after);
        const Rect bounds = MakeRect(0, 0, 1024, 256);
        GWorldPtr world = nullptr;
        const OSErr result = QTNewGWorld(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0);
        Engine().fail_after(-1);
        if (result == noErr) {
            DisposeGWorld(world);
            break;
        }
        EXPECT_EQ(result, memFullErr);
        EXPECT_EQ(Counters().worlds, 0);
    }
}

}  // namespace
}  // namespace qtml_test
