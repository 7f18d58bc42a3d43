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


// Large blocks: pages, kept for the next block of about their size when freed.
using PageCacheTest = EngineTest;

constexpr int32_t kMiB = 1 << 20;

TEST_F(PageCacheTest, AFreedBlockServesTheNextOfItsSizeZeroed) {
    Handle handle = NewHandle(kMiB);
    ASSERT_NE(handle, nullptr);
    const Ptr first = *handle;
    std::memset(first, 0xAB, kMiB);
    DisposeHandle(handle);
    EXPECT_EQ(Counters().cached_runs, 1);
    EXPECT_EQ(Counters().cached_bytes, kMiB);

    handle = NewHandle(kMiB - 100);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(*handle, first);
    EXPECT_EQ(Counters().cached_runs, 0);
    for (int32_t i = 0; i < kMiB - 100; ++i) ASSERT_EQ((*handle)[i], 0) << i;
    DisposeHandle(handle);

    // A world's pixels likewise: a new world is never what an old one left.
    GWorldPtr world = MakeWorld(k32ARGBPixelFormat, 512, 512);
    ASSERT_NE(world, nullptr);
    const uint8_t* pixels = Base(world);
    Paint(world, blackColor);
    DisposeGWorld(world);
    world = MakeWorld(k32ARGBPixelFormat, 512, 512);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(Base(world), pixels);
    for (int32_t i = 0; i < 512 * 512 * 4; ++i) ASSERT_EQ(Base(world)[i], 0) << i;
    DisposeGWorld(world);
}

TEST_F(PageCacheTest, ARunServesBlocksFromHalfToTwiceItsSize) {
    Handle handle = NewHandle(4 * kMiB);
    ASSERT_NE(handle, nullptr);
    DisposeHandle(handle);
    // Far smaller: left for a block its size.
    Handle small = NewHandle(kMiB);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(Counters().cached_runs, 1);
    // Half: served, and cut to size, so only what it now holds comes back.
    Handle half = NewHandle(2 * kMiB);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(Counters().cached_runs, 0);
    DisposeHandle(half);
    EXPECT_EQ(Counters().cached_bytes, 2 * kMiB);
    DisposeHandle(small);
    EXPECT_EQ(Counters().cached_bytes, 3 * kMiB);
    // Small blocks are the C heap's.
    DisposeHandle(NewHandle(kQTMLEnginePageBlockBytes - 1));
    EXPECT_EQ(Counters().cached_runs, 2);

    // Larger, up to twice: the run is extended (or, where the system cannot, given back first).
    Engine().reset();
    handle = NewHandle(kMiB);
    ASSERT_NE(handle, nullptr);
    std::memset(*handle, 0xCD, kMiB);
    DisposeHandle(handle);
    handle = NewHandle(2 * kMiB);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Counters().cached_runs, 0);
    for (int32_t i = 0; i < 2 * kMiB; ++i) ASSERT_EQ((*handle)[i], 0) << i;
    DisposeHandle(handle);
    EXPECT_EQ(Counters().cached_bytes, 2 * kMiB);
}

TEST_F(PageCacheTest, TheOldestRunsAreGivenBackPastTheLimits) {
    std::vector<Handle> handles;
    for (int32_t i = 0; i < kQTMLEngineCachedRunsMax + 2; ++i) handles.push_back(NewHandle(kMiB + i * 4096));
    for (Handle handle : handles) DisposeHandle(handle);
    EXPECT_EQ(Counters().cached_runs, kQTMLEngineCachedRunsMax);
    // The two oldest went, which were the two smallest.
    int32_t newest = 0;
    for (int32_t i = 2; i < kQTMLEngineCachedRunsMax + 2; ++i) newest += kMiB + i * 4096;
    EXPECT_EQ(Counters().cached_bytes, newest);

    // Past the cap in bytes: the oldest go until the new run fits.
    Engine().reset();
    const int32_t quarter = kQTMLEngineCachedBytesMax / 4;
    handles.clear();
    for (int i = 0; i < 5; ++i) handles.push_back(NewHandle(quarter));
    for (Handle handle : handles) DisposeHandle(handle);
    EXPECT_EQ(Counters().cached_bytes, kQTMLEngineCachedBytesMax);
    EXPECT_EQ(Counters().cached_runs, 4);
    // A block larger than the cap is not kept at all, and takes nothing out.
    const int32_t before = Counters().cached_bytes;
    DisposeHandle(NewHandle(kQTMLEngineCachedBytesMax + 4096));
    EXPECT_EQ(Counters().cached_bytes, before);

    Engine().reset();
    EXPECT_EQ(Counters().cached_runs, 0);
    EXPECT_EQ(Counters().cached_bytes, 0);
}

TEST_F(PageCacheTest, ACachedRunIsStillSubjectToTheFailureHook) {
    DisposeHandle(NewHandle(kMiB));
    ASSERT_EQ(Counters().cached_runs, 1);
    Engine().fail_after(0);
    EXPECT_EQ(NewHandle(kMiB), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(Counters().cached_runs, 1);
}

}  // namespace
}  // namespace qtml_test
