// Text through FreeType, from the DejaVu faces Debian ships (fonts-dejavu-core): hinted,
// anti-aliased glyphs with the face's kerning, each face opened once per studio. FreeType (and
// what it links: libpng, brotli, zlib) is loaded with the first text drawn or measured, not
// linked: most programs draw no text, and would pay for those libraries at every start.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <system/library.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <type_traits>

#include "glyphs.h"
#include "text.h"

namespace studio {

namespace {

// The FreeType calls used here, found in the library once per process.
struct FreeType {
    decltype(&FT_Init_FreeType) init = nullptr;
    decltype(&FT_Done_FreeType) done = nullptr;
    decltype(&FT_New_Face) new_face = nullptr;
    decltype(&FT_Done_Face) done_face = nullptr;
    decltype(&FT_Set_Char_Size) set_char_size = nullptr;
    decltype(&FT_Get_Char_Index) char_index = nullptr;
    decltype(&FT_Get_Kerning) kerning = nullptr;
    decltype(&FT_Load_Glyph) load_glyph = nullptr;
    decltype(&FT_Render_Glyph) render_glyph = nullptr;
    std::string error;  // why it could not be loaded; empty when it was
};

const FreeType& LoadFreeType() {
    static const FreeType loaded = [] {
        FreeType api;
        void* library = wqz_system::OpenSystemLibrary("libfreetype.so.6");
        if (!library) {
            api.error = "FreeType could not be loaded: " + wqz_system::LastLibraryError();
            return api;
        }
        auto find = [&](auto& function, const char* name) {
            using Function = std::remove_reference_t<decltype(function)>;
            function = reinterpret_cast<Function>(wqz_system::FindSymbol(library, name));
            if (!function && api.error.empty()) api.error = std::string("FreeType has no ") + name;
        };
        find(api.init, "FT_Init_FreeType");
        find(api.done, "FT_Done_FreeType");
        find(api.new_face, "FT_New_Face");
        find(api.done_face, "FT_Done_Face");
        find(api.set_char_size, "FT_Set_Char_Size");
        find(api.char_index, "FT_Get_Char_Index");
        find(api.kerning, "FT_Get_Kerning");
        find(api.load_glyph, "FT_Load_Glyph");
        find(api.render_glyph, "FT_Render_Glyph");
        // The library stays loaded for the process: faces of it may outlive any one studio.
        return api;
    }();
    return loaded;
}

}  // namespace

struct Fonts {
    const FreeType& api = LoadFreeType();
    FT_Library library = nullptr;
    std::map<std::string, FT_Face> faces;  // by file

    Fonts() = default;
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    ~Fonts() {
        for (auto& [path, face] : faces) api.done_face(face);
        if (library) api.done(library);
    }
};

namespace {

constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";

struct Family {
    const char* regular;
    const char* bold;
};
constexpr Family kSans{"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};
constexpr Family kMono{"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"};
constexpr Family kSerif{"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"};

const Family& FamilyOf(std::string_view font) {
    const std::string name = LowerCopy(font);
    auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
    if (has("mono") || has("courier") || has("consol")) return kMono;
    if (has("sans")) return kSans;
    if (has("serif") || has("times") || has("georgia")) return kSerif;
    return kSans;
}

Result<FT_Face> FaceFor(Studio::State& state, const TextStyle& style) {
    if (!state.fonts) state.fonts = std::make_shared<Fonts>();
    Fonts& fonts = *state.fonts;
    const FreeType& ft = fonts.api;
    if (!ft.error.empty()) return Fail(ft.error);
    if (!fonts.library && ft.init(&fonts.library) != 0) {
        fonts.library = nullptr;
        return Fail("FreeType could not start");
    }
    const Family& family = FamilyOf(style.font);
    const std::string path = std::string(kFontFolder) + (style.bold ? family.bold : family.regular);
    auto found = fonts.faces.find(path);
    if (found == fonts.faces.end()) {
        FT_Face face = nullptr;
        if (ft.new_face(fonts.library, path.c_str(), 0, &face) != 0)
            return Fail("no font at " + path + " (the package fonts-dejavu-core has it)");
        found = fonts.faces.emplace(path, face).first;
    }
    FT_Face face = found->second;
    const double size = style.size > 0 ? style.size : kDefaultTextSize;
    if (ft.set_char_size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) != 0)
        return Fail("the font cannot be set to " + std::to_string(size) + " pixels");
    return face;
}

// Walks the text's glyphs: `visit` gets each glyph loaded in the face's slot with the pen's
// position (26.6, from the text's start) where its origin lies. The advance of the whole text.
template <typename Visit>
int64_t WalkGlyphs(FT_Face face, std::string_view utf8, Visit visit) {
    const FreeType& ft = LoadFreeType();
    int64_t pen = 0;
    FT_UInt previous = 0;
    for (char32_t code : DecodeUtf8(utf8)) {
        const FT_UInt index = ft.char_index(face, code);
        if (previous && index && FT_HAS_KERNING(face)) {
            FT_Vector kerning{};
            if (ft.kerning(face, previous, index, FT_KERNING_DEFAULT, &kerning) == 0) pen += kerning.x;
        }
        previous = index;
        if (ft.load_glyph(face, index, FT_LOAD_DEFAULT) != 0) continue;
        visit(pen);
        pen += face->glyph->advance.x;
    }
    return pen;
}

int32_t Pixels(int64_t pen) { return static_cast<int32_t>(std::clamp<int64_t>((pen + 32) >> 6, INT32_MIN, INT32_MAX)); }

}  // namespace

Result<TextMask> RenderText(Studio::State& state, const TextStyle& style, std::string_view utf8, int32_t x, int32_t y,
                            Extent picture) {
    Result<FT_Face> face = FaceFor(state, style);
    if (!face) return Error{face.error()};
    struct Piece {
        int64_t left, top;
        int32_t width, rows;
        std::vector<uint8_t> bits;
    };
    std::vector<Piece> pieces;
    WalkGlyphs(*face, utf8, [&](int64_t pen) {
        const FT_GlyphSlot slot = (*face)->glyph;
        // Only glyphs that reach the picture are rendered: the outline's box says where.
        const int64_t origin = int64_t{x} + Pixels(pen);
        const FT_Glyph_Metrics& metrics = slot->metrics;
        const int64_t left = origin + (metrics.horiBearingX >> 6) - 1, right = left + (metrics.width >> 6) + 3;
        const int64_t top = int64_t{y} - (metrics.horiBearingY >> 6) - 1, bottom = top + (metrics.height >> 6) + 3;
        if (right <= 0 || left >= picture.width || bottom <= 0 || top >= picture.height) return;
        if (LoadFreeType().render_glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.pitch <= 0 || bitmap.width == 0 || bitmap.rows == 0) return;
        Piece piece{origin + slot->bitmap_left, int64_t{y} - slot->bitmap_top, static_cast<int32_t>(bitmap.width),
                    static_cast<int32_t>(bitmap.rows), {}};
        piece.bits.resize(static_cast<size_t>(piece.width) * piece.rows);
        for (int32_t row = 0; row < piece.rows; ++row)
            std::copy_n(bitmap.buffer + static_cast<size_t>(row) * bitmap.pitch, piece.width,
                        piece.bits.begin() + static_cast<ptrdiff_t>(row) * piece.width);
        pieces.push_back(std::move(piece));
    });

    TextMask mask;
    if (pieces.empty()) return mask;
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (const Piece& piece : pieces) {
        left = std::min(left, piece.left);
        top = std::min(top, piece.top);
        right = std::max(right, piece.left + piece.width);
        bottom = std::max(bottom, piece.top + piece.rows);
    }
    mask.box = ClipRect(picture, left, top, right - left, bottom - top);
    if (mask.box.empty()) return mask;
    const int32_t stride = mask.box.right - mask.box.left;
    mask.coverage.assign(static_cast<size_t>(stride) * (mask.box.bottom - mask.box.top), 0);
    // Glyphs that overlap (kerned pairs) keep the larger coverage.
    for (const Piece& piece : pieces)
        for (int32_t row = 0; row < piece.rows; ++row) {
            const int64_t py = piece.top + row;
            if (py < mask.box.top || py >= mask.box.bottom) continue;
            for (int32_t column = 0; column < piece.width; ++column) {
                const int64_t px = piece.left + column;
                if (px < mask.box.left || px >= mask.box.right) continue;
                uint8_t& out = mask.coverage[static_cast<size_t>(py - mask.box.top) * stride + (px - mask.box.left)];
                out = std::max(out, piece.bits[static_cast<size_t>(row) * piece.width + column]);
            }
        }
    return mask;
}

Result<int32_t> MeasureText(Studio::State& state, const TextStyle& style, std::string_view utf8) {
    Result<FT_Face> face = FaceFor(state, style);
    if (!face) return Error{face.error()};
    return Pixels(WalkGlyphs(*face, utf8, [](int64_t) {}));
}

}  // namespace studio
