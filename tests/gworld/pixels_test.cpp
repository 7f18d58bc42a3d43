// The pixel bytes of a world: as a memory block, by address, and copied row by row.
#include <cstring>
#include <numeric>

#include "plugin_fixture.h"

namespace gworld_test {
namespace {

using Pixels = PluginTest;

// Fills every byte of the world's rows with a recognisable sequence.
void Number(void* base, int32_t stride, int32_t height) {
    auto* bytes = static_cast<uint8_t*>(base);
    // Because 7 is odd, the sequence runs through all 256 byte values before it repeats, so a copy
    // that is off by a few bytes does not match. Padding at the row ends is filled too, which lets
    // a test see whether it was copied.
    for (int32_t i = 0; i < stride * height; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
}

TEST_F(Pixels, EmptyObjectHasNoPixels) {
    Object empty = New();
    EXPECT_TRUE(Call(empty, "Data").is_nil());
    EXPECT_EQ(Call(empty, "DataPtr").AsPtr(), nullptr);
    std::vector<uint8_t> buffer(16);
    EXPECT_FALSE(Call(empty, "CopyToMemory", {Value::Pointer(buffer.data()), Int(0), Int(16)}).AsBoolean());
    // These two answer -1 without a world, whereas the bounds properties answer 0.
    EXPECT_EQ(GetInt(empty, "PixelDepth"), -1);
    EXPECT_EQ(GetInt(empty, "RowBytes"), -1);
}

TEST_F(Pixels, DataCopiesWholeRowsAtTheirFullStride) {
    struct Case {
        int32_t width, height, depth, row_bytes;
    };
    // 5000 pixels of 32 bits do not fit the 14-bit stride field.
    const Case cases[] = {{10, 5, 32, 40}, {5000, 3, 32, 20000}, {3, 2, 8, 4}, {10, 2, 16, 20}};
    for (Case c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.depth));
        {
            Object object = WithWorld(c.width, c.height, c.depth);
            // Three 8-bit pixels take 3 bytes but the row is padded to 4. The 20000 bytes of the
            // wide world exceed 16383, the most that 14 bits can hold, so the stride must come
            // from somewhere other than that field.
            EXPECT_EQ(GetInt(object, "RowBytes"), c.row_bytes);
            EXPECT_EQ(GetInt(object, "PixelDepth"), c.depth);
            void* base = Call(object, "DataPtr").AsPtr();
            ASSERT_NE(base, nullptr);
            Number(base, c.row_bytes, c.height);
            Object block = Call(object, "Data").AsObject();
            std::span<uint8_t> bytes = host_.MemoryBlockBytes(block);
            // The block includes the row padding: its size is the stride times the height, for
            // example 40 * 5 = 200 bytes.
            ASSERT_EQ(bytes.size(), static_cast<size_t>(c.row_bytes * c.height));
            EXPECT_EQ(std::memcmp(bytes.data(), base, bytes.size()), 0);
            EXPECT_EQ(GetInt(object, "Lasterror"), 0);
        }
        ExpectNothingLeft();
    }
}

// A host whose memory blocks hold at most 100 bytes.
class PixelsWithSmallBlocks : public PluginTest {
protected:
    PixelsWithSmallBlocks() : PluginTest(SmallBlocks()) {}
    static studio::HostProfile SmallBlocks() {
        studio::HostProfile profile;
        // The world used below needs 10 * 4 * 5 = 200 bytes, twice this limit, and that figure
        // reappears in the exception's message.
        profile.memory_block_ceiling = 100;
        return profile;
    }
};

TEST_F(PixelsWithSmallBlocks, DataRaisesOutOfMemoryWhenTheHostCannotMakeTheBlock) {
    {
        Object object = WithWorld(10, 5);
        const studio::HostException raised = CallRaising(object, "Data");
        EXPECT_EQ(raised.class_name, "OutOfMemoryException");
        EXPECT_EQ(raised.message, "Failed to allocate a memoryblock with 200 bytes in size.");
    }
    ExpectNothingLeft();
}

TEST_F(Pixels, CopyToMemoryChecksItsArguments) {
    Object object = WithWorld(10, 5);
    std::vector<uint8_t> buffer(400, 0xEE);
    const std::vector<uint8_t> untouched = buffer;
    EXPECT_FALSE(Call(object, "CopyToMemory", {Value::Pointer(buffer.data()), Int(-1), Int(40)}).AsBoolean());
    // Ten 32-bit pixels need 40 bytes, so 39 is the largest stride that has to be refused.
    EXPECT_FALSE(Call(object, "CopyToMemory", {Value::Pointer(buffer.data()), Int(0), Int(39)}).AsBoolean());
    // The comparison covers the whole buffer, so both refusals must come before the first row is
    // written.
    EXPECT_EQ(buffer, untouched);
}

// Rows whose end would pass the end of the 32-bit address space are refused before anything is
// written: the addresses here lie near its end and hold nothing, so a write would crash.
TEST_F(Pixels, CopyToMemoryRefusesRowsBeyondTheAddressSpace) {
    Object object = WithWorld(10, 5);
    struct Case {
        const char* label;
        uintptr_t destination;
        int32_t offset, row_bytes;
    };
    // Five rows put the last one 4 strides after the first. For a stride of 2^30 that is 2^32,
    // which wraps to 0 in 32 bits and would look harmless. In the final case the rows span 4 * 100
    // + 40 = 440 bytes, and the last of them would fall on 0x100000000, one past the highest
    // address.
    const Case cases[] = {
        {"no destination", 0, 0, 40},
        {"offset past the end", 0xF0000000u, 2000000000, 40},
        {"rows past the end", 0xF0000000u, 0, 0x04000000},
        {"largest stride", 0x10000000u, 0, 0x7FFFFFFF},
        {"stride of 2^30", 0x10000000u, 0, 0x40000000},
        {"last row one byte over", 0xFFFFFFFFu - (4 * 100 + 40) + 2, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(Call(object, "CopyToMemory",
                          {Value::Pointer(reinterpret_cast<void*>(c.destination)), Int(c.offset), Int(c.row_bytes)})
                         .AsBoolean());
    }
    // A stride that only the rows after the first would need is no reason to refuse one row.
    Object row = WithWorld(10, 1);
    // Exactly one row of 10 * 4 bytes; with a height of 1 the huge stride is never added to the
    // address.
    std::vector<uint8_t> buffer(40);
    EXPECT_TRUE(Call(row, "CopyToMemory", {Value::Pointer(buffer.data()), Int(0), Int(0x7FFFFFFF)}).AsBoolean());
}

TEST_F(Pixels, CopyToMemoryCopiesRowsAndRotatesOnRequest) {
    struct Case {
        const char* label;
        int32_t width, height, depth;
        bool swap;
        int32_t offset, row_bytes, bytes_per_row;
        bool rotated;
    };
    // bytes_per_row is the pixel data rounded up to whole bytes. Depth 1 gives a 2-bit world, so
    // 100 pixels take 200 bits or 25 bytes, and five 4-bit pixels take 20 bits or 3 bytes. Only
    // the 32-bit cases expect a rotation, since the swap flag has no effect at other depths.
    const Case cases[] = {
        {"32-bit", 10, 5, 32, false, 0, 40, 40, false},
        {"32-bit swapped", 10, 5, 32, true, 3, 44, 40, true},
        {"32-bit wide", 5000, 2, 32, true, 0, 20000, 20000, true},
        {"16-bit swap copies", 10, 3, 16, true, 1, 20, 20, false},
        {"2-bit packed bytes", 100, 3, 1, false, 0, 25, 25, false},
        {"4-bit odd width", 5, 2, 4, true, 0, 4, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Object object = WithWorld(c.width, c.height, c.depth);
        auto* base = static_cast<uint8_t*>(Call(object, "DataPtr").AsPtr());
        const int32_t stride = GetInt(object, "RowBytes");
        Number(base, stride, c.height);
        // Eight bytes are left over after the last row, and the 0xEE fill shows any write before,
        // between or after the rows.
        const size_t size = static_cast<size_t>(c.offset + c.row_bytes * c.height + 8);
        std::vector<uint8_t> buffer(size, 0xEE);
        ASSERT_TRUE(Call(object, "CopyToMemory",
                         {Value::Pointer(buffer.data()), Int(c.offset), Int(c.row_bytes), Bool(c.swap)})
                        .AsBoolean());
        for (int32_t y = 0; y < c.height; ++y) {
            const uint8_t* source = base + y * stride;
            const uint8_t* row = buffer.data() + c.offset + y * c.row_bytes;
            for (int32_t x = 0; x < c.bytes_per_row; ++x) {
                // x & ~3 is the start of the pixel and the rest picks the next byte within it,
                // wrapping at the end. Output byte 4 comes from source byte 5, and output byte 7
                // from source byte 4.
                const uint8_t expected = c.rotated ? source[(x & ~3) + ((x & 3) + 1) % 4] : source[x];
                ASSERT_EQ(row[x], expected) << "row " << y << " byte " << x;
            }
            // The bytes between the pixel data and the next row belong to the caller. With a
            // stride of 44 and 40 bytes of pixels, 4 bytes in each row must stay as they were.
            for (int32_t x = c.bytes_per_row; x < c.row_bytes; ++x) ASSERT_EQ(row[x], 0xEE) << "gap " << x;
        }
        for (size_t i = 0; i < static_cast<size_t>(c.offset); ++i) EXPECT_EQ(buffer[i], 0xEE);
        EXPECT_EQ(buffer.back(), 0xEE);
    }
}

TEST_F(Pixels, SwapMovesTheFirstByteOfEachPixelToTheEnd) {
    Object object = WithWorld(1, 1);
    auto* base = static_cast<uint8_t*>(Call(object, "DataPtr").AsPtr());
    const uint8_t pixel[] = {0x01, 0x02, 0x03, 0x04};
    std::memcpy(base, pixel, 4);
    uint8_t out[4] = {};
    ASSERT_TRUE(Call(object, "CopyToMemory", {Value::Pointer(out), Int(0), Int(4), Bool(true)}).AsBoolean());
    // This is a rotation by one byte and not a reversal, which would give 04 03 02 01.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x02, 0x03, 0x04, 0x01}));
    // Leaving out the fourth argument means no swap, so the bytes arrive in their stored order.
    // The second copy also shows that the first one did not alter the world itself.
    ASSERT_TRUE(Call(object, "CopyToMemory", {Value::Pointer(out), Int(0), Int(4)}).AsBoolean());
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
}

}  // namespace
}  // namespace gworld_test
