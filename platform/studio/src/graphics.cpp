// A picture's Graphics and RGBSurface: the state a graphics object draws with, and every
// drawing operation laid into the picture's own storage through its rows.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "glyphs.h"
#include "pictures.h"
#include "raster.h"
#include "studio/drawing.h"
#include "system_drawing.h"

namespace studio {

using State = Studio::State;

Value State::DrawingObjectOf(ObjectState& object, BuiltinKind kind) {
    PictureState& picture = *object.picture;
    void*& held = kind == BuiltinKind::Graphics ? picture.graphics : picture.surface;
    if (held) return Value(Object::Retain(held));
    void* reference = NewObject(*FindClassEntry(kind == BuiltinKind::Graphics ? "graphics" : "RGBSurface"));
    ObjectState* made = FindObject(reference);
    void* picture_reference = object.memory.get();
    LockObject(picture_reference, "Picture.Graphics");
    made->drawn_picture = picture_reference;
    if (kind == BuiltinKind::Graphics)
        made->graphics = picture.kept_graphics ? std::move(picture.kept_graphics) : std::make_unique<GraphicsState>();
    held = reference;
    return Value(Object::Adopt(reference));
}

void State::ReleaseDrawnPicture(ObjectState& object) {
    if (ObjectState* picture = FindObject(object.drawn_picture); picture && picture->picture) {
        const bool graphics = object.klass->builtin == BuiltinKind::Graphics;
        (graphics ? picture->picture->graphics : picture->picture->surface) = nullptr;
        if (graphics) picture->picture->kept_graphics = std::move(object.graphics);
    }
    UnlockObject(object.drawn_picture, "graphics release");
}

namespace {

constexpr int32_t kLargestPen = 32767;
constexpr double kLargestTextSize = 1000;

// The graphics object or RGBSurface behind a reference, and the picture it draws on.
struct Target {
    ObjectState* object = nullptr;
    PictureState* picture = nullptr;
    Extent extent() const { return {picture->store->width, picture->store->height}; }
};

Result<ObjectState*> DrawingObject(State& state, const Object& object, bool surface_allowed) {
    ObjectState* found = state.FindObject(object.get());
    if (!found) return Fail(object ? "not a live graphics object" : "the graphics object is nil");
    const BuiltinKind kind = found->klass->builtin;
    if (kind != BuiltinKind::Graphics && !(surface_allowed && kind == BuiltinKind::RGBSurface))
        return Fail("a " + found->klass->info.name + " is not a graphics object" + (surface_allowed ? " or RGBSurface" : ""));
    return found;
}

Result<Target> TargetOf(State& state, const Object& object, bool surface_allowed = false) {
    Result<ObjectState*> found = DrawingObject(state, object, surface_allowed);
    if (!found) return Error{found.error()};
    ObjectState* picture = state.FindObject((*found)->drawn_picture);
    if (!picture || !picture->picture) return Fail("this " + (*found)->klass->info.name + " belongs to no picture");
    return Target{*found, picture->picture.get()};
}

// The state of a graphics object; one made on its own gets it on first use.
Result<GraphicsState*> StateOf(State& state, const Object& graphics) {
    Result<ObjectState*> found = DrawingObject(state, graphics, false);
    if (!found) return Error{found.error()};
    if (!(*found)->graphics) (*found)->graphics = std::make_unique<GraphicsState>();
    return (*found)->graphics.get();
}

enum class Ink { Over, Replace };

// Lays the colour over the runs' pixels, weighted by their coverage, or puts it there as it is.
void Paint(PictureState& picture, const Runs& runs, uint32_t argb, Ink ink) {
    const PictureStore& store = *picture.store;
    if (ink == Ink::Replace && !picture.has_alpha) argb |= 0xFF000000u;
    const uint32_t alpha = argb >> 24;
    Rows rows(store);
    std::vector<uint32_t> pixels;
    for (const Run& run : runs) {
        const RowAccess at = rows[run.y].At(run.x);
        pixels.resize(static_cast<size_t>(run.length));
        // What is there matters only where the colour does not simply cover it.
        if (ink == Ink::Replace || (alpha == 255 && !run.coverage)) {
            std::fill(pixels.begin(), pixels.end(), argb);
            WriteRow(store, at, run.length, pixels.data());
            continue;
        }
        ReadRow(store, at, run.length, picture.has_alpha, pixels.data());
        for (int32_t i = 0; i < run.length; ++i) {
            const uint32_t cover = run.coverage ? run.coverage[i] : 255;
            const uint32_t weight = (alpha * cover + 127) / 255;
            if (weight == 0) continue;
            pixels[i] = weight == 255 ? argb : Over((argb & 0xFFFFFFu) | weight << 24, pixels[i]);
        }
        WriteRow(store, at, run.length, pixels.data());
    }
    rows.WriteBack();
}

// Boxes through the system's drawing where it has them, else painted.
void LayBoxes(PictureState& picture, std::span<const Box> boxes, uint32_t argb, Ink ink) {
    if (boxes.empty() || system_drawing::FillBoxes(picture, boxes, argb)) return;
    Runs runs;
    for (const Box& box : boxes) AddBoxRuns(box, runs);
    Paint(picture, runs, argb, ink);
}

// What ClearRect leaves: what a new picture holds.
uint32_t Blank(const PictureState& picture) { return picture.has_alpha ? 0x00000000u : 0xFFFFFFFFu; }

TextStyle StyleOf(const GraphicsState& graphics) { return {graphics.text_font, graphics.text_size, graphics.bold}; }

}  // namespace

// The graphics state.

namespace {

template <typename T>
Result<T> ReadField(State& state, const Object& graphics, T GraphicsState::*field) {
    Result<GraphicsState*> found = StateOf(state, graphics);
    if (!found) return Error{found.error()};
    return (*found)->*field;
}

template <typename T>
Result<void> WriteField(State& state, const Object& graphics, T GraphicsState::*field, T value,
                        Result<void> checked = {}) {
    Result<GraphicsState*> found = StateOf(state, graphics);
    if (!found) return Error{found.error()};
    if (checked) (*found)->*field = std::move(value);
    return checked;
}

Result<void> CheckPen(int32_t value, const char* name) {
    if (value < 0 || value > kLargestPen) return Fail(std::string(name) + " is 0 to 32767, not " + std::to_string(value));
    return {};
}

}  // namespace

Result<Color> Drawing::ForeColor(const Object& graphics) const {
    Result<uint32_t> argb = ReadField(*host_.state_, graphics, &GraphicsState::fore_color);
    if (!argb) return Error{argb.error()};
    return Color::FromArgb(*argb);
}
Result<void> Drawing::SetForeColor(const Object& graphics, Color color) {
    return WriteField(*host_.state_, graphics, &GraphicsState::fore_color, color.Argb());
}
Result<int32_t> Drawing::PenWidth(const Object& graphics) const {
    return ReadField(*host_.state_, graphics, &GraphicsState::pen_width);
}
Result<void> Drawing::SetPenWidth(const Object& graphics, int32_t width) {
    return WriteField(*host_.state_, graphics, &GraphicsState::pen_width, width, CheckPen(width, "PenWidth"));
}
Result<int32_t> Drawing::PenHeight(const Object& graphics) const {
    return ReadField(*host_.state_, graphics, &GraphicsState::pen_height);
}
Result<void> Drawing::SetPenHeight(const Object& graphics, int32_t height) {
    return WriteField(*host_.state_, graphics, &GraphicsState::pen_height, height, CheckPen(height, "PenHeight"));
}
Result<std::string> Drawing::TextFont(const Object& graphics) const {
    return ReadField(*host_.state_, graphics, &GraphicsState::text_font);
}
Result<void> Drawing::SetTextFont(const Object& graphics, std::string_view font) {
    return WriteField(*host_.state_, graphics, &GraphicsState::text_font, std::string(font));
}
Result<double> Drawing::TextSize(const Object& graphics) const {
    return ReadField(*host_.state_, graphics, &GraphicsState::text_size);
}
Result<void> Drawing::SetTextSize(const Object& graphics, double size) {
    Result<void> checked;
    if (!(size >= 0 && size <= kLargestTextSize)) checked = Fail("TextSize is 0 to 1000, not " + std::to_string(size));
    return WriteField(*host_.state_, graphics, &GraphicsState::text_size, size, std::move(checked));
}
Result<bool> Drawing::Bold(const Object& graphics) const { return ReadField(*host_.state_, graphics, &GraphicsState::bold); }
Result<void> Drawing::SetBold(const Object& graphics, bool bold) {
    return WriteField(*host_.state_, graphics, &GraphicsState::bold, bold);
}

// Shapes.

Result<void> Drawing::FillRect(const Object& graphics, int32_t x, int32_t y, int32_t width, int32_t height) {
    Result<Target> target = TargetOf(*host_.state_, graphics);
    if (!target) return Error{target.error()};
    const Box box = ClipRect(target->extent(), x, y, width, height);
    if (!box.empty()) LayBoxes(*target->picture, {&box, 1}, target->object->graphics->fore_color, Ink::Over);
    return {};
}

Result<void> Drawing::DrawRect(const Object& graphics, int32_t x, int32_t y, int32_t width, int32_t height) {
    Result<Target> target = TargetOf(*host_.state_, graphics);
    if (!target) return Error{target.error()};
    const GraphicsState& state = *target->object->graphics;
    const std::vector<Box> boxes = FrameBoxes(target->extent(), x, y, width, height, state.pen_width, state.pen_height);
    LayBoxes(*target->picture, boxes, state.fore_color, Ink::Over);
    return {};
}

Result<void> Drawing::ClearRect(const Object& graphics, int32_t x, int32_t y, int32_t width, int32_t height) {
    Result<Target> target = TargetOf(*host_.state_, graphics);
    if (!target) return Error{target.error()};
    const Box box = ClipRect(target->extent(), x, y, width, height);
    if (!box.empty()) LayBoxes(*target->picture, {&box, 1}, Blank(*target->picture), Ink::Replace);
    return {};
}

Result<void> Drawing::FillOval(const Object& graphics, int32_t x, int32_t y, int32_t width, int32_t height) {
    Result<Target> target = TargetOf(*host_.state_, graphics);
    if (!target) return Error{target.error()};
    const uint32_t colour = target->object->graphics->fore_color;
    if (ClipRect(target->extent(), x, y, width, height).empty() ||
        system_drawing::Oval(*target->picture, x, y, width, height, 0, colour))
        return {};
    Runs runs;
    AddOvalRuns(target->extent(), x, y, width, height, runs);
    Paint(*target->picture, runs, colour, Ink::Over);
    return {};
}

Result<void> Drawing::DrawOval(const Object& graphics, int32_t x, int32_t y, int32_t width, int32_t height) {
    Result<Target> target = TargetOf(*host_.state_, graphics);
    if (!target) return Error{target.error()};
    const GraphicsState& state = *target->object->graphics;
    if (ClipRect(target->extent(), x, y, width, height).empty() || state.pen_width < 1 || state.pen_height < 1)
        return {};
    // GDI's pens are round: only a square one frames as the host's does.
    if (state.pen_width == state.pen_height &&
        system_drawing::Oval(*target->picture, x, y, width, height, state.pen_width, state.fore_color))
        return {};
    Runs runs;
    AddOvalFrameRuns(target->extent(), x, y, width, height, state.pen_width, state.pen_height, runs);
    Paint(*target->picture, runs, state.fore_color, Ink::Over);
    return {};
}

Result<void> Drawing::DrawLine(const Object& graphics, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Result<Target> target = TargetOf(*host_.state_, graphics);
    if (!target) return Error{target.error()};
    const GraphicsState& state = *target->object->graphics;
    if (state.pen_width == 1 && state.pen_height == 1 &&
        system_drawing::Line(*target->picture, x1, y1, x2, y2, state.fore_color))
        return {};
    Runs runs;
    AddLineRuns(target->extent(), x1, y1, x2, y2, state.pen_width, state.pen_height, runs);
    Paint(*target->picture, runs, state.fore_color, Ink::Over);
    return {};
}

Result<void> Drawing::DrawPicture(const Object& graphics, const Object& picture, int32_t x, int32_t y,
                                  std::optional<int32_t> width, std::optional<int32_t> height, int32_t source_x,
                                  int32_t source_y, std::optional<int32_t> source_width,
                                  std::optional<int32_t> source_height) {
    State& state = *host_.state_;
    Result<Target> target = TargetOf(state, graphics);
    if (!target) return Error{target.error()};
    if (!picture) return Fail("the picture is nil");
    ObjectState* found = state.FindObject(picture.get());
    if (!found || !found->picture) return Fail("not a live picture");
    const PictureState& source = *found->picture;
    const PictureStore& from = *source.store;
    const int64_t wide = width.value_or(from.width), high = height.value_or(from.height);
    const int64_t source_wide = source_width.value_or(from.width), source_high = source_height.value_or(from.height);
    if (source_wide < 1 || source_high < 1) return {};
    const Box box = ClipRect(target->extent(), x, y, wide, high);
    if (box.empty()) return {};

    // Source rows as they are needed; a picture drawn into itself is read from a copy.
    std::optional<PictureImage> copy;
    if (&source == target->picture) copy = ReadImage(source);
    std::optional<Rows> source_rows;
    if (!copy) source_rows.emplace(from);
    std::vector<uint32_t> line(copy ? 0 : static_cast<size_t>(from.width));
    auto source_row = [&](int32_t row) -> const uint32_t* {
        if (copy) return copy->argb.data() + static_cast<size_t>(row) * from.width;
        ReadRow(from, (*source_rows)[row], from.width, source.has_alpha, line.data());
        return line.data();
    };

    const PictureStore& store = *target->picture->store;
    Rows rows(store);
    std::vector<uint32_t> pixels(static_cast<size_t>(box.right - box.left));
    int64_t loaded = -1;
    const uint32_t* samples = nullptr;
    for (int32_t py = box.top; py < box.bottom; ++py) {
        const int64_t sample_y = int64_t{source_y} + NearestSample(py - int64_t{y}, high, source_high);
        if (sample_y < 0 || sample_y >= from.height) continue;
        if (sample_y != loaded) samples = source_row(static_cast<int32_t>(loaded = sample_y));
        const RowAccess at = rows[py].At(box.left);
        ReadRow(store, at, box.right - box.left, target->picture->has_alpha, pixels.data());
        for (int32_t px = box.left; px < box.right; ++px) {
            const int64_t sample_x = int64_t{source_x} + NearestSample(px - int64_t{x}, wide, source_wide);
            if (sample_x < 0 || sample_x >= from.width) continue;
            const uint32_t pixel = samples[sample_x];
            uint32_t& out = pixels[px - box.left];
            out = source.has_alpha ? Over(pixel, out) : pixel | 0xFF000000u;
        }
        WriteRow(store, at, box.right - box.left, pixels.data());
    }
    rows.WriteBack();
    return {};
}

// Text.

Result<void> Drawing::DrawString(const Object& graphics, std::string_view text, int32_t x, int32_t y) {
    Result<Target> target = TargetOf(*host_.state_, graphics);
    if (!target) return Error{target.error()};
    const GraphicsState& state = *target->object->graphics;
    Result<TextMask> mask = RenderText(*host_.state_, StyleOf(state), text, x, y, target->extent());
    if (!mask) return Error{mask.error()};
    const Box& box = mask->box;
    if (box.empty()) return {};
    const int32_t stride = box.right - box.left;
    Runs runs;
    for (int32_t row = box.top; row < box.bottom; ++row)
        runs.push_back({row, box.left, stride, mask->coverage.data() + static_cast<size_t>(row - box.top) * stride});
    Paint(*target->picture, runs, state.fore_color, Ink::Over);
    return {};
}

Result<int32_t> Drawing::StringWidth(const Object& graphics, std::string_view text) {
    Result<GraphicsState*> state = StateOf(*host_.state_, graphics);
    if (!state) return Error{state.error()};
    return MeasureText(*host_.state_, StyleOf(**state), text);
}

Result<int32_t> Drawing::Width(const Object& graphics) const {
    Result<Target> target = TargetOf(*host_.state_, graphics);
    if (!target) return Error{target.error()};
    return target->extent().width;
}

Result<int32_t> Drawing::Height(const Object& graphics) const {
    Result<Target> target = TargetOf(*host_.state_, graphics);
    if (!target) return Error{target.error()};
    return target->extent().height;
}

// Pixels.

Result<Color> Drawing::Pixel(const Object& surface, int32_t x, int32_t y) const {
    Result<Target> target = TargetOf(*host_.state_, surface, true);
    if (!target) return Error{target.error()};
    const PictureStore& store = *target->picture->store;
    if (x < 0 || y < 0 || x >= store.width || y >= store.height) return Color{};
    if (std::optional<uint32_t> system = system_drawing::GetPixel(*target->picture, x, y)) return Color::FromArgb(*system);
    Rows rows(store);
    uint32_t argb = 0;
    ReadRow(store, rows[y].At(x), 1, target->picture->has_alpha, &argb);
    return Color::FromArgb(argb);
}

Result<void> Drawing::SetPixel(const Object& surface, int32_t x, int32_t y, Color color) {
    Result<Target> target = TargetOf(*host_.state_, surface, true);
    if (!target) return Error{target.error()};
    const PictureStore& store = *target->picture->store;
    if (x < 0 || y < 0 || x >= store.width || y >= store.height) return {};
    // Without an alpha channel the pixel takes the colour and stays opaque.
    const uint32_t argb = target->picture->has_alpha ? color.Argb() : color.Argb() | 0xFF000000u;
    if (system_drawing::SetPixel(*target->picture, x, y, argb)) return {};
    Paint(*target->picture, {Run{y, x, 1, nullptr}}, argb, Ink::Replace);
    return {};
}

Result<Object> Drawing::RGBSurface(const Object& picture) {
    Result<Outcome> surface = host_.Get(picture, "RGBSurface");
    if (!surface) return Error{surface.error()};
    return surface->value.AsObject();
}

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const int extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                                                            : lead >= 0xF0 && lead < 0xF5 ? 3 : -1;
        char32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1Fu : extra == 2 ? lead & 0x0Fu : lead & 0x07u;
        bool good = extra >= 0 && text.size() - i > static_cast<size_t>(extra);
        for (int k = 1; good && k <= extra; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            good = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not characters.
        if (good && extra >= 2)
            good = !(extra == 2 && code < 0x800) && !(extra == 3 && code < 0x10000) && code <= 0x10FFFF &&
                   !(code >= 0xD800 && code <= 0xDFFF);
        out.push_back(good ? code : U'\uFFFD');
        i += good ? static_cast<size_t>(extra) + 1 : 1;
    }
    return out;
}

}  // namespace studio
