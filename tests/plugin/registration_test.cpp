// Scratch blocks, the legacy conversion and registration, driven directly with a fake host.
#include <gtest/gtest.h>
#include <wqz_win32.h>

#include <cstring>
#include <vector>

#include "fake_host.h"
#include "host/scratch.h"
#include "plugin/registration.h"

namespace {

using plugin::ClassDefinition;
using testing_host::Address;
using testing_host::FakeHost;
using testing_host::ScopedFakeHost;

// Exercises the plug-in's block allocator, its conversion to legacy records and its class
// registration with a fake host in place of a real one. A test fills a SampleDefinition with
// numbered words, passes it to MakeLegacyDefinition or RegisterClassDefinition and compares the
// result word by word. ChooseDefinitionVersion has to run first under the installed fake, since
// the version decides which layout gets registered. RecordRegistration plays the host and keeps
// what it was given in a global. Live block counts, where the heap has them, show what was freed.
int64_t LiveBlocks() { return win32::GetGlobalHeapStats().live_blocks; }

// Only the stand-in heap counts its blocks; the system's cannot say.
void ExpectLiveBlocks(int64_t expected) {
    if (win32::kHeapCounters) {
        EXPECT_EQ(LiveBlocks(), expected);
    }
}

TEST(ScratchBlocks, RefusesSizesOutsideOneToInt32Max) {
    const int64_t before = LiveBlocks();
    // 0x80000000 is one more than the largest int32 and would turn negative if cut to 32 bits, so
    // the size has to be checked while it is still 64 bits wide.
    for (int64_t size : {int64_t{0}, int64_t{-1}, int64_t{0x80000000}, int64_t{-0x80000000LL}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(host::AllocZeroedBlock(size), nullptr);
    }
    ExpectLiveBlocks(before);
}

TEST(ScratchBlocks, GivesZeroBytesAndFreesThem) {
    const int64_t before = LiveBlocks();
    auto* block = static_cast<uint8_t*>(host::AllocZeroedBlock(4));
    ASSERT_NE(block, nullptr);
    if (win32::kHeapCounters) {
        // Four bytes asked for must be four bytes allocated, with no header and no rounding.
        EXPECT_EQ(win32::GetGlobalHeapStats().last_size, 4u);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(block[i], 0);
    ExpectLiveBlocks(before + 1);
    host::FreeBlock(block);
    ExpectLiveBlocks(before);
}

// A definition with every table filled, its records numbered so each copied word is recognisable.
struct SampleDefinition {
    // The tables are far shorter than the 0x1000 between their bases, so a stray word tells where
    // it came from: 0x2007 is word 7 of the methods, which is word 1 of the second six-word
    // record.
    std::vector<uint32_t> properties = Numbered(3 * 12, 0x1000);
    std::vector<uint32_t> methods = Numbered(2 * 6, 0x2000);
    std::vector<uint32_t> auxiliary = Numbered(2 * 4, 0x3000);
    std::vector<uint32_t> constants = Numbered(4 * 5, 0x4000);
    std::vector<uint32_t> shared_properties = Numbered(1 * 12, 0x5000);
    std::vector<uint32_t> shared_methods = Numbered(3 * 6, 0x6000);
    // Points into the vectors above, so the sample must outlive its use, and a copied sample would
    // still point at the tables of the first.
    ClassDefinition definition{};

    SampleDefinition() {
        // Starts at 12 so that the 9 expected after a conversion cannot be a leftover.
        definition.version = 12;
        definition.name = "Sample";
        definition.superclass = "Base";
        definition.instance_data_size = 20;
        definition.instance_data_offset = 0;
        // Not a real function, just a value that can be recognised after copying.
        definition.constructor = reinterpret_cast<void*>(0x11);
        definition.destructor = reinterpret_cast<void*>(0x12);
        definition.properties = properties.data();
        definition.property_count = 3;
        definition.methods = methods.data();
        definition.method_count = 2;
        definition.auxiliary = auxiliary.data();
        definition.auxiliary_count = 2;
        definition.words13_15[0] = 13;
        definition.words13_15[1] = 14;
        definition.words13_15[2] = 15;
        definition.words16_17[0] = 16;
        definition.words16_17[1] = 17;
        definition.constants = constants.data();
        definition.constant_count = 4;
        definition.flags = 4;
        definition.shared_properties = shared_properties.data();
        definition.shared_property_count = 1;
        definition.shared_methods = shared_methods.data();
        definition.shared_method_count = 3;
    }

    static std::vector<uint32_t> Numbered(size_t words, uint32_t base) {
        std::vector<uint32_t> result(words);
        for (size_t i = 0; i < words; ++i) result[i] = base + static_cast<uint32_t>(i);
        return result;
    }
};

// Record i of a legacy table holds the first `kept` words of source record i.
void ExpectLeadingWords(const void* legacy, const std::vector<uint32_t>& source, int count, int long_words,
                        int kept) {
    ASSERT_NE(legacy, nullptr);
    const auto* words = static_cast<const uint32_t*>(legacy);
    // The copy is packed, so the two strides differ: the second property record starts at word 10
    // of the legacy table but at word 12 of the source.
    for (int i = 0; i < count; ++i)
        for (int w = 0; w < kept; ++w) EXPECT_EQ(words[i * kept + w], source[i * long_words + w]) << i << "," << w;
}

double Version2011() { return 2011.5; }

class LegacyConversion : public ::testing::Test {
protected:
    void SetUp() override {
        // A host older than 2012.0: definition version 9.
        fake_.entries["REALGetRBVersion"] = Address(&Version2011);
        // Created only after the version entry is in the map, and before ChooseDefinitionVersion,
        // which asks for the host's version through this resolver.
        scoped_ = std::make_unique<ScopedFakeHost>(fake_);
        plugin::ChooseDefinitionVersion();
        ASSERT_EQ(plugin::DefinitionVersion(), 9);
        // Comes after the set-up work so that the tests can expect absolute counts, such as 7 or
        // 0, instead of differences.
        win32::ResetGlobalHeapStats();
    }
    // Lifts the limit a test may have set, which would otherwise make allocations fail in later
    // tests.
    void TearDown() override { win32::FailGlobalAllocAfter(-1); }

    FakeHost fake_;
    // Declared after fake_ and so destroyed before it: the fake is uninstalled while its map still
    // exists.
    std::unique_ptr<ScopedFakeHost> scoped_;
};

TEST_F(LegacyConversion, CopiesLeadingWordsOfEveryTable) {
    SampleDefinition sample;
    // Saved first because the conversion writes into word 1 of each auxiliary source record, while
    // the short copies must hold the earlier values.
    const std::vector<uint32_t> original_auxiliary = sample.auxiliary;
    ClassDefinition* head = plugin::MakeLegacyDefinition(sample.definition);
    ASSERT_NE(head, nullptr);

    EXPECT_EQ(head->version, 9);
    EXPECT_STREQ(head->name, "Sample");
    EXPECT_STREQ(head->superclass, "Base");
    EXPECT_EQ(head->instance_data_size, 20);
    EXPECT_EQ(head->constructor, reinterpret_cast<void*>(0x11));
    EXPECT_EQ(head->destructor, reinterpret_cast<void*>(0x12));
    EXPECT_EQ(head->words13_15[0], 13u);
    EXPECT_EQ(head->words13_15[2], 15u);
    // Cleared rather than copied: the sample holds 16 and 17 here.
    EXPECT_EQ(head->words16_17[0], 0u);
    EXPECT_EQ(head->words16_17[1], 0u);
    EXPECT_EQ(head->flags, 4u);

    EXPECT_EQ(head->property_count, 3);
    // Each record loses its last two words: properties keep 10 of 12, methods 4 of 6, auxiliary
    // records 2 of 4 and constants 3 of 5.
    ExpectLeadingWords(head->properties, sample.properties, 3, 12, 10);
    EXPECT_EQ(head->method_count, 2);
    ExpectLeadingWords(head->methods, sample.methods, 2, 6, 4);
    EXPECT_EQ(head->auxiliary_count, 2);
    ExpectLeadingWords(head->auxiliary, original_auxiliary, 2, 4, 2);
    EXPECT_EQ(head->constant_count, 4);
    ExpectLeadingWords(head->constants, sample.constants, 4, 5, 3);
    EXPECT_EQ(head->shared_property_count, 1);
    ExpectLeadingWords(head->shared_properties, sample.shared_properties, 1, 12, 10);
    EXPECT_EQ(head->shared_method_count, 3);
    ExpectLeadingWords(head->shared_methods, sample.shared_methods, 3, 6, 4);

    // Word 1 of each source record of the table at words 11 and 12 points at its short copy.
    const auto* legacy_auxiliary = static_cast<const uint8_t*>(head->auxiliary);
    for (int i = 0; i < 2; ++i) {
        // A short auxiliary record is two words, or 8 bytes, so the copy of record 1 starts at
        // offset 8.
        EXPECT_EQ(sample.auxiliary[i * 4 + 1], reinterpret_cast<uintptr_t>(legacy_auxiliary + i * 8));
        EXPECT_EQ(sample.auxiliary[i * 4 + 0], original_auxiliary[i * 4 + 0]);
        EXPECT_EQ(sample.auxiliary[i * 4 + 2], original_auxiliary[i * 4 + 2]);
    }

    ExpectLiveBlocks(7);  // the head and six tables
    // The caller owns the tables as well as the head, and their pointers are read from the head,
    // so the head has to be freed last.
    for (void* table : {head->properties, head->methods, head->auxiliary, head->constants, head->shared_properties,
                        head->shared_methods})
        host::FreeBlock(table);
    host::FreeBlock(head);
    ExpectLiveBlocks(0);
}

TEST_F(LegacyConversion, NullTablesAndZeroCountsGiveNullTables) {
    SampleDefinition sample;
    sample.definition.methods = nullptr;        // null table, count still copied
    sample.definition.constant_count = 0;       // empty count, table ignored
    // The table pointer is still set, so the count alone must make the converted pointer null.
    sample.definition.auxiliary_count = 0;
    sample.definition.shared_properties = nullptr;
    sample.definition.shared_property_count = 0;
    ClassDefinition* head = plugin::MakeLegacyDefinition(sample.definition);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->methods, nullptr);
    // A count can stand beside a null table, so whoever reads the head must check the pointer and
    // not only the count.
    EXPECT_EQ(head->method_count, 2);
    EXPECT_EQ(head->constants, nullptr);
    EXPECT_EQ(head->constant_count, 0);
    EXPECT_EQ(head->auxiliary, nullptr);
    EXPECT_EQ(head->shared_properties, nullptr);
    ExpectLiveBlocks(3);  // head, properties, shared methods
    host::FreeBlock(head->properties);
    host::FreeBlock(head->shared_methods);
    host::FreeBlock(head);
}

TEST_F(LegacyConversion, FailedBlockLeavesNothingAllocatedAndSourceUntouched) {
    if (!win32::kHeapCounters) GTEST_SKIP() << win32::kNoHeapCounters;
    // A full conversion takes 7 blocks, so allowing 0 to 6 makes each of them the failing one in
    // turn.
    for (int successes = 0; successes < 7; ++successes) {
        SCOPED_TRACE(successes);
        SampleDefinition sample;
        const std::vector<uint32_t> original_auxiliary = sample.auxiliary;
        win32::FailGlobalAllocAfter(successes);
        EXPECT_EQ(plugin::MakeLegacyDefinition(sample.definition), nullptr);
        ExpectLiveBlocks(0);
        // Addresses left in word 1 of the source would point at blocks that have been freed, so a
        // failed conversion must leave none behind.
        EXPECT_EQ(sample.auxiliary, original_auxiliary);
    }
}

// What the fake host's PluginRegisterClass saw.
struct Registration {
    ClassDefinition* address = nullptr;
    ClassDefinition copy{};
    int calls = 0;
};
Registration g_registration;

void RecordRegistration(ClassDefinition* definition) {
    g_registration.address = definition;
    // Copied before the offset is written below, so the copy shows the definition just as the
    // plug-in passed it.
    g_registration.copy = *definition;
    ++g_registration.calls;
    // Plays a host that fills in the offset. The sample starts with 0, so 24 shows where the write
    // landed.
    definition->instance_data_offset = 24;
}

TEST_F(LegacyConversion, RegistersTheDefinitionsOwnAddressAndReleasesTheHead) {
    fake_.entries["PluginRegisterClass"] = Address(&RecordRegistration);
    g_registration = {};
    SampleDefinition sample;
    plugin::RegisterClassDefinition(sample.definition);
    ASSERT_EQ(g_registration.calls, 1);
    // The host must be given the definition itself and not the temporary head, or the offset it
    // writes would be lost when the head is freed.
    EXPECT_EQ(g_registration.address, &sample.definition);
    EXPECT_EQ(sample.definition.version, 9);
    // MakeLegacyDefinition leaves the size at 20, so the rounding to 32 belongs to the
    // registration step.
    EXPECT_EQ(sample.definition.instance_data_size, 32);
    EXPECT_EQ(sample.definition.instance_data_offset, 24);
    EXPECT_NE(sample.definition.properties, static_cast<void*>(sample.properties.data()));
    ExpectLiveBlocks(6);  // the tables stay, the head is gone
}

TEST_F(LegacyConversion, SkipsRegistrationWhenABlockCannotBeHad) {
    if (!win32::kHeapCounters) GTEST_SKIP() << win32::kNoHeapCounters;
    fake_.entries["PluginRegisterClass"] = Address(&RecordRegistration);
    g_registration = {};
    SampleDefinition sample;
    // Three blocks are granted and the fourth is refused, so the conversion stops halfway with
    // blocks to give back.
    win32::FailGlobalAllocAfter(3);
    plugin::RegisterClassDefinition(sample.definition);
    EXPECT_EQ(g_registration.calls, 0);
    // The definition must still point at its long tables, as if no conversion had been tried.
    EXPECT_EQ(sample.definition.properties, static_cast<void*>(sample.properties.data()));
    ExpectLiveBlocks(0);
}

double Version2013() { return 2013.5; }

TEST(Registration, RoundsInstanceDataSizeUpToSixteen) {
    FakeHost fake;
    fake.entries["REALGetRBVersion"] = Address(&Version2013);
    fake.entries["PluginRegisterClass"] = Address(&RecordRegistration);
    ScopedFakeHost scoped(fake);
    // Must run again under this host; otherwise a version chosen by an earlier test, such as the 9
    // of LegacyConversion, would still apply.
    plugin::ChooseDefinitionVersion();
    struct Case {
        int32_t declared, registered;
    };
    // Sizes go up to the next multiple of 16: 33 becomes 48, 32 is already one and stays, and 0
    // stays 0 instead of becoming 16.
    for (Case c : {Case{20, 32}, Case{32, 32}, Case{33, 48}, Case{1, 16}, Case{0, 0}}) {
        SCOPED_TRACE(c.declared);
        SampleDefinition sample;
        sample.definition.instance_data_size = c.declared;
        // Cleared for each case, so that the single expected call is the one made for this size.
        g_registration = {};
        plugin::RegisterClassDefinition(sample.definition);
        ASSERT_EQ(g_registration.calls, 1);
        EXPECT_EQ(g_registration.address, &sample.definition);
        EXPECT_EQ(g_registration.copy.instance_data_size, c.registered);
        EXPECT_EQ(g_registration.copy.version, 12);
        // The long layout registers the tables in place.
        EXPECT_EQ(g_registration.copy.properties, static_cast<void*>(sample.properties.data()));
    }
}

}  // namespace
