// Image descriptions, matrices and decompression sequences.
#include <cstring>

#include "state.h"

using namespace qtml_engine;

namespace {

constexpr CodecType kRawCodec = QTMLFourCC('r', 'a', 'w', ' ');

}  // namespace

extern "C" OSErr MakeImageDescriptionForPixMap(PixMapHandle pixels, ImageDescriptionHandle* description) {
    if (!description) return paramErr;
    *description = nullptr;
    World* world = FindPixMap(pixels);
    if (!world) return paramErr;
    const int64_t data_size = int64_t{world->row_bytes} * world->height;
    if (data_size > INT32_MAX || world->width > INT16_MAX || world->height > INT16_MAX) return paramErr;
    Handle handle = NewHandle(sizeof(ImageDescription));
    if (!handle) return memFullErr;
    auto* record = reinterpret_cast<ImageDescription*>(*handle);
    record->idSize = sizeof(ImageDescription);
    record->cType = kRawCodec;
    record->version = 1;
    record->spatialQuality = codecLosslessQuality;
    record->width = static_cast<int16_t>(world->width);
    record->height = static_cast<int16_t>(world->height);
    record->hRes = world->pixmap.hRes;
    record->vRes = world->pixmap.vRes;
    record->dataSize = static_cast<int32_t>(data_size);
    record->frameCount = 1;
    static constexpr char kName[] = "None";
    record->name[0] = sizeof(kName) - 1;
    std::memcpy(record->name + 1, kName, sizeof(kName) - 1);
    record->depth = world->pixmap.pixelSize;
    record->clutID = -1;
    // The pixel format rides in the reserved word, so a sequence knows how to read the data.
    record->resvd1 = static_cast<int32_t>(world->format->code);
    return noErr;
}

// Maps the source rectangle onto the destination: scale, then translate (16.16 fixed point).
extern "C" void RectMatrix(MatrixRecord* matrix, const Rect* source_rect, const Rect* destination_rect) {
    if (!matrix) return;
    *matrix = MatrixRecord{};
    matrix->matrix[0][0] = 1 << 16;
    matrix->matrix[1][1] = 1 << 16;
    matrix->matrix[2][2] = 1 << 30;
    if (!source_rect || !destination_rect) return;
    const int64_t source_width = int64_t{source_rect->right} - source_rect->left;
    const int64_t source_height = int64_t{source_rect->bottom} - source_rect->top;
    if (source_width <= 0 || source_height <= 0) return;
    const int64_t destination_width = int64_t{destination_rect->right} - destination_rect->left;
    const int64_t destination_height = int64_t{destination_rect->bottom} - destination_rect->top;
    const int64_t scale_x = (destination_width << 16) / source_width;
    const int64_t scale_y = (destination_height << 16) / source_height;
    matrix->matrix[0][0] = static_cast<Fixed>(scale_x);
    matrix->matrix[1][1] = static_cast<Fixed>(scale_y);
    matrix->matrix[2][0] = static_cast<Fixed>((int64_t{destination_rect->left} << 16) - source_rect->left * scale_x);
    matrix->matrix[2][1] = static_cast<Fixed>((int64_t{destination_rect->top} << 16) - source_rect->top * scale_y);
}

extern "C" OSErr DecompressSequenceBeginS(ImageSequence* sequence, ImageDescriptionHandle, Ptr, int32_t, CGrafPtr,
                                          GDHandle, const Rect*, MatrixRecordPtr, int16_t, RgnHandle, CodecFlags,
                                          CodecQ, DecompressorComponent) {
    if (!sequence) return paramErr;
    *sequence = 0;
    return unimpErr;
}

extern "C" OSErr DecompressSequenceFrameS(ImageSequence, Ptr, int32_t, CodecFlags, CodecFlags* out_flags,
                                          ICMCompletionProcRecordPtr) {
    if (out_flags) *out_flags = 0;
    return unimpErr;
}

extern "C" OSErr CDSequenceEnd(ImageSequence) {
    return paramErr;
}
