// Reading the encoded-image members exports the world; assigning to them imports a new one.
#include <cstring>

#include "plugin_fixture.h"

namespace gworld_test {
namespace {

// The members the class declares, named after their formats.
struct Member {
    const char* name;
    // True for members whose value is a memory block, false for those whose value is a string.
    bool memory_block;
};
// Each block member is named after its string member with "Memory" added.
// StringAndMemoryBlockFormsGiveTheSameBytes builds the second name from the first, so a new format
// needs both entries.
const Member kMembers[] = {
    {"JPEGdata", false},      {"TIFFdata", false},      {"PNGdata", false},      {"BMPdata", false},
    {"JPEGdataMemory", true}, {"TIFFdataMemory", true}, {"PNGdataMemory", true}, {"BMPdataMemory", true},
};

// The engine's codes the members leave in Lasterror.
constexpr int32_t kParamErr = -50;             // no world to export
constexpr int32_t kNilHandleErr = -109;        // no data to import
constexpr int32_t kCodecBadDataErr = -8969;    // data that is not an image of the format

class ImageData : public PluginTest {
protected:
    // Bytes of an exported value, string or memory block.
    std::string BytesOf(const Value& value) {
        // Nil and an empty value both come back as an empty string, so a test that must tell them
        // apart has to check for nil itself.
        if (value.is_nil()) return {};
        if (value.kind() == Value::Kind::String) return value.AsString().bytes();
        std::span<uint8_t> bytes = host_.MemoryBlockBytes(value.AsObject());
        return std::string(bytes.begin(), bytes.end());
    }

    // The assertion leaves only this helper, not the test that called it; the caller's own
    // expectations still run after a failed assignment.
    void Assign(const Object& self, std::string_view member, Value value) {
        studio::Result<studio::Outcome> outcome = host_.Assign(self, member, std::move(value));
        ASSERT_TRUE(outcome.ok()) << member << ": " << outcome.error();
        EXPECT_FALSE(outcome->exception.has_value()) << member;
    }

    // The value to assign to a member from bytes: a string tagged as bytes, or a memory block.
    Value Data(const Member& member, const std::string& bytes) {
        // 0xFFFF is also the encoding the export test expects on strings read from these members,
        // so both directions use the same tag.
        if (!member.memory_block) return host_.MakeString(bytes, 0xFFFF);
        Object block = host_.NewMemoryBlock(static_cast<int32_t>(bytes.size())).value();
        // An empty block skips the copy because memcpy needs valid pointers even for a length of
        // zero.
        if (!bytes.empty()) std::memcpy(host_.MemoryBlockBytes(block).data(), bytes.data(), bytes.size());
        return block;
    }
};

TEST_F(ImageData, ReadingWithoutAWorldGivesNilAndACode) {
    {
        Object empty = New();
        for (const Member& member : kMembers) {
            SCOPED_TRACE(member.name);
            EXPECT_TRUE(Call(empty, member.name).is_nil());
            EXPECT_EQ(GetInt(empty, "Lasterror"), kParamErr);
        }
    }
    // The inner braces end the lives of the objects and values first; anything still held here
    // would count as left over.
    ExpectNothingLeft();
}

TEST_F(ImageData, AssigningNilEmptiesTheObject) {
    {
        for (const Member& member : kMembers) {
            SCOPED_TRACE(member.name);
            // Each member needs a fresh object, since the assignment takes away the world the next
            // one would have to lose.
            Object object = WithWorld(4, 4);
            Assign(object, member.name, Value());
            EXPECT_EQ(GetInt(object, "Handle"), 0);
            // Nil is a request to empty the object and leaves -1. Empty data is a failed import
            // and leaves kNilHandleErr, as the next test checks.
            EXPECT_EQ(GetInt(object, "Lasterror"), -1);
        }
    }
    ExpectNothingLeft();
}

TEST_F(ImageData, AssigningBytesThatAreNoImageLosesTheWorldWithACode) {
    // The current port is read before any world exists, so the later comparisons show whether an
    // import, even a failed one, left another port current.
    const std::pair<int32_t, int32_t> port = CurrentPort();
    {
        for (const Member& member : kMembers) {
            for (const std::string& bytes : {std::string("not an image at all"), std::string()}) {
                SCOPED_TRACE(std::string(member.name) + (bytes.empty() ? " empty" : " garbage"));
                Object object = WithWorld(4, 4);
                Assign(object, member.name, Data(member, bytes));
                // The old world is not kept as a fallback: a failed import leaves the object
                // without one.
                EXPECT_EQ(GetInt(object, "Handle"), 0);
                // Empty data reaches the importer as no data, which it refuses with its own code.
                EXPECT_EQ(GetInt(object, "Lasterror"), bytes.empty() ? kNilHandleErr : kCodecBadDataErr);
                EXPECT_EQ(CurrentPort(), port);
            }
        }
    }
    ExpectNothingLeft();
}

TEST_F(ImageData, ExportedBytesImportIntoAnotherObject) {
    const std::pair<int32_t, int32_t> port = CurrentPort();
    {
        Object source = WithWorld(200, 100);
        // This pointer stays in use as the reference for every import below, so the source must
        // keep its world for the whole loop.
        auto* pixels = static_cast<uint8_t*>(Call(source, "DataPtr").AsPtr());
        const int32_t stride = GetInt(source, "RowBytes");
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                // Rows are stepped by RowBytes because a row may be longer than its 800 bytes of
                // pixels.
                uint8_t* p = pixels + y * stride + 4 * x;
                p[1] = static_cast<uint8_t>(x);
                p[2] = static_cast<uint8_t>(y * 2);
                // The sum wraps past 255: at x 199 and y 99 it is 298, stored as 42. The pixel at
                // x 10, y 20 holds 10, 40 and 30. The first byte keeps what the new world had.
                p[3] = static_cast<uint8_t>(x + y);
            }
        const int32_t world = GetInt(source, "Handle");
        for (const Member& member : kMembers) {
            SCOPED_TRACE(member.name);
            const Value exported = Call(source, member.name);
            ASSERT_FALSE(exported.is_nil());
            EXPECT_EQ(GetInt(source, "Lasterror"), 0);
            // The same handle before and after shows that reading a member leaves the source's
            // world in place.
            EXPECT_EQ(GetInt(source, "Handle"), world);
            EXPECT_TRUE(GetBool(source, "Release"));
            if (!member.memory_block) {
                EXPECT_EQ(exported.AsString().encoding(), 0xFFFFu);
            }
            const std::string bytes = BytesOf(exported);
            EXPECT_FALSE(bytes.empty());

            // The target starts at 3 by 3, so a width of 200 and a height of 100 can only come
            // from the imported data.
            Object target = WithWorld(3, 3);
            Assign(target, member.name, exported);
            EXPECT_EQ(GetInt(target, "Lasterror"), 0);
            EXPECT_EQ(GetInt(target, "Width"), 200);
            EXPECT_EQ(GetInt(target, "Height"), 100);
            EXPECT_EQ(GetInt(target, "PixelDepth"), 32);
            EXPECT_TRUE(GetBool(target, "Release"));
            EXPECT_EQ(CurrentPort(), port);
            // The prefix matches both the string and the block member. JPEG changes pixel values,
            // so for it only the size, depth and state are checked.
            const bool lossy = std::string(member.name).starts_with("JPEG");
            if (!lossy) {
                const auto* imported = static_cast<const uint8_t*>(Call(target, "DataPtr").AsPtr());
                // Rows are compared one at a time, 200 pixels of 4 bytes each, because the two
                // worlds may have different row lengths and the padding carries no meaning.
                for (int y = 0; y < 100; ++y)
                    ASSERT_EQ(std::memcmp(imported + y * GetInt(target, "RowBytes"), pixels + y * stride, 800), 0)
                        << "row " << y;
            }
        }
    }
    ExpectNothingLeft();
}

TEST_F(ImageData, StringAndMemoryBlockFormsGiveTheSameBytes) {
    {
        Object source = WithWorld(17, 9, 8);
        Set(source, "Quality", Int(600));
        for (const Member& member : kMembers) {
            // Block members are skipped as loop entries; each is read below as the partner of its
            // string member.
            if (member.memory_block) continue;
            SCOPED_TRACE(member.name);
            const std::string as_string = BytesOf(Call(source, member.name));
            const std::string as_block = BytesOf(Call(source, std::string(member.name) + "Memory"));
            EXPECT_FALSE(as_string.empty());
            EXPECT_EQ(as_string, as_block);
        }
    }
    ExpectNothingLeft();
}

// The engine reads Quality unsigned: below 0 it is above 1024, and so the best.
TEST_F(ImageData, QualityBelowZeroIsTheBest) {
    {
        Object source = WithWorld(16, 8);
        // The same source serves every call, so any difference between two results comes from
        // Quality alone.
        auto jpeg = [&](int32_t quality) {
            Set(source, "Quality", Int(quality));
            return BytesOf(Call(source, "JPEGdata"));
        };
        const std::string best = jpeg(1024);
        // Read as unsigned, -1 is 4294967295 and INT32_MIN is 2147483648, both far above 1024.
        EXPECT_EQ(jpeg(-1), best);
        EXPECT_EQ(jpeg(INT32_MIN), best);
        // Without this the equalities above would also hold if Quality had no effect at all.
        EXPECT_NE(jpeg(1000), best);
    }
    ExpectNothingLeft();
}

}  // namespace
}  // namespace gworld_test
