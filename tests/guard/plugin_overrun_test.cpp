// The real plug-in handed memory blocks too small for what it writes, through the call API as a
// program hands them: the process ends with status 1 and the message naming the member, never
// with a corrupted heap.
#include <gtest/gtest.h>

#include <functional>

#include "death.h"
#include "studio/studio.h"

namespace {

using guard_test::Says;
using studio::Object;
using studio::Value;

Value Int(int32_t value) { return Value::Integer(value); }

// Public: the cases below are lambdas that drive the fixture.
class Overruns : public ::testing::Test {
public:
    void SetUp() override {
        // A plug-in that fails to load is a fatal failure here, so gtest skips the test body
        // instead of calling into a host without the class.
        const studio::Result<void> loaded = host_.Load(WQZ_PLUGIN_FILE);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
    }

    Object Block(int32_t size) { return *host_.NewMemoryBlock(size); }

    Object World(int32_t width, int32_t height) {
        Object world = *host_.NewInstance("GWorldWQZ");
        // Expected, not asserted: ASSERT macros need a void function, so the world is returned
        // even when its creation fails.
        EXPECT_TRUE(Call(world, "NewGWorld", {Int(width), Int(height), Int(32)}).AsBoolean());
        return world;
    }

    // A call the host refuses is recorded as a test failure with its error and yields a default
    // Value, so the caller carries on.
    Value Call(const Object& self, std::string_view name, std::vector<Value> args) {
        studio::Result<studio::Outcome> outcome = host_.Call(self, name, args);
        EXPECT_TRUE(outcome.ok()) << name << ": " << outcome.error();
        return outcome.ok() ? outcome->value : Value();
    }

    // A world of `width` x `height` over `block`, `row_bytes` apart.
    Value OverBlock(const Object& world, int32_t width, int32_t height, const Object& block, int32_t row_bytes,
                    bool clear_white) {
        return Call(world, "NewGWorldWithBuffer",
                    {Int(width), Int(height), host_.MakeString("BGRA"), Value(block), Int(row_bytes),
                     Value::Boolean(clear_white)});
    }

    studio::Studio host_;
};

TEST_F(Overruns, ExactlySizedBlocksAreWrittenAndNothingIsReported) {
    Object world = World(100, 100);
    // 100 rows of 100 pixels at 4 bytes each: 100 * 400 = 40000, so the copy ends exactly on byte
    // 39999.
    Object block = Block(40000);
    EXPECT_TRUE(Call(world, "CopyToMemory", {Value(block), Int(0), Int(400)}).AsBoolean());
    // Checking the last byte shows that the copy really reached the block's end; one that stopped
    // short would also report nothing.
    EXPECT_EQ(host_.MemoryBlockBytes(block)[39999], 0xFF) << "white, alpha opaque";
    Object over = *host_.NewInstance("GWorldWQZ");
    // With clear_white set the plug-in paints the block during this call, a second writer that
    // must fit the same 40000 bytes.
    EXPECT_TRUE(OverBlock(over, 100, 100, block, 400, true).AsBoolean());
}

TEST_F(Overruns, AMemberWritingPastItsBlockEndsTheProcessWithTheMessage) {
    GUARD_SKIP_UNDER_VALGRIND();
    // The offset in each message is the first byte outside, not where the write began. Starting at
    // 39999 leaves room for one byte, so 40000 is hit next; with rows 401 apart the last starts at
    // 99 * 401 = 39699 and crosses 40000 after 301 bytes.
    struct Case {
        const char* name;
        std::function<void(Overruns&)> run;
        // The whole error stream. No call site is set in these cases, so the message starts with
        // "studio: " and no source line follows.
        const char* says;
    } cases[] = {
        {"CopyToMemory into 16 bytes",
         [](Overruns& t) { t.Call(t.World(100, 100), "CopyToMemory", {Value(t.Block(16)), Int(0), Int(400)}); },
         "studio: GWorldWQZ.CopyToMemory wrote outside a memory block of 16 bytes, at offset 16\n"},
        {"CopyToMemory at the last byte",
         [](Overruns& t) { t.Call(t.World(100, 100), "CopyToMemory", {Value(t.Block(40000)), Int(39999), Int(400)}); },
         "studio: GWorldWQZ.CopyToMemory wrote outside a memory block of 40000 bytes, at offset 40000\n"},
        {"CopyToMemory with one byte too many a row",
         [](Overruns& t) { t.Call(t.World(100, 100), "CopyToMemory", {Value(t.Block(40000)), Int(0), Int(401)}); },
         "studio: GWorldWQZ.CopyToMemory wrote outside a memory block of 40000 bytes, at offset 40000\n"},
        {"NewGWorldWithBuffer painting white",
         [](Overruns& t) {
             Object world = *t.host_.NewInstance("GWorldWQZ");
             t.OverBlock(world, 1000, 1000, t.Block(16), 4000, true);
         },
         "studio: GWorldWQZ.NewGWorldWithBuffer wrote outside a memory block of 16 bytes, at offset 16\n"},
        // The block is not the drawing's argument: the world keeps its address.
        {"a draw into a world over too small a block",
         [](Overruns& t) {
             Object block = t.Block(16);
             Object world = *t.host_.NewInstance("GWorldWQZ");
             // Without clear_white, creating the world leaves the 16 bytes alone; painting here
             // would end the process under NewGWorldWithBuffer's name before the draw.
             EXPECT_TRUE(t.OverBlock(world, 100, 100, block, 400, false).AsBoolean());
             t.Call(world, "DrawGWorld",
                    {Value(t.World(100, 100)), Int(0), Int(0), Int(100), Int(100), Int(0), Int(0), Int(100), Int(100)});
         },
         "studio: GWorldWQZ.DrawGWorld wrote outside a memory block of 16 bytes, at offset 16\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case runs in a child process, so the loop survives each ending; a member that simply
        // returned would fail the expectation.
        EXPECT_EXIT(c.run(*this), ::testing::ExitedWithCode(1), Says(c.says));
    }
}

}  // namespace
