// Exceptions raised by name, and bytes handed over as memory blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "connected_studio.h"
#include "host/exceptions.h"

namespace {

TEST(RaiseNamedException, RaisesTheNamedClassWithItsMessage) {
    struct Case {
        const char* class_name;
        const char* message;
        const char* raised_class;
        std::optional<std::string> raised_message;
    };
    // An unknown class falls back to RuntimeException and keeps the message. An empty and a null
    // message both end as no message at all, which differs from an empty one.
    const Case cases[] = {
        {"NilObjectException", "gworld is nil", "NilObjectException", "gworld is nil"},
        {"OutOfMemoryException", "x", "OutOfMemoryException", "x"},
        {"NoSuchException", "target is nil", "RuntimeException", "target is nil"},
        {"NilObjectException", "", "NilObjectException", std::nullopt},
        {"NilObjectException", nullptr, "NilObjectException", std::nullopt},
    };
    for (const Case& c : cases) {
        // A std::string cannot be built from a null pointer, so the null message needs its own
        // text here.
        SCOPED_TRACE(std::string(c.class_name) + ": " + (c.message ? c.message : "(null)"));
        // A new host for each case keeps a pending exception from satisfying the next one.
        ConnectedStudio connected(2019.0);
        host::RaiseNamedException(c.class_name, c.message);
        std::optional<studio::HostException> raised = connected.host().TakePendingException();
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->class_name, c.raised_class);
        EXPECT_EQ(raised->message, c.raised_message);
        if (c.raised_message) {
            EXPECT_EQ(raised->message_encoding, 0x0600u);
        }
        EXPECT_EQ(raised->error_number, 0);
        connected.ExpectNothingHeld();
    }
}

TEST(RaiseNamedException, RaisesNothingWhenNoExceptionCanBeMade) {
    studio::HostProfile profile;
    profile.missing_entries = {"PluginNewInstance"};
    ConnectedStudio connected(2019.0, profile);
    host::RaiseNamedException("NilObjectException", "gworld is nil");
    EXPECT_FALSE(connected.host().TakePendingException().has_value());
    EXPECT_EQ(connected.host().LookUpCount("PluginNewInstance"), 2);  // the class, then RuntimeException
    connected.ExpectNothingHeld();
}

TEST(MemoryBlockFromBytes, CopiesTheBytesIntoANewBlock) {
    ConnectedStudio connected(2019.0);
    const uint8_t bytes[] = {0x5A, 0x00, 0xFF};
    // The three bytes include a zero in the middle, so a copy that ended at a zero byte would not
    // match at size 3.
    for (int32_t size : {1, 3}) {
        SCOPED_TRACE(size);
        studio::Object block = studio::Object::Adopt(host::MemoryBlockFromBytes(bytes, size));
        ASSERT_TRUE(block);
        std::span<uint8_t> stored = connected.host().MemoryBlockBytes(block);
        ASSERT_EQ(stored.size(), static_cast<size_t>(size));
        EXPECT_EQ(std::memcmp(stored.data(), bytes, stored.size()), 0);
    }
    connected.ExpectNothingHeld();
}

TEST(MemoryBlockFromBytes, NoBytesGiveNilSilently) {
    ConnectedStudio connected(2019.0);
    const uint8_t byte = 1;
    EXPECT_EQ(host::MemoryBlockFromBytes(nullptr, 4), nullptr);
    EXPECT_EQ(host::MemoryBlockFromBytes(&byte, 0), nullptr);
    EXPECT_EQ(host::MemoryBlockFromBytes(&byte, -1), nullptr);
    EXPECT_FALSE(connected.host().TakePendingException().has_value());
    EXPECT_EQ(connected.host().LookUpCount("newMemoryBlock"), 0);
}

TEST(MemoryBlockFromBytes, RaisesOutOfMemoryWhenNoBlockCanBeMade) {
    struct Case {
        const char* label;
        int32_t size;
        int64_t ceiling;
        int new_block_lookups;
        const char* message;
    };
    // The first ceiling, 2^40, lies far above 2147483647, so that refusal comes from the helper
    // and the host sees no lookup. In the second, 4096 exceeds 1024 and the host itself refuses
    // after one lookup.
    const Case cases[] = {
        {"largest size refused before asking", 0x7FFFFFFF, int64_t{1} << 40, 0,
         "Failed to allocate a memoryblock with 2147483647 bytes in size."},
        {"host refuses", 4096, 1024, 1, "Failed to allocate a memoryblock with 4096 bytes in size."},
    };
    // The largest case claims far more bytes than this array has, which works because the size is
    // refused before any byte is read.
    static uint8_t bytes[4096];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        studio::HostProfile profile;
        profile.memory_block_ceiling = c.ceiling;
        ConnectedStudio connected(2019.0, profile);
        EXPECT_EQ(host::MemoryBlockFromBytes(bytes, c.size), nullptr);
        EXPECT_EQ(connected.host().LookUpCount("newMemoryBlock"), c.new_block_lookups);
        std::optional<studio::HostException> raised = connected.host().TakePendingException();
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->class_name, "OutOfMemoryException");
        EXPECT_EQ(raised->message, c.message);
        connected.ExpectNothingHeld();
    }
}

}  // namespace
