// Members called by name through a hand-made class whose functions are small cdecl routines
// of this file, so overloads, defaults, byref, results and assignment are checked without
// the plug-in.
#include <gtest/gtest.h>

#include <cstring>

#include "definition_builder.h"
#include "entry_helpers.h"
#include "studio/studio.h"

namespace {

using namespace studio;
using studio_test::Fn;
using studio_test::HostRef;
using studio_test::kStored;

// The definition of the running test, set by SetUp. The routines below are plain functions with no
// access to the fixture, so they reach it through this pointer, which is good only while the
// fixture's builder lives.
studio_test::DefinitionBuilder* thing = nullptr;
// Counted globally because the destructor gets nothing but the dying object. SetUp sets it back to
// zero.
int destructor_calls = 0;

// What the overload that ran last received. The two NewGWorld functions return the same result, so
// this record is what tells them apart.
struct LastCall {
    const char* which = "";
    int32_t width = 0, height = 0, depth = 0;
    std::string format;
    bool clear = false;
} last;

// Word 4 of the definition receives the instance data offset at registration, so this must not be
// used before RegisterClass has succeeded.
uint8_t* Data(void* self) { return static_cast<uint8_t*>(self) + thing->head[4]; }

void* Entry(const char* name) { return Studio::Current()->Entry(name); }

// Copies the text out, so the result stays valid after the host string is released.
std::string HostText(HostRef string) {
    // Read as old hosts let plug-ins read: storage at +4 (text one byte on), length at +12.
    uint32_t storage, length;
    // The storage address is read as four bytes and turned back into a pointer, so this works only
    // where pointers are 32 bits wide.
    std::memcpy(&storage, static_cast<uint8_t*>(string) + 4, 4);
    std::memcpy(&length, static_cast<uint8_t*>(string) + 12, 4);
    return std::string(reinterpret_cast<const char*>(storage) + 1, length);
}

// The 16 bytes of instance data are shared out as Count at 0, Flag at 4, the width at 8 and the
// depth at 12. The first two are read and written by Studio directly, the last two only by the
// routines here.
void Constructor(void* self) {
    int32_t value = 1234;
    std::memcpy(Data(self) + 8, &value, 4);
}
void Destructor(void*) { ++destructor_calls; }
// Adds one so that a result of 1235 proves the getter ran. Reading the stored number directly
// would give 1234.
int32_t WidthGetter(void* self) {
    int32_t value;
    std::memcpy(&value, Data(self) + 8, 4);
    return value + 1;
}
int32_t DepthGetter(void* self) {
    int32_t value;
    std::memcpy(&value, Data(self) + 12, 4);
    return value;
}
void DepthSetter(void* self, int32_t value) { std::memcpy(Data(self) + 12, &value, 4); }

bool ByDepth(void*, int32_t width, int32_t height, int32_t depth, bool clear) {
    last = {"depth", width, height, depth, "", clear};
    return true;
}
// A null reference is recorded as "(nil)", which keeps it distinct from an empty string.
bool ByFormat(void*, int32_t width, int32_t height, HostRef format, bool clear) {
    last = {"format", width, height, 0, format ? HostText(format) : "(nil)", clear};
    return true;
}
// The length is passed explicitly, and the new reference goes to the caller, who has to release
// it.
HostRef TextGetter(void*) {
    auto build = reinterpret_cast<HostRef (*)(const char*, int32_t)>(Entry("REALBuildString"));
    return build("text", 4);
}
std::string assigned;
// Copies the text and leaves the reference alone. Releasing the value is up to the caller.
void TextAssign(void*, HostRef value) { assigned = value ? HostText(value) : "(nil)"; }
// Creates the second instance through the plug-in entry point, so the Constructor above runs for
// it too, and hands the reference to the caller.
HostRef Clone(void*) { return reinterpret_cast<HostRef (*)(const char*)>(Entry("PluginNewInstance"))("Thing"); }
// Each argument has its own weight, so two different values that change places change the sum.
// With self, the eleven integers make twelve words.
int32_t Sum(void*, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, int32_t i,
            int32_t j, int32_t k) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j + 11 * k;
}
// Raises an exception the way a plug-in would: create it, fill in its properties, raise it, then
// give up the references held here. Without the two unlocks, the live report in TearDown would
// still show the exception and its message.
void Fail(void*) {
    studio_test::Entries entries(*Studio::Current());
    HostRef exception = entries.NewInstance("NilObjectException");
    HostRef message = entries.BuildString("thing is nil", 12);
    entries.SetEncoding(message, kEncodingASCII);
    entries.SetPropString(exception, "Message", message);
    entries.SetPropInt(exception, "ErrorNumber", 0);
    entries.Raise(exception);
    entries.UnlockObject(exception);
    entries.UnlockString(message);
}
// Moves the pointer by one byte, so a result that is merely the argument handed back does not
// pass.
uint8_t* Address(void*, uint8_t* buffer) { return buffer ? buffer + 1 : nullptr; }
// Has no null check: when the argument is left out, the declared default has to arrive as a real
// host string.
int32_t Greet(void*, HostRef name) { return static_cast<int32_t>(HostText(name).size()); }
int32_t Negative(void*) { return -5; }
// Only bit 8 is set. The member is declared as boolean, so a caller that tests the whole word
// instead of the low byte would read true.
uint32_t HighBitsOnly(void*) { return 0x100; }
// Shared methods take no self. The first parameter is only written and the second is read before
// it is written, so both directions of byref are covered.
void GetPair(int32_t* port, int32_t* device) {
    *port = 7;
    *device += 1;
}
int32_t Twice(int32_t x) { return 2 * x; }
// A nonzero address that no host string was created at, for testing how results are checked.
HostRef NotAString(void*) { return reinterpret_cast<HostRef>(0x1000); }

// Every case runs with the long records (version 12) and the legacy ones (version 9).
class Calls : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        builder = std::make_unique<studio_test::DefinitionBuilder>(GetParam(), "Thing", 16);
        // The entries cover each kind of member: stored at a given offset, read-only, read-write,
        // and one with neither getter nor setter. The spelling "integer" beside "Integer" checks
        // that type names ignore case. The two NewGWorld declarations differ only in their third
        // parameter.
        builder->Property("Count", "Integer", kStored, kStored, 0)
            .Property("Flag", "Boolean", kStored, kStored, 4)
            .Property("Width", "Integer", Fn(&WidthGetter), 0)
            .Property("Depth", "integer", Fn(&DepthGetter), Fn(&DepthSetter))
            .Property("Broken", "Integer", 0, 0)
            .Method("NewGWorld(width as integer, height as integer, Depth as integer, ClearWhite as boolean = true) "
                    "as boolean",
                    Fn(&ByDepth))
            .Method("NewGWorld(width as integer, height as integer, PixelFormat as string, ClearWhite as boolean = "
                    "true) as boolean",
                    Fn(&ByFormat))
            .Method("Text as string", Fn(&TextGetter), Fn(&TextAssign))
            .Method("Clone as Thing", Fn(&Clone))
            .Method("Sum(a as integer, b as integer, c as integer, d as integer, e as integer, f as integer, g as "
                    "integer, h as integer, i as integer, j as integer, k as integer) as integer",
                    Fn(&Sum))
            .Method("Fail", Fn(&Fail))
            .Method("Missing", 0)
            .Method("Address(buffer as Ptr) as Ptr", Fn(&Address))
            .Method("Greet(name as string = \"world\") as integer", Fn(&Greet))
            .Method("Negative as integer", Fn(&Negative))
            .Method("HighBitsOnly as boolean", Fn(&HighBitsOnly))
            .Method("NotAString as string", Fn(&NotAString))
            .SharedMethod("GetGWorld(byref port as integer, byref device as integer)", Fn(&GetPair))
            .SharedMethod("Twice(x as integer) as integer", Fn(&Twice))
            .Constant("kFormat = \"BGRA\"")
            .Constant("kCount = 3")
            .Lifecycle(Fn(&Constructor), Fn(&Destructor));
        // Must come before NewInstance, because the constructor run there finds its data through
        // this pointer.
        thing = builder.get();
        Result<const ClassInfo*> registered = studio.RegisterClass(builder->Finish());
        ASSERT_TRUE(registered.ok()) << registered.error();
        Result<Object> made = studio.NewInstance("Thing");
        ASSERT_TRUE(made.ok()) << made.error();
        object = *made;
        // Reset after the instance is made, so a test counts only what it causes itself.
        destructor_calls = 0;
        last = {};
    }
    void TearDown() override {
        // The fixture's own instance has to go first, or the report would list it as live.
        object = Object();
        LiveReport report = studio.Live();
        EXPECT_EQ(report.faults.size(), expected_faults) << report.ToString();
        // A test may expect faults. They are counted above and then removed, so that the check for
        // emptiness covers only leaked strings, objects and pending exceptions.
        report.faults.clear();
        EXPECT_TRUE(report.empty()) << report.ToString();
    }

    // Uses EXPECT because ASSERT needs a function returning void. After a failure the caller gets
    // an empty Outcome and the test goes on.
    Outcome Must(Result<Outcome> result) {
        EXPECT_TRUE(result.ok()) << result.error();
        return result.ok() ? std::move(result).value() : Outcome{};
    }
    void ExpectRefused(Result<Outcome> result, const char* fragment) {
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find(fragment), std::string::npos) << result.error();
    }

    // Members are destroyed in reverse order, so the object goes first, while the definition in
    // the builder and the studio itself still exist. Keep this order.
    Studio studio;
    std::unique_ptr<studio_test::DefinitionBuilder> builder;
    Object object;
    // Set by a test that provokes faults on purpose, and compared in TearDown.
    size_t expected_faults = 0;
};

// The offset must agree in three places: the word written into the definition, the ClassInfo, and
// the distance from an object to its data. The lookup by "thing" also shows that class names
// ignore case.
TEST_P(Calls, RegistrationWritesTheInstanceDataOffset) {
    EXPECT_EQ(builder->head[4], kInstanceDataOffset);
    const ClassInfo* info = studio.FindClass("thing");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->address, builder->head.data());
    EXPECT_EQ(info->instance_data_offset, kInstanceDataOffset);
    EXPECT_EQ(object.data(), static_cast<uint8_t*>(object.get()) + kInstanceDataOffset);
}

// Three integers fit only the depth overload, and ClearWhite then takes its default. A string in
// third place selects the other one. Method names ignore case.
TEST_P(Calls, OverloadsAreChosenByArgumentTypesAndDefaultsFillTheRest) {
    Outcome by_depth = Must(studio.Call(object, "NewGWorld", {Value::Integer(200), Value::Integer(100), Value::Integer(32)}));
    EXPECT_TRUE(by_depth.value.AsBoolean());
    EXPECT_STREQ(last.which, "depth");
    EXPECT_EQ(last.width, 200);
    EXPECT_EQ(last.depth, 32);
    EXPECT_TRUE(last.clear) << "the default fills the missing argument";

    Outcome by_format = Must(studio.Call(object, "newgworld",
                                         {Value::Integer(4), Value::Integer(5), studio.MakeString("BGRA"), Value::Boolean(false)}));
    EXPECT_TRUE(by_format.value.AsBoolean());
    EXPECT_STREQ(last.which, "format");
    EXPECT_EQ(last.format, "BGRA");
    EXPECT_FALSE(last.clear);

    // The third parameter has no default in either overload, so two arguments are too few. In the
    // next call a Boolean converts to neither integer nor string.
    ExpectRefused(studio.Call(object, "NewGWorld", {Value::Integer(1), Value::Integer(2)}), "no overload");
    ExpectRefused(studio.Call(object, "NewGWorld", {Value::Integer(1), Value::Integer(2), Value::Boolean(true)}),
                  "no overload");
    // Nil fits the string overload only.
    Must(studio.Call(object, "NewGWorld", {Value::Integer(1), Value::Integer(2), Value()}));
    // The earlier call left "BGRA" here, so "(nil)" proves that ByFormat ran again and got a null
    // reference.
    EXPECT_EQ(last.format, "(nil)");
    ExpectRefused(studio.Call(object, "NoSuchMethod"), "no method named");
}

// The default "world" has 5 characters and the explicit argument 2. That the temporary host
// strings were released is checked by the live report in TearDown.
TEST_P(Calls, StringDefaultsArePassedAsHostStringsAndReleased) {
    EXPECT_EQ(Must(studio.Call(object, "Greet")).value.AsInteger(), 5);
    EXPECT_EQ(Must(studio.Call(object, "Greet", {studio.MakeString("ab")})).value.AsInteger(), 2);
}

TEST_P(Calls, TwelveWordsReachTheFunctionInOrder) {
    std::vector<Value> args;
    for (int32_t i = 1; i <= 11; ++i) args.push_back(Value::Integer(i));
    int32_t expected = 0;
    // Argument i has the value i and the weight i, so the sum is 1 + 4 + 9 and so on up to 121,
    // which is 506.
    for (int32_t i = 1; i <= 11; ++i) expected += i * i;
    EXPECT_EQ(Must(studio.Call(object, "Sum", args)).value.AsInteger(), expected);
}

TEST_P(Calls, ResultsAreDecodedByDeclaredType) {
    EXPECT_EQ(Must(studio.Call(object, "Negative")).value.AsInteger(), -5);
    EXPECT_FALSE(Must(studio.Call(object, "HighBitsOnly")).value.AsBoolean()) << "booleans are the low byte";
    uint8_t buffer[4];
    EXPECT_EQ(Must(studio.Call(object, "Address", {Value::Pointer(buffer)})).value.AsPtr(), buffer + 1);

    Outcome text = Must(studio.Call(object, "Text"));
    EXPECT_EQ(text.value.AsString().bytes(), "text");
    EXPECT_EQ(studio.Live().strings, 1) << "the caller owns the result";
    // Dropping the Outcome gives the string back before the next step.
    text = Outcome{};

    Outcome clone = Must(studio.Call(object, "Clone"));
    EXPECT_EQ(clone.value.AsObject().class_name(), "Thing");
    // The fixture's object and the clone.
    EXPECT_EQ(studio.Live().objects["Thing"], 2);
    clone = Outcome{};
    // Only the clone has died. The fixture's object is still held.
    EXPECT_EQ(destructor_calls, 1);
}

TEST_P(Calls, MemoryBlocksPassToPtrParametersAsTheirAddress) {
    Result<Object> block = studio.NewMemoryBlock(8);
    ASSERT_TRUE(block.ok());
    Outcome outcome = Must(studio.Call(object, "Address", {*block}));
    // Address adds one to what it gets, so the result shows that the function received the start
    // of the block's bytes, not the object reference.
    EXPECT_EQ(outcome.value.AsPtr(), studio.MemoryBlockBytes(*block).data() + 1);
}

TEST_P(Calls, ResultThatIsNotAHostReferenceIsReported) {
    ExpectRefused(studio.Call(object, "NotAString"), "not a live string");
    // The bad result is recorded as a fault as well as refused, and TearDown has to find exactly
    // one.
    expected_faults = 1;
}

TEST_P(Calls, ByrefParametersComeBackUpdated) {
    // The arguments are a named vector because the new values are written back into it. Port goes
    // from 0 to 7 and device from 41 to 42.
    std::vector<Value> args{Value::Integer(0), Value::Integer(41)};
    Must(studio.CallShared("Thing", "GetGWorld", args));
    EXPECT_EQ(args[0].AsInteger(), 7);
    EXPECT_EQ(args[1].AsInteger(), 42);
    EXPECT_EQ(Must(studio.CallShared("Thing", "Twice", {Value::Integer(21)})).value.AsInteger(), 42);
    // Clone exists, but as an instance method, and the shared lookup does not find those.
    ExpectRefused(studio.CallShared("Thing", "Clone"), "no shared method");
}

// Registration accepts members whose function is null, so the refusal has to come when they are
// used.
TEST_P(Calls, NullFunctionsAreRefusedNotCalled) {
    ExpectRefused(studio.Call(object, "Missing"), "has no function");
    ExpectRefused(studio.Get(object, "Broken"), "has no getter");
}

TEST_P(Calls, StoredPropertiesLiveInTheInstanceData) {
    Must(studio.Set(object, "Count", Value::Integer(-7)));
    Must(studio.Set(object, "Flag", Value::Boolean(true)));
    int32_t count;
    std::memcpy(&count, static_cast<uint8_t*>(object.data()) + 0, 4);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(static_cast<uint8_t*>(object.data())[4], 1);
    EXPECT_EQ(static_cast<uint8_t*>(object.data())[5], 0) << "a Boolean is one byte";
    // Clears the flag behind Studio's back. The Get that follows must return false, which it could
    // not do from a remembered value.
    static_cast<uint8_t*>(object.data())[4] = 0;
    EXPECT_FALSE(Must(studio.Get(object, "flag")).value.AsBoolean());
    EXPECT_EQ(Must(studio.Get(object, "Count")).value.AsInteger(), -7);
    ExpectRefused(studio.Set(object, "Count", Value::Boolean(true)), "is Integer");
}

// Width has a getter and no setter, so it can be read but not set. Depth goes through both
// functions and must return what was stored.
TEST_P(Calls, ComputedPropertiesCallTheirFunctions) {
    EXPECT_EQ(Must(studio.Get(object, "Width")).value.AsInteger(), 1235) << "the constructor ran";
    ExpectRefused(studio.Set(object, "Width", Value::Integer(3)), "read-only");
    Must(studio.Set(object, "Depth", Value::Integer(24)));
    EXPECT_EQ(Must(studio.Get(object, "Depth")).value.AsInteger(), 24);
    ExpectRefused(studio.Get(object, "Nothing"), "no property named");
}

TEST_P(Calls, AssignmentCallsTheAssignFunction) {
    Must(studio.Assign(object, "Text", studio.MakeString("jpeg bytes")));
    EXPECT_EQ(assigned, "jpeg bytes");
    // Set on a method that has an assign function does the same as Assign. Get still calls
    // TextGetter, which returns "text" whatever was assigned.
    Must(studio.Set(object, "Text", studio.MakeString("via set")));
    EXPECT_EQ(assigned, "via set");
    EXPECT_EQ(Must(studio.Get(object, "Text")).value.AsString().bytes(), "text");
    ExpectRefused(studio.Assign(object, "Negative", Value::Integer(1)), "no assignment function");
    ExpectRefused(studio.Assign(object, "Text", Value::Integer(1)), "cannot be assigned");
}

TEST_P(Calls, ExceptionsRaisedByAMemberAreInForceWhenItReturns) {
    Outcome outcome = Must(studio.Call(object, "Fail"));
    ASSERT_TRUE(outcome.exception);
    EXPECT_EQ(outcome.exception->class_name, "NilObjectException");
    EXPECT_EQ(outcome.exception->message, "thing is nil");
    EXPECT_EQ(outcome.exception->message_encoding, kEncodingASCII);
    EXPECT_EQ(outcome.exception->error_number, 0);
    // The exception moved into the Outcome, so it cannot show up again in a later call.
    EXPECT_FALSE(studio.Live().pending_exception) << "taken and cleared";
}

TEST_P(Calls, ConstantsByName) {
    Result<Value> format = studio.Constant("Thing", "kformat");
    ASSERT_TRUE(format.ok()) << format.error();
    EXPECT_EQ(format->AsString().bytes(), "BGRA");
    EXPECT_EQ(studio.Constant("Thing", "kCount")->AsInteger(), 3);
    EXPECT_FALSE(studio.Constant("Thing", "kNone").ok());
}

TEST_P(Calls, ObjectParametersAcceptTheirClassOrNil) {
    static const char* const kDraw = "Draw(target as Thing, other as graphics = nil) as integer";
    studio_test::DefinitionBuilder extension(GetParam(), "graphics");
    extension.Method(kDraw, Fn(&Negative));
    ASSERT_TRUE(studio.RegisterExtension(extension.Finish()).ok());
    Result<Object> graphics = studio.NewInstance("graphics");
    ASSERT_TRUE(graphics.ok());
    // The second parameter is left out and defaults to nil. The next call passes nil for the first
    // one too, and the one after fails because a graphics object is not a Thing.
    EXPECT_EQ(Must(studio.Call(*graphics, "Draw", {object})).value.AsInteger(), -5);
    EXPECT_EQ(Must(studio.Call(*graphics, "Draw", {Value()})).value.AsInteger(), -5);
    ExpectRefused(studio.Call(*graphics, "Draw", {*graphics}), "no overload");
    EXPECT_EQ(extension.head[4], 0u) << "extensions get no instance data offset";
}

TEST_P(Calls, LastReleaseRunsTheDestructorOnce) {
    // The copy refers to the same instance, so letting go of the first handle must not run the
    // destructor. Letting go of the second must run it once.
    Object copy = object;
    object = Object();
    EXPECT_EQ(destructor_calls, 0);
    copy = Object();
    EXPECT_EQ(destructor_calls, 1);
    EXPECT_TRUE(studio.Live().objects.empty());
}

TEST_P(Calls, DeclarationsNamingUnknownTypesAreRefusedAtRegistration) {
    studio_test::DefinitionBuilder other(12, "Other");
    other.Method("Make as Widget", Fn(&Negative));
    Result<const ClassInfo*> refused = studio.RegisterClass(other.Finish());
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("unknown type 'Widget'"), std::string::npos) << refused.error();
    EXPECT_EQ(studio.FindClass("Other"), nullptr);
    EXPECT_EQ(other.head[4], 0u) << "nothing written into a refused definition";

    studio_test::DefinitionBuilder again(12, "Thing");
    // Thing was registered in SetUp, so a second class of that name is refused. Nowhere names no
    // class that could be extended.
    ASSERT_FALSE(studio.RegisterClass(again.Finish()).ok());
    studio_test::DefinitionBuilder stray(12, "Nowhere");
    ASSERT_FALSE(studio.RegisterExtension(stray.Finish()).ok());
    // One error each for Other, the second Thing and Nowhere.
    EXPECT_EQ(studio.RegistrationErrors().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Calls, ::testing::Values(12, 9),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return info.param == 9 ? std::string("legacy") : std::string("long");
                         });

}  // namespace
