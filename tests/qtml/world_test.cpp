/*
 * Checks how worlds are made, laid out, refused and disposed of, and which port is current
 * afterwards. `FormatTest` runs once per row of `kFormats`, in memory the engine allocates and
 * over a caller's buffer, with `ExpectRows` comparing the painted bytes. The `NewGWorldTest` tests
 * walk the depth and bad-argument tables in loops, then try extreme sizes and failing allocations.
 * `PortTest` follows the current port through changes and disposal. Worlds must be disposed of
 * inside each test, as the fixture expects none left.
 */
#include <cstring>
#include <string>

#include "engine_access.h"

namespace qtml_test {
namespace {

constexpr int kWidth = 7;  // odd, so groups of two and four pixels are cut at the right edge
constexpr int kHeight = 3;

// How a format stores white and black. Indexed formats give the pixel index instead of bytes.
struct FormatCase {
    const char* name;
    OSType code;
    // An average where pixels share bytes: Y411 keeps four pixels in six bytes, so 48 / 4 = 12.
    int16_t pixel_size;
    // The covered bytes rounded up to a multiple of four: seven 24-bit pixels take 21 bytes and
    // get 24, seven 48-bit pixels take 42 and get 44.
    int32_t row_bytes;          // of a world kWidth wide that the engine allocates
    // Whole groups count even when the width cuts the last one. Seven 2vuy pixels need four pairs
    // of four bytes, 16 in all, and seven Y411 pixels need two groups of six, 12 in all.
    int32_t minimum_row_bytes;  // the least a caller's buffer may have
    // Repeated along the row by `ExpectRows`. Indexed formats leave both groups empty, which is
    // fine only because a `span_bytes` of 0 keeps them from being read.
    std::vector<uint8_t> white; // one group of bytes
    std::vector<uint8_t> black;
    int span_bytes;             // bytes of a row the pixels cover; 0: indexed, -1: planar luma
    int indexed_bits = 0;
    // Compared only when `span_bytes` is 0; the byte formats leave both at zero.
    int white_index = 0, black_index = 0;
};

const FormatCase kFormats[] = {
    {"k1Monochrome", 1, 1, 4, 1, {}, {}, 0, 1, 0, 1},
    {"k2Indexed", 2, 2, 4, 2, {}, {}, 0, 2, 0, 3},
    {"k4Indexed", 4, 4, 4, 4, {}, {}, 0, 4, 0, 15},
    {"k8Indexed", 8, 8, 8, 7, {}, {}, 0, 8, 0, 255},
    {"k1IndexedGray", 0x21, 1, 4, 1, {}, {}, 0, 1, 0, 1},
    {"k2IndexedGray", 0x22, 2, 4, 2, {}, {}, 0, 2, 0, 3},
    {"k4IndexedGray", 0x24, 4, 4, 4, {}, {}, 0, 4, 0, 15},
    {"k8IndexedGray", 0x28, 8, 8, 7, {}, {}, 0, 8, 0, 255},
    {"k16BE555", 0x10, 16, 16, 14, {0x7F, 0xFF}, {0, 0}, 14},
    {"k24RGB", 0x18, 24, 24, 21, {0xFF, 0xFF, 0xFF}, {0, 0, 0}, 21},
    {"k32ARGB", 0x20, 32, 28, 28, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}, 28},
    {"cmyk", kCMYKPixelFormat, 32, 28, 28, {0, 0, 0, 0}, {0, 0, 0, 0xFF}, 28},
    {"b64a", k64ARGBPixelFormat, 64, 56, 56, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 56},
    {"b48r", k48RGBPixelFormat, 48, 44, 42, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0, 0, 0}, 42},
    {"b32a", k32AlphaGrayPixelFormat, 32, 28, 28, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0, 0}, 28},
    {"b16g", k16GrayPixelFormat, 16, 16, 14, {0xFF, 0xFF}, {0, 0}, 14},
    {"2vuy", k422YpCbCr8PixelFormat, 16, 16, 16, {0x80, 0xEB, 0x80, 0xEB}, {0x80, 0x10, 0x80, 0x10}, 16},
    {"v408", k4444YpCbCrA8PixelFormat, 32, 28, 28, {0x80, 0xEB, 0x80, 0xFF}, {0x80, 0x10, 0x80, 0xFF}, 28},
    {"r408", k4444YpCbCrA8RPixelFormat, 32, 28, 28, {0xFF, 0xFF, 0x80, 0x80}, {0xFF, 0x00, 0x80, 0x80}, 28},
    {"y420", kYUV420PixelFormat, 12, 8, 7, {0xEB}, {0x10}, -1},
    {"L555", k16LE555PixelFormat, 16, 16, 14, {0xFF, 0x7F}, {0, 0}, 14},
    {"5551", k16LE5551PixelFormat, 16, 16, 14, {0xFF, 0xFF}, {0x01, 0}, 14},
    {"B565", k16BE565PixelFormat, 16, 16, 14, {0xFF, 0xFF}, {0, 0}, 14},
    {"L565", k16LE565PixelFormat, 16, 16, 14, {0xFF, 0xFF}, {0, 0}, 14},
    {"24BG", k24BGRPixelFormat, 24, 24, 21, {0xFF, 0xFF, 0xFF}, {0, 0, 0}, 21},
    {"BGRA", k32BGRAPixelFormat, 32, 28, 28, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0xFF}, 28},
    {"ABGR", k32ABGRPixelFormat, 32, 28, 28, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}, 28},
    {"RGBA", k32RGBAPixelFormat, 32, 28, 28, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0xFF}, 28},
    {"yuvs", kYUVSPixelFormat, 16, 16, 16, {0xEB, 0x80, 0xEB, 0x80}, {0x10, 0x80, 0x10, 0x80}, 16},
    {"yuvu", kYUVUPixelFormat, 16, 16, 16, {0xEB, 0x00, 0xEB, 0x00}, {0x10, 0x00, 0x10, 0x00}, 16},
    {"YVU9", kYVU9PixelFormat, 9, 8, 7, {0xEB}, {0x10}, -1},
    {"Y411", kYUV411PixelFormat, 12, 12, 12, {0x80, 0xEB, 0xEB, 0x80, 0xEB, 0xEB},
     {0x80, 0x10, 0x10, 0x80, 0x10, 0x10}, 12},
    {"YVYU", kYVYU422PixelFormat, 16, 16, 16, {0xEB, 0x80, 0xEB, 0x80}, {0x10, 0x80, 0x10, 0x80}, 16},
    {"UYVY", kUYVY422PixelFormat, 16, 16, 16, {0x80, 0xEB, 0x80, 0xEB}, {0x80, 0x10, 0x80, 0x10}, 16},
    {"Y211", kYUV211PixelFormat, 8, 8, 8, {0xEB, 0x80, 0xEB, 0x80}, {0x10, 0x80, 0x10, 0x80}, 8},
};

// GoogleTest finds this through the argument's namespace and prints the name for a failing
// parameter instead of the raw bytes of the struct, so it has to stay in the same namespace as
// `FormatCase`.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

// Every row's pixels hold the colour; `index` and `group` say which.
void ExpectRows(GWorldPtr world, const FormatCase& c, int index, const std::vector<uint8_t>& group) {
    // The assertions below return from this helper only, not from the test that called it, so the
    // caller goes on after a mismatch.
    PixMapHandle pixels = GetGWorldPixMap(world);
    ASSERT_TRUE(LockPixels(pixels));
    const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels));
    const int32_t stride = QTGetPixMapHandleRowBytes(pixels);
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = base + y * stride;
        if (c.span_bytes == 0) {
            for (int x = 0; x < kWidth; ++x) ASSERT_EQ(IndexAt(row, c.indexed_bits, x), index) << "x " << x << " y " << y;
        } else {
            // For planar formats just the luma bytes are compared, one per pixel; the chroma
            // planes are not looked at.
            const int span = c.span_bytes < 0 ? kWidth : c.span_bytes;
            // The group wraps around: byte 5 of a white 2vuy row is compared with group[5 % 4],
            // the luma 0xEB.
            for (int b = 0; b < span; ++b)
                ASSERT_EQ(row[b], group[b % group.size()]) << "byte " << b << " y " << y;
        }
    }
    UnlockPixels(pixels);
}

class FormatTest : public EngineTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, AllocatedWorldHasItsSizeStrideAndPaintsWhiteAndBlack) {
    const FormatCase& c = GetParam();
    // A non-zero origin: drawing must count pixels from the bounds' corner.
    const Rect bounds = MakeRect(-2, 5, kHeight - 2, kWidth + 5);
    // Starts as a junk address so that the call has to replace it; a null start could not be told
    // from an untouched variable.
    GWorldPtr world = reinterpret_cast<GWorldPtr>(0x1);
    ASSERT_EQ(QTNewGWorld(&world, c.code, &bounds, nullptr, nullptr, 0), noErr);
    ASSERT_NE(world, nullptr);
    PixMapHandle pixels = GetGWorldPixMap(world);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ((*pixels)->pixelSize, c.pixel_size);
    EXPECT_EQ((*pixels)->pixelFormat, c.code);
    EXPECT_EQ(QTGetPixMapHandleRowBytes(pixels), c.row_bytes);
    // The low 14 bits of the field hold the stride and the bits above are flags. The strides in
    // this table are at most 56, so the masked field equals the full value.
    EXPECT_EQ((*pixels)->rowBytes & 0x3FFF, c.row_bytes);
    EXPECT_EQ(c.row_bytes % 4, 0);
    EXPECT_EQ(world->portRect.top, -2);
    EXPECT_EQ(world->portRect.right, kWidth + 5);

    // Black goes first because white is index 0 in the indexed formats, the same as fresh zeroed
    // pixels. Over black, the white check can pass only if painting wrote something.
    Paint(world, blackColor);
    ExpectRows(world, c, c.black_index, c.black);
    Paint(world, 0xFFFFFF);
    ExpectRows(world, c, c.white_index, c.white);
    DisposeGWorld(world);
}

TEST_P(FormatTest, WorldOverCallerMemoryUsesItAndStaysInsideIt) {
    const FormatCase& c = GetParam();
    const int32_t row_bytes = c.minimum_row_bytes + 3;  // unaligned on purpose
    const size_t guard = 64;
    // Filled with a marker byte, with 64 spare bytes on either side of the rows, so that a stray
    // write shows up in the checks at the end.
    std::vector<uint8_t> memory(guard + row_bytes * kHeight + guard, 0x5A);
    uint8_t* buffer = memory.data() + guard;
    const Rect bounds = MakeRect(0, 0, kHeight, kWidth);

    GWorldPtr world = nullptr;
    // Exactly the minimum stride must be accepted, and one byte less refused. The variable still
    // holds the disposed world's address when the second call starts, so the null check after it
    // shows that a refusal clears it.
    ASSERT_EQ(QTNewGWorldFromPtr(&world, c.code, &bounds, nullptr, nullptr, 0, buffer, row_bytes - 3), noErr);
    DisposeGWorld(world);
    EXPECT_EQ(QTNewGWorldFromPtr(&world, c.code, &bounds, nullptr, nullptr, 0, buffer, c.minimum_row_bytes - 1),
              paramErr);
    EXPECT_EQ(world, nullptr);

    ASSERT_EQ(QTNewGWorldFromPtr(&world, c.code, &bounds, nullptr, nullptr, 0, buffer, row_bytes), noErr);
    PixMapHandle pixels = GetGWorldPixMap(world);
    EXPECT_EQ(GetPixBaseAddr(pixels), reinterpret_cast<Ptr>(buffer));
    EXPECT_EQ(QTGetPixMapHandleRowBytes(pixels), row_bytes);
    Paint(world, 0xFFFFFF);
    ExpectRows(world, c, c.white_index, c.white);
    DisposeGWorld(world);

    // Nothing outside the rows' pixel bytes was written, and the buffer is still the caller's.
    for (size_t i = 0; i < guard; ++i) ASSERT_EQ(memory[i], 0x5A) << "before, " << i;
    // The rows end at guard + row_bytes * kHeight. For 32-bit pixels that is 64 + 31 * 3 = 157.
    for (size_t i = 0; i < guard; ++i) ASSERT_EQ(memory[guard + row_bytes * kHeight + i], 0x5A) << "after, " << i;
    for (int y = 0; y < kHeight; ++y)
        for (int32_t b = c.minimum_row_bytes; b < row_bytes; ++b)
            ASSERT_EQ(buffer[y * row_bytes + b], 0x5A) << "padding of row " << y;
}

// Each test is named after its format. GoogleTest takes only letters, digits and underscores and
// needs every name to be distinct, so a new row in `kFormats` needs a name that stays unique after
// the replacement.
INSTANTIATE_TEST_SUITE_P(EveryFormat, FormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // The cast matters because `isalnum` is undefined for negative
                             // values, which a plain `char` can hold.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return "f" + name;
                         });

struct DepthCase {
    int16_t depth;
    int16_t table_id;  // 0: none handed over
    int32_t row_bytes; // for kWidth
    // Black is the last entry of the table in use, which need not fill the depth: table 33 has two
    // entries, so black is 1 even at depth 2. A value of -1 marks a direct depth, where the world
    // must have no table.
    int black_index;
};

const DepthCase kDepths[] = {
    {1, 0, 4, 1}, {1, 33, 4, 1}, {2, 33, 4, 1}, {2, 34, 4, 3}, {2, 66, 4, 3}, {2, 0, 4, 3},
    {4, 36, 4, 15}, {4, 68, 4, 15}, {8, 40, 8, 255}, {8, 72, 8, 255}, {8, 0, 8, 255},
    {16, 0, 16, -1}, {24, 0, 24, -1}, {32, 0, 28, -1},
};

using NewGWorldTest = EngineTest;

TEST_F(NewGWorldTest, EveryDepthWithAndWithoutATable) {
    const Rect bounds = MakeRect(0, 0, kHeight, kWidth);
    for (const DepthCase& c : kDepths) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " table " << c.table_id);
        // Rows without a table hand over null and later pass that null to `DisposeCTable` as well,
        // so both calls have to accept it.
        CTabHandle table = c.table_id ? GetCTable(c.table_id) : nullptr;
        GWorldPtr world = nullptr;
        ASSERT_EQ(NewGWorld(&world, c.depth, &bounds, table, nullptr, 0), noErr);
        // The world keeps its own copy: the caller disposes its table at once.
        DisposeCTable(table);
        PixMapHandle pixels = GetGWorldPixMap(world);
        EXPECT_EQ((*pixels)->pixelSize, c.depth);
        EXPECT_EQ(QTGetPixMapHandleRowBytes(pixels), c.row_bytes);
        if (c.black_index >= 0) {
            ASSERT_NE((*pixels)->pmTable, nullptr);
            if (c.table_id) {
                // The copy carries the seed of the table it was made from, which equals the
                // requested ID. Worlds given no table are not held to a particular seed.
                EXPECT_EQ((*(*pixels)->pmTable)->ctSeed, c.table_id);
            }
            Paint(world, blackColor);
            // Points at the last row and stays valid across both paints, since painting does not
            // move the pixels. Together with x = 6 this reads the very last pixel, which a fill
            // that stops short would miss.
            const auto* row = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels)) + (kHeight - 1) * c.row_bytes;
            EXPECT_EQ(IndexAt(row, c.depth, kWidth - 1), c.black_index);
            Paint(world, whiteColor);
            EXPECT_EQ(IndexAt(row, c.depth, kWidth - 1), 0);
        } else {
            EXPECT_EQ((*pixels)->pmTable, nullptr);
        }
        DisposeGWorld(world);
    }
}

TEST_F(NewGWorldTest, RecordsReadInPlaceMatchTheOperations) {
    const Rect bounds = MakeRect(10, 20, 15, 30);
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    PixMapHandle pixels = GetGWorldPixMap(world);
    // Callers may read these records directly instead of calling the accessors, so the fields must
    // agree with what the accessors return.
    EXPECT_EQ(world->portPixMap, pixels);
    EXPECT_EQ(reinterpret_cast<const void*>(GetPortBitMapForCopyBits(world)), &world->portBits);
    // The top two bits set mark a colour port record; in the pixel map's own field the top bit
    // marks a pixel map. Code that is handed either record tells them apart by these bits.
    EXPECT_EQ(world->portBits.rowBytes & 0xC000, 0xC000);
    EXPECT_EQ((*pixels)->rowBytes & 0x8000, 0x8000);
    EXPECT_EQ((*pixels)->baseAddr, GetPixBaseAddr(pixels));
    // A byte comparison works because a `Rect` is four 16-bit fields with no padding.
    EXPECT_EQ(std::memcmp(&world->portRect, &bounds, sizeof(Rect)), 0);
    EXPECT_EQ(std::memcmp(&(*pixels)->bounds, &bounds, sizeof(Rect)), 0);
    EXPECT_EQ(Counters().worlds, 1);
    DisposeGWorld(world);
}

// Each row: a call that must be refused before anything is made, and the code it gives.
struct BadCase {
    // Also steers the test: a text that begins with "nil out" exempts the row from the check that
    // the out-pointer was cleared, so other rows must not begin that way.
    const char* what;
    OSErr expected;
    // A plain function pointer, so the lambdas in the table cannot capture and use file-level
    // rectangles and the buffer instead.
    OSErr (*call)(GWorldPtr* world);
};

const Rect kGood = MakeRect(0, 0, 4, 4);
const Rect kEmpty = MakeRect(0, 0, 4, 0);
const Rect kInverted = MakeRect(4, 0, 0, 4);
// Gives the stride rows a real address, leaving the stride as the only bad argument. Four 32-bit
// pixels need 16 bytes, so 15 is the nearest value that must fail.
uint8_t kBuffer[256];

const BadCase kBadCases[] = {
    {"nil out pointer", paramErr, [](GWorldPtr*) { return NewGWorld(nullptr, 32, &kGood, nullptr, nullptr, 0); }},
    {"nil bounds", paramErr, [](GWorldPtr* w) { return NewGWorld(w, 32, nullptr, nullptr, nullptr, 0); }},
    {"empty bounds", paramErr, [](GWorldPtr* w) { return NewGWorld(w, 32, &kEmpty, nullptr, nullptr, 0); }},
    {"inverted bounds", paramErr, [](GWorldPtr* w) { return NewGWorld(w, 32, &kInverted, nullptr, nullptr, 0); }},
    {"depth 0", cDepthErr, [](GWorldPtr* w) { return NewGWorld(w, 0, &kGood, nullptr, nullptr, 0); }},
    {"depth 3", cDepthErr, [](GWorldPtr* w) { return NewGWorld(w, 3, &kGood, nullptr, nullptr, 0); }},
    {"depth 64", cDepthErr, [](GWorldPtr* w) { return NewGWorld(w, 64, &kGood, nullptr, nullptr, 0); }},
    {"depth 0x20 is not a NewGWorld depth", cDepthErr,
     [](GWorldPtr* w) { return NewGWorld(w, 0x21, &kGood, nullptr, nullptr, 0); }},
    {"unknown format", cDepthErr,
     [](GWorldPtr* w) { return QTNewGWorld(w, QTMLFourCC('a', 'b', 'c', 'd'), &kGood, nullptr, nullptr, 0); }},
    {"four spaces", cDepthErr, [](GWorldPtr* w) { return QTNewGWorld(w, 0x20202020, &kGood, nullptr, nullptr, 0); }},
    {"nil out pointer, by format", paramErr,
     [](GWorldPtr*) { return QTNewGWorld(nullptr, k32BGRAPixelFormat, &kGood, nullptr, nullptr, 0); }},
    {"inverted bounds, by format", paramErr,
     [](GWorldPtr* w) { return QTNewGWorld(w, k32BGRAPixelFormat, &kInverted, nullptr, nullptr, 0); }},
    {"nil buffer", paramErr,
     [](GWorldPtr* w) { return QTNewGWorldFromPtr(w, k32BGRAPixelFormat, &kGood, nullptr, nullptr, 0, nullptr, 16); }},
    {"stride too small", paramErr,
     [](GWorldPtr* w) { return QTNewGWorldFromPtr(w, k32BGRAPixelFormat, &kGood, nullptr, nullptr, 0, kBuffer, 15); }},
    {"stride zero", paramErr,
     [](GWorldPtr* w) { return QTNewGWorldFromPtr(w, k32BGRAPixelFormat, &kGood, nullptr, nullptr, 0, kBuffer, 0); }},
    {"stride negative", paramErr,
     [](GWorldPtr* w) { return QTNewGWorldFromPtr(w, k32BGRAPixelFormat, &kGood, nullptr, nullptr, 0, kBuffer, -16); }},
    {"unknown format over a buffer", cDepthErr,
     [](GWorldPtr* w) { return QTNewGWorldFromPtr(w, 0x12345678, &kGood, nullptr, nullptr, 0, kBuffer, 16); }},
    {"a table that is no live handle", paramErr,
     [](GWorldPtr* w) {
         ColorTable fake{};
         // Has the shape of a handle, a pointer to a pointer, but the engine never issued it. It
         // must be recognised as foreign even though reading through it would work.
         CTabPtr master = &fake;
         return NewGWorld(w, 8, &kGood, &master, nullptr, 0);
     }},
    {"a table handle too small for its entries", paramErr,
     [](GWorldPtr* w) {
         Handle handle = NewHandle(sizeof(ColorTable));
         // `ctSize` is the index of the last entry, so 255 claims 256 entries, more than a block
         // of sizeof(ColorTable) bytes can hold. The size of the handle has to be checked before
         // the entries are copied.
         reinterpret_cast<ColorTable*>(*handle)->ctSize = 255;
         // The result is held until the handle is gone, because the fixture also expects no
         // handles to be left.
         const OSErr result = NewGWorld(w, 8, &kGood, reinterpret_cast<CTabHandle>(handle), nullptr, 0);
         DisposeHandle(handle);
         return result;
     }},
};

TEST_F(NewGWorldTest, BadArgumentsAreRefusedWithTheirCodes) {
    for (const BadCase& c : kBadCases) {
        SCOPED_TRACE(c.what);
        // A recognisable wrong address, so that a refusal which leaves the variable alone differs
        // from one that clears it.
        GWorldPtr world = reinterpret_cast<GWorldPtr>(0xDEADBEEF);
        EXPECT_EQ(c.call(&world), c.expected);
        // Rows that pass no out-pointer leave the poison alone; all others must clear it.
        if (std::string(c.what).rfind("nil out", 0) != 0) {
            EXPECT_EQ(world, nullptr);
        }
        EXPECT_EQ(Counters().worlds, 0);
    }
}

TEST_F(NewGWorldTest, StridesBeyondTheRowBytesFieldAreKept) {
    // 32767 pixels of 8 bits: 32768 bytes a row, which the 14-bit field cannot hold.
    const Rect bounds = MakeRect(0, 0, 3, 32767);
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 8, &bounds, nullptr, nullptr, 0), noErr);
    PixMapHandle pixels = GetGWorldPixMap(world);
    EXPECT_EQ(QTGetPixMapHandleRowBytes(pixels), 32768);
    // 32768 & 0x3FFF is 0, so the field reads as zero here. Code that steps through rows must use
    // `QTGetPixMapHandleRowBytes`, as the lines below do with 32768.
    EXPECT_EQ((*pixels)->rowBytes & 0x3FFF, 32768 & 0x3FFF);
    Paint(world, blackColor);
    const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels));
    EXPECT_EQ(base[0], 255);
    // The last pixel of the last row, at two full strides plus x = 32766.
    EXPECT_EQ(base[2 * 32768 + 32766], 255);
    EXPECT_EQ(base[2 * 32768 + 32767], 0);  // row padding stays untouched
    DisposeGWorld(world);
}

TEST_F(NewGWorldTest, WorldsThatCannotBeAllocatedGiveMemFull) {
    // 32767 x 32767 x 4 bytes is 4 GiB: the byte count alone does not fit.
    const Rect huge = MakeRect(0, 0, 32767, 32767);
    for (OSType code : {k32ARGBPixelFormat, k64ARGBPixelFormat, k48RGBPixelFormat, kCMYKPixelFormat}) {
        GWorldPtr world = reinterpret_cast<GWorldPtr>(0xDEADBEEF);
        EXPECT_EQ(QTNewGWorld(&world, code, &huge, nullptr, nullptr, 0), memFullErr);
        EXPECT_EQ(world, nullptr);
    }
    // The widest rectangle a Rect can hold, far beyond 32767.
    const Rect widest = MakeRect(-32768, -32768, 32767, 32767);
    GWorldPtr world = nullptr;
    EXPECT_EQ(NewGWorld(&world, 32, &widest, nullptr, nullptr, 0), memFullErr);
    EXPECT_EQ(world, nullptr);
    EXPECT_EQ(Counters().worlds, 0);
}

TEST_F(NewGWorldTest, EveryFailedAllocationGivesMemFullAndGivesBackWhatItTook) {
    const Rect bounds = MakeRect(0, 0, 64, 64);
    for (OSType code : {k8IndexedPixelFormat, k32ARGBPixelFormat, kYUV420PixelFormat}) {
        int failures = 0;
        // The loop has no upper limit: `after` is how many allocations succeed before one fails,
        // so each round fails one step later until a world needs no more than that. Zero fails the
        // first allocation.
        for (int32_t after = 0;; ++after) {
            Engine().fail_after(after);
            GWorldPtr world = nullptr;
            const OSErr result = QTNewGWorld(&world, code, &bounds, nullptr, nullptr, 0);
            // Switches the failures off before anything else runs, so that disposal and the later
            // rounds are not affected.
            Engine().fail_after(-1);
            if (result == noErr) {
                DisposeGWorld(world);
                break;
            }
            ++failures;
            ASSERT_EQ(result, memFullErr);
            EXPECT_EQ(world, nullptr);
            EXPECT_EQ(Counters().worlds, 0);
        }
        // At least two different allocations must have failed, otherwise the loop would not have
        // reached a partly built world that needs undoing.
        EXPECT_GT(failures, 1) << "world, pixels and more are allocated";
    }
}

using PortTest = EngineTest;

TEST_F(PortTest, CurrentPortStartsAtTheScreenAndFollowsSetGWorld) {
    CGrafPtr screen = nullptr;
    GDHandle main_device = nullptr;
    GetGWorld(&screen, &main_device);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(main_device, nullptr);
    EXPECT_NE(GetGWorldPixMap(screen), nullptr);

    const Rect bounds = MakeRect(0, 0, 2, 2);
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    SetGWorld(world, nullptr);
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    EXPECT_EQ(port, world);
    // Without a device argument the engine picks one for the world, which is neither null nor the
    // screen's.
    EXPECT_NE(device, nullptr);
    EXPECT_NE(device, main_device);

    // Something that is no port is ignored rather than drawn into later.
    Rect not_a_port = bounds;
    // A readable address of the wrong kind: the call gives no result, so the only sign of refusal
    // is that the earlier world is still current.
    SetGWorld(reinterpret_cast<CGrafPtr>(&not_a_port), nullptr);
    GetGWorld(&port, &device);
    EXPECT_EQ(port, world);

    SetGWorld(screen, main_device);
    GetGWorld(&port, &device);
    EXPECT_EQ(port, screen);
    EXPECT_EQ(device, main_device);

    // Disposing the current world leaves the screen current, not a dangling port.
    SetGWorld(world, nullptr);
    DisposeGWorld(world);
    GetGWorld(&port, &device);
    EXPECT_EQ(port, screen);
    EXPECT_EQ(device, main_device);
    // The address is stale by now, so the call must recognise that it is no longer a live world
    // and answer null rather than read through it.
    EXPECT_EQ(GetGWorldPixMap(world), nullptr);
    EXPECT_FALSE(LockPixels(nullptr));
}

}  // namespace
}  // namespace qtml_test
