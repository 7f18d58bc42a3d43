// A GWorldWQZ object's record, construction, Close, destruction and the ownership of its world.
#include <cstring>

#include "plugin_fixture.h"

namespace gworld_test {
namespace {

using Lifecycle = PluginTest;

TEST_F(Lifecycle, NewObjectIsEmptyWithDefaultQuality) {
    {
        Object object = New();
        EXPECT_EQ(GetInt(object, "Handle"), 0);
        EXPECT_FALSE(GetBool(object, "Release"));
        EXPECT_EQ(GetInt(object, "Lasterror"), 0);
        EXPECT_EQ(GetInt(object, "Quality"), 1024);
        // The stored properties sit at their offsets in the instance data.
        int32_t quality = 0;
        std::memcpy(&quality, static_cast<uint8_t*>(object.data()) + 16, 4);
        EXPECT_EQ(quality, 1024);
    }
    ExpectNothingLeft();
}

TEST_F(Lifecycle, CloseDisposesAnOwnedWorldAndKeepsTheOtherFields) {
    {
        Object object = WithWorld(10, 5);
        EXPECT_NE(GetInt(object, "Handle"), 0);
        EXPECT_TRUE(GetBool(object, "Release"));
        EXPECT_EQ(EngineCounters().worlds, worlds_before_ + 1);
        Set(object, "Lasterror", Int(77));
        Set(object, "Quality", Int(5));
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            Call(object, "Close");
            EXPECT_EQ(GetInt(object, "Handle"), 0);
            EXPECT_TRUE(GetBool(object, "Release"));
            EXPECT_EQ(GetInt(object, "Lasterror"), 77);
            EXPECT_EQ(GetInt(object, "Quality"), 5);
            EXPECT_EQ(EngineCounters().worlds, worlds_before_);
        }
    }
    ExpectNothingLeft();
}

TEST_F(Lifecycle, ReleaseFalseForgetsWithoutDisposing) {
    {
        Object maker = WithWorld(4, 4);
        const int32_t world = GetInt(maker, "Handle");
        Set(maker, "Release", Bool(false));
        Call(maker, "Close");
        EXPECT_EQ(GetInt(maker, "Handle"), 0);
        EXPECT_EQ(EngineCounters().worlds, worlds_before_ + 1);

        // Another object takes the world over with Release true and disposes it at its Close.
        Object taker = New();
        Set(taker, "Handle", Int(world));
        Set(taker, "Release", Bool(true));
        EXPECT_EQ(GetInt(taker, "Width"), 4);
        Call(taker, "Close");
        EXPECT_EQ(EngineCounters().worlds, worlds_before_);
    }
    ExpectNothingLeft();
}

TEST_F(Lifecycle, WritingHandleNeitherDisposesNorForgetsAnything) {
    {
        Object first = WithWorld(3, 3);
        Object second = WithWorld(6, 6);
        const int32_t world_a = GetInt(first, "Handle");
        const int32_t world_b = GetInt(second, "Handle");
        Set(first, "Handle", Int(world_b));  // world A is now held by nobody
        EXPECT_TRUE(GetBool(first, "Release"));
        EXPECT_EQ(GetInt(first, "Width"), 6);
        EXPECT_EQ(EngineCounters().worlds, worlds_before_ + 2);
        // Swap the ownership over so that each world is disposed exactly once.
        Set(second, "Handle", Int(world_a));
        EXPECT_EQ(GetInt(second, "Width"), 3);
    }
    ExpectNothingLeft();
}

TEST_F(Lifecycle, FailedCreationLosesThePreviousWorld) {
    {
        Object object = WithWorld(8, 8);
        Set(object, "Lasterror", Int(3));
        EXPECT_FALSE(Call(object, "NewGWorld", {Int(0), Int(5), Int(32)}).AsBoolean());
        EXPECT_EQ(GetInt(object, "Handle"), 0);
        EXPECT_EQ(GetInt(object, "Lasterror"), -1);
        EXPECT_EQ(EngineCounters().worlds, worlds_before_);
    }
    ExpectNothingLeft();
}

TEST_F(Lifecycle, DestructionUnlocksAHeldPictureOnce) {
    {
        Object picture = host_.NewInstance("graphics").value();
        {
            Object object = New();
            // Hand the object one reference of its own, as borrowing a picture's world does.
            void* held = Object::Retain(picture.get()).Release();
            std::memcpy(static_cast<uint8_t*>(object.data()) + 12, &held, 4);
        }
        // Only the test's own reference is left: one release, no more (a second would be a fault).
        EXPECT_EQ(host_.Live().objects["graphics"], 1);
        EXPECT_TRUE(host_.Live().faults.empty());
    }
    ExpectNothingLeft();
}

}  // namespace
}  // namespace gworld_test
