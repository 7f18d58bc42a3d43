// What the picture entries and the rest of the studio share about pictures.
#pragma once

#include <optional>

#include "state.h"

namespace studio {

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
