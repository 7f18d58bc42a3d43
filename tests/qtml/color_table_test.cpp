/*
 * Looks up the standard colour tables by id through GetCTable and compares them with known values.
 * One test walks a list of ids, checking each table's size, numbering and a few spot colours; the
 * other checks that two calls give separate copies and that unlisted ids give nil. Both dispose
 * the tables they get, and the color_tables counter shows that nothing stays live.
 */
#include "engine_access.h"

namespace qtml_test {
namespace {

struct Entry {
    int index;
    uint16_t red, green, blue;
};

struct TableCase {
    int16_t id;
    int entries;
    std::vector<Entry> spots;
};

// Ids are 32 plus the depth for greys and 64 plus the depth for colours, with 2^depth entries.
// Table 72 is a 6x6x6 cube without its black, then ramps of ten: entry 35 is 0*36 + 5*6 + 5, full
// red without green or blue.
const TableCase kTables[] = {
    {33, 2, {{0, 0xFFFF, 0xFFFF, 0xFFFF}, {1, 0, 0, 0}}},
    {34, 4, {{0, 0xFFFF, 0xFFFF, 0xFFFF}, {1, 0xAAAA, 0xAAAA, 0xAAAA}, {2, 0x5555, 0x5555, 0x5555}, {3, 0, 0, 0}}},
    {36, 16, {{0, 0xFFFF, 0xFFFF, 0xFFFF}, {1, 0xEEEE, 0xEEEE, 0xEEEE}, {15, 0, 0, 0}}},
    {40, 256, {{0, 0xFFFF, 0xFFFF, 0xFFFF}, {1, 0xFEFE, 0xFEFE, 0xFEFE}, {128, 0x7F7F, 0x7F7F, 0x7F7F}, {255, 0, 0, 0}}},
    {66, 4, {{0, 0xFFFF, 0xFFFF, 0xFFFF}, {1, 0xFFFF, 0, 0}, {2, 0, 0, 0xFFFF}, {3, 0, 0, 0}}},
    {68, 16, {{0, 0xFFFF, 0xFFFF, 0xFFFF}, {1, 0xFFFF, 0xFFFF, 0}, {3, 0xDDDD, 0, 0}, {6, 0, 0, 0xDDDD}, {15, 0, 0, 0}}},
    {72, 256, {{0, 0xFFFF, 0xFFFF, 0xFFFF}, {1, 0xFFFF, 0xFFFF, 0xCCCC}, {35, 0xFFFF, 0, 0},
               {214, 0, 0, 0x3333}, {215, 0xEEEE, 0, 0}, {225, 0, 0xEEEE, 0}, {235, 0, 0, 0xEEEE},
               {245, 0xEEEE, 0xEEEE, 0xEEEE}, {254, 0x1111, 0x1111, 0x1111}, {255, 0, 0, 0}}},
};

using ColorTableTest = EngineTest;

TEST_F(ColorTableTest, StandardTablesHoldTheirEntries) {
    for (const TableCase& c : kTables) {
        SCOPED_TRACE(c.id);
        CTabHandle table = GetCTable(c.id);
        ASSERT_NE(table, nullptr);
        // ctSize is the last index, so 256 entries give 255.
        ASSERT_EQ((*table)->ctSize, c.entries - 1);
        EXPECT_GE(GetHandleSize(reinterpret_cast<Handle>(table)),
                  static_cast<Size>(offsetof(ColorTable, ctTable) + sizeof(ColorSpec) * c.entries));
        const ColorSpec* entries = (*table)->ctTable;
        for (int i = 0; i < c.entries; ++i) ASSERT_EQ(entries[i].value, i);
        for (const Entry& spot : c.spots) {
            SCOPED_TRACE(spot.index);
            EXPECT_EQ(entries[spot.index].rgb.red, spot.red);
            EXPECT_EQ(entries[spot.index].rgb.green, spot.green);
            EXPECT_EQ(entries[spot.index].rgb.blue, spot.blue);
        }
        // Stays 1 on later rounds only if each earlier table was disposed.
        EXPECT_EQ(Counters().color_tables, 1);
        DisposeCTable(table);
    }
}

TEST_F(ColorTableTest, EveryCallGivesItsOwnCopyAndUnknownIdsGiveNil) {
    CTabHandle first = GetCTable(72);
    CTabHandle second = GetCTable(72);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    (*first)->ctTable[0].rgb.red = 0;
    EXPECT_EQ((*second)->ctTable[0].rgb.red, 0xFFFF);
    DisposeCTable(first);
    DisposeCTable(second);

    // Bare depths, the two bases and neighbours of real ids.
    for (int16_t id : {0, 1, 8, 32, 35, 41, 64, 67, 73, -1}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(GetCTable(id), nullptr);
    }
    EXPECT_EQ(Counters().color_tables, 0);
}

}  // namespace
}  // namespace qtml_test
