// Image descriptions, matrices and decompression sequences.
//
// A description made from a pixel map is the 88-byte record followed by extensions, each a
// 32-bit size (header included) and a type: 'orgn' holds the pixel map's top and left, so the
// image's coordinates are those of its world and a matrix built from the world's port
// rectangle maps the whole image; 'clut' holds the colour table of an indexed image. idSize
// counts the record and its extensions. The pixel format rides in resvd1 (0: the classic format
// of `depth`), and the stride is dataSize / height.
//
// Sequences draw raw frames through an axis-aligned matrix, synchronously. The accuracy picks
// the filter of both axes: below 0x200 nearest (the samples CopyBits takes), then bilinear, and
// from 0x300 area-averaging on an axis that shrinks and bicubic on one that does not.
#include <algorithm>
#include <cstring>
#include <new>

#include "color_tables.h"
#include "resample.h"
#include "state.h"

namespace qtml_engine {

// What a sequence needs from its description is copied in, so the description may be changed or
// disposed once the sequence has begun. The destination port is not owned;
// DecompressSequenceFrameS looks its world up again for each frame.
struct Sequence {
    ImageSequence id;
    const PixelFormat* format;
    int32_t width, height;
    int32_t row_bytes;
    int32_t data_size;
    int32_t origin_top, origin_left;
    ColorTable* table;            // indexed formats: the sequence's own copy
    size_t table_bytes;
    CGrafPtr port;
    MatrixRecord matrix;
    Rect crop;                    // source pixels that are drawn, counted from the top-left pixel
    CodecQ accuracy;
};

void DestroySequence(Sequence* sequence) {
    EngineState& state = State();
    // The erase reads the id and so has to come before the destructor and the Free. For formats
    // without a colour table, the Free below gets a null pointer and zero bytes.
    state.sequences.erase(sequence->id);
    --state.counters.sequences;
    Free(sequence->table, sequence->table_bytes);
    sequence->~Sequence();
    Free(sequence, sizeof(Sequence));
}

}  // namespace qtml_engine

using namespace qtml_engine;

namespace {

constexpr CodecType kRawCodec = QTMLFourCC('r', 'a', 'w', ' ');
constexpr OSType kOriginExtension = QTMLFourCC('o', 'r', 'g', 'n');
constexpr OSType kTableExtension = QTMLFourCC('c', 'l', 'u', 't');
constexpr int32_t kExtensionHeader = 8;
constexpr int32_t kOriginBytes = kExtensionHeader + 4;
constexpr Fixed kOne = 1 << 16;

// Copies the two fields bytewise because an extension may start at an unaligned address. Both are
// in the machine's own byte order, as ReadDescription expects them.
void PutExtensionHeader(uint8_t* at, int32_t size, OSType type) {
    std::memcpy(at, &size, 4);
    std::memcpy(at + 4, &type, 4);
}

// What BeginS reads out of a description, checked.
struct Described {
    const PixelFormat* format = nullptr;
    int32_t width = 0, height = 0, row_bytes = 0, data_size = 0;
    int32_t origin_top = 0, origin_left = 0;
    const ColorTable* table = nullptr;   // inside the description, or nil for a standard table
    int16_t table_id = 0;
};

// Fills `out` step by step, so its contents count only when the result is noErr. A table found in
// the description is returned as a pointer into the handle's block, which the caller must copy
// before that block can move or be disposed.
OSErr ReadDescription(ImageDescriptionHandle description, Described* out) {
    if (!description) return nilHandleErr;
    HandleBlock* block = FindHandle(reinterpret_cast<Handle>(description));
    if (!block) return memWZErr;
    if (block->size < static_cast<Size>(sizeof(ImageDescription))) return badImageDescription;
    const auto* bytes = reinterpret_cast<const uint8_t*>(block->master);
    ImageDescription record;
    std::memcpy(&record, bytes, sizeof record);
    // idSize has to cover the fixed record and stay within the block. The extension walk below
    // relies on this bound for every read; bytes of the block past idSize are ignored.
    if (record.idSize < static_cast<int32_t>(sizeof(ImageDescription)) || record.idSize > block->size)
        return badImageDescription;
    if (record.cType != kRawCodec) return noCodecErr;
    const PixelFormat* format = record.resvd1 ? FindPixelFormat(static_cast<OSType>(record.resvd1))
                                              : FormatForDepth(record.depth);
    // The depth is stated twice, by the record and by the pixel format, and a description in which
    // they disagree is refused.
    if (!format || format->pixel_size != record.depth) return badImageDescription;
    // A planar frame's chroma is not reachable from the one address a frame hands over.
    if (IsPlanar(*format)) return codecUnimpErr;
    if (record.width <= 0 || record.height <= 0 || record.dataSize <= 0) return badImageDescription;
    // The stride is not stored but derived, so the rows must divide the data evenly: 4800 bytes
    // over 10 rows give 480 per row, while 4805 bytes have no whole stride. Padding is allowed, as
    // the stride only has to reach the format's minimum for the width.
    if (record.dataSize % record.height != 0) return badImageDescription;
    const int32_t row_bytes = record.dataSize / record.height;
    if (row_bytes < MinimumRowBytes(*format, record.width)) return badImageDescription;
    out->format = format;
    out->width = record.width;
    out->height = record.height;
    out->row_bytes = row_bytes;
    out->data_size = record.dataSize;

    // Walks the extensions with `at` never passing idSize. Unknown types are skipped by their
    // size, and if a type occurs twice the later one wins.
    for (int32_t at = sizeof(ImageDescription); at < record.idSize;) {
        if (record.idSize - at < kExtensionHeader) return badImageDescription;
        int32_t size;
        OSType type;
        std::memcpy(&size, bytes + at, 4);
        std::memcpy(&type, bytes + at + 4, 4);
        // A size below the header's would stall the walk, zero even forever. Comparing with the
        // bytes that remain, instead of adding size to `at`, avoids an overflow for huge sizes.
        if (size < kExtensionHeader || size > record.idSize - at) return badImageDescription;
        const uint8_t* payload = bytes + at + kExtensionHeader;
        const int32_t payload_bytes = size - kExtensionHeader;
        if (type == kOriginExtension) {
            if (payload_bytes < 4) return badImageDescription;
            int16_t origin[2];
            std::memcpy(origin, payload, 4);
            out->origin_top = origin[0];
            out->origin_left = origin[1];
        } else if (type == kTableExtension) {
            // Room for a table of one entry guarantees that ctSize itself can be read before it is
            // used to check the full length.
            if (payload_bytes < static_cast<int32_t>(ColorTableBytes(1))) return badImageDescription;
            const auto* table = reinterpret_cast<const ColorTable*>(payload);
            // ctSize is the last index, so 255 means 256 entries, the most an 8-bit pixel can
            // address. The payload may be longer than the table, but not shorter.
            if (table->ctSize < 0 || table->ctSize > 255 ||
                static_cast<size_t>(payload_bytes) < ColorTableBytes(table->ctSize + 1))
                return badImageDescription;
            out->table = table;
        }
        at += size;
    }
    if (IsIndexed(*format) && !out->table) {
        // No table of its own: clutID names a standard one, -1 the depth's default.
        out->table_id = record.clutID == -1 ? format->table_id : record.clutID;
        // Ids without a standard table have 0 entries and are refused here. That includes clutID 0
        // when no table is attached, the value MakeImageDescriptionForPixMap writes when it does
        // attach one.
        if (StandardTableEntries(out->table_id) <= 0) return badImageDescription;
    }
    return noErr;
}

// Accepts scaling, mirroring and translation. Rotation, shear and perspective would make a
// destination column depend on the row, and the drawing code plans each axis by itself. The last
// element is 1.0 with 30 fraction bits, unlike the 16 of the scales.
bool AxisAligned(const MatrixRecord& matrix) {
    return matrix.matrix[0][1] == 0 && matrix.matrix[1][0] == 0 && matrix.matrix[0][2] == 0 &&
           matrix.matrix[1][2] == 0 && matrix.matrix[2][2] == (1 << 30);
}

ImageSequence NextSequenceId() {
    EngineState& state = State();
    do {
        // Wraps from INT32_MAX to 1, which leaves out 0, the value DecompressSequenceBeginS stores
        // when it fails. The loop passes over ids of sequences that are still open.
        state.last_sequence = state.last_sequence == INT32_MAX ? 1 : state.last_sequence + 1;
    } while (state.sequences.count(state.last_sequence));
    return state.last_sequence;
}

Filter FilterFor(CodecQ accuracy, Fixed scale) {
    if (accuracy < codecNormalQuality) return Filter::Nearest;
    if (accuracy < codecHighQuality) return Filter::Bilinear;
    // Mirrored axes have a negative scale, so the magnitude decides: -0.5 shrinks and gets Area,
    // exactly 1.0 gets Bicubic. Widening first matters because the most negative Fixed cannot be
    // negated in 32 bits.
    return (scale < 0 ? -int64_t{scale} : int64_t{scale}) < kOne ? Filter::Area : Filter::Bicubic;
}

// Draws one frame in three stages: describe the raw bytes as a source view, turn matrix and crop
// into one transform per axis, then copy or resample. A frame that ends up with nothing to draw is
// a success, not an error.
OSErr DrawFrame(const Sequence& sequence, const uint8_t* data, World& world) {
    PixelView source{};
    // The view's base pointer is mutable, but this view is used purely as a source.
    source.base = const_cast<uint8_t*>(data);
    source.row_bytes = sequence.row_bytes;
    source.format = sequence.format;
    source.width = sequence.width;
    source.height = sequence.height;
    source.table = sequence.table;
    const PixelView destination = ViewOf(world);

    // A frame read out of the destination itself is read as it was before drawing began.
    std::vector<uint8_t> copy;
    const uint8_t* pixels_end = world.pixels + static_cast<size_t>(world.row_bytes) * world.height;
    // Two half-open ranges overlap exactly when each starts before the other ends. The copy can
    // throw for lack of memory; DecompressSequenceFrameS turns that into memFullErr.
    if (data < pixels_end && world.pixels < data + sequence.data_size) {
        copy.assign(data, data + sequence.data_size);
        source.base = copy.data();
    }

    const Fixed* m0 = sequence.matrix.matrix[0];
    const Fixed* m1 = sequence.matrix.matrix[1];
    const Fixed* m2 = sequence.matrix.matrix[2];
    // A zero scale squeezes the image to nothing, and destination pixels could not be mapped back
    // through it.
    if (m0[0] == 0 || m1[1] == 0) return noErr;
    // The matrix applies to image coordinates while the crop counts pixels, so the origin is
    // folded into the translation: (origin + p) * scale + t equals p * scale + (origin * scale +
    // t). With origin -10, scale 2.0 and translation 5.0 the offset is -15.0, and pixel 3 lands at
    // -9 either way. The product needs 64 bits.
    const AxisTransform x{m0[0], int64_t{m2[0]} + int64_t{sequence.origin_left} * m0[0], sequence.crop.left,
                          sequence.crop.right, world.pixmap.bounds.left, world.width};
    const AxisTransform y{m1[1], int64_t{m2[1]} + int64_t{sequence.origin_top} * m1[1], sequence.crop.top,
                          sequence.crop.bottom, world.pixmap.bounds.top, world.height};
    const KernelLevel level = static_cast<KernelLevel>(State().kernel_level);
    const Filter filter_x = FilterFor(sequence.accuracy, m0[0]);
    const Filter filter_y = FilterFor(sequence.accuracy, m1[1]);
    // Testing one axis is enough: Nearest depends on the accuracy alone, so both axes get it or
    // neither does. Above that level the two filters can differ, for example when one axis shrinks
    // and the other grows.
    if (filter_x == Filter::Nearest) {
        AxisMap map_x, map_y;
        if (!MapNearestAxis(x, &map_x) || !MapNearestAxis(y, &map_y)) return noErr;
        // BlitFast declines pairs it has no shortcut for, such as differing formats, before it
        // writes anything, so the general path can start afresh.
        if (level == KernelLevel::General || !BlitFast(source, destination, map_x, map_y))
            BlitGeneral(source, destination, map_x, map_y);
        return noErr;
    }
    AxisPlan plan_x, plan_y;
    if (!PlanAxis(x, filter_x, TapPadding::Even, &plan_x) || !PlanAxis(y, filter_y, TapPadding::AsNeeded, &plan_y))
        return noErr;
    // The four-channel path needs both views to qualify; the others, and the General level, use
    // the slower path. Either one reports false when it cannot draw, which becomes memFullErr
    // below.
    const bool drawn = level != KernelLevel::General && FourChannel8(source, destination)
                           ? ResampleFourChannel8(source, destination, plan_x, plan_y, KernelsFor(level))
                           : ResampleGeneral(source, destination, plan_x, plan_y);
    return drawn ? noErr : memFullErr;
}

}  // namespace

extern "C" OSErr MakeImageDescriptionForPixMap(PixMapHandle pixels, ImageDescriptionHandle* description) {
    if (!description) return paramErr;
    *description = nullptr;
    World* world = FindPixMap(pixels);
    if (!world) return paramErr;
    if (IsPlanar(*world->format)) return codecUnimpErr;
    // Computed in 64 bits because the record stores the data size in 32 bits and each dimension in
    // 16; an image beyond those fields is refused before it could be truncated.
    const int64_t data_size = int64_t{world->row_bytes} * world->height;
    if (data_size > INT32_MAX || world->width > INT16_MAX || world->height > INT16_MAX) return paramErr;
    const int32_t table_bytes =
        world->table_master ? static_cast<int32_t>(ColorTableBytes(world->table_master->ctSize + 1)) : 0;
    const int32_t table_extension = table_bytes ? kExtensionHeader + table_bytes : 0;
    // The total has to match what is written below byte for byte, since it becomes idSize and
    // bounds ReadDescription's walk. Without a colour table it is 88 + 12 = 100.
    const int32_t total = static_cast<int32_t>(sizeof(ImageDescription)) + kOriginBytes + table_extension;
    Handle handle = NewHandle(total);
    if (!handle) return memFullErr;
    auto* bytes = reinterpret_cast<uint8_t*>(*handle);
    // Filled in a zeroed local and then copied out, so the fields not set here read as zero.
    ImageDescription record{};
    record.idSize = total;
    record.cType = kRawCodec;
    record.version = 1;
    record.spatialQuality = codecLosslessQuality;
    record.width = static_cast<int16_t>(world->width);
    record.height = static_cast<int16_t>(world->height);
    record.hRes = world->pixmap.hRes;
    record.vRes = world->pixmap.vRes;
    record.dataSize = static_cast<int32_t>(data_size);
    record.frameCount = 1;
    static constexpr char kName[] = "None";
    // The name is a length byte followed by characters without a terminator, so the length is 4
    // and the closing zero of the array is left out.
    record.name[0] = sizeof(kName) - 1;
    std::memcpy(record.name + 1, kName, sizeof(kName) - 1);
    record.depth = world->pixmap.pixelSize;
    record.clutID = table_bytes ? 0 : -1;
    record.resvd1 = static_cast<int32_t>(world->format->code);
    std::memcpy(bytes, &record, sizeof record);

    uint8_t* at = bytes + sizeof(ImageDescription);
    PutExtensionHeader(at, kOriginBytes, kOriginExtension);
    // Top comes before left, the order in which ReadDescription takes them back.
    const int16_t origin[2] = {world->pixmap.bounds.top, world->pixmap.bounds.left};
    std::memcpy(at + kExtensionHeader, origin, sizeof origin);
    at += kOriginBytes;
    if (table_bytes) {
        PutExtensionHeader(at, table_extension, kTableExtension);
        std::memcpy(at + kExtensionHeader, world->table_master, static_cast<size_t>(table_bytes));
    }
    *description = reinterpret_cast<ImageDescriptionHandle>(handle);
    return noErr;
}

// Maps the source rectangle onto the destination: scale, then translate (16.16 fixed point).
extern "C" void RectMatrix(MatrixRecord* matrix, const Rect* source_rect, const Rect* destination_rect) {
    if (!matrix) return;
    *matrix = MatrixRecord{};
    // The identity is stored first, so missing rectangles or an empty source leave a usable matrix
    // that moves nothing. It also rules out a division by zero below.
    matrix->matrix[0][0] = 1 << 16;
    matrix->matrix[1][1] = 1 << 16;
    matrix->matrix[2][2] = 1 << 30;
    if (!source_rect || !destination_rect) return;
    const int64_t source_width = int64_t{source_rect->right} - source_rect->left;
    const int64_t source_height = int64_t{source_rect->bottom} - source_rect->top;
    if (source_width <= 0 || source_height <= 0) return;
    const int64_t destination_width = int64_t{destination_rect->right} - destination_rect->left;
    const int64_t destination_height = int64_t{destination_rect->bottom} - destination_rect->top;
    // Example: source 20 to 120 onto destination 10 to 60 gives (50 << 16) / 100 = 32768, or 0.5.
    // A destination with its edges swapped gives a negative scale, which mirrors, and an empty one
    // gives 0, for which DrawFrame draws nothing.
    const int64_t scale_x = (destination_width << 16) / source_width;
    const int64_t scale_y = (destination_height << 16) / source_height;
    matrix->matrix[0][0] = static_cast<Fixed>(scale_x);
    matrix->matrix[1][1] = static_cast<Fixed>(scale_y);
    // Uses the scale as already truncated, so the source's left edge lands exactly on the
    // destination's and any rounding shows at the far edge. In the example above, 655360 - 20 *
    // 32768 = 0, and 20 * 0.5 + 0 = 10.
    matrix->matrix[2][0] = static_cast<Fixed>((int64_t{destination_rect->left} << 16) - source_rect->left * scale_x);
    matrix->matrix[2][1] = static_cast<Fixed>((int64_t{destination_rect->top} << 16) - source_rect->top * scale_y);
}

// Validation order: out-pointer, description, port, rectangle, matrix and mode, then memory.
extern "C" OSErr DecompressSequenceBeginS(ImageSequence* sequence, ImageDescriptionHandle description, Ptr,
                                          int32_t, CGrafPtr port, GDHandle, const Rect* source_rect,
                                          MatrixRecordPtr matrix, int16_t mode, RgnHandle, CodecFlags,
                                          CodecQ accuracy, DecompressorComponent) {
    if (!sequence) return paramErr;
    *sequence = 0;
    Described described;
    if (const OSErr result = ReadDescription(description, &described); result != noErr) return result;
    // A nil port is the current one.
    World* world = port ? FindWorld(port) : CurrentWorld();
    if (!world) return paramErr;
    // The image spans its own coordinates; a source rectangle keeps a part of it.
    int32_t top = described.origin_top, left = described.origin_left;
    int32_t bottom = top + described.height, right = left + described.width;
    if (source_rect) {
        if (source_rect->bottom < source_rect->top || source_rect->right < source_rect->left) return paramErr;
        top = std::max<int32_t>(top, source_rect->top);
        left = std::max<int32_t>(left, source_rect->left);
        // The outer maximum keeps a rectangle that misses the image from giving a negative height.
        // For an image from 0 to 100 and a rectangle from 120 to 150, top and bottom both become
        // 120: an empty crop, and the sequence still opens.
        bottom = std::max(top, std::min<int32_t>(bottom, source_rect->bottom));
        right = std::max(left, std::min<int32_t>(right, source_rect->right));
    }
    MatrixRecord transform{};
    transform.matrix[0][0] = kOne;
    transform.matrix[1][1] = kOne;
    transform.matrix[2][2] = 1 << 30;
    if (matrix) transform = *matrix;
    if (!AxisAligned(transform) || mode != srcCopy) return codecUnimpErr;

    void* memory = Allocate(sizeof(Sequence));
    if (!memory) return memFullErr;
    // Value initialisation leaves the table null and its size zero, which is what formats without
    // a table keep.
    auto* made = new (memory) Sequence{};
    made->format = described.format;
    made->width = described.width;
    made->height = described.height;
    made->row_bytes = described.row_bytes;
    made->data_size = described.data_size;
    made->origin_top = described.origin_top;
    made->origin_left = described.origin_left;
    // Takes the address from the world that was found, not from the argument, so a nil port is
    // fixed to the world current now and later changes of port do not redirect the frames.
    made->port = &world->port;
    made->matrix = transform;
    // Moves the crop from image coordinates to pixel positions: origin_left -10 and left 5 give
    // column 15.
    made->crop = Rect{static_cast<int16_t>(top - described.origin_top), static_cast<int16_t>(left - described.origin_left),
                      static_cast<int16_t>(bottom - described.origin_top),
                      static_cast<int16_t>(right - described.origin_left)};
    made->accuracy = accuracy;
    if (IsIndexed(*described.format)) {
        const int32_t entries =
            described.table ? described.table->ctSize + 1 : StandardTableEntries(described.table_id);
        // Sized by the entries in use, so spare bytes after the table in its extension are not
        // copied.
        made->table_bytes = ColorTableBytes(entries);
        made->table = static_cast<ColorTable*>(Allocate(made->table_bytes));
        if (!made->table) {
            // The sequence is not registered yet, so it is taken down by hand; DestroySequence
            // would also lower a counter that has not been raised.
            made->~Sequence();
            Free(memory, sizeof(Sequence));
            return memFullErr;
        }
        if (described.table)
            std::memcpy(made->table, described.table, made->table_bytes);
        else
            FillStandardTable(described.table_id, made->table);
    }
    EngineState& state = State();
    // Registered after both allocations have succeeded, so a sequence that can be found by its id
    // is complete.
    made->id = NextSequenceId();
    state.sequences.emplace(made->id, made);
    ++state.counters.sequences;
    *sequence = made->id;
    return noErr;
}

extern "C" OSErr DecompressSequenceFrameS(ImageSequence sequence, Ptr data, int32_t data_size, CodecFlags,
                                          CodecFlags* out_flags, ICMCompletionProcRecordPtr) {
    if (out_flags) *out_flags = 0;
    EngineState& state = State();
    auto found = state.sequences.find(sequence);
    if (found == state.sequences.end()) return paramErr;
    const Sequence& live = *found->second;
    if (!data) return paramErr;
    // A longer buffer is accepted and its tail ignored. A shorter one is refused, because
    // DrawFrame takes rows by the stored stride and height without checking the length again.
    if (data_size < live.data_size) return codecBadDataErr;
    // The world may have been disposed since the sequence began; the lookup catches that before
    // its pixels are touched. The sequence stays open and still has to be ended.
    World* world = FindWorld(live.port);
    if (!world) return paramErr;
    // The overlap copy and the axis maps are vectors that may throw, and an exception must not
    // leave through the C interface.
    try {
        return DrawFrame(live, reinterpret_cast<const uint8_t*>(data), *world);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
}

extern "C" OSErr CDSequenceEnd(ImageSequence sequence) {
    EngineState& state = State();
    auto found = state.sequences.find(sequence);
    if (found == state.sequences.end()) return paramErr;
    // The id leaves the map here, so ending the same sequence twice answers paramErr the second
    // time, unless a new sequence has since been given that id.
    DestroySequence(found->second);
    return noErr;
}
