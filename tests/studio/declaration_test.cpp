/*
 * Checks how method and constant declarations are parsed from text, formatted back and refused.
 * One table pairs a text with its canonical form and its number of required parameters, another
 * pairs a text with a piece of the error expected. Type names are checked either while parsing or
 * afterwards, by resolving a declaration that was read with any name allowed, and both routes must
 * agree. Seeded random bytes must give either a declaration that survives formatting and parsing
 * again, or an error with a message.
 */
#include <gtest/gtest.h>

#include <random>

#include "studio/declaration.h"

namespace {

using studio::Literal;
using studio::TypeKind;

struct GoodCase {
    const char* text;
    const char* canonical;  // FormatDeclaration of the parse
    // Parameters that have no default: CopyToMemory below takes four, one of them with a default,
    // so its row says 3.
    size_t required;
};

class GoodDeclarations : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodDeclarations, ParseToTheirCanonicalForm) {
    studio::TypeNames types = studio::TypeNames::Builtin();
    // The table uses this class name, which the default set lacks: the refused row "F as
    // GWorldWQZ" is parsed without it and fails as an unknown type.
    types.classes.push_back("GWorldWQZ");
    studio::Result<studio::Declaration> parsed = studio::ParseDeclaration(GetParam().text, types);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(studio::FormatDeclaration(*parsed), GetParam().canonical);
    EXPECT_EQ(parsed->RequiredCount(), GetParam().required);
    // Read for its syntax alone, then its class names resolved: the same declaration.
    studio::Result<studio::Declaration> read = studio::ParseDeclaration(GetParam().text, studio::TypeNames::Any());
    ASSERT_TRUE(read.ok()) << read.error();
    // Resolving works on the declaration itself and returns only success or an error, so the form
    // compared below is taken from the same object after its names were settled.
    ASSERT_TRUE(studio::ResolveTypes(*read, types).ok());
    EXPECT_EQ(studio::FormatDeclaration(*read), GetParam().canonical);
}

TEST(Declarations, ResolvedLaterFailAsTheyWouldHaveWhenRead) {
    // Each text names at least one class outside the built-in set. Where there are two or more,
    // equal messages also mean that both routes stop at the same name; the last text has a known
    // parameter type, so only its result can fail.
    for (const char* text : {"F(a as Widget)", "F(a as integer, b as Widget) as picture", "F as Widget",
                             "F(a as Widget, b as Gadget) as Thing", "F(p as picture) as Widget"}) {
        SCOPED_TRACE(text);
        studio::Result<studio::Declaration> parsed = studio::ParseDeclaration(text);
        ASSERT_FALSE(parsed.ok());
        studio::Result<studio::Declaration> read = studio::ParseDeclaration(text, studio::TypeNames::Any());
        ASSERT_TRUE(read.ok()) << read.error();
        studio::Result<void> resolved = studio::ResolveTypes(*read, studio::TypeNames::Builtin());
        ASSERT_FALSE(resolved.ok());
        EXPECT_EQ(resolved.error(), parsed.error());
    }
}

// Type names are matched in any letter case and printed in one spelling, while parameter names
// keep the spelling of the text. Spare spaces, empty parentheses and byval disappear from the
// canonical form; byref stays. The integer defaults -2147483648 and 2147483647 are the two ends of
// the 32-bit range, and a doubled quote inside a string literal is doubled again when formatted.
INSTANTIATE_TEST_SUITE_P(
    Rows, GoodDeclarations,
    ::testing::Values(
        GoodCase{"SetGWorld", "SetGWorld", 0}, GoodCase{"Data as memoryblock", "Data as MemoryBlock", 0},
        GoodCase{"DataPtr as Ptr", "DataPtr as Ptr", 0}, GoodCase{"Clone as GWorldWQZ", "Clone as GWorldWQZ", 0},
        GoodCase{"CopyPicture as Picture", "CopyPicture as Picture", 0},
        GoodCase{"Close()", "Close", 0},
        GoodCase{"CopyToMemory(dest as Ptr, offset as integer, RowBytes as integer, Swap as boolean = false) as boolean",
                 "CopyToMemory(dest as Ptr, offset as Integer, RowBytes as Integer, Swap as Boolean = false) as Boolean",
                 3},
        GoodCase{"NewGWorld(width as integer, height as integer, PixelFormat as string, ClearWhite as boolean = true) "
                 "as boolean",
                 "NewGWorld(width as Integer, height as Integer, PixelFormat as String, ClearWhite as Boolean = true) "
                 "as Boolean",
                 3},
        GoodCase{"GetGWorld(byref port as integer, byref device as integer)",
                 "GetGWorld(byref port as Integer, byref device as Integer)", 2},
        GoodCase{"  LenB (  s   AS STRING ) As Integer ", "LenB(s as String) as Integer", 1},
        GoodCase{"Draw(destination as graphics)", "Draw(destination as graphics)", 1},
        GoodCase{"F(byval a as integer = -2147483648, b as string = \"say \"\"hi\"\"\", c as picture = nil)",
                 "F(a as Integer = -2147483648, b as String = \"say \"\"hi\"\"\", c as Picture = nil)", 0},
        GoodCase{"F(a as integer = 2147483647, b as boolean = TRUE)", "F(a as Integer = 2147483647, b as Boolean = true)",
                 0}));

TEST(Declarations, KeepParameterDetails) {
    studio::Result<studio::Declaration> parsed =
        studio::ParseDeclaration("M(byref port as integer, name as string = \"x\") as integer");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_EQ(parsed->parameters.size(), 2u);
    EXPECT_TRUE(parsed->parameters[0].by_ref);
    EXPECT_FALSE(parsed->parameters[0].default_value);
    EXPECT_EQ(parsed->parameters[1].type.kind, TypeKind::String);
    ASSERT_TRUE(parsed->parameters[1].default_value);
    EXPECT_EQ(parsed->parameters[1].default_value->kind, Literal::Kind::String);
    EXPECT_EQ(parsed->parameters[1].default_value->text, "x");
    ASSERT_TRUE(parsed->result);
    EXPECT_EQ(parsed->result->kind, TypeKind::Integer);
}

struct BadCase {
    const char* text;
    // Searched for anywhere in the message, so the wording around it may change freely.
    const char* fragment;
};

class BadDeclarations : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDeclarations, AreRefusedWithAMessage) {
    studio::Result<studio::Declaration> parsed = studio::ParseDeclaration(GetParam().text);
    ASSERT_FALSE(parsed.ok()) << studio::FormatDeclaration(*parsed);
    EXPECT_NE(parsed.error().find(GetParam().fragment), std::string::npos) << parsed.error();
}

// The limits are tried one step outside: 2147483648 is one above the largest 32-bit integer and
// -2147483649 one below the smallest. Parameter names clash regardless of case, and the message
// quotes the later spelling, 'A'. A literal must fit the declared type: 1 is no Boolean and nil no
// Integer. A byte outside ASCII is reported in hex, starting with the first byte of its sequence.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadDeclarations,
    ::testing::Values(BadCase{"", "empty declaration"}, BadCase{"   ", "empty declaration"},
                      BadCase{"F(a as integer", "unbalanced parentheses"},
                      BadCase{"F(a as integer))", "unbalanced parentheses"},
                      BadCase{"F a as integer)", "unexpected text"}, BadCase{"F(a)", "missing type for parameter 'a'"},
                      BadCase{"F(a as)", "missing type"}, BadCase{"F as", "missing type for the result"},
                      BadCase{"F(a as Widget)", "unknown type 'Widget'"}, BadCase{"F as GWorldWQZ", "unknown type"},
                      BadCase{"F(a as integer, A as string)", "duplicate parameter name 'A'"},
                      BadCase{"F(a as integer = 1, b as integer)", "without a default follows one with a default"},
                      BadCase{"F(byref a as integer = 1)", "byref parameter 'a' cannot have a default"},
                      BadCase{"F(a as integer = \"x\")", "does not match its type Integer"},
                      BadCase{"F(a as boolean = 1)", "does not match its type Boolean"},
                      BadCase{"F(a as integer = nil)", "does not match"},
                      BadCase{"F(a as integer = 2147483648)", "out of range"},
                      BadCase{"F(a as integer = -2147483649)", "out of range"},
                      BadCase{"F(a as string = \"open)", "unterminated string literal"},
                      BadCase{"F(a as integer,)", "expected a parameter name"},
                      BadCase{"F(as as integer)", "expected a parameter name"}, BadCase{"1F", "malformed number"},
                      BadCase{"F; G", "unexpected character ';'"}, BadCase{"F\xC3\xA9", "unexpected character '\\xC3'"},
                      BadCase{"F(a as integer) as boolean extra", "unexpected text after the declaration"}));

TEST(Declarations, TypeNamesCanBeCheckedForSyntaxOnly) {
    EXPECT_TRUE(studio::ParseDeclaration("F(a as Widget) as Gadget", studio::TypeNames::Any()).ok());
    EXPECT_FALSE(studio::ParseDeclaration("F(a as Widget) as Gadget").ok());
}

TEST(Constants, ParseStringsAndIntegers) {
    studio::Result<studio::ConstantDeclaration> text = studio::ParseConstant("kCMYKPixelFormat = \"cmyk\"");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->name, "kCMYKPixelFormat");
    EXPECT_EQ(text->value.kind, Literal::Kind::String);
    EXPECT_EQ(text->value.text, "cmyk");
    studio::Result<studio::ConstantDeclaration> number = studio::ParseConstant("kLimit=-12");
    ASSERT_TRUE(number.ok()) << number.error();
    EXPECT_EQ(number->value.integer, -12);
    // In turn: nothing, a name alone, no value, nil as the value, no name, two literals, and a
    // doubled equals sign.
    for (const char* bad : {"", "kX", "kX =", "kX = nil", "= \"a\"", "kX = \"a\" \"b\"", "kX == 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(studio::ParseConstant(bad).ok());
    }
}

TEST(Declarations, AnyBytesGiveAResultWithoutCrashing) {
    // The seed fixes the whole sequence, since std::mt19937 yields the same numbers everywhere;
    // the trace prints it with a failure so that the texts can be made again.
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    // Letters and signs of real declarations, so that random picks come nearer to valid syntax
    // than plain noise would, plus the bytes 0x01 and 0xFF.
    const std::string alphabet = "F(a, as integer byref=\"-1)\x01\xFF string true nil ";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        size_t length = random() % 40;
        // Three characters in four come from the alphabet and the rest are any byte value, zero
        // included. A length of 0 gives the empty text.
        for (size_t i = 0; i < length; ++i)
            text += (random() % 4) ? alphabet[random() % alphabet.size()] : static_cast<char>(random() % 256);
        studio::Result<studio::Declaration> parsed = studio::ParseDeclaration(text);
        if (parsed.ok()) {
            // What parses must parse again to the same form.
            studio::Result<studio::Declaration> again = studio::ParseDeclaration(studio::FormatDeclaration(*parsed));
            ASSERT_TRUE(again.ok()) << text;
            EXPECT_EQ(studio::FormatDeclaration(*again), studio::FormatDeclaration(*parsed));
        } else {
            EXPECT_FALSE(parsed.error().empty());
        }
        (void)studio::ParseConstant(text);
    }
}

}  // namespace
