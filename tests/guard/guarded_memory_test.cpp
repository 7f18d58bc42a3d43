// Guarded blocks on their own, without the studio: where their bytes lie, what a write outside
// one does (in a child process), that other faults stay what they were, and that standard output
// reaches its file however the process ends.
#include <gtest/gtest.h>
#include <system/guarded_memory.h>
#include <system/program_output.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "death.h"

namespace {

using guard_test::OutputTo;
using guard_test::ReadFile;
using guard_test::Says;
using wqz_system::GuardedBlock;

constexpr size_t kPage = 4096;  // x86, on both systems

size_t RoundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

TEST(GuardedBlocks, EndAgainstAPageStartAlignedAndHoldZeros) {
    struct Case {
        size_t size;
        size_t alignment;
    } cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 8}, {13, 8}, {4096, 8}, {4097, 8}, {1 << 20, 8}, {13, 16}, {100, 4096}, {0, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes, aligned to " << c.alignment);
        GuardedBlock block = GuardedBlock::Make(c.size, c.alignment);
        ASSERT_TRUE(block);
        EXPECT_TRUE(block.paged());
        EXPECT_EQ(block.size(), c.size);
        const auto start = reinterpret_cast<uintptr_t>(block.data());
        EXPECT_EQ(start % c.alignment, 0u);
        EXPECT_EQ((start + RoundUp(c.size, c.alignment)) % kPage, 0u) << "the next page is the guard";
        for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(block.data()[i], 0) << i;
        // Every byte of its own may be written.
        block.Watch();
        for (size_t i = 0; i < c.size; ++i) block.data()[i] = 0xFF;
        EXPECT_FALSE(wqz_system::CheckWatchedBlocks());
    }
    EXPECT_FALSE(GuardedBlock::Make(16, 3)) << "not a power of two";
    EXPECT_FALSE(GuardedBlock::Make(16, 2 * kPage)) << "more than a page";
}

TEST(GuardedBlocks, PagesKeptForReuseComeBackZeroedAndTheCountFollows) {
    const size_t before = wqz_system::LiveGuardedBlocks();
    for (int round = 0; round < 3; ++round) {
        GuardedBlock block = GuardedBlock::Make(100);
        ASSERT_TRUE(block);
        EXPECT_EQ(wqz_system::LiveGuardedBlocks(), before + 1);
        for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block.data()[i], 0) << "round " << round << ", byte " << i;
        std::fill(block.data(), block.data() + block.size(), 0x5A);
    }
    EXPECT_EQ(wqz_system::LiveGuardedBlocks(), before);
}

TEST(GuardedBlocks, PastTheLimitOfPagedBlocksTheyComeFromTheHeapWithTheirPatterns) {
    std::vector<GuardedBlock> blocks;
    while (blocks.size() < 20000 && (blocks.empty() || blocks.back().paged())) {
        blocks.push_back(GuardedBlock::Make(13));
        ASSERT_TRUE(blocks.back());
    }
    GuardedBlock& heap = blocks.back();
    ASSERT_FALSE(heap.paged()) << "no limit within " << blocks.size() << " blocks";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heap.data()) % wqz_system::kGuardAlignment, 0u);
    for (size_t i = 0; i < heap.size(); ++i) ASSERT_EQ(heap.data()[i], 0) << i;
    heap.Watch();
    heap.data()[12] = 1;
    EXPECT_FALSE(wqz_system::CheckWatchedBlocks());
    heap.Watch();
    heap.data()[13] = 1;
    const std::optional<wqz_system::GuardBreach> breach = wqz_system::CheckWatchedBlocks();
    ASSERT_TRUE(breach);
    EXPECT_EQ(breach->size, 13u);
    EXPECT_EQ(breach->offset, 13);
    heap.Watch();
    blocks.pop_back();
    EXPECT_FALSE(wqz_system::CheckWatchedBlocks()) << "a block that is gone is not checked";
    // Freed paged blocks make room for paged ones again.
    blocks.pop_back();
    EXPECT_TRUE(GuardedBlock::Make(13).paged());
}

// Calls nest: each checks the blocks handed out since its own start, once.
TEST(GuardedBlocks, EachCheckLooksAtTheBlocksWatchedSinceItsMark) {
    GuardedBlock outer_block = GuardedBlock::Make(13), inner_block = GuardedBlock::Make(13);
    const size_t outer = wqz_system::WatchMark();
    outer_block.Watch();
    const size_t inner = wqz_system::WatchMark();
    inner_block.Watch();
    outer_block.Watch();  // watched already, by the outer call
    outer_block.data()[13] = 1;
    EXPECT_FALSE(wqz_system::CheckWatchedBlocks(inner));
    const std::optional<wqz_system::GuardBreach> breach = wqz_system::CheckWatchedBlocks(outer);
    ASSERT_TRUE(breach);
    EXPECT_EQ(breach->offset, 13);
    EXPECT_FALSE(wqz_system::CheckWatchedBlocks(outer)) << "checked once";
}

// A write or read outside a block, in a child: the process ends with status 1 and the message.
struct Outside {
    const char* name;
    size_t size;
    ptrdiff_t from;  // the first byte touched, from the block's start
    size_t count;    // bytes written; 0: one byte is read
    bool watched;    // checked as CheckWatchedBlocks would after a call
    const char* says;
};

const Outside kOutside[] = {
    {"one past the end", 16, 15, 2, false, "the program wrote outside a memory block of 16 bytes, at offset 16\n"},
    // The run crosses the few bytes before the page first: the first of them is where it left.
    {"through the slack", 13, 0, 100, false, "the program wrote outside a memory block of 13 bytes, at offset 13\n"},
    {"into the slack only", 13, 13, 1, true, "the program wrote outside a memory block of 13 bytes, at offset 13\n"},
    {"just before", 16, -1, 1, true, "the program wrote outside a memory block of 16 bytes, at offset -1\n"},
    {"a page before", 16, -5000, 1, false, "the program wrote outside a memory block of 16 bytes, at offset -5000\n"},
    {"a read past the end", 4096, 4096, 0, false, "the program read outside a memory block of 4096 bytes, at offset 4096\n"},
    {"into an empty block", 0, 0, 1, false, "the program wrote outside a memory block of 0 bytes, at offset 0\n"},
};

void Touch(const Outside& c) {
    GuardedBlock block = GuardedBlock::Make(c.size);
    if (c.watched) block.Watch();
    volatile uint8_t* at = block.data() + c.from;
    if (c.count == 0) {
        volatile uint8_t read = *at;
        (void)read;
    }
    for (size_t i = 0; i < c.count; ++i) at[i] = 1;
    if (std::optional<wqz_system::GuardBreach> breach = wqz_system::CheckWatchedBlocks())
        wqz_system::EndWithBreach(*breach);
    std::exit(0);
}

TEST(GuardedBlocks, ATouchOutsideEndsTheProcessWithTheMessage) {
    GUARD_SKIP_UNDER_VALGRIND();
    for (const Outside& c : kOutside) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(Touch(c), ::testing::ExitedWithCode(1), Says(c.says));
    }
}

TEST(GuardedBlocks, UnwatchedBlocksAreNotCheckedAndTheContextAndNameFrameTheMessage) {
    GUARD_SKIP_UNDER_VALGRIND();
    GuardedBlock unwatched = GuardedBlock::Make(13);
    unwatched.data()[13] = 1;
    EXPECT_FALSE(wqz_system::CheckWatchedBlocks());
    EXPECT_EXIT(
        {
            wqz_system::SetGuardContext({"here.rbs:2:3: ", "Thing.Draw", "\n    the line\n      ^\n"});
            GuardedBlock block = GuardedBlock::Make(8, 8, "the pixels of a picture");
            volatile uint8_t* at = block.data();
            at[8] = 1;
        },
        ::testing::ExitedWithCode(1),
        Says("here.rbs:2:3: Thing.Draw wrote outside the pixels of a picture of 8 bytes, at offset 8\n    the line\n"
             "      ^\n"));
}

// A write where a block was: one too large to be kept for reuse, whose pages went back to the system.
void Crash() {
    GuardedBlock gone = GuardedBlock::Make(1 << 20);
    volatile uint8_t* stale = gone.data();
    gone = GuardedBlock();
    stale[0] = 1;
}

TEST(GuardedBlocks, OtherFaultsStayWhatTheyWere) {
    GUARD_SKIP_UNDER_VALGRIND();
    EXPECT_EXIT(Crash(), guard_test::EndedByCrash, "");
}

void Overrun() {
    GuardedBlock block = GuardedBlock::Make(8);
    volatile uint8_t* at = block.data();
    at[8] = 1;
}

bool Aborted(int status) {
#if defined(_WIN32)
    return ::testing::ExitedWithCode(3)(status);
#else
    return ::testing::KilledBySignal(SIGABRT)(status);
#endif
}

TEST(ProgramOutput, ReachesAFileHoweverTheProcessEnds) {
    GUARD_SKIP_UNDER_VALGRIND();
    struct Case {
        const char* name;
        void (*end)();
        std::function<bool(int)> ended;
    } cases[] = {
        {"a write outside a block", &Overrun, ::testing::ExitedWithCode(1)},
        {"exit", [] { std::exit(3); }, ::testing::ExitedWithCode(3)},
        {"abort", [] { std::abort(); }, &Aborted},
        {"a crash", &Crash, &guard_test::EndedByCrash},
    };
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("program_output_test_" + std::to_string(std::rand()) + ".txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        EXPECT_EXIT(
            {
                OutputTo(file.string());
                wqz_system::FlushProgramOutputOnEveryEnd();
                wqz_system::WriteProgramOutput("printed before\n");
                c.end();
            },
            c.ended, "");
        // Under wine a crash report may follow it.
        EXPECT_EQ(ReadFile(file).substr(0, 15), "printed before\n");
    }
    std::filesystem::remove(file);
}

}  // namespace
