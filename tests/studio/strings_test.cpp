/*
 * Checks host strings from two sides: through Studio's own calls, such as MakeString and
 * FillString, and through the entries a plugin would call, reached by way of Entries. The fixture
 * gives each test a Studio and, once the body has returned, expects nothing to be left alive and
 * exactly the number of faults the test declared. Conversions run from a table of byte strings,
 * while the other tests look at the record behind a string, its reference count and the data
 * records handed out for it. Several tests turn 32-bit words back into pointers, so addresses have
 * to fit in 32 bits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "entry_helpers.h"
#include "studio/studio.h"

namespace {

using namespace studio;
using studio_test::Entries;
using studio_test::HostRef;

// Copies the word out instead of dereferencing a cast pointer, so alignment and the record's real
// type do not matter. The offset is in bytes, and the caller must know that four bytes can be read
// there.
uint32_t WordAt(const void* base, uint32_t offset) {
    uint32_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(base) + offset, 4);
    return word;
}

// The order of the members matters: entries is built from studio, so studio must be declared
// before it. Strings held as locals in a test body are released before TearDown counts what is
// alive.
class Strings : public ::testing::Test {
protected:
    void TearDown() override {
        LiveReport report = studio.Live();
        // Faults are compared by number and then dropped from this local report, so that empty()
        // judges what else is outstanding.
        EXPECT_EQ(report.faults.size(), expected_faults) << report.ToString();
        report.faults.clear();
        EXPECT_TRUE(report.empty()) << report.ToString();
    }
    // A test that provokes faults on purpose sets this before it returns. The comparison is for
    // equality, so a fault that fails to appear breaks the test just as an extra one does.
    size_t expected_faults = 0;
    Studio studio;
    Entries entries{studio};
};

struct ConversionCase {
    const char* label;
    // Held as std::string because the bytes may include zeros. Such cases need the s suffix:
    // without it "A\0\xE9\0" would end at the first zero and become the single byte "A".
    std::string from_bytes;
    uint32_t from;
    uint32_t to;
    std::optional<std::string> to_bytes;  // none: the conversion fails
};

// By name: printed as bytes, the record's padding would be read uninitialised.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.label; }

// Deriving from the fixture gives each case a Studio of its own and the check for leaks, which
// also covers conversions that fail halfway.
class Conversions : public Strings, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversions, ConvertForReal) {
    const ConversionCase& c = GetParam();
    String source = studio.MakeString(c.from_bytes, c.from);
    HostRef converted = entries.Convert(source.get(), c.to);
    if (!c.to_bytes) {
        EXPECT_EQ(converted, nullptr);
        return;
    }
    // Stops here on null, before the handle is adopted and its bytes are read.
    ASSERT_NE(converted, nullptr);
    // Adopt takes over the reference that Convert returned, so there is no unlock to write. Retain
    // would add a second reference and leave the first one outstanding.
    String result = String::Adopt(converted);
    EXPECT_EQ(result.bytes(), *c.to_bytes);
    EXPECT_EQ(result.encoding(), c.to);
    EXPECT_EQ(source.bytes(), c.from_bytes) << "the source is left as it was";
}

using namespace std::string_literals;

// The label becomes part of the test name, so it must be unique and made of letters, digits and
// underscores. As an example of the bytes, F0 9F 98 80 carries the bits 0x1F << 12 | 0x18 << 6 =
// 0x1F600, stored low byte first as 00 F6 01 00. One character without a counterpart fails the
// whole conversion: in unmappable_in_macroman_fails the leading euro sign would map to DB, as in
// latin1_to_macroman, but the character after it has no MacRoman byte.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Conversions,
    ::testing::Values(
        ConversionCase{"utf8_to_macroman", "caf\xC3\xA9", kEncodingUTF8, kEncodingMacRoman, "caf\x8E"},
        ConversionCase{"macroman_to_utf8", "caf\x8E", kEncodingMacRoman, kEncodingUTF8, "caf\xC3\xA9"},
        ConversionCase{"latin1_to_macroman", "caf\xE9 \x80", kEncodingWindowsLatin1, kEncodingMacRoman, "caf\x8E \xDB"},
        ConversionCase{"utf16_to_utf8", "A\0\xE9\0"s, kEncodingUTF16, kEncodingUTF8, "A\xC3\xA9"},
        ConversionCase{"utf8_to_utf16", "A\xC3\xA9", kEncodingUTF8, kEncodingUTF16, "A\0\xE9\0"s},
        ConversionCase{"utf32_to_utf8", "A\0\0\0B\0\0\0"s, kEncodingUTF32, kEncodingUTF8, "AB"},
        ConversionCase{"utf8_to_utf32", "\xF0\x9F\x98\x80", kEncodingUTF8, kEncodingUTF32, "\x00\xF6\x01\x00"s},
        ConversionCase{"ascii_to_macroman", "BGRA", kEncodingASCII, kEncodingMacRoman, "BGRA"},
        ConversionCase{"empty", "", kEncodingUTF8, kEncodingMacRoman, ""},
        ConversionCase{"same_encoding_copies", "abc", kEncodingUTF8, kEncodingUTF8, "abc"},
        ConversionCase{"to_none_retags", "caf\xC3\xA9", kEncodingUTF8, kEncodingNone, "caf\xC3\xA9"},
        ConversionCase{"from_none_fails", "abc", kEncodingNone, kEncodingUTF8, std::nullopt},
        ConversionCase{"invalid_utf8_fails", "ab\xFF", kEncodingUTF8, kEncodingMacRoman, std::nullopt},
        ConversionCase{"truncated_utf8_fails", "ab\xC3", kEncodingUTF8, kEncodingUTF16, std::nullopt},
        ConversionCase{"unmappable_in_ascii_fails", "caf\xC3\xA9", kEncodingUTF8, kEncodingASCII, std::nullopt},
        ConversionCase{"unmappable_in_macroman_fails", "\xE2\x82\xAC\xE4\xB8\xAD", kEncodingUTF8, kEncodingMacRoman,
                       std::nullopt},
        ConversionCase{"non_ascii_byte_in_ascii_fails", "a\xE9", kEncodingASCII, kEncodingUTF8, std::nullopt},
        ConversionCase{"odd_utf16_fails", "A\0B"s, kEncodingUTF16, kEncodingUTF8, std::nullopt},
        ConversionCase{"unknown_target_fails", "abc", kEncodingUTF8, 0x1234, std::nullopt},
        ConversionCase{"unknown_source_fails", "abc", 0x1234, kEncodingUTF8, std::nullopt}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.label); });

TEST_F(Strings, RecordIsLaidOutAsOldHostsReadIt) {
    for (Terminator terminator : {Terminator::Zero, Terminator::None}) {
        String string = studio.MakeString("BGRA", kEncodingASCII, terminator);
        const void* record = string.get();
        // The storage word is an address, and the text starts one byte past it. "BGRA" thus fills
        // storage[1] to storage[4], and storage[5] is the first byte after the text.
        const uint8_t* storage = reinterpret_cast<const uint8_t*>(WordAt(record, HostStringLayout::kStorage));
        EXPECT_EQ(std::memcmp(storage + 1, "BGRA", 4), 0);
        EXPECT_EQ(static_cast<int32_t>(WordAt(record, HostStringLayout::kLength)), 4);
        EXPECT_EQ(WordAt(record, HostStringLayout::kEncoding), kEncodingASCII);
        // Without a terminator the byte after the text is not 0, so readers that rely on one fail.
        if (terminator == Terminator::Zero) {
            EXPECT_EQ(storage[5], 0);
        } else {
            EXPECT_NE(storage[5], 0);
        }
    }
}

TEST_F(Strings, BuildStringCopiesAndTagsNoEncoding) {
    char bytes[] = "abc";
    HostRef string = entries.BuildString(bytes, 3);
    ASSERT_NE(string, nullptr);
    // Changing the caller's buffer after the call shows that the string has bytes of its own.
    bytes[0] = 'X';
    // Retain adds a reference that the temporary gives back at the end of the statement, so the
    // one from BuildString still needs the unlock further down.
    EXPECT_EQ(Studio::StringBytes(String::Retain(string)), "abc");
    EXPECT_EQ(entries.GetEncoding(string), kEncodingNone);
    entries.SetEncoding(string, kEncodingUTF8);
    EXPECT_EQ(entries.GetEncoding(string), kEncodingUTF8);
    entries.UnlockString(string);
    // A null pointer is accepted only together with length 0. That yields a real empty string, not
    // null, and it has to be unlocked like any other.
    EXPECT_EQ(entries.BuildString(bytes, -1), nullptr);
    EXPECT_EQ(entries.BuildString(nullptr, 2), nullptr);
    HostRef empty = entries.BuildString(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    entries.UnlockString(empty);
}

TEST_F(Strings, ReferenceCountsReleaseOnTheLastUnlock) {
    HostRef string = entries.BuildString("x", 1);
    // The count goes from 1 to 2 here, back to 1 at the first unlock, where the string is still
    // live, and to 0 at the second.
    entries.LockString(string);
    entries.UnlockString(string);
    EXPECT_EQ(studio.Live().strings, 1);
    entries.UnlockString(string);
    EXPECT_EQ(studio.Live().strings, 0);
}

TEST_F(Strings, ReleasingOnceTooOftenIsAFault) {
    HostRef string = entries.BuildString("x", 1);
    entries.UnlockString(string);
    // The string is already gone, so this call must be recorded as a fault that names the entry.
    entries.UnlockString(string);
    LiveReport report = studio.Live();
    ASSERT_EQ(report.faults.size(), 1u);
    EXPECT_NE(report.faults[0].find("REALUnlockString"), std::string::npos);
    expected_faults = 1;
}

// Filled in by GetStringData: word 0 is the address of the bytes, word 1 their length in bytes and
// word 2 their encoding. The same record is handed to DisposeStringData afterwards.
struct Record {
    uint32_t words[5];
};

TEST_F(Strings, StringDataAsStoredOrConvertedEndsInZeros) {
    // Stored without a terminator, so the zeros checked below cannot be the string's own.
    String text = studio.MakeString("caf\xC3\xA9", kEncodingUTF8, Terminator::None);
    struct Ask {
        uint32_t encoding;
        std::string bytes;
    };
    using namespace std::string_literals;
    // Asking for kEncodingNone gives the stored bytes, and the record then says None even though
    // the string is tagged UTF-8. In UTF-16 the four characters have length 8, since bytes are
    // counted.
    for (const Ask& ask : {Ask{kEncodingNone, "caf\xC3\xA9"}, Ask{kEncodingUTF8, "caf\xC3\xA9"},
                           Ask{kEncodingMacRoman, "caf\x8E"}, Ask{kEncodingUTF16, "c\0a\0f\0\xE9\0"s}}) {
        SCOPED_TRACE(ask.encoding);
        Record record;
        // The pattern makes a word that the entry forgets to write stand out, where a zero might
        // pass unnoticed.
        std::memset(&record, 0xAB, sizeof record);
        ASSERT_TRUE(entries.GetStringData(text.get(), ask.encoding, &record));
        const char* bytes = reinterpret_cast<const char*>(record.words[0]);
        ASSERT_EQ(static_cast<int32_t>(record.words[1]), static_cast<int32_t>(ask.bytes.size()));
        EXPECT_EQ(std::string(bytes, ask.bytes.size()), ask.bytes);
        EXPECT_EQ(record.words[2], ask.encoding);
        // Four zero bytes end the text even for a reader that takes four-byte units.
        EXPECT_EQ(std::memcmp(bytes + ask.bytes.size(), "\0\0\0\0", 4), 0);
        EXPECT_EQ(studio.Live().string_data_records, 1);
        entries.DisposeStringData(&record);
        EXPECT_EQ(studio.Live().string_data_records, 0);
    }
}

// Bytes asked for as stored, and followed by zeros, are handed out where they lie: the record
// holds the string until it is disposed. Others are copied.
TEST_F(Strings, StringDataLiesInTheStringWhenNothingNeedsCopying) {
    struct Ask {
        const char* label;
        Terminator terminator;
        uint32_t encoding;
        bool in_place;
    };
    for (const Ask& ask : {Ask{"as stored", Terminator::Zero, kEncodingNone, true},
                           Ask{"in its own encoding", Terminator::Zero, kEncodingUTF8, true},
                           Ask{"converted", Terminator::Zero, kEncodingMacRoman, false},
                           Ask{"not followed by zeros", Terminator::None, kEncodingNone, false}}) {
        SCOPED_TRACE(ask.label);
        // Release turns the owner into a bare handle, so the test can drop the only reference
        // itself while the record is still in use.
        HostRef string = String(studio.MakeString("caf\xC3\xA9", kEncodingUTF8, ask.terminator)).Release();
        const uint8_t* storage = reinterpret_cast<const uint8_t*>(WordAt(string, HostStringLayout::kStorage));
        Record record;
        ASSERT_TRUE(entries.GetStringData(string, ask.encoding, &record));
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record.words[0]);
        // The text begins one byte into the storage, so finding that same address in the record
        // means nothing was copied.
        EXPECT_EQ(bytes == storage + 1, ask.in_place);
        EXPECT_EQ(std::memcmp(bytes + record.words[1], "\0\0\0\0", 4), 0);
        // The owner lets go first: the bytes stay until the record is disposed.
        entries.UnlockString(string);
        // In place, the record's own reference keeps the string at 1. With a copy nothing else
        // holds the string, and the unlock above ends it.
        EXPECT_EQ(studio.Live().strings, ask.in_place ? 1 : 0);
        EXPECT_EQ(bytes[0], 'c');
        entries.DisposeStringData(&record);
        EXPECT_EQ(studio.Live().strings, 0);
    }
}

TEST_F(Strings, FilledWhereTheyAreKept) {
    const uint64_t made = studio.StringsMade();
    // There is room for 8 bytes but 3 are written; the callback's return value, not the room,
    // becomes the length.
    String filled = studio.FillString(8, kEncodingNone, [](char* bytes) {
        std::memcpy(bytes, "abc", 3);
        return size_t{3};
    });
    // A rise of exactly one shows that no intermediate string was made on the way.
    EXPECT_EQ(studio.StringsMade(), made + 1);
    EXPECT_EQ(filled.bytes(), "abc");
    EXPECT_EQ(filled.encoding(), kEncodingNone);
    const uint8_t* storage = reinterpret_cast<const uint8_t*>(WordAt(filled.get(), HostStringLayout::kStorage));
    EXPECT_EQ(static_cast<int32_t>(WordAt(filled.get(), HostStringLayout::kLength)), 3);
    // Seven bytes are compared: three of text and the four zeros that must follow them directly.
    EXPECT_EQ(std::memcmp(storage + 1, "abc\0\0\0\0", 7), 0) << "ended after what was written";
    EXPECT_EQ(Studio::StringView(filled).data(), reinterpret_cast<const char*>(storage + 1));
    // A fill that fails leaves nothing behind.
    EXPECT_THROW(studio.FillString(4, kEncodingNone, [](char*) -> size_t { throw std::runtime_error("no"); }),
                 std::runtime_error);
    // The one string counted is filled, which lives until the body returns.
    EXPECT_EQ(studio.Live().strings, 1);
}

TEST_F(Strings, StringDataFailuresLeaveNothingOutstanding) {
    String bytes = studio.MakeString("\xFF\xFE", kEncodingNone);
    Record record;
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_FALSE(entries.GetStringData(bytes.get(), kEncodingMacRoman, &record)) << "0xFFFF cannot be read as text";
    // Both words held 0xABABABAB before the call, so the zeros prove that a failure clears the
    // address and the length.
    EXPECT_EQ(record.words[0], 0u);
    EXPECT_EQ(record.words[1], 0u);
    // A null string or a null record is refused without counting as a fault, since expected_faults
    // stays 0 here.
    EXPECT_FALSE(entries.GetStringData(nullptr, kEncodingNone, &record));
    EXPECT_FALSE(entries.GetStringData(bytes.get(), kEncodingNone, nullptr));
    EXPECT_EQ(studio.Live().string_data_records, 0);
}

TEST_F(Strings, DisposingARecordTwiceIsAFault) {
    String text = studio.MakeString("abc");
    Record record;
    ASSERT_TRUE(entries.GetStringData(text.get(), kEncodingNone, &record));
    // The copy keeps the original words at another address, so the second disposal has to be
    // recognised by the record's contents, whatever the first one did to the original.
    Record copy = record;
    entries.DisposeStringData(&record);
    entries.DisposeStringData(&copy);
    expected_faults = 1;
}

TEST_F(Strings, CStringAndLenBGiveTheStoredBytes) {
    String text = studio.MakeString("hello", kEncodingUTF8, Terminator::None);
    auto c_string = entries.Get<const char*(HostRef)>("StringGetCString");
    // Compares five bytes and does not look for an end, because this string was made without a
    // terminator.
    EXPECT_EQ(std::memcmp(c_string(text.get()), "hello", 5), 0);
    auto load = entries.Get<void*(const char*, const char*)>("REALLoadGlobalMethod");
    // Case, spacing and the parameter's name may vary without changing which method is found.
    for (const char* declaration :
         {"LenB( s as string ) as integer", "LenB(s As String) As Integer", "lenb ( text as STRING ) as INTEGER"}) {
        SCOPED_TRACE(declaration);
        auto len_b = reinterpret_cast<int32_t (*)(HostRef)>(load(nullptr, declaration));
        ASSERT_NE(len_b, nullptr);
        EXPECT_EQ(len_b(text.get()), 5);
    }
    // Each is refused for its own reason: no return type, another parameter type, another method
    // name, a byref parameter, a missing parenthesis, no text.
    for (const char* declaration : {"LenB(s as string)", "LenB(s as integer) as integer", "Len(s as string) as integer",
                                    "LenB(byref s as string) as integer", "LenB(s as string", ""}) {
        SCOPED_TRACE(declaration);
        EXPECT_EQ(load(nullptr, declaration), nullptr);
    }
    EXPECT_EQ(load(nullptr, nullptr), nullptr);
}

}  // namespace
