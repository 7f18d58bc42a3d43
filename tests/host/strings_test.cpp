// Host strings built in each encoding, byte views and the text reader, on old and new hosts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connected_studio.h"
#include "host/strings.h"

namespace {

using studio::String;
using studio::Terminator;

std::string Units32(std::initializer_list<uint32_t> units) {
    std::string bytes;
    // Each unit goes in as its four bytes in the machine's own order, so on a little-endian
    // machine 0x41 becomes 41 00 00 00.
    for (uint32_t unit : units) bytes.append(reinterpret_cast<const char*>(&unit), 4);
    return bytes;
}

TEST(BuildHostString, RefusesNullBytesAndLengthsOutOfRange) {
    ConnectedStudio connected(2013.03);
    const char bytes[] = "abc";
    // 0x7FFFFFFF is the first length too large, one above the largest accepted. 2^32 does not fit
    // 32 bits at all and would turn into 0 if it were cut down.
    for (int64_t length : {int64_t{0}, int64_t{-1}, int64_t{-0x80000000LL}, int64_t{0x7FFFFFFF}, int64_t{1} << 32}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(host::BuildHostString(bytes, length, host::kEncodingUTF8), nullptr);
    }
    EXPECT_EQ(host::BuildHostString(nullptr, 3, host::kEncodingUTF8), nullptr);
    // A null result alone could also come from a failing host; the zero count shows the refusal
    // came first.
    EXPECT_EQ(connected.host().LookUpCount("REALBuildString"), 0);
    connected.ExpectNothingHeld();
}

TEST(BuildHostString, AcceptsTheLargestLength) {
    // The host has no REALBuildString here, so nothing reads the bytes; the ask shows the length passed.
    studio::HostProfile profile;
    profile.missing_entries = {"REALBuildString"};
    ConnectedStudio connected(2013.03, profile);
    const char bytes[] = "abc";
    EXPECT_EQ(host::BuildHostString(bytes, 0x7FFFFFFE, host::kEncodingUTF8), nullptr);
    // The result is null here as well as for a refused length, so the single lookup is what proves
    // that 0x7FFFFFFE got past the range check.
    EXPECT_EQ(connected.host().LookUpCount("REALBuildString"), 1);
}

TEST(BuildHostString, ConvertsWideInputToUTF8AndTagsTheRest) {
    struct Case {
        const char* label;
        std::string input;
        uint32_t encoding;
        std::string bytes;
        uint32_t tag;
    };
    // The length is given because the text holds zero bytes; without it the string would end after
    // the A.
    const std::string utf16_ab("A\0B\0", 4);
    // UTF-32 and UTF-16 input comes out as UTF-8, while the other encodings keep their bytes and
    // their tag. 0x1F600 is cut to 0xF600, which is EF 98 80 in UTF-8. Seven bytes hold one whole
    // UTF-32 unit, so the last three are dropped. Three bytes hold none, which gives an empty
    // string rather than null, unlike a length of 0.
    const Case cases[] = {
        {"UTF-32 ABC", Units32({0x41, 0x42, 0x43}), host::kEncodingUTF32, "ABC", host::kEncodingUTF8},
        {"UTF-32 above U+FFFF keeps the low 16 bits", Units32({0x1F600}), host::kEncodingUTF32, "\xEF\x98\x80",
         host::kEncodingUTF8},
        {"UTF-32 trailing bytes ignored", Units32({0x41}) + "xyz", host::kEncodingUTF32, "A", host::kEncodingUTF8},
        {"UTF-32 less than one unit", "xyz", host::kEncodingUTF32, "", host::kEncodingUTF8},
        {"UTF-16", utf16_ab, host::kEncodingUTF16, "AB", host::kEncodingUTF8},
        {"UTF-16 e acute", std::string("\xE9\0", 2), host::kEncodingUTF16, "\xC3\xA9", host::kEncodingUTF8},
        {"Mac Roman", "\x8E", host::kEncodingMacRoman, "\x8E", host::kEncodingMacRoman},
        {"Latin-1", "\xE9", host::kEncodingWindowsLatin1, "\xE9", host::kEncodingWindowsLatin1},
        {"ASCII", "gworld is nil", host::kEncodingASCII, "gworld is nil", host::kEncodingASCII},
        {"UTF-8", "\xC3\xA9", host::kEncodingUTF8, "\xC3\xA9", host::kEncodingUTF8},
        {"bytes", std::string("\x89PNG\0\xFF", 6), host::kEncodingBytes, std::string("\x89PNG\0\xFF", 6),
         host::kEncodingBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ConnectedStudio connected(2013.03);
        {
            String result =
                String::Adopt(host::BuildHostString(c.input.data(), static_cast<int64_t>(c.input.size()), c.encoding));
            ASSERT_TRUE(result);
            EXPECT_EQ(result.bytes(), c.bytes);
            EXPECT_EQ(result.encoding(), c.tag);
        }
        connected.ExpectNothingHeld();
    }
}

TEST(BuildHostString, NarrowsLongUTF32InAScratchBlock) {
    struct Case {
        size_t units;
        int64_t scratch_allocations;
    };
    // The switch to the heap lies between 199 and 200 units. The block takes two bytes per unit
    // plus four, so 200 units ask for 404 bytes and 1000 units for 2004.
    for (Case c : {Case{199, 0}, Case{200, 1}, Case{1000, 1}}) {
        SCOPED_TRACE(c.units);
        ConnectedStudio connected(2013.03);
        std::vector<uint32_t> units(c.units, 'x');
        {
            String result = String::Adopt(
                host::BuildHostString(units.data(), static_cast<int64_t>(4 * c.units), host::kEncodingUTF32));
            ASSERT_TRUE(result);
            EXPECT_EQ(result.bytes(), std::string(c.units, 'x'));
        }
        // The totals and the last size stay readable after the block is freed, so they can be
        // checked once the string is gone.
        const win32::GlobalHeapStats heap = win32::GetGlobalHeapStats();
        if (win32::kHeapCounters) {
            EXPECT_EQ(heap.total_allocations, c.scratch_allocations);
        }
        if (win32::kHeapCounters && c.scratch_allocations) {
            EXPECT_EQ(heap.last_size, 2 * c.units + 4);
        }
        connected.ExpectNothingHeld();
    }
}

TEST(BuildHostString, GivesBackTheScratchBlockWhenTheHostFails) {
    studio::HostProfile profile;
    profile.missing_entries = {"REALConvertString"};
    ConnectedStudio connected(2013.03, profile);
    std::vector<uint32_t> units(300, 'x');
    // 1200 bytes are 300 units, enough to need the scratch block, so the failing conversion
    // happens while the block is held.
    EXPECT_EQ(host::BuildHostString(units.data(), 1200, host::kEncodingUTF32), nullptr);
    if (win32::kHeapCounters) {
        EXPECT_EQ(win32::GetGlobalHeapStats().total_allocations, 1);
    }
    connected.ExpectNothingHeld();  // the tagged intermediate string and the block are gone
}

TEST(StringBytesView, ReadsBytesAsStoredOnEveryHost) {
    // The versions lie on both sides of 2013.0, the first one read through a string data record;
    // the older two lock the string instead.
    for (double version : {2011.0, 2012.5, 2013.0, 2019.0}) {
        SCOPED_TRACE(version);
        ConnectedStudio connected(version);
        const std::string stored("\x89PNG\r\n\0\x1A", 8);
        // The UTF-16 tag does not fit these bytes, and there is a zero at index 6. The view must
        // neither convert by the tag nor stop at the zero.
        String string = connected.host().MakeString(stored, host::kEncodingUTF16, Terminator::None);
        {
            host::ByteView view = host::StringBytesView(AsHost(string));
            ASSERT_EQ(view.length(), 8);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), 8), stored);
            const bool through_record = version >= 2013.0;
            // The record belongs to the view: one is live while the view exists, and none once the
            // block ends.
            EXPECT_EQ(connected.host().Live().string_data_records, through_record ? 1 : 0);
            EXPECT_EQ(connected.host().LookUpCount("PluginGetStringData"), through_record ? 1 : 0);
            EXPECT_EQ(connected.host().LookUpCount("REALLockString"), through_record ? 0 : 1);
        }
        EXPECT_EQ(connected.host().Live().string_data_records, 0);
        // The test's own string is a live host value too and has to go before the check below.
        string = String();
        connected.ExpectNothingHeld();
    }
}

TEST(StringBytesView, NullStringGivesAnEmptyView) {
    ConnectedStudio connected(2019.0);
    host::ByteView view = host::StringBytesView(nullptr);
    EXPECT_EQ(view.data(), nullptr);
    EXPECT_EQ(view.length(), 0);
}

TEST(MemoryBlockBytesView, CoversTheWholeBlockOrNothing) {
    struct Case {
        const char* label;
        studio::BlockFault fault;
        int32_t length;
        bool has_data;
    };
    // A negative size still leaves an address, so the view has data but no length; without an
    // address both are empty.
    const Case cases[] = {
        {"whole block", studio::BlockFault::None, 6, true},
        {"negative size counts as 0", studio::BlockFault::NegativeSize, 0, true},
        {"no address", studio::BlockFault::NoAddress, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ConnectedStudio connected(2019.0);
        {
            studio::Object block = connected.host().NewMemoryBlock(6).value();
            std::memcpy(connected.host().MemoryBlockBytes(block).data(), "abcdef", 6);
            connected.host().SetMemoryBlockFault(block, c.fault);
            // Zero for both trailing arguments covers the whole block, here 6 bytes.
            host::ByteView view = host::MemoryBlockBytesView(AsHost(block), 0, 0);
            EXPECT_EQ(view.length(), c.length);
            EXPECT_EQ(view.data() != nullptr, c.has_data);
            if (c.has_data && c.length) {
                EXPECT_EQ(std::memcmp(view.data(), "abcdef", 6), 0);
            }
        }
        connected.ExpectNothingHeld();
    }
    ConnectedStudio connected(2019.0);
    EXPECT_EQ(host::MemoryBlockBytesView(nullptr, 0, 0).length(), 0);
}

TEST(StringTextReader, DeliversMacRomanTextOnEveryHost) {
    struct Case {
        const char* label;
        std::string bytes;
        uint32_t encoding;
        std::string text;
    };
    // The length is that of the converted text: the five UTF-8 bytes C3 A9 74 C3 A9 become the
    // three Mac Roman bytes 8E 74 8E. Untagged bytes count as Latin-1, so E9 also becomes 8E.
    const Case cases[] = {
        {"ASCII", "BGRA", host::kEncodingUTF8, "BGRA"},
        {"UTF-8 converted", "\xC3\xA9t\xC3\xA9", host::kEncodingUTF8, "\x8Et\x8E"},
        {"bytes read as Latin-1", "\xE9t\xE9", host::kEncodingBytes, "\x8Et\x8E"},
        {"empty", "", host::kEncodingUTF8, ""},
        {"empty bytes", "", host::kEncodingBytes, ""},
    };
    for (double version : {2011.0, 2012.0, 2019.0}) {
        for (Terminator terminator : {Terminator::Zero, Terminator::None}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.label) + " at " + std::to_string(version) +
                             (terminator == Terminator::None ? " unterminated" : ""));
                studio::HostProfile profile;
                // The profile and the string made below follow the same choice, so the
                // unterminated rounds hold for the whole host.
                profile.terminate_strings = terminator == Terminator::Zero;
                ConnectedStudio connected(version, profile);
                {
                    String string = connected.host().MakeString(c.bytes, c.encoding, terminator);
                    host::StringTextReader reader(AsHost(string));
                    // The length is asked for before the text, so it has to be right without an
                    // earlier call of text().
                    EXPECT_EQ(reader.length(), static_cast<int32_t>(c.text.size()));
                    const char* text = reader.text();
                    // This reads up to the first zero byte and so relies on the reader to supply a
                    // terminator even where the host string has none.
                    EXPECT_EQ(std::string(text), c.text);
                    EXPECT_EQ(reader.text(), text);  // computed once
                }
                connected.ExpectNothingHeld();
            }
        }
    }
}

TEST(StringTextReader, NullStringReadsAsEmptyText) {
    ConnectedStudio connected(2019.0);
    host::StringTextReader reader(nullptr);
    EXPECT_STREQ(reader.text(), "");
    EXPECT_EQ(reader.length(), 0);
    // A null string is settled before the host is asked for an encoding.
    EXPECT_EQ(connected.host().LookUpCount("REALGetStringEncoding"), 0);
}

TEST(StringTextReader, CopiesOnlyTextWithoutATerminator) {
    for (Terminator terminator : {Terminator::Zero, Terminator::None}) {
        SCOPED_TRACE(terminator == Terminator::Zero ? "terminated" : "unterminated");
        studio::HostProfile profile;
        profile.terminate_strings = terminator == Terminator::Zero;
        ConnectedStudio connected(2011.0, profile);
        {
            // The string is already Mac Roman, so an allocation counted here comes from the copy
            // that adds the terminator, not from a conversion.
            String string = connected.host().MakeString("BGRA", host::kEncodingMacRoman, terminator);
            host::StringTextReader reader(AsHost(string));
            EXPECT_STREQ(reader.text(), "BGRA");
            const win32::GlobalHeapStats heap = win32::GetGlobalHeapStats();
            if (win32::kHeapCounters) {
                EXPECT_EQ(heap.total_allocations, terminator == Terminator::None ? 1 : 0);
            }
            if (win32::kHeapCounters && terminator == Terminator::None) {
                // The text has 4 bytes; a block of 8 leaves room for the terminator behind it.
                EXPECT_EQ(heap.last_size, 8u);
            }
        }
        connected.ExpectNothingHeld();
    }
}

}  // namespace
