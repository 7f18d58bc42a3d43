/*
 * Checks how Studio plays the host for a plugin: the entries its profile offers, its log of
 * look-ups and registrations, the loading of libraries, memory blocks, exceptions and the report
 * of what is still alive. Tests mostly act as a plugin would, calling entries found through the
 * resolver or Entries, and then compare the outcome with what Live, log or PluginClasses say. Only
 * one Studio may exist at a time, so a test that needs several lets one go before it makes the
 * next. Bare handles returned by entries carry a reference that the test must unlock or adopt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "definition_builder.h"
#include "entry_helpers.h"
#include "studio/studio.h"

namespace {

using namespace studio;
using studio_test::Entries;
using studio_test::HostRef;

// Call this after the test has given back its references and taken any pending exception, since
// either would keep the report from being empty.
void ExpectClean(const Studio& studio) {
    LiveReport report = studio.Live();
    EXPECT_TRUE(report.empty()) << report.ToString();
}

TEST(Profile, VersionEntryAnswersTheProfileOrIsMissing) {
    // An empty optional stands for a host that lacks the entry altogether, which differs from a
    // host whose entry answers NaN.
    for (std::optional<double> version : {std::optional<double>(2013.03), std::optional<double>(2011.5),
                                          std::optional<double>(std::nan("")), std::optional<double>()}) {
        HostProfile profile;
        profile.version = version;
        // Lives for one pass of the loop, so it is destroyed before the next pass constructs
        // another, also when the pass ends in continue.
        Studio studio(profile);
        void* entry = studio.Entry("REALGetRBVersion");
        if (!version) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        double answer = reinterpret_cast<double (*)()>(entry)();
        // NaN is unequal to itself, so the comparison in the other branch would fail even for the
        // right answer.
        if (std::isnan(*version)) {
            EXPECT_TRUE(std::isnan(answer));
        } else {
            EXPECT_EQ(answer, *version);
        }
    }
}

TEST(Profile, MissingEntriesResolveToNull) {
    HostProfile profile;
    profile.missing_entries = {"PluginGetStringData", "PluginDisposeStringData"};
    Studio studio(profile);
    // Obtained without an instance, yet its look-ups are counted and logged by the Studio that
    // exists at the time.
    Resolver resolve = Studio::resolver();
    EXPECT_EQ(resolve("PluginGetStringData"), nullptr);
    EXPECT_EQ(resolve("PluginGetStringData"), nullptr);
    EXPECT_NE(resolve("REALBuildString"), nullptr);
    EXPECT_EQ(resolve("NoSuchEntry"), nullptr);
    EXPECT_EQ(resolve(nullptr), nullptr);
    // Counts are of look-ups, not of successes: the missing entry was asked for twice and counts
    // 2, while the other missing one was not asked for and counts 0.
    EXPECT_EQ(studio.LookUpCount("PluginGetStringData"), 2);
    EXPECT_EQ(studio.LookUpCount("REALBuildString"), 1);
    EXPECT_EQ(studio.LookUpCount("PluginDisposeStringData"), 0);
    // Refused look-ups are logged too: two for the missing entry, then REALBuildString, the
    // unknown name and the null, which appears as "(null)".
    ASSERT_EQ(studio.log().size(), 5u);
    EXPECT_EQ(studio.log()[0].name, "PluginGetStringData");
    EXPECT_FALSE(studio.log()[0].found);
    EXPECT_TRUE(studio.log()[2].found);
    EXPECT_EQ(studio.log()[4].name, "(null)");
}

TEST(Profile, OnlyOneStudioAtATime) {
    Studio first;
    EXPECT_THROW(Studio second, std::logic_error);
    // The refused constructor must leave the first Studio in place as the current one.
    EXPECT_EQ(Studio::Current(), &first);
}

const char kMainClass[] = "Main";
// Has static storage because its address is registered with the host and is still compared and
// read after FakeMain has returned.
uint32_t main_definition[25];

// Acts as a plugin's entry point. Each entry is resolved right before it is called, which gives
// the alternating order that the log test expects.
void FakeMain(Resolver resolver) {
    reinterpret_cast<void (*)(int32_t)>(resolver("RegisterPluginVersion"))(11);
    main_definition[0] = 11;
    main_definition[1] = studio_test::W(kMainClass);
    main_definition[3] = 4;
    reinterpret_cast<void (*)(void*)>(resolver("PluginRegisterClass"))(main_definition);
}

TEST(Log, RecordsLookUpsAndRegistrationsInOrder) {
    // The array is global, so a repeated run in the same process would otherwise start from the
    // values of the run before.
    std::memset(main_definition, 0, sizeof main_definition);
    Studio studio;
    studio.RunPluginMain(&FakeMain);
    const std::vector<LogEntry>& log = studio.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, LogEntry::Kind::LookUp);
    EXPECT_EQ(log[0].name, "RegisterPluginVersion");
    EXPECT_EQ(log[1].kind, LogEntry::Kind::RegisterVersion);
    EXPECT_EQ(log[1].number, 11);
    EXPECT_EQ(log[2].name, "PluginRegisterClass");
    EXPECT_EQ(log[3].kind, LogEntry::Kind::RegisterClass);
    EXPECT_EQ(log[3].address, main_definition);
    EXPECT_EQ(log[3].name, "Main");
    EXPECT_TRUE(log[3].error.empty());
    // FakeMain does not set word 4, so the offset found there comes from the registration.
    EXPECT_EQ(main_definition[4], kInstanceDataOffset);
    Result<Object> instance = studio.NewInstance("Main");
    ASSERT_TRUE(instance.ok());
    // Counted as 1 because instance still holds its reference.
    EXPECT_EQ(studio.Live().objects["Main"], 1);
}

TEST(Loading, EachStudioRunsAFreshCopyWithItsSiblings) {
    std::string folder;
    // A second round with the same result shows that nothing carries over: static data kept from
    // the first load would change the number the plugin registers.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Studio studio;
        Result<void> loaded = studio.Load(STUDIO_FAKE_PLUGIN);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        const LogEntry* version = nullptr;
        // There is no break, so the pointer ends on the last version registered; it stays null if
        // there was none.
        for (const LogEntry& entry : studio.log())
            if (entry.kind == LogEntry::Kind::RegisterVersion) version = &entry;
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->number, 101) << "entry ran once in this copy, and found the file beside it";
        EXPECT_EQ(studio.LookUpCount("NoSuchEntry"), 1);
        ASSERT_EQ(studio.PluginClasses().size(), 1u);
        EXPECT_EQ(studio.PluginClasses()[0]->name, "Fake");
        EXPECT_EQ(studio.PluginClasses()[0]->instance_data_offset, kInstanceDataOffset);
    }
}

// The three messages tell the stages apart: a path that does not exist, a library without the
// entry point, and a file that is not a library. Only a fragment of each is compared, which leaves
// the rest of the wording free.
TEST(Loading, FailuresSayWhy) {
    Studio studio;
    Result<void> missing = studio.Load("/nonexistent/libPlugin.so");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("no such file"), std::string::npos) << missing.error();
    Result<void> no_entry = studio.Load(STUDIO_NO_ENTRY_PLUGIN);
    ASSERT_FALSE(no_entry.ok());
    EXPECT_NE(no_entry.error().find("no REALPluginMain"), std::string::npos) << no_entry.error();
    // This text file lies beside the plugin, so it does exist and the failure has to come from
    // loading it.
    Result<void> not_a_library = studio.Load((std::filesystem::path(STUDIO_FAKE_PLUGIN).parent_path() / "sibling.txt").string());
    ASSERT_FALSE(not_a_library.ok());
    EXPECT_NE(not_a_library.error().find("cannot load"), std::string::npos) << not_a_library.error();
}

TEST(MemoryBlocks, AreZeroFilledAndHonourTheCeiling) {
    HostProfile profile;
    profile.memory_block_ceiling = 1024;
    Studio studio(profile);
    Entries entries(studio);
    HostRef block = entries.NewMemoryBlock(16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(entries.BlockSize(block), 16);
    uint8_t* bytes = static_cast<uint8_t*>(entries.BlockPtr(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
    EXPECT_EQ(studio.Live().memory_blocks, 1);
    entries.UnlockObject(block);
    // Refused sizes return null and leave nothing to unlock. The ceiling itself is allowed: 1024
    // succeeds and 1025 fails.
    EXPECT_EQ(entries.NewMemoryBlock(-1), nullptr);
    EXPECT_EQ(entries.NewMemoryBlock(1025), nullptr);
    HostRef largest = entries.NewMemoryBlock(1024);
    EXPECT_NE(largest, nullptr);
    entries.UnlockObject(largest);
    // Size 0 gives a real block, not null, and it needs its unlock.
    HostRef empty = entries.NewMemoryBlock(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(entries.BlockSize(empty), 0);
    entries.UnlockObject(empty);
    ExpectClean(studio);
}

TEST(MemoryBlocks, FaultHooksAndForeignObjects) {
    Studio studio;
    Entries entries(studio);
    Result<Object> block = studio.NewMemoryBlock(4);
    ASSERT_TRUE(block.ok());
    // A fault changes the answer of one entry and leaves the other alone: here the size turns
    // negative while the address remains. Setting NoAddress afterwards replaces it, so the size is
    // 4 again.
    studio.SetMemoryBlockFault(*block, BlockFault::NegativeSize);
    EXPECT_LT(entries.BlockSize(block->get()), 0);
    EXPECT_NE(entries.BlockPtr(block->get()), nullptr);
    studio.SetMemoryBlockFault(*block, BlockFault::NoAddress);
    EXPECT_EQ(entries.BlockPtr(block->get()), nullptr);
    EXPECT_EQ(entries.BlockSize(block->get()), 4);
    EXPECT_EQ(entries.BlockPtr(nullptr), nullptr);
    EXPECT_EQ(entries.BlockSize(nullptr), 0);
    EXPECT_TRUE(studio.Live().faults.empty()) << "nil is no misuse";

    // A live object of another class, unlike null, counts as misuse: the call returns null and
    // records a fault.
    Result<Object> graphics = studio.NewInstance("graphics");
    ASSERT_TRUE(graphics.ok());
    EXPECT_EQ(entries.BlockPtr(graphics->get()), nullptr);
    EXPECT_EQ(studio.Live().faults.size(), 1u);
}

TEST(Exceptions, PropertiesByNameAndThePendingOne) {
    Studio studio;
    Entries entries(studio);
    HostRef exception = entries.NewInstance("OutOfMemoryException");
    ASSERT_NE(exception, nullptr);
    HostRef message = entries.BuildString("no room", 7);
    // Property names match whatever their case, as "message" here and "Message" below show, but
    // the type has to fit.
    EXPECT_TRUE(entries.SetPropString(exception, "message", message));
    EXPECT_TRUE(entries.SetPropInt(exception, "ErrorNumber", 12));
    EXPECT_FALSE(entries.SetPropInt(exception, "Message", 1)) << "Message is a string";
    EXPECT_FALSE(entries.SetPropInt(exception, "Nothing", 1));
    EXPECT_FALSE(entries.SetPropString(nullptr, "Message", message));
    // The exception holds a reference of its own to the text, which can still be read after this
    // unlock.
    entries.UnlockString(message);
    entries.Raise(exception);
    // The pending exception keeps the object alive from here on.
    entries.UnlockObject(exception);

    LiveReport report = studio.Live();
    ASSERT_TRUE(report.pending_exception);
    EXPECT_FALSE(report.empty());
    // Taking the exception also clears it and lets its object go, hence the clean report
    // afterwards.
    std::optional<HostException> taken = studio.TakePendingException();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->class_name, "OutOfMemoryException");
    EXPECT_EQ(taken->message, "no room");
    EXPECT_EQ(taken->error_number, 12);
    ExpectClean(studio);

    EXPECT_EQ(entries.NewInstance("NoSuchClass"), nullptr);
    HostRef bare = entries.NewInstance("RuntimeException");
    EXPECT_TRUE(entries.SetPropString(bare, "Message", nullptr));
    // Adopt hands the test's reference to a temporary, which releases it at the end of the
    // statement.
    Result<HostException> described = studio.DescribeException(Object::Adopt(bare));
    ASSERT_TRUE(described.ok());
    EXPECT_FALSE(described->message) << "a nil Message stays nil";
    ExpectClean(studio);
}

TEST(LiveReport, NamesWhatLeaked) {
    Studio studio;
    Entries entries(studio);
    HostRef string = entries.BuildString("leak", 4);
    HostRef block = entries.NewMemoryBlock(2);
    LiveReport report = studio.Live();
    EXPECT_EQ(report.strings, 1);
    EXPECT_EQ(report.memory_blocks, 1);
    // A block is counted twice, in its own total and under its class name.
    EXPECT_EQ(report.objects["MemoryBlock"], 1);
    EXPECT_NE(report.ToString().find("1 string"), std::string::npos) << report.ToString();
    entries.UnlockString(string);
    entries.UnlockObject(block);
    // One unlock too many: the block went with the call before, so this one is recorded as a
    // fault.
    entries.UnlockObject(block);
    report = studio.Live();
    ASSERT_EQ(report.faults.size(), 1u);
    EXPECT_NE(report.faults[0].find("REALUnlockObject"), std::string::npos);
}

TEST(Handles, OutlivingTheirStudioIsHarmless) {
    String survivor;
    Object object;
    {
        Studio studio;
        survivor = studio.MakeString("x");
        object = *studio.NewInstance("graphics");
    }
    Studio next;
    // Both handles come from the Studio that is already destroyed. Letting go of them while
    // another one is current must not disturb the new one's counts.
    survivor = String();
    object = Object();
    ExpectClean(next);
}

}  // namespace

namespace {

TEST(FailureHook, TheNthAllocationThroughAnEntryFails) {
    Studio studio;
    Entries entries(studio);
    // The count starts with the next allocation and the hook fires once: BuildString is the first
    // and passes, NewMemoryBlock is the second and fails, and NewInstance passes again.
    studio.FailAllocation(2);
    HostRef first = entries.BuildString("a", 1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(entries.NewMemoryBlock(4), nullptr);
    HostRef third = entries.NewInstance("graphics");
    EXPECT_NE(third, nullptr);
    // The hook has to be armed again for each failure. Conversions, string data and new instances
    // count as allocations as well.
    studio.FailAllocation(1);
    EXPECT_EQ(entries.Convert(first, studio::kEncodingNone), nullptr);
    studio.FailAllocation(1);
    uint32_t record[5];
    EXPECT_FALSE(entries.GetStringData(first, studio::kEncodingNone, record));
    studio.FailAllocation(1);
    EXPECT_EQ(entries.NewInstance("RuntimeException"), nullptr);
    entries.UnlockString(first);
    entries.UnlockObject(third);
    ExpectClean(studio);
}

}  // namespace
