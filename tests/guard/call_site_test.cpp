// The studio's side of the guard, with a hand-made class whose members are small functions of
// this file and the test as the caller: a member that writes outside the memory block it was
// handed ends the process with the message where the caller said it stands, in the located form
// of the language's own messages.
#include <gtest/gtest.h>

#include <cstring>

#include "death.h"
#include "definition_builder.h"
#include "studio/language.h"
#include "studio/studio.h"

namespace {

using namespace studio;
using guard_test::Says;
using studio_test::Fn;

void Write(void*, uint8_t* buffer, int32_t offset, int32_t count) { std::memset(buffer + offset, 1, static_cast<size_t>(count)); }

// As a plug-in does with a MemoryBlock parameter: it asks the host for the address.
void WriteBlock(void*, void* block, int32_t offset, int32_t count) {
    auto address = reinterpret_cast<uint8_t* (*)(void*)>(Studio::Current()->Entry("memoryBlockGetPtr"));
    std::memset(address(block) + offset, 1, static_cast<size_t>(count));
}

TEST(CallSite, IsTheLocatedFormOfTheLanguagesMessages) {
    struct Case {
        const char* file;
        int line, column;
        const char* source;
    } cases[] = {
        {"run.rbs", 12, 5, "Call w.CopyToMemory(m, 0, 400)"},
        {"tabs.rbs", 3, 4, "\t\tCall w.Scale(t, 768)"},
        {"short.rbs", 1, 40, "Call x"},
        {"none.rbs", 7, 1, ""},
    };
    const std::string message = "GWorldWQZ.CopyToMemory wrote outside a memory block of 16 bytes, at offset 16";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const CallSite site = LocatedCallSite(c.file, c.line, c.column, c.source);
        language::Diagnostic diagnostic{c.file, {c.line, c.column}, message, c.source};
        EXPECT_EQ(site.head + message + site.tail, diagnostic.ToString());
    }
}

class Members : public ::testing::Test {
protected:
    void SetUp() override {
        builder_.Method("Write(buffer as Ptr, offset as integer, count as integer)", Fn(&Write))
            .Method("WriteBlock(block as MemoryBlock, offset as integer, count as integer)", Fn(&WriteBlock));
        ASSERT_TRUE(studio_.RegisterClass(builder_.Finish()).ok());
        thing_ = *studio_.NewInstance("Thing");
    }

    // Calls `member` with a new block of `size` bytes, writing `count` bytes from `offset`.
    void Call(const char* member, int32_t size, int32_t offset, int32_t count) {
        Result<Object> block = studio_.NewMemoryBlock(size);
        ASSERT_TRUE(block.ok());
        Result<Outcome> called =
            studio_.Call(thing_, member, {Value(*block), Value::Integer(offset), Value::Integer(count)});
        ASSERT_TRUE(called.ok()) << called.error();
    }

    Studio studio_;
    studio_test::DefinitionBuilder builder_{12, "Thing"};
    Object thing_;
};

TEST_F(Members, WritesInsideTheirBlocksGoOn) {
    Call("Write", 13, 0, 13);
    Call("WriteBlock", 16, 0, 16);
    Call("Write", 0, 0, 0);
    EXPECT_TRUE(studio_.Live().faults.empty());
}

TEST_F(Members, AWriteOutsideEndsTheProcessWithTheMessageAtTheCallSite) {
    GUARD_SKIP_UNDER_VALGRIND();
    const CallSite site = LocatedCallSite("run.rbs", 4, 6, "Call t.Write(m, 0, 17)");
    struct Case {
        const char* name;
        const char* member;
        int32_t size, offset, count;
        const char* says;  // between the site's head and tail
    } cases[] = {
        {"past the end", "Write", 16, 0, 17, "Thing.Write wrote outside a memory block of 16 bytes, at offset 16"},
        // Found when the member returns: the byte lies before the inaccessible page.
        {"into the slack", "Write", 13, 13, 1, "Thing.Write wrote outside a memory block of 13 bytes, at offset 13"},
        {"just before", "Write", 16, -1, 1, "Thing.Write wrote outside a memory block of 16 bytes, at offset -1"},
        {"through the entry's address", "WriteBlock", 16, 8, 9,
         "Thing.WriteBlock wrote outside a memory block of 16 bytes, at offset 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                studio_.SetCallSite(site);
                Call(c.member, c.size, c.offset, c.count);
            },
            ::testing::ExitedWithCode(1), Says(site.head + c.says + site.tail));
    }
    // A caller that never said where it stands.
    EXPECT_EXIT(Call("Write", 16, 0, 17), ::testing::ExitedWithCode(1),
                Says("studio: Thing.Write wrote outside a memory block of 16 bytes, at offset 16\n"));
}

}  // namespace
