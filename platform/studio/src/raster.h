// The shapes of the drawing operations as the pixels they cover, clipped to a picture of
// width x height. Runs of one operation never overlap, so translucent colour is laid once.
#pragma once

#include <cstdint>
#include <vector>

namespace studio {

// Pixels left to right - 1 of the rows top to bottom - 1.
struct Box {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool empty() const { return left >= right || top >= bottom; }
};

// `length` pixels of row y from x, each fully covered, or, with `coverage`, covered by its byte.
struct Run {
    int32_t y = 0;
    int32_t x = 0;
    int32_t length = 0;
    const uint8_t* coverage = nullptr;
};
using Runs = std::vector<Run>;

struct Extent {
    int32_t width = 0;
    int32_t height = 0;
};

// The rectangle (x, y, width, height) within the picture; empty for a width or height below 1.
Box ClipRect(Extent picture, int64_t x, int64_t y, int64_t width, int64_t height);
// The frame inside the rectangle, sides pen_width wide and top and bottom pen_height high, as
// disjoint boxes (the whole rectangle when the frame fills it, none for a pen of 0).
std::vector<Box> FrameBoxes(Extent picture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t pen_width,
                            int32_t pen_height);
void AddBoxRuns(const Box& box, Runs& runs);
// The pixels whose centres lie in the oval inscribed in the rectangle; with a pen, only those
// outside the oval inscribed in the rectangle inset by the pen.
void AddOvalRuns(Extent picture, int32_t x, int32_t y, int32_t width, int32_t height, Runs& runs);
void AddOvalFrameRuns(Extent picture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t pen_width,
                      int32_t pen_height, Runs& runs);
// The pen (its top-left corner at each point) dragged from the first point to the second, both
// included: each step along the longer axis takes the pixel nearest the line across it.
void AddLineRuns(Extent picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t pen_width,
                 int32_t pen_height, Runs& runs);

}  // namespace studio
