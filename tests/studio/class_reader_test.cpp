/*
 * Checks how a class definition made of 32-bit words is read into a ClassInfo, for versions 9 to
 * 12, and how damaged ones are refused. Sample builds one valid definition that both parameterized
 * suites share. The first reads it in each version and compares the fields. The second builds it
 * as version 12, spoils a word or two after Finish, and looks for a fragment of the expected
 * error. The spoiling code addresses words by index, so it depends on the order in which Sample
 * adds its members.
 */
#include <gtest/gtest.h>

#include <functional>

#include "definition_builder.h"
#include "studio/class_reader.h"

namespace {

using studio::Layout;
using studio::PropertyKind;
using studio_test::DefinitionBuilder;
using studio_test::kStored;

// Only the addresses of these functions matter. The tests compare them and never call them.
void Getter() {}
void Setter() {}
void Function() {}
void Assign() {}
void Constructor() {}

// Handle takes bytes 0 to 3 and Release byte 4 of the 20 bytes of instance data. New members
// belong at the end of their kind, because the malformed cases below find records by position.
// Finish is left to the caller.
DefinitionBuilder Sample(int32_t version) {
    DefinitionBuilder builder(version, "Sample", 20);
    builder.Property("Handle", "Integer", kStored, kStored, 0)
        .Property("Release", "Boolean", kStored, kStored, 4)
        .Property("Width", "Integer", studio_test::Fn(&Getter), 0)
        .Property("Depth", "Integer", studio_test::Fn(&Getter), studio_test::Fn(&Setter))
        .Method("CopyTo(dest as Ptr, Swap as boolean = false) as boolean", studio_test::Fn(&Function), 0, 4)
        .Method("JPEGdata as string", studio_test::Fn(&Function), studio_test::Fn(&Assign))
        .Constant("kFormat = \"BGRA\"")
        .Constant("kCount = -3")
        .SharedMethod("GetGWorld(byref port as integer, byref device as integer)", studio_test::Fn(&Function))
        .Extra(0x11, 0x22)
        .Lifecycle(studio_test::Fn(&Constructor), 0)
        .Flags(4);
    return builder;
}

class ReaderLayouts : public ::testing::TestWithParam<int32_t> {};

TEST_P(ReaderLayouts, ReadsEveryFieldByOffset) {
    DefinitionBuilder builder = Sample(GetParam());
    void* definition = builder.Finish();
    studio::Result<studio::ClassInfo> read = studio::ReadClassDefinition(definition);
    ASSERT_TRUE(read.ok()) << read.error();
    const studio::ClassInfo& info = *read;
    // Only version 9 uses the short records. Versions 10, 11 and 12 share the long ones.
    EXPECT_EQ(info.layout, GetParam() == 9 ? Layout::Legacy : Layout::Long);
    EXPECT_EQ(info.address, definition);
    EXPECT_EQ(info.version, GetParam());
    EXPECT_EQ(info.name, "Sample");
    EXPECT_FALSE(info.superclass);
    EXPECT_EQ(info.instance_data_size, 20);
    EXPECT_EQ(info.constructor, studio_test::Fn(&Constructor));
    EXPECT_EQ(info.destructor, 0u);
    EXPECT_EQ(info.flags, 4u);

    struct PropertyRow {
        const char* name;
        const char* type;
        PropertyKind kind;
        uint32_t getter, setter, param;
    };
    // The kind follows from the two function words: kStored in both means stored, a getter alone
    // means read-only, and two real functions mean read-write. The last column is the data offset
    // for a stored property.
    const PropertyRow properties[] = {
        {"Handle", "Integer", PropertyKind::Stored, kStored, kStored, 0},
        {"Release", "Boolean", PropertyKind::Stored, kStored, kStored, 4},
        {"Width", "Integer", PropertyKind::ComputedReadOnly, studio_test::Fn(&Getter), 0, 0},
        {"Depth", "Integer", PropertyKind::ComputedReadWrite, studio_test::Fn(&Getter), studio_test::Fn(&Setter), 0},
    };
    ASSERT_EQ(info.properties.size(), std::size(properties));
    for (size_t i = 0; i < std::size(properties); ++i) {
        SCOPED_TRACE(properties[i].name);
        const studio::PropertyInfo& property = info.properties[i];
        EXPECT_EQ(property.name, properties[i].name);
        EXPECT_EQ(property.type_name, properties[i].type);
        EXPECT_EQ(property.kind, properties[i].kind);
        EXPECT_EQ(property.getter, properties[i].getter);
        EXPECT_EQ(property.setter, properties[i].setter);
        EXPECT_EQ(property.param, properties[i].param);
        // Long records are two words longer than legacy ones, for properties here and for methods
        // and extra records below. A reader using the wrong length would go astray from the second
        // record on.
        EXPECT_EQ(property.words.size(), GetParam() == 9 ? 10u : 12u);
    }

    ASSERT_EQ(info.methods.size(), 2u);
    EXPECT_EQ(info.methods[0].text, "CopyTo(dest as Ptr, Swap as boolean = false) as boolean");
    // The 4 given as the last argument of Method in Sample. The assign word before it was given as
    // 0.
    EXPECT_EQ(info.methods[0].flags, 4u);
    EXPECT_EQ(info.methods[0].assign, 0u);
    EXPECT_EQ(info.methods[0].declaration.parameters.size(), 2u);
    EXPECT_EQ(info.methods[1].assign, studio_test::Fn(&Assign));
    EXPECT_EQ(info.methods[1].words.size(), GetParam() == 9 ? 4u : 6u);

    ASSERT_EQ(info.constants.size(), 2u);
    EXPECT_EQ(info.constants[0].declaration.name, "kFormat");
    EXPECT_EQ(info.constants[0].declaration.value.text, "BGRA");
    // Constants are typed by their literal: the quoted one is read as text without its quotes,
    // this one as an integer with its sign.
    EXPECT_EQ(info.constants[1].declaration.value.integer, -3);

    ASSERT_EQ(info.shared_methods.size(), 1u);
    EXPECT_TRUE(info.shared_methods[0].declaration.parameters[0].by_ref);
    ASSERT_EQ(info.extra_records.size(), 1u);
    EXPECT_EQ(info.extra_records[0][0], 0x11u);
    EXPECT_EQ(info.extra_records[0][1], 0x22u);
    EXPECT_EQ(info.extra_records[0].size(), GetParam() == 9 ? 2u : 4u);
}

INSTANTIATE_TEST_SUITE_P(Versions, ReaderLayouts, ::testing::Values(9, 10, 11, 12));

// One way to damage the valid sample. The fragment should be specific enough that a refusal for
// some other reason does not pass.
struct MalformedCase {
    const char* label;
    std::function<void(DefinitionBuilder&)> spoil;
    const char* fragment;
};

class MalformedDefinitions : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDefinitions, AreRefusedWithAClearMessage) {
    DefinitionBuilder builder = Sample(12);
    // Finish has to come first, so that the damage is done to the completed words and is what the
    // reader sees.
    builder.Finish();
    GetParam().spoil(builder);
    studio::Result<studio::ClassInfo> read = studio::ReadClassDefinition(builder.head.data());
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find(GetParam().fragment), std::string::npos) << read.error();
}

// The first lacks its closing parenthesis, the second has nothing after the equals sign, and the
// third contains a space.
const char* const kBadDeclaration = "Broken(x as integer";
const char* const kBadConstant = "kValue = ";
const char* const kBadName = "Two words";

// In version 12 a property record has 12 words and a method record 6, so properties[12 * 3 + 4] is
// the getter of Depth, the fourth property. Within a property, word 1 is the name, 2 the type, 4
// the getter, 5 the setter and 6 the offset. Handle needs 4 bytes, so offset 17 would end at 21,
// past the 20 available; Release needs 1 byte and fails at 20. The value -1 is accepted only in
// getter and setter together.
INSTANTIATE_TEST_SUITE_P(
    Rows, MalformedDefinitions,
    ::testing::Values(
        MalformedCase{"version8", [](DefinitionBuilder& b) { b.head[0] = 8; }, "unknown definition version 8"},
        MalformedCase{"version13", [](DefinitionBuilder& b) { b.head[0] = 13; }, "unknown definition version 13"},
        MalformedCase{"null_name", [](DefinitionBuilder& b) { b.head[1] = 0; }, "class name is null"},
        MalformedCase{"bad_class_name", [](DefinitionBuilder& b) { b.head[1] = studio_test::W(kBadName); },
                      "malformed class name"},
        MalformedCase{"negative_size", [](DefinitionBuilder& b) { b.head[3] = 0xFFFFFFF0u; },
                      "negative instanceDataSize"},
        MalformedCase{"absurd_size", [](DefinitionBuilder& b) { b.head[3] = 0x40000000u; }, "is absurd"},
        MalformedCase{"null_property_table", [](DefinitionBuilder& b) { b.head[7] = 0; },
                      "property table is null with count 4"},
        MalformedCase{"negative_method_count", [](DefinitionBuilder& b) { b.head[10] = 0xFFFFFFFFu; },
                      "method count is negative"},
        MalformedCase{"absurd_constant_count", [](DefinitionBuilder& b) { b.head[19] = 100000; },
                      "constant count 100000 is absurd"},
        MalformedCase{"null_shared_method_table", [](DefinitionBuilder& b) { b.head[23] = 0; },
                      "shared method table is null"},
        MalformedCase{"null_extra_table", [](DefinitionBuilder& b) { b.head[11] = 0; },
                      "16-byte record table is null"},
        MalformedCase{"null_shared_property_table",
                      [](DefinitionBuilder& b) {
                          // The sample has no shared properties, so the count is raised to 1 as
                          // well. A null table is an error when records are supposed to be in it.
                          b.head[21] = 0;
                          b.head[22] = 1;
                      },
                      "shared property table is null"},
        MalformedCase{"null_property_name", [](DefinitionBuilder& b) { b.properties[1] = 0; },
                      "property 0 name is null"},
        MalformedCase{"null_property_type", [](DefinitionBuilder& b) { b.properties[2] = 0; },
                      "'Handle' type is null"},
        MalformedCase{"stored_outside_data", [](DefinitionBuilder& b) { b.properties[6] = 17; },
                      "outside the 20 bytes of instance data"},
        MalformedCase{"stored_boolean_past_end", [](DefinitionBuilder& b) { b.properties[12 + 6] = 20; },
                      "stored at offset 20"},
        MalformedCase{"getter_all_bits_with_setter",
                      [](DefinitionBuilder& b) { b.properties[12 * 3 + 4] = kStored; }, "a getter of -1 needs"},
        MalformedCase{"getter_all_bits_null_setter",
                      [](DefinitionBuilder& b) { b.properties[12 * 2 + 4] = kStored; }, "a getter of -1 needs"},
        MalformedCase{"setter_all_bits_with_getter",
                      [](DefinitionBuilder& b) { b.properties[12 * 2 + 5] = kStored; }, "a setter of -1 needs"},
        MalformedCase{"null_declaration", [](DefinitionBuilder& b) { b.methods[2] = 0; },
                      "method 0 declaration is null"},
        MalformedCase{"unparsable_declaration",
                      [](DefinitionBuilder& b) { b.methods[6 + 2] = studio_test::W(kBadDeclaration); },
                      "unbalanced parentheses"},
        MalformedCase{"null_constant", [](DefinitionBuilder& b) { b.constants[5] = 0; },
                      "constant 1 declaration is null"},
        MalformedCase{"unparsable_constant",
                      [](DefinitionBuilder& b) { b.constants[0] = studio_test::W(kBadConstant); },
                      "expected a literal"},
        MalformedCase{"shared_declaration_null", [](DefinitionBuilder& b) { b.shared_methods[2] = 0; },
                      "shared method 0 declaration is null"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.label); });

// A null pointer must yield an error, not a read through it.
TEST(Reader, NullDefinitionIsRefused) {
    studio::Result<studio::ClassInfo> read = studio::ReadClassDefinition(nullptr);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find("null"), std::string::npos);
}

// The same two words are valid for an ordinary property. A shared one belongs to no instance, so
// there is no instance data to store it in, although this class declares 4 bytes.
TEST(Reader, StoredSharedPropertyIsRefused) {
    DefinitionBuilder builder(12, "Sample", 4);
    builder.SharedProperty("Count", "Integer", kStored, kStored);
    builder.Finish();
    studio::Result<studio::ClassInfo> read = studio::ReadClassDefinition(builder.head.data());
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find("shared property cannot be stored"), std::string::npos) << read.error();
}

}  // namespace
