// The plug-in as the host sees it: start-up, the definition version, registration order, the
// class records in both layouts, and the graphics extension.
#include <system/library.h>
#include <gtest/gtest.h>
#include <studio/studio.h>
#include <wqz_win32.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using studio::HostProfile;
using studio::LogEntry;
using studio::Studio;

// Loads the built plug-in file into a Studio host, with a chosen version or with entries taken
// away, and compares what the host recorded with tables of expected declarations. The tables are
// matched by index, so their order is part of the check. ExpectGWorldClass and
// ExpectGraphicsExtension serve both record layouts; the tests pick the host version that leads to
// one or the other. Heap counts are compared only where win32::kHeapCounters is set.
struct MethodRow {
    const char* declaration;
    uint32_t flags;
    // False demands an assign word of 0; true leaves that word unchecked.
    bool assignable;
};
struct ConstantRow {
    const char* name;
    // The bare value; the check adds the name, the equals sign and the quotes before comparing it
    // with the record's text.
    const char* value;
};
struct PropertyRow {
    const char* name;
    const char* type;
    // True expects a Stored record with kAllBits in place of both accessors; false expects a
    // read-only computed one without a setter.
    bool stored;
    // Compared with the record's param word for a stored property. For a computed one param must
    // be 0 and this column is not read.
    uint32_t offset;
};

// Expected records, in table order.
const MethodRow kMethods[] = {
    {"CopyToMemory(dest as Ptr, offset as integer, RowBytes as integer, Swap as boolean = false) as boolean", 4, false},
    {"Data as memoryblock", 0, false},
    {"DataPtr as Ptr", 0, false},
    {"Clone as GWorldWQZ", 0, false},
    {"CloneHandle as integer", 0, false},
    {"SetGWorld", 0, false},
    {"CopyPicture as Picture", 0, false},
    {"NewGWorldPictureReference(pic as picture) as boolean", 0, false},
    {"NewGWorld(width as integer, height as integer, Depth as integer, ClearWhite as boolean = true) as boolean", 0, false},
    {"NewGWorld(width as integer, height as integer, PixelFormat as string, ClearWhite as boolean = true) as boolean", 0, false},
    {"NewGWorldWithBuffer(width as integer, height as integer, PixelFormat as string, Buffer as Ptr, RowBytes as Integer, ClearWhite as boolean = true) as boolean", 0, false},
    {"NewGWorldFromPicture(SourcePic as picture) as boolean", 0, false},
    {"NewGWorldGray(width as integer, height as integer, Depth as integer, ClearWhite as boolean = true) as boolean", 0, false},
    {"JPEGdata as string", 0, true},
    {"TIFFdata as string", 0, true},
    {"PNGdata as string", 0, true},
    {"BMPdata as string", 0, true},
    {"JPEGdataMemory as Memoryblock", 0, true},
    {"TIFFdataMemory as Memoryblock", 0, true},
    {"PNGdataMemory as Memoryblock", 0, true},
    {"BMPdataMemory as Memoryblock", 0, true},
    {"Scale(destgworld as GWorldWQZ, quality as integer)", 0, false},
    {"DrawPicture(SourcePicture as picture, DestinationLeft as integer, DestinationTop as integer, DestinationWidth as integer, DestinationHeight as integer, UseTransparent as boolean)", 0, false},
    {"DrawGWorld(SourceGWorld as GWorldWQZ, SourceLeft as integer, SourceTop as integer, SourceWidth as integer, SourceHeight as integer, DestinationLeft as integer, DestinationTop as integer, DestinationWidth as integer, DestinationHeight as integer)", 0, false},
    {"Close", 0, false},
    {"DrawIntoGraphics(destination as graphics, SourceLeft as integer, SourceTop as integer, SourceWidth as integer, SourceHeight as integer, DestinationLeft as integer, DestinationTop as integer, DestinationWidth as integer, DestinationHeight as integer)", 0, false},
    {"DrawIntoGraphics(destination as graphics)", 0, false},
};
// SetGWorld is also in kMethods, there without parameters. The shared form takes a port and a
// device and sits in a table of its own.
const char* const kSharedMethods[] = {
    "SetGWorld(port as integer, device as integer)",
    "GetGWorld(byref port as integer, byref device as integer)",
};
// Two names may share a value: "2vuy" stands under both k422YpCbCr8PixelFormat and
// k2vuyPixelFormat.
const ConstantRow kConstants[] = {
    {"kCMYKPixelFormat", "cmyk"},
    {"k64ARGBPixelFormat", "b64a"},
    {"k48RGBPixelFormat", "b48r"},
    {"k32AlphaGrayPixelFormat", "b32a"},
    {"k16GrayPixelFormat", "b16g"},
    {"k422YpCbCr8PixelFormat", "2vuy"},
    {"k4444YpCbCrA8PixelFormat", "v408"},
    {"k4444YpCbCrA8RPixelFormat", "r408"},
    {"kYUV420PixelFormat", "y420"},
    {"k16LE555PixelFormat", "L555"},
    {"k16LE5551PixelFormat", "5551"},
    {"k16BE565PixelFormat", "B565"},
    {"k16LE565PixelFormat", "L565"},
    {"k24BGRPixelFormat", "24BG"},
    {"k32BGRAPixelFormat", "BGRA"},
    {"k32ABGRPixelFormat", "ABGR"},
    {"k32RGBAPixelFormat", "RGBA"},
    {"kYUVSPixelFormat", "yuvs"},
    {"kYUVUPixelFormat", "yuvu"},
    {"kYVU9PixelFormat", "YVU9"},
    {"kYUV411PixelFormat", "Y411"},
    {"kYVYU422PixelFormat", "YVYU"},
    {"kUYVY422PixelFormat", "UYVY"},
    {"kYUV211PixelFormat", "Y211"},
    {"k2vuyPixelFormat", "2vuy"},
};
// The order is that of the records, not of the instance data: Release, at offset 4, comes before
// Handle, at offset 0. The stored offsets 0, 4, 8 and 16 all lie within the 20 declared bytes.
const PropertyRow kProperties[] = {
    {"Release", "Boolean", true, 4},
    {"Handle", "Integer", true, 0},
    {"Lasterror", "Integer", true, 8},
    {"Quality", "Integer", true, 16},
    {"Width", "Integer", false, 0},
    {"Height", "Integer", false, 0},
    {"Top", "Integer", false, 0},
    {"Left", "Integer", false, 0},
    {"Right", "Integer", false, 0},
    {"Bottom", "Integer", false, 0},
    {"PixelDepth", "Integer", false, 0},
    {"RowBytes", "Integer", false, 0},
};
// Declares nine parameters, so the call at the end of the tests passes nine values.
const char kExtensionMethod[] = "DrawGWorldHandleWQZ(handle as integer, SourceLeft as integer, SourceTop as integer, SourceWidth as integer, SourceHeight as integer, DestinationLeft as integer, DestinationTop as integer, DestinationWidth as integer, DestinationHeight as integer)";

// An empty version makes a host without REALGetRBVersion. That is a different case from a host
// that reports 0.0, although both lead to definition version 9.
HostProfile WithVersion(std::optional<double> version) {
    HostProfile profile;
    profile.version = version;
    return profile;
}

// Leaves out the look-ups but keeps the order of the log, so a caller can tell by index which
// registration came first.
std::vector<LogEntry> Registrations(const Studio& host) {
    std::vector<LogEntry> result;
    for (const LogEntry& entry : host.log())
        if (entry.kind != LogEntry::Kind::LookUp) result.push_back(entry);
    return result;
}

TEST(StartUp, DefinitionVersionFollowsTheHostVersion) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> host_version;
        int32_t definition_version;
    };
    // Each threshold is tried on both sides: 2013.03 gives 12 and 2013.029 gives 11; 2013.0 gives
    // 11 and 2012.99 gives 10; 2012.0 gives 10 and 2011.99 gives 9. NaN compares false with every
    // number, yet it must end at 9, as must a host that has no version to give.
    const Case cases[] = {
        {2013.03, 12}, {2013.04, 12}, {2019.0, 12}, {2013.029, 11}, {2013.0, 11}, {2012.99, 10},
        {2012.0, 10},  {2011.99, 9},  {0.0, 9},     {-1.0, 9},      {nan, 9},     {std::nullopt, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host_version ? std::to_string(*c.host_version) : "no REALGetRBVersion");
        Studio host(WithVersion(c.host_version));
        ASSERT_TRUE(host.Load(WQZ_PLUGIN_FILE).ok());
        const std::vector<LogEntry> registrations = Registrations(host);
        // Exactly three calls are allowed: the version, then the extension, then the class. The
        // assertion also guards the indexing below.
        ASSERT_EQ(registrations.size(), 3u);
        EXPECT_EQ(registrations[0].kind, LogEntry::Kind::RegisterVersion);
        EXPECT_EQ(registrations[0].number, c.definition_version);
        EXPECT_EQ(registrations[1].kind, LogEntry::Kind::RegisterExtension);
        EXPECT_EQ(registrations[2].kind, LogEntry::Kind::RegisterClass);
        const studio::ClassInfo* gworld = host.FindClass("GWorldWQZ");
        ASSERT_NE(gworld, nullptr);
        ASSERT_EQ(host.Extensions().size(), 1u);
        EXPECT_EQ(gworld->version, c.definition_version);
        EXPECT_EQ(host.Extensions()[0]->version, c.definition_version);
        // Only version 9 uses the legacy layout; 10, 11 and 12 share the long one.
        EXPECT_EQ(gworld->layout, c.definition_version == 9 ? studio::Layout::Legacy : studio::Layout::Long);
        EXPECT_TRUE(host.RegistrationErrors().empty());
    }
}

TEST(StartUp, LooksUpTheVersionEntriesDirectlyOnce) {
    Studio host;
    ASSERT_TRUE(host.Load(WQZ_PLUGIN_FILE).ok());
    // The first two questions come before anything else, in this order.
    ASSERT_GE(host.log().size(), 2u);
    EXPECT_EQ(host.log()[0].name, "RegisterPluginVersion");
    EXPECT_EQ(host.log()[1].name, "REALGetRBVersion");
    // A second look-up of either name would mean that the plug-in asked the host again instead of
    // keeping what it had learned.
    EXPECT_EQ(host.LookUpCount("RegisterPluginVersion"), 1);
    EXPECT_EQ(host.LookUpCount("REALGetRBVersion"), 1);
    EXPECT_EQ(host.LookUpCount("PluginRegisterClass"), 1);
    EXPECT_EQ(host.LookUpCount("PluginRegisterClassExtension"), 1);
}

TEST(StartUp, MissingRegistrationEntriesAreSkippedSilently) {
    struct Case {
        const char* missing;
        bool has_extension, has_class, has_version_call;
    };
    // Each row takes one entry away and expects only the matching call to disappear. Without
    // RegisterPluginVersion, for example, the class and the extension are still registered.
    const Case cases[] = {
        {"RegisterPluginVersion", true, true, false},
        {"PluginRegisterClassExtension", false, true, true},
        {"PluginRegisterClass", true, false, true},
    };
    for (const Case& c : cases) {
        // 2013.03 leads to the long layout and 2011.0 to the legacy one, so each missing entry is
        // tried on both paths.
        for (std::optional<double> version : {std::optional<double>{2013.03}, std::optional<double>{2011.0}}) {
            SCOPED_TRACE(std::string(c.missing) + " at " + std::to_string(*version));
            HostProfile profile = WithVersion(version);
            profile.missing_entries.insert(c.missing);
            win32::ResetGlobalHeapStats();
            // The baseline for the difference below, so that blocks already live at this point do
            // not count.
            const int64_t blocks_before = win32::GetGlobalHeapStats().live_blocks;
            Studio host(profile);
            ASSERT_TRUE(host.Load(WQZ_PLUGIN_FILE).ok());
            EXPECT_EQ(host.Extensions().size(), c.has_extension ? 1u : 0u);
            EXPECT_EQ(host.FindClass("GWorldWQZ") != nullptr, c.has_class);
            bool version_called = false;
            for (const LogEntry& entry : host.log())
                version_called |= entry.kind == LogEntry::Kind::RegisterVersion;
            EXPECT_EQ(version_called, c.has_version_call);
            // In the legacy layout the heads are released even when nothing is registered;
            // the converted tables stay, referenced by the definitions.
            if (*version < 2012.0 && win32::kHeapCounters) {
                // Four tables of the class and one of the extension. The number is the same
                // whichever entry is missing, because the conversion is done whether or not its
                // result can be registered.
                EXPECT_EQ(win32::GetGlobalHeapStats().live_blocks - blocks_before, 5);
            }
        }
    }
}

// Checks every record of GWorldWQZ against the tables above, in either layout.
void ExpectGWorldClass(const studio::ClassInfo& info) {
    EXPECT_EQ(info.name, "GWorldWQZ");
    EXPECT_FALSE(info.superclass.has_value());
    EXPECT_EQ(info.instance_data_size, 32);  // 20 declared, rounded up
    EXPECT_NE(info.instance_data_offset, 0u);
    EXPECT_NE(info.constructor, 0u);
    EXPECT_NE(info.destructor, 0u);
    EXPECT_EQ(info.flags, 4u);
    EXPECT_TRUE(info.extra_records.empty());
    // Words 11 and 12 hold the auxiliary table and its count. The class has none, so the legacy
    // conversion has nothing to copy here either.
    EXPECT_EQ(info.words[11], 0u);
    EXPECT_EQ(info.words[12], 0u);
    // A legacy head keeps words 13 to 15 but has 16 and 17 cleared. As the class leaves all five
    // at 0, one check fits both layouts.
    for (int word = 13; word <= 17; ++word) EXPECT_EQ(info.words[word], 0u) << word;
    EXPECT_TRUE(info.shared_properties.empty());
    EXPECT_EQ(info.words[21], 0u);
    EXPECT_EQ(info.words[22], 0u);

    // The sizes must agree before the loop indexes both tables in step; the other tables below are
    // guarded the same way.
    ASSERT_EQ(info.properties.size(), std::size(kProperties));
    for (size_t i = 0; i < std::size(kProperties); ++i) {
        SCOPED_TRACE(kProperties[i].name);
        const studio::PropertyInfo& property = info.properties[i];
        EXPECT_EQ(property.name, kProperties[i].name);
        EXPECT_EQ(property.type_name, kProperties[i].type);
        EXPECT_EQ(property.words[0], 0u);
        EXPECT_EQ(property.words[3], 0u);
        if (kProperties[i].stored) {
            EXPECT_EQ(property.kind, studio::PropertyKind::Stored);
            // A stored property has no accessor functions. Both words hold kAllBits and param
            // carries the field's offset instead.
            EXPECT_EQ(property.getter, studio::kAllBits);
            EXPECT_EQ(property.setter, studio::kAllBits);
            EXPECT_EQ(property.param, kProperties[i].offset);
        } else {
            EXPECT_EQ(property.kind, studio::PropertyKind::ComputedReadOnly);
            EXPECT_EQ(property.setter, 0u);
            EXPECT_EQ(property.param, 0u);
        }
        // A property record has 12 words in the long layout and 10 in the legacy one, so the bound
        // comes from the record itself.
        for (size_t word = 7; word < property.words.size(); ++word) EXPECT_EQ(property.words[word], 0u) << word;
    }

    ASSERT_EQ(info.methods.size(), std::size(kMethods));
    for (size_t i = 0; i < std::size(kMethods); ++i) {
        SCOPED_TRACE(kMethods[i].declaration);
        const studio::MethodInfo& method = info.methods[i];
        EXPECT_EQ(method.text, kMethods[i].declaration);
        EXPECT_EQ(method.flags, kMethods[i].flags);
        if (!kMethods[i].assignable) {
            EXPECT_EQ(method.assign, 0u);
        }
    }
    // Close is the destructor itself.
    EXPECT_EQ(info.methods[24].function, info.destructor);
    // The two overloads of each name have functions of their own.
    if (info.methods[8].function) {
        // Compared only when the first function is present, since two absent ones would both be 0
        // and count as equal.
        EXPECT_NE(info.methods[8].function, info.methods[9].function);
    }
    if (info.methods[25].function) {
        EXPECT_NE(info.methods[25].function, info.methods[26].function);
    }

    ASSERT_EQ(info.constants.size(), std::size(kConstants));
    for (size_t i = 0; i < std::size(kConstants); ++i) {
        SCOPED_TRACE(kConstants[i].name);
        // The first row must read kCMYKPixelFormat = "cmyk", quotes included, while the parsed
        // value on the next line has no quotes.
        EXPECT_EQ(info.constants[i].text, std::string(kConstants[i].name) + " = \"" + kConstants[i].value + "\"");
        EXPECT_EQ(info.constants[i].declaration.value.text, kConstants[i].value);
    }

    ASSERT_EQ(info.shared_methods.size(), std::size(kSharedMethods));
    for (size_t i = 0; i < std::size(kSharedMethods); ++i) {
        EXPECT_EQ(info.shared_methods[i].text, kSharedMethods[i]);
        EXPECT_EQ(info.shared_methods[i].flags, 0u);
        EXPECT_EQ(info.shared_methods[i].assign, 0u);
    }
}

// The extension adds one method to the host's graphics class and nothing else, so instance data,
// constructor and destructor must all be absent from its record.
void ExpectGraphicsExtension(const studio::ClassInfo& info) {
    EXPECT_EQ(info.name, "graphics");
    EXPECT_EQ(info.instance_data_size, 0);  // an extension's size is not rounded
    EXPECT_EQ(info.constructor, 0u);
    EXPECT_EQ(info.destructor, 0u);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_TRUE(info.properties.empty());
    EXPECT_TRUE(info.constants.empty());
    EXPECT_TRUE(info.shared_methods.empty());
    ASSERT_EQ(info.methods.size(), 1u);
    EXPECT_EQ(info.methods[0].text, kExtensionMethod);
    EXPECT_NE(info.methods[0].function, 0u);
    EXPECT_EQ(info.methods[0].flags, 0u);
}

// The folder of the file a registered address lies in; each loaded copy has its own.
std::string FileHolding(const void* address) { return wqz_system::FolderOfBinaryAt(address); }

TEST(ClassRecords, LongLayoutMatchesTheDeclarations) {
    Studio host;
    ASSERT_TRUE(host.Load(WQZ_PLUGIN_FILE).ok());
    const studio::ClassInfo* gworld = host.FindClass("GWorldWQZ");
    ASSERT_NE(gworld, nullptr);
    ExpectGWorldClass(*gworld);
    ASSERT_EQ(host.Extensions().size(), 1u);
    ExpectGraphicsExtension(*host.Extensions()[0]);
}

TEST(ClassRecords, LegacyLayoutKeepsTheDefinitionsInPlace) {
    win32::ResetGlobalHeapStats();
    // Taken before the host exists, so that what loading allocates falls into the difference. The
    // reset above lets total_allocations be compared directly at the end, without subtracting.
    const win32::GlobalHeapStats before = win32::GetGlobalHeapStats();
    Studio host(WithVersion(std::nullopt));
    ASSERT_TRUE(host.Load(WQZ_PLUGIN_FILE).ok());
    const studio::ClassInfo* gworld = host.FindClass("GWorldWQZ");
    ASSERT_NE(gworld, nullptr);
    ASSERT_EQ(host.Extensions().size(), 1u);
    // Word 0 is the definition version; 9 confirms that the legacy path was taken before the
    // checks common to both layouts run.
    EXPECT_EQ(gworld->words[0], 9u);
    ExpectGWorldClass(*gworld);
    ExpectGraphicsExtension(*host.Extensions()[0]);

    // The definitions registered are the plug-in's own static records, not scratch copies.
    const std::string plugin_copy = FileHolding(gworld->address);
    // Two empty names would also be equal, so the first must be shown to be non-empty before the
    // second is matched against it.
    EXPECT_NE(plugin_copy, "");
    EXPECT_EQ(FileHolding(host.Extensions()[0]->address), plugin_copy);

    // What stays allocated: 12 x 40 + 27 x 16 + 25 x 12 + 2 x 16 for the class, 16 for the
    // extension; both 100-byte heads were released.
    if (!win32::kHeapCounters) return;
    const win32::GlobalHeapStats after = win32::GetGlobalHeapStats();
    EXPECT_EQ(after.live_blocks - before.live_blocks, 5);
    // Each term is the record count times the legacy record size: 12 properties of 10 four-byte
    // words are 480 bytes. The five terms add up to 1260.
    EXPECT_EQ(after.live_bytes - before.live_bytes, 480 + 432 + 300 + 32 + 16);
    // The five tables that stay and the two heads that were given back.
    EXPECT_EQ(after.total_allocations, 7);
}

TEST(GraphicsExtension, DrawGWorldHandleDoesNothing) {
    Studio host;
    ASSERT_TRUE(host.Load(WQZ_PLUGIN_FILE).ok());
    studio::Result<studio::Object> graphics = host.NewInstance("graphics");
    ASSERT_TRUE(graphics.ok()) << graphics.error();
    std::vector<studio::Value> args;
    // The first value goes in as the handle although this test creates no GWorldWQZ; the call must
    // still return normally, without an exception and with nil.
    for (int32_t value : {0x12345678, -1, 2, 3, 4, 5, 6, 7, 8}) args.push_back(studio::Value::Integer(value));
    studio::Result<studio::Outcome> outcome = host.Call(*graphics, "DrawGWorldHandleWQZ", args);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_FALSE(outcome->exception.has_value());
    EXPECT_TRUE(outcome->value.is_nil());
    // Drops the test's own reference first; while it is held, the graphics object would still be
    // among the live ones.
    graphics = studio::Object();
    EXPECT_TRUE(host.Live().empty()) << host.Live().ToString();
}

}  // namespace
