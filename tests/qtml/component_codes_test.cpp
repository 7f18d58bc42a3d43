/*
 * Opens and closes importer and exporter components and checks the result code of each refused
 * call. The first test opens both kinds for every codec, plus types and subtypes that must not be
 * found, and follows the live count through each open and close. The second runs a table of calls
 * against one exporter and one importer that stay open throughout, so what one row sets or clears
 * is the starting state of the next. Rows there cannot be reordered freely.
 */
#include <algorithm>
#include <cstring>
#include <functional>

#include "component_support.h"

namespace qtml_test {
namespace {

using ComponentCodesTest = EngineTest;

TEST_F(ComponentCodesTest, EveryTypeAndSubtypeOpensAndOthersAreNotFound) {
    struct Case {
        const char* name;
        OSType type;
        OSType subtype;
        OSErr expected;
    };
    // Codes must match exactly, including letter case. The third row pairs a real subtype with an
    // unknown type, so the type alone has to cause the refusal.
    std::vector<Case> cases = {
        {"unknown subtype", GraphicsExporterComponentType, QTMLFourCC('G', 'I', 'F', 'f'), cantFindHandler},
        {"lower-case subtype", GraphicsImporterComponentType, QTMLFourCC('p', 'n', 'g', 'f'), cantFindHandler},
        {"unknown type", QTMLFourCC('i', 'm', 'd', 'c'), kQTFileTypePNG, cantFindHandler},
        {"zero type and subtype", 0, 0, cantFindHandler},
    };
    // Accepted rows come from the codec list itself, so a codec added there is tested as exporter
    // and importer without a change here.
    for (const codecs::Codec& codec : codecs::Codecs()) {
        cases.push_back({"exporter", GraphicsExporterComponentType, codec.subtype, noErr});
        cases.push_back({"importer", GraphicsImporterComponentType, codec.subtype, noErr});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + FourCharText(c.subtype));
        // A non-null start value proves that a refused open writes nil to the result; with a null
        // start, an untouched variable would pass as well.
        auto poison = reinterpret_cast<ComponentInstance>(0xDEADBEEF);
        ComponentInstance instance = poison;
        ASSERT_EQ(OpenADefaultComponent(c.type, c.subtype, &instance), c.expected);
        if (c.expected != noErr) {
            EXPECT_EQ(instance, nullptr);
            EXPECT_EQ(Counters().components, 0);
            continue;
        }
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(Counters().components, 1);
        EXPECT_EQ(CloseComponent(instance), noErr);
        EXPECT_EQ(Counters().components, 0);
        // The pointer still holds the old address, so the second close has to notice that no live
        // instance is there.
        EXPECT_EQ(CloseComponent(instance), invalidComponentID) << "closed twice";
    }
    // Type and subtype are valid here, which leaves the missing result pointer as the only reason
    // to refuse.
    EXPECT_EQ(OpenADefaultComponent(GraphicsExporterComponentType, kQTFileTypePNG, nullptr), paramErr);
    EXPECT_EQ(CloseComponent(nullptr), invalidComponentID);
}

// Every call on something that is not a live instance of its kind, and every argument the
// calls refuse, with the code each gives. The world and handle stay live unless a case says.
TEST_F(ComponentCodesTest, RefusedInstancesAndArgumentsGiveTheirCodes) {
    ComponentInstance exporter = nullptr, importer = nullptr, closed = nullptr;
    ASSERT_EQ(OpenADefaultComponent(GraphicsExporterComponentType, kQTFileTypePNG, &exporter), noErr);
    ASSERT_EQ(OpenADefaultComponent(GraphicsImporterComponentType, kQTFileTypePNG, &importer), noErr);
    // Opened and closed at once to get the address of an instance that was real but no longer is.
    // It is left out of the owners below because it is already closed.
    ASSERT_EQ(OpenADefaultComponent(GraphicsImporterComponentType, kQTFileTypeBMP, &closed), noErr);
    ASSERT_EQ(CloseComponent(closed), noErr);
    OwnedComponent owned_exporter(exporter), owned_importer(importer);
    OwnedWorld world = MakeWorld(k32ARGBPixelFormat, MakeRect(0, 0, 4, 4));
    OwnedHandle handle(NewHandle(0));
    ASSERT_TRUE(world && handle);
    // The disposed world and handle keep their old addresses in these variables, for rows that
    // pass something once valid. They must not be dereferenced or disposed again.
    GWorldPtr gone_world = nullptr;
    const Rect small = MakeRect(0, 0, 2, 2);
    ASSERT_EQ(NewGWorld(&gone_world, 32, &small, nullptr, nullptr, 0), noErr);
    DisposeGWorld(gone_world);
    Handle gone_handle = NewHandle(4);
    DisposeHandle(gone_handle);
    // A colour table is also reached through a handle, but the table below expects it to be
    // refused as an export output. It has no owner object and is disposed at the end of the test.
    CTabHandle table = GetCTable(kGray16TableID);
    const auto bogus = reinterpret_cast<ComponentInstance>(world.get());  // live, but a world
    const auto not_a_world = reinterpret_cast<GWorldPtr>(handle.get());
    Rect rect{};
    uint32_t written = 0;
    // Pointer references: to three bytes that are no image, to nothing, and one too short.
    static const char kJunk[] = "abc";
    // Builds a handle that holds a pointer and a length, not the bytes themselves, so the data
    // must outlive it. The copy stops at the smaller of record and handle: with a record_size of 4
    // only four bytes are written, which keeps the short case from overrunning its handle.
    auto reference = [](const void* data, Size length, Size record_size = sizeof(PointerDataRefRecord)) {
        OwnedHandle made(NewHandle(record_size));
        const PointerDataRefRecord record{data, length};
        std::memcpy(*made.get(), &record, std::min<size_t>(sizeof record, size_t(record_size)));
        return made;
    };
    OwnedHandle junk = reference(kJunk, 3), to_nothing = reference(nullptr, 3), short_record = reference(kJunk, 3, 4);

    // The call is stored and run later by the loop, so its effects happen in row order and it sees
    // the variables as they are at that moment.
    struct Case {
        const char* name;
        std::function<ComponentResult()> call;
        ComponentResult expected;
    };
    // Order matters. With neither world nor output set, an export gives paramErr; once "live
    // world" has run, the same call gives nilHandleErr, which shows the world is checked first. No
    // export in the table succeeds, so the shared handle stays at zero bytes, and the importer
    // rows rely on that for their truncated-data codes.
    const Case cases[] = {
        // Instances of the wrong kind, closed ones, and addresses that are none.
        {"export call on an importer", [&] { return GraphicsExportSetInputGWorld(importer, world.get()); },
         badComponentInstance},
        {"export on an importer", [&] { return GraphicsExportDoExport(importer, &written); }, badComponentInstance},
        {"quality on an importer", [&] { return GraphicsExportSetCompressionQuality(importer, 512); },
         badComponentInstance},
        {"output on an importer", [&] { return GraphicsExportSetOutputHandle(importer, handle.get()); },
         badComponentInstance},
        {"import call on an exporter", [&] { return GraphicsImportSetDataHandle(exporter, handle.get()); },
         badComponentInstance},
        {"bounds on an exporter", [&] { return GraphicsImportGetBoundsRect(exporter, &rect); }, badComponentInstance},
        {"quality on an exporter", [&] { return GraphicsImportSetQuality(exporter, 512); }, badComponentInstance},
        {"world on an exporter", [&] { return GraphicsImportSetGWorld(exporter, world.get(), nullptr); },
         badComponentInstance},
        {"draw on an exporter", [&] { return GraphicsImportDraw(exporter); }, badComponentInstance},
        {"closed instance", [&] { return GraphicsImportSetDataHandle(closed, handle.get()); }, badComponentInstance},
        {"draw on a closed instance", [&] { return GraphicsImportDraw(closed); }, badComponentInstance},
        {"nil instance", [&] { return GraphicsExportDoExport(nullptr, &written); }, badComponentInstance},
        {"a world as instance", [&] { return GraphicsExportSetInputGWorld(bogus, world.get()); },
         badComponentInstance},
        {"close a world", [&] { return ComponentResult{CloseComponent(bogus)}; }, invalidComponentID},
        // Exporter arguments.
        {"export before any world", [&] { return GraphicsExportDoExport(exporter, &written); }, paramErr},
        {"nil world", [&] { return GraphicsExportSetInputGWorld(exporter, nullptr); }, paramErr},
        {"disposed world", [&] { return GraphicsExportSetInputGWorld(exporter, gone_world); }, paramErr},
        {"a handle as world", [&] { return GraphicsExportSetInputGWorld(exporter, not_a_world); }, paramErr},
        {"live world", [&] { return GraphicsExportSetInputGWorld(exporter, world.get()); }, noErr},
        {"export before any handle", [&] { return GraphicsExportDoExport(exporter, &written); }, nilHandleErr},
        {"nil output", [&] { return GraphicsExportSetOutputHandle(exporter, nullptr); }, nilHandleErr},
        {"disposed output", [&] { return GraphicsExportSetOutputHandle(exporter, gone_handle); }, memWZErr},
        {"colour table as output",
         [&] { return GraphicsExportSetOutputHandle(exporter, reinterpret_cast<Handle>(table)); }, memWZErr},
        {"any quality", [&] { return GraphicsExportSetCompressionQuality(exporter, 0xFFFFFFFF); }, noErr},
        {"output set", [&] { return GraphicsExportSetOutputHandle(exporter, handle.get()); }, noErr},
        {"locked output of another size", [&] {
             // The handle is empty, so storing an image means resizing it, which the lock forbids.
             // The result is kept until after the unlock, because later rows use the same handle.
             HLock(handle.get());
             const ComponentResult result = GraphicsExportDoExport(exporter, &written);
             HUnlock(handle.get());
             return result;
         }, memLockedErr},
        {"world disposed after it was set", [&] {
             GWorldPtr brief = nullptr;
             NewGWorld(&brief, 32, &small, nullptr, nullptr, 0);
             // Setting the world succeeds while it is live; the export must check it again and
             // find it gone. The live world is put back afterwards so that the next row starts
             // with one.
             GraphicsExportSetInputGWorld(exporter, brief);
             DisposeGWorld(brief);
             const ComponentResult result = GraphicsExportDoExport(exporter, &written);
             GraphicsExportSetInputGWorld(exporter, world.get());
             return result;
         }, paramErr},
        {"a refused world forgets the live one", [&] {
             // The nil world is refused but must still clear the one set before. The output is set
             // again, so the missing world is the only thing left to stop the export; if the old
             // world were kept, it would succeed.
             GraphicsExportSetInputGWorld(exporter, nullptr);
             GraphicsExportSetOutputHandle(exporter, handle.get());
             return GraphicsExportDoExport(exporter, &written);
         }, paramErr},
        // Importer arguments.
        {"bounds before any data", [&] { return GraphicsImportGetBoundsRect(importer, &rect); }, nilHandleErr},
        {"draw before any data", [&] { return GraphicsImportDraw(importer); }, nilHandleErr},
        {"nil data", [&] { return GraphicsImportSetDataHandle(importer, nullptr); }, nilHandleErr},
        {"disposed data", [&] { return GraphicsImportSetDataHandle(importer, gone_handle); }, memWZErr},
        {"empty data", [&] { return GraphicsImportSetDataHandle(importer, handle.get()); }, noErr},
        {"bounds of empty data", [&] { return GraphicsImportGetBoundsRect(importer, &rect); }, kCodecTruncatedErr},
        {"nil bounds", [&] { return GraphicsImportGetBoundsRect(importer, nullptr); }, paramErr},
        {"draw empty data", [&] { return GraphicsImportDraw(importer); }, kCodecTruncatedErr},
        {"nil port", [&] { return GraphicsImportSetGWorld(importer, nullptr, nullptr); }, paramErr},
        {"disposed port", [&] { return GraphicsImportSetGWorld(importer, gone_world, nullptr); }, paramErr},
        {"any import quality", [&] { return GraphicsImportSetQuality(importer, 0x80000000u); }, noErr},
        {"reference of another type",
         [&] { return GraphicsImportSetDataReference(importer, junk.get(), QTMLFourCC('a', 'l', 'i', 's')); },
         cantFindHandler},
        {"a refused reference forgets the data", [&] { return GraphicsImportGetBoundsRect(importer, &rect); },
         nilHandleErr},
        {"nil reference", [&] { return GraphicsImportSetDataReference(importer, nullptr, PointerDataHandlerSubType); },
         nilHandleErr},
        {"reference to nothing",
         [&] { return GraphicsImportSetDataReference(importer, to_nothing.get(), PointerDataHandlerSubType); },
         paramErr},
        {"reference shorter than its record",
         [&] { return GraphicsImportSetDataReference(importer, short_record.get(), PointerDataHandlerSubType); },
         paramErr},
        {"reference to bytes",
         [&] { return GraphicsImportSetDataReference(importer, junk.get(), PointerDataHandlerSubType); }, noErr},
        {"bounds of referenced bytes", [&] { return GraphicsImportGetBoundsRect(importer, &rect); },
         kCodecTruncatedErr},
        {"a handle after a reference", [&] { return GraphicsImportSetDataHandle(importer, handle.get()); }, noErr},
    };
    // Mismatches do not stop the loop, so one wrong row can make later rows fail too, since they
    // build on its state. Look at the first failure first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs get marker values before each call, so the checks below can tell untouched
        // from cleared. No row expects a successful export or bounds call, so any other value is
        // an error.
        rect = MakeRect(1, 2, 3, 4);
        written = 0xDEADBEEF;
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_TRUE(written == 0 || written == 0xDEADBEEF) << "a failed export says it wrote nothing";
        // MakeRect takes top, left, bottom, right, so the untouched marker shows as top 1 and
        // right 4.
        EXPECT_TRUE((rect.top == 0 && rect.bottom == 0 && rect.left == 0 && rect.right == 0) ||
                    (rect.top == 1 && rect.right == 4))
            << "refused bounds are left empty";
    }
    DisposeCTable(table);
    // The exporter and importer are still open here because their owners have not yet gone out of
    // scope; the refused calls must not have changed the count.
    EXPECT_EQ(Counters().components, 2);
}

}  // namespace
}  // namespace qtml_test
