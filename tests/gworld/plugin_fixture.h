// The plug-in loaded into the stand-in host, with the engine's counters at hand.
#pragma once

#include <gtest/gtest.h>
#include <qtml/QTMLEngineTest.h>
#include <studio/studio.h>
#include <system/library.h>

#include <string>
#include <vector>

namespace gworld_test {

using studio::Object;
using studio::Value;

// The same file the plug-in's client loaded, so the same engine state.
inline void* EngineSymbol(const char* name) {
    static void* engine = wqz_system::OpenLibrary(WQZ_ENGINE_FILE);
    return wqz_system::FindSymbol(engine, name);
}

inline QTMLEngineCounters EngineCounters() {
    QTMLEngineCounters counters{};
    if (auto get = reinterpret_cast<QTMLEngineGetCountersProc>(EngineSymbol(QTML_ENGINE_COUNTERS_SYMBOL)))
        get(&counters);
    return counters;
}

// The engine allocation after `successes` more fails once; negative disarms.
inline void EngineFailAllocationAfter(int32_t successes) {
    if (auto fail = reinterpret_cast<QTMLEngineFailAllocationAfterProc>(EngineSymbol(QTML_ENGINE_FAIL_SYMBOL)))
        fail(successes);
}

// The world an object holds, as the engine's record.
inline GWorldPtr WorldOf(int32_t handle) { return reinterpret_cast<GWorldPtr>(static_cast<uintptr_t>(handle)); }

inline Value Int(int32_t value) { return Value::Integer(value); }
inline Value Bool(bool value) { return Value::Boolean(value); }

class PluginTest : public ::testing::Test {
protected:
    explicit PluginTest(studio::HostProfile profile = {}) : host_(profile) {}

    void SetUp() override {
        ASSERT_TRUE(wqz_system::OpenLibrary(WQZ_ENGINE_FILE)) << wqz_system::LastLibraryError();
        const studio::Result<void> loaded = host_.Load(WQZ_PLUGIN_FILE);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        worlds_before_ = EngineCounters().worlds;
    }

    // Every object, string and block the test made is gone, and so is every world.
    void ExpectNothingLeft() {
        EXPECT_TRUE(host_.Live().empty()) << host_.Live().ToString();
        const QTMLEngineCounters counters = EngineCounters();
        EXPECT_EQ(counters.worlds, worlds_before_);
        EXPECT_EQ(counters.handles, 0);
        EXPECT_EQ(counters.color_tables, 0);
        EXPECT_EQ(counters.sequences, 0);
        EXPECT_EQ(counters.components, 0);
    }

    Object New() {
        studio::Result<Object> object = host_.NewInstance("GWorldWQZ");
        EXPECT_TRUE(object.ok()) << object.error();
        return object.ok() ? object.value() : Object();
    }

    // Calls a member that must run without the studio refusing it or an exception.
    Value Call(const Object& self, std::string_view name, std::vector<Value> args = {}) {
        studio::Result<studio::Outcome> outcome = host_.Call(self, name, args);
        EXPECT_TRUE(outcome.ok()) << name << ": " << outcome.error();
        if (!outcome.ok()) return Value();
        EXPECT_FALSE(outcome->exception.has_value()) << name << " raised " << outcome->exception->class_name;
        return outcome->value;
    }

    // The exception a member raised; fails when it raised none.
    studio::HostException CallRaising(const Object& self, std::string_view name, std::vector<Value> args = {}) {
        studio::Result<studio::Outcome> outcome = host_.Call(self, name, args);
        EXPECT_TRUE(outcome.ok()) << name << ": " << outcome.error();
        if (!outcome.ok() || !outcome->exception) {
            ADD_FAILURE() << name << " raised nothing";
            return {};
        }
        return *outcome->exception;
    }

    int32_t GetInt(const Object& self, std::string_view property) {
        studio::Result<studio::Outcome> outcome = host_.Get(self, property);
        EXPECT_TRUE(outcome.ok()) << property << ": " << outcome.error();
        return outcome.ok() ? outcome->value.AsInteger() : INT32_MIN;
    }

    bool GetBool(const Object& self, std::string_view property) {
        studio::Result<studio::Outcome> outcome = host_.Get(self, property);
        EXPECT_TRUE(outcome.ok()) << property << ": " << outcome.error();
        return outcome.ok() && outcome->value.AsBoolean();
    }

    void Set(const Object& self, std::string_view property, Value value) {
        studio::Result<studio::Outcome> outcome = host_.Set(self, property, std::move(value));
        EXPECT_TRUE(outcome.ok()) << property << ": " << outcome.error();
    }

    // The current port and device, through the class's shared GetGWorld.
    std::pair<int32_t, int32_t> CurrentPort() {
        std::vector<Value> args{Int(0), Int(0)};
        studio::Result<studio::Outcome> outcome = host_.CallShared("GWorldWQZ", "GetGWorld", args);
        EXPECT_TRUE(outcome.ok()) << outcome.error();
        return {args[0].AsInteger(), args[1].AsInteger()};
    }

    // A new object holding a world made by depth.
    Object WithWorld(int32_t width, int32_t height, int32_t depth = 32, bool clear_white = true) {
        Object object = New();
        EXPECT_TRUE(Call(object, "NewGWorld", {Int(width), Int(height), Int(depth), Bool(clear_white)}).AsBoolean());
        return object;
    }

    studio::Studio host_;
    int32_t worlds_before_ = 0;
};

}  // namespace gworld_test
