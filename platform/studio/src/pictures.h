// What the picture entries and the rest of the studio share about pictures.
#pragma once

#include <optional>
#include <vector>

#include "state.h"

namespace studio {

struct RowAccess {
    uint8_t* bytes = nullptr;
    int32_t bytes_per_pixel = 0;
    RowAccess At(int32_t x) const { return {bytes + static_cast<ptrdiff_t>(x) * bytes_per_pixel, bytes_per_pixel}; }
};

// A picture's rows where they can be written: in place, or, for a device-dependent bitmap,
// copied out first and back by WriteBack. The one place that knows where row y (counted from
// the top) lies in each storage.
class Rows {
public:
    explicit Rows(const PictureStore& store);
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    RowAccess operator[](int32_t y);
    void WriteBack();

private:
    const PictureStore& store_;
    std::vector<uint8_t> copy_;
    size_t stride_ = 0;
    uint8_t* world_base_ = nullptr;
    int32_t world_stride_ = 0;
};

// `count` pixels from `row` on, as straight 0xAARRGGBB words; without an alpha channel they
// read opaque.
void ReadRow(const PictureStore& store, RowAccess row, int32_t count, bool has_alpha, uint32_t* argb);
void WriteRow(const PictureStore& store, RowAccess row, int32_t count, const uint32_t* argb);

// Straight-alpha "over", rounded: the source's alpha composites over what is there.
uint32_t Over(uint32_t source, uint32_t target);

// Nearest-pixel scaling of `source_extent` pixels into `target_extent`: the source pixel under
// the centre of target pixel `offset` (0 to target_extent - 1).
inline int64_t NearestSample(int64_t offset, int64_t target_extent, int64_t source_extent) {
    return static_cast<int64_t>((2 * static_cast<uint64_t>(offset) + 1) * static_cast<uint64_t>(source_extent) /
                                (2 * static_cast<uint64_t>(target_extent)));
}

// A 32-bit world (kind 4) of the store's size over guarded pixels of the studio's, rows 4 x width
// bytes apart as the engine's own are.
Result<void> MakeWorld(PictureStore& store);

PictureImage ReadImage(const PictureState& picture);
// The data word of the picture's descriptions.
void* DescriptionData(const PictureStore& store);
PictureReport ReportOf(const ObjectState& object);

// The picture entries' work. `kind` absent: lockPictureDescription, which answers the
// picture's own kind.
void LockPictureDescription(Studio::State& state, void* picture, void* description, std::optional<int32_t> kind);
void UnlockPictureDescription(Studio::State& state, void* picture);
void ClearPictureCache(Studio::State& state, void* picture);
// Draws the picture into the device context's surface, scaled into the rectangle (top, left,
// bottom, right, 16 bits each, in the context's drawing coordinates).
void DrawPicture(Studio::State& state, void* context, void* picture, const void* rectangle, int32_t transparent);

}  // namespace studio
