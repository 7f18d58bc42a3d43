// Shapes to runs: rectangles, frames, ovals and pen lines, in exact integer arithmetic wherever
// the sizes allow it, visited only where they meet the picture, however far they reach.
#include "raster.h"

#include <algorithm>
#include <cmath>

namespace studio {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

int32_t Clamp(int64_t value, int64_t low, int64_t high) { return static_cast<int32_t>(std::clamp(value, low, high)); }

void AddRun(Extent picture, int64_t y, int64_t left, int64_t right, Runs& runs) {
    const int32_t from = Clamp(left, 0, picture.width), to = Clamp(right, 0, picture.width);
    if (from < to) runs.push_back({static_cast<int32_t>(y), from, to - from, nullptr});
}

// The largest L >= 0 with L^2 h^2 <= w^2 (h^2 - Y^2), for |Y| < h: half the width of the oval of
// w x h across a row whose centre lies Y half-pixels from the oval's, in half-pixels.
int64_t HalfSpan(int64_t w, int64_t h, int64_t row) {
    const long double across = 1.0L - static_cast<long double>(row) * row / (static_cast<long double>(h) * h);
    auto span = static_cast<int64_t>(std::floor(static_cast<long double>(w) * std::sqrt(across)));
    // The floating estimate settles near ties; where the products fit 64 bits they decide.
    if (w <= 65535 && h <= 65535) {
        const uint64_t limit = static_cast<uint64_t>(w * w) * static_cast<uint64_t>(h * h - row * row);
        auto fits = [&](int64_t l) { return static_cast<uint64_t>(l * l) * static_cast<uint64_t>(h * h) <= limit; };
        while (span > 0 && !fits(span)) --span;
        while (span < w && fits(span + 1)) ++span;
    }
    return span;
}

// The pixels [left, right) of row py whose centres lie in the oval of the rectangle.
void OvalSpan(int64_t x, int64_t y, int64_t w, int64_t h, int64_t py, int64_t& left, int64_t& right) {
    // In half-pixels from the oval's centre: the row's centre, and a pixel px's is 2px + 1 - 2x - w.
    const int64_t span = HalfSpan(w, h, 2 * py + 1 - 2 * y - h);
    left = CeilDiv(2 * x + w - 1 - span, 2);
    right = FloorDiv(2 * x + w - 1 + span, 2) + 1;
}

}  // namespace

Box ClipRect(Extent picture, int64_t x, int64_t y, int64_t width, int64_t height) {
    if (width < 1 || height < 1) return {};
    return Box{Clamp(x, 0, picture.width), Clamp(y, 0, picture.height), Clamp(x + width, 0, picture.width),
               Clamp(y + height, 0, picture.height)};
}

std::vector<Box> FrameBoxes(Extent picture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t pen_width,
                            int32_t pen_height) {
    std::vector<Box> boxes;
    if (width < 1 || height < 1 || pen_width < 1 || pen_height < 1) return boxes;
    const int64_t left = x, top = y, right = left + width, bottom = top + height;
    const auto add = [&](int64_t l, int64_t t, int64_t r, int64_t b) {
        const Box box = ClipRect(picture, l, t, r - l, b - t);
        if (!box.empty()) boxes.push_back(box);
    };
    if (2 * int64_t{pen_width} >= width || 2 * int64_t{pen_height} >= height) {
        add(left, top, right, bottom);
        return boxes;
    }
    add(left, top, right, top + pen_height);
    add(left, top + pen_height, left + pen_width, bottom - pen_height);
    add(right - pen_width, top + pen_height, right, bottom - pen_height);
    add(left, bottom - pen_height, right, bottom);
    return boxes;
}

void AddBoxRuns(const Box& box, Runs& runs) {
    if (box.empty()) return;
    for (int32_t y = box.top; y < box.bottom; ++y) runs.push_back({y, box.left, box.right - box.left, nullptr});
}

void AddOvalRuns(Extent picture, int32_t x, int32_t y, int32_t width, int32_t height, Runs& runs) {
    const Box rows = ClipRect(picture, x, y, width, height);
    if (rows.empty()) return;
    for (int32_t py = rows.top; py < rows.bottom; ++py) {
        int64_t left, right;
        OvalSpan(x, y, width, height, py, left, right);
        AddRun(picture, py, left, right, runs);
    }
}

void AddOvalFrameRuns(Extent picture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t pen_width,
                      int32_t pen_height, Runs& runs) {
    if (pen_width < 1 || pen_height < 1) return;
    const int64_t inner_x = int64_t{x} + pen_width, inner_y = int64_t{y} + pen_height;
    const int64_t inner_width = int64_t{width} - 2 * int64_t{pen_width};
    const int64_t inner_height = int64_t{height} - 2 * int64_t{pen_height};
    if (inner_width < 1 || inner_height < 1) return AddOvalRuns(picture, x, y, width, height, runs);
    const Box rows = ClipRect(picture, x, y, width, height);
    if (rows.empty()) return;
    for (int32_t py = rows.top; py < rows.bottom; ++py) {
        int64_t left, right;
        OvalSpan(x, y, width, height, py, left, right);
        if (py < inner_y || py >= inner_y + inner_height) {
            AddRun(picture, py, left, right, runs);
            continue;
        }
        int64_t hole_left, hole_right;
        OvalSpan(inner_x, inner_y, inner_width, inner_height, py, hole_left, hole_right);
        if (hole_left >= hole_right) {
            AddRun(picture, py, left, right, runs);
            continue;
        }
        AddRun(picture, py, left, std::clamp(hole_left, left, right), runs);
        AddRun(picture, py, std::clamp(hole_right, left, right), right, runs);
    }
}

void AddLineRuns(Extent picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t pen_width,
                 int32_t pen_height, Runs& runs) {
    if (pen_width < 1 || pen_height < 1 || picture.width < 1 || picture.height < 1) return;
    const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
    const bool x_major = std::abs(dx) >= std::abs(dy);
    const int64_t major = x_major ? std::abs(dx) : std::abs(dy), minor = x_major ? std::abs(dy) : std::abs(dx);
    const int64_t major_step = (x_major ? dx : dy) < 0 ? -1 : 1, minor_step = (x_major ? dy : dx) < 0 ? -1 : 1;
    const int64_t major_start = x_major ? x1 : y1, minor_start = x_major ? y1 : x1;
    // Points whose pen can reach the picture: major coordinates from 1 - pen to the last pixel.
    const int64_t major_pen = x_major ? pen_width : pen_height, minor_pen = x_major ? pen_height : pen_width;
    const int64_t major_limit = x_major ? picture.width : picture.height;
    const int64_t minor_limit = x_major ? picture.height : picture.width;
    int64_t first = major_step > 0 ? 1 - major_pen - major_start : major_start - (major_limit - 1);
    int64_t last = major_step > 0 ? major_limit - 1 - major_start : major_start - (1 - major_pen);
    first = std::max<int64_t>(first, 0);
    last = std::min(last, major);

    // Each visible point, as (y, x): the step along the major axis, and the minor coordinate
    // nearest the line there (halves away from the start).
    struct Point {
        int64_t y, x;
    };
    std::vector<Point> points;
    for (int64_t i = first; i <= last; ++i) {
        int64_t offset = 0;
        if (major > 0) {
            const uint64_t across = static_cast<uint64_t>(i) * static_cast<uint64_t>(minor);
            const uint64_t whole = across / static_cast<uint64_t>(major), rest = across % static_cast<uint64_t>(major);
            offset = static_cast<int64_t>(whole + (2 * rest >= static_cast<uint64_t>(major) ? 1 : 0));
        }
        const int64_t along = major_start + major_step * i, beside = minor_start + minor_step * offset;
        if (beside < 1 - minor_pen || beside > minor_limit - 1) continue;
        points.push_back(x_major ? Point{beside, along} : Point{along, beside});
    }
    if (points.empty()) return;
    // Each row the points of pen_height rows cover: x runs monotonically along the line, so the
    // union is one run from the smaller of its first and last points' left ends to the larger
    // right end.
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); });
    struct Row {
        int64_t y, left, right;
    };
    std::vector<Row> rows;
    for (const Point& point : points) {
        if (rows.empty() || rows.back().y != point.y) rows.push_back({point.y, point.x, point.x});
        rows.back().left = std::min(rows.back().left, point.x);
        rows.back().right = std::max(rows.back().right, point.x);
    }
    const int64_t from = std::max<int64_t>(rows.front().y, 0);
    const int64_t to = std::min<int64_t>(rows.back().y + pen_height, picture.height);
    for (int64_t y = from; y < to; ++y) {
        // Points covering row y lie in rows y - pen_height + 1 to y.
        auto low = std::lower_bound(rows.begin(), rows.end(), y - pen_height + 1,
                                    [](const Row& row, int64_t value) { return row.y < value; });
        auto high = std::upper_bound(rows.begin(), rows.end(), y, [](int64_t value, const Row& row) { return value < row.y; });
        if (low == high) continue;
        const Row& a = *low;
        const Row& b = *(high - 1);
        AddRun(picture, y, std::min(a.left, b.left), std::max(a.right, b.right) + pen_width, runs);
    }
}

}  // namespace studio
