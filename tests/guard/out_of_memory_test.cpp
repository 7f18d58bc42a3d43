// Host entries that allocate, called when memory has run out: each fails as the host does (nil
// or false), and no exception reaches the plug-in. The child process's address space is capped
// just above what it uses, so the allocations behind the entries fail for real.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "death.h"
#include "entry_helpers.h"
#include "studio/studio.h"

namespace {

using namespace studio;

using guard_test::CapAddressSpace;
using guard_test::kCannotCap;

void CallEveryAllocatingEntry() {
    HostProfile profile;
    profile.memory_block_ceiling = INT32_MAX;
    Studio host(profile);
    studio_test::Entries entries(host);
    const size_t large = 64 << 20;
    const std::string text(large, 'x');
    // Unterminated, so its data is copied, not handed out where it lies.
    String string = host.MakeString(text, kEncodingUTF8, Terminator::None);
    CapAddressSpace(16 << 20);
    uint8_t record[20];
    const bool failed = entries.BuildString(text.data(), static_cast<int32_t>(large)) == nullptr &&
                        entries.NewMemoryBlock(static_cast<int32_t>(large)) == nullptr &&
                        !entries.GetStringData(string.get(), kEncodingNone, record) &&
                        entries.Convert(string.get(), kEncodingUTF16) == nullptr &&
                        entries.NewPicture(8000, 8000) == nullptr;
    std::exit(failed ? 0 : 2);
}

TEST(OutOfMemory, HostEntriesFailAsTheHostDoesInsteadOfThrowing) {
    if (kCannotCap) GTEST_SKIP() << kCannotCap;
    GUARD_SKIP_UNDER_VALGRIND();
    EXPECT_EXIT(CallEveryAllocatingEntry(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
