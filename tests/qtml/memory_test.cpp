#include <cstring>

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

}  // namespace
}  // namespace qtml_test
