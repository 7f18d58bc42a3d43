// Host entries: looked up lazily and cached, missing-entry results, and the string-data fallback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_host.h"
#include "host/entries.h"

namespace {

using host::HostObject;
using host::HostString;
using host::StringDataRecord;
using testing_host::Address;
using testing_host::FakeHost;
using testing_host::ScopedFakeHost;

int g_lock_calls = 0;
void CountingLock(HostObject) { ++g_lock_calls; }

TEST(HostEntries, AnEntryTheHostHasIsLookedUpOnce) {
    FakeHost fake;
    fake.entries["REALLockObject"] = Address(&CountingLock);
    ScopedFakeHost scoped(fake);
    g_lock_calls = 0;
    // Five calls but one lookup keep the two counts apart: each call must reach CountingLock,
    // while the resolver is asked only the first time.
    for (int i = 0; i < 5; ++i) host::REALLockObject(nullptr);
    EXPECT_EQ(g_lock_calls, 5);
    EXPECT_EQ(fake.lookups["REALLockObject"], 1);
    EXPECT_EQ(fake.lookups.size(), 1u);  // nothing else was asked for
}

// The entries map stays empty, so FakeResolve counts each request and returns null. A null answer
// must not be cached, so the count for a name has to equal the round: 1 after the first pass, 2
// after the second.
TEST(HostEntries, AMissingEntryIsAskedForOnEveryCallAndYieldsItsMissingResult) {
    FakeHost fake;
    ScopedFakeHost scoped(fake);
    uint8_t flag = 1;
    StringDataRecord record{};
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        host::PluginRegisterClass(nullptr);
        host::PluginRegisterClassExtension(nullptr);
        EXPECT_EQ(host::PluginNewInstance("GWorldWQZ"), nullptr);
        host::REALLockObject(nullptr);
        host::REALUnlockObject(nullptr);
        EXPECT_EQ(host::REALBuildString("ab", 2), nullptr);
        host::REALLockString(nullptr);
        host::REALUnlockString(nullptr);
        EXPECT_EQ(host::REALGetStringEncoding(nullptr), 0u);
        host::REALSetStringEncoding(nullptr, 0);
        EXPECT_EQ(host::REALConvertString(nullptr, 0), nullptr);
        EXPECT_FALSE(host::REALSetPropValueString(nullptr, "Message", nullptr));
        EXPECT_FALSE(host::REALSetPropValueInt(nullptr, "ErrorNumber", 0));
        EXPECT_FALSE(host::REALGetPropValueBool(nullptr, "HasAlphaChannel", &flag));
        host::RuntimeRaiseException(nullptr);
        EXPECT_EQ(host::newMemoryBlock(4), nullptr);
        EXPECT_EQ(host::memoryBlockGetPtr(nullptr), nullptr);
        EXPECT_EQ(host::memoryBlockGetSize(nullptr), 0);
        EXPECT_EQ(host::newPicture(1, 1, 32), nullptr);
        host::lockPictureDescription(nullptr, nullptr);
        EXPECT_FALSE(host::REALLockPictureDescription(nullptr, nullptr, 7));
        host::unlockPictureDescription(nullptr);
        host::REALPictureClearCache(nullptr);
        host::drawPicturePrimitive(nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(host::pluginObjectType("Picture"), nullptr);
        // With no entry of its own this call goes on to the string fallback, which is why
        // StringGetCString and REALLoadGlobalMethod are in the list below although the test never
        // calls them by name.
        EXPECT_FALSE(host::PluginGetStringData(nullptr, 0, &record));
        // Reading lookups with operator[] gives 0 for a name that was never asked for, so a
        // wrapper that skipped the resolver fails here under its own name.
        for (const char* name : {"PluginRegisterClass", "PluginRegisterClassExtension", "PluginNewInstance",
                                 "REALLockObject", "REALUnlockObject", "REALBuildString", "REALLockString",
                                 "REALUnlockString", "REALGetStringEncoding", "REALSetStringEncoding",
                                 "REALConvertString", "REALSetPropValueString", "REALSetPropValueInt",
                                 "REALGetPropValueBool", "RuntimeRaiseException", "newMemoryBlock",
                                 "memoryBlockGetPtr", "memoryBlockGetSize", "newPicture", "lockPictureDescription",
                                 "REALLockPictureDescription", "unlockPictureDescription", "REALPictureClearCache",
                                 "drawPicturePrimitive", "pluginObjectType", "PluginGetStringData",
                                 "StringGetCString", "REALLoadGlobalMethod"})
            EXPECT_EQ(fake.lookups[name], round) << name;
    }
}

// A host string for the fallback: bytes, an encoding, and a count of releases.
struct FakeString {
    std::string bytes;
    uint32_t encoding;
    int releases = 0;
};

FakeString* AsFake(HostString string) { return reinterpret_cast<FakeString*>(string); }
HostString AsHost(FakeString* string) { return reinterpret_cast<HostString>(string); }

// There is one object for all conversions, so a result is valid only until the next conversion
// overwrites it.
FakeString g_converted;  // what REALConvertString hands out
bool g_conversion_fails = false;

const char* FakeStringGetCString(HostString string) { return AsFake(string)->bytes.data(); }
// Counts bytes, not characters: "BGRA" widened to two bytes each gives 8.
int32_t FakeLenB(HostString string) { return static_cast<int32_t>(AsFake(string)->bytes.size()); }
// Answers only for a null module and this exact text, spaces included. A different spelling in the
// plug-in would look like a host without LenB.
void* FakeLoadGlobalMethod(const char* module, const char* declaration) {
    return !module && std::string(declaration) == "LenB( s as string ) as integer" ? Address(&FakeLenB) : nullptr;
}
uint32_t FakeGetStringEncoding(HostString string) { return AsFake(string)->encoding; }
// Converts ASCII to UTF-16 by widening each byte.
HostString FakeConvertString(HostString string, uint32_t encoding) {
    if (g_conversion_fails) return nullptr;
    // Assigning a new FakeString also sets releases back to 0, so the count read later belongs to
    // this conversion alone.
    g_converted = FakeString{"", encoding};
    // The braces build a two-character string, low byte first, so 'B' becomes the bytes 42 00.
    for (char c : AsFake(string)->bytes) g_converted.bytes += std::string{c, '\0'};
    return AsHost(&g_converted);
}
void FakeUnlockString(HostString string) { ++AsFake(string)->releases; }

// Supplies what the fallback needs but leaves out PluginGetStringData, so the wrapper finds no
// host version and has to build the record from the other entries.
class StringDataFallback : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.entries["StringGetCString"] = Address(&FakeStringGetCString);
        fake_.entries["REALLoadGlobalMethod"] = Address(&FakeLoadGlobalMethod);
        fake_.entries["REALGetStringEncoding"] = Address(&FakeGetStringEncoding);
        fake_.entries["REALConvertString"] = Address(&FakeConvertString);
        fake_.entries["REALUnlockString"] = Address(&FakeUnlockString);
        // Globals outlive a test, so both are put back here; otherwise a failure requested by one
        // test would carry over into the next.
        g_converted = FakeString{"", 0};
        g_conversion_fails = false;
    }

    // Runs the fallback on `source` and returns the record's bytes, terminator included.
    bool Read(FakeString& source, uint32_t encoding, StringDataRecord& record) {
        // The filler keeps a field that the call left unset from passing for a zero it wrote.
        std::memset(&record, 0xA5, sizeof record);
        return host::PluginGetStringData(AsHost(&source), encoding, &record);
    }

    // SetUp fills this but does not install it. Each test opens its own ScopedFakeHost, so it can
    // change or copy the map first.
    FakeHost fake_;
};

TEST_F(StringDataFallback, CopiesBytesAsStoredOrConvertedWithFourZeroBytesAfter) {
    struct Case {
        uint32_t string_encoding, asked;
        std::string expected;
        int converted_releases;
    };
    // The last expected string is given its length, 8, because a literal with embedded zeros would
    // otherwise end after "B".
    const Case cases[] = {
        {0x08000100, 0x08000100, "BGRA", 0},            // same encoding: unchanged
        {0x08000100, 0xFFFF, "BGRA", 0},                // bytes as stored
        {0x0600, 0x0100, std::string("B\0G\0R\0A\0", 8), 1},  // converted, then released
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        ScopedFakeHost scoped(fake_);
        FakeString source{"BGRA", c.string_encoding};
        StringDataRecord record;
        // Stops on failure, since the checks below read through record.data, which would still
        // hold the filler.
        ASSERT_TRUE(Read(source, c.asked, record));
        ASSERT_EQ(record.length, static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(record.encoding, c.asked);
        const auto* bytes = static_cast<const char*>(record.data);
        EXPECT_EQ(std::string(bytes, record.length), c.expected);
        // The terminator lies beyond record.length and is not counted in it: for the 8-byte
        // result, bytes 8 to 11 must be zero.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[record.length + i], 0);
        // SetUp clears g_converted once for the whole table, so the rows that expect 0 have to
        // come before the one that converts.
        EXPECT_EQ(g_converted.releases, c.converted_releases);
        // The source belongs to the caller, so the fallback must not release it.
        EXPECT_EQ(source.releases, 0);
        host::PluginDisposeStringData(&record);
    }
}

TEST_F(StringDataFallback, FailsWithoutTouchingTheRecord) {
    struct Case {
        const char* missing;  // entry taken away, or null
        bool null_string;
        bool conversion_fails;
    };
    const Case cases[] = {
        {nullptr, true, false},
        {"StringGetCString", false, false},
        {"REALLoadGlobalMethod", false, false},
        {nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing ? c.missing : c.null_string ? "null string" : "conversion fails");
        // Entries are erased from a copy, so one taken away for this case is back for the next.
        FakeHost fake = fake_;
        if (c.missing) fake.entries.erase(c.missing);
        g_conversion_fails = c.conversion_fails;
        ScopedFakeHost scoped(fake);
        FakeString source{"BGRA", 0x0600};
        StringDataRecord record;
        std::memset(&record, 0xA5, sizeof record);
        EXPECT_FALSE(host::PluginGetStringData(c.null_string ? nullptr : AsHost(&source), 0x0100, &record));
        // Comparing byte by byte also catches a partial write made before the failure was noticed.
        for (size_t i = 0; i < sizeof record; ++i) EXPECT_EQ(reinterpret_cast<uint8_t*>(&record)[i], 0xA5);
    }
}

TEST_F(StringDataFallback, TheHostsOwnEntriesWinOverTheFallback) {
    static bool used_host_entry = false;
    // The unary plus turns the lambda into a plain function pointer, which Address needs to deduce
    // its type. The lambda has no capture; it can set used_host_entry because that variable is
    // static.
    fake_.entries["PluginGetStringData"] = Address(+[](HostString, uint32_t, StringDataRecord*) {
        used_host_entry = true;
        return true;
    });
    ScopedFakeHost scoped(fake_);
    FakeString source{"BGRA", 0x0600};
    StringDataRecord record;
    EXPECT_TRUE(Read(source, 0, record));
    EXPECT_TRUE(used_host_entry);
    EXPECT_EQ(fake_.lookups["StringGetCString"], 0);
}

}  // namespace
