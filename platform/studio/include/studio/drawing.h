// Drawing on the studio's pictures, and pictures read from and written to image files, as the
// host's language offers them: a picture's Graphics (its state and its drawing operations),
// its RGBSurface, Picture.Open and Picture.Save. Each member of the language is one call here.
//
// Semantics, as the host has them:
// - Coordinates are pixels from the picture's top-left corner, x to the right, y downwards;
//   drawing is clipped to the picture. A rectangle (x, y, width, height) covers the pixels x to
//   x + width - 1 and y to y + height - 1; a width or height below 1 draws nothing.
// - The pen is PenWidth pixels wide and PenHeight high and hangs to the right of and below the
//   point it draws at. DrawRect and DrawOval frame the inside of their rectangle: the left and
//   right sides PenWidth wide, the top and bottom PenHeight high (a frame thicker than half the
//   rectangle fills it). DrawLine drags the pen along the line, both end points included.
// - Ovals lie inside their rectangle: a pixel belongs to the oval when its centre does. The
//   frame of DrawOval is the oval less the oval inset by the pen.
// - Colours carry alpha (ForeColor, Pixel). Drawing with a colour composites it "over" what
//   is there (straight alpha, rounded): on a picture without an alpha channel the result stays
//   opaque, on one with an alpha channel translucent colour over transparent pixels stays
//   translucent. ClearRect makes pixels what a new picture holds: transparent black with an
//   alpha channel, opaque white without. Pixel writes the colour as it is, without compositing.
// - DrawPicture scales the source rectangle of a picture into the destination rectangle by
//   nearest pixels (the source pixel under each destination pixel's centre); a picture with an
//   alpha channel composites "over", one without replaces.
// - DrawString draws UTF-8 text with its baseline at y, starting at x, in ForeColor, glyphs
//   anti-aliased; no wrapping. TextSize is the em in pixels; 0 means 12. Bold takes the bold
//   face.
// - On Linux the studio rasterises everything itself, text with FreeType from the DejaVu faces
//   (fonts-dejavu-core): TextFont "System", and any name it does not know, is DejaVu Sans;
//   names with "mono", "courier" or "consol" DejaVu Sans Mono; with "serif", "times" or
//   "georgia" (and not "sans") DejaVu Serif.
// - On Windows GDI draws where it has the operation and gives the same kind of pixel: opaque
//   colour on a picture kept as a 32- or 24-bit DIB section without an alpha channel gets
//   FillRect for rectangles, frames and ClearRect, Ellipse for ovals (frames with a square pen),
//   LineTo for lines of a one-pixel pen, SetPixel and GetPixel for Pixel; everything else the
//   studio draws as on Linux. Text always comes from TextOut, laid over the picture as
//   coverage, in the system's font of that name ("System" is Tahoma). The edges of GDI's ovals
//   and lines are GDI's own, so tests compare them with the studio's shapes only off their
//   edges (a pixel may differ only beside an edge of the expected shape), rectangles and
//   pixels exactly, and text by where its ink lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "studio/studio.h"

namespace studio {

// A colour as the host's language writes it, &cRRGGBBAA: the last byte is transparency, 0
// opaque and 255 invisible (RGB(r, g, b) is opaque).
struct Color {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 0;  // transparency: 0 opaque

    static constexpr Color FromLiteral(uint32_t rrggbbaa) {
        return {static_cast<uint8_t>(rrggbbaa >> 24), static_cast<uint8_t>(rrggbbaa >> 16),
                static_cast<uint8_t>(rrggbbaa >> 8), static_cast<uint8_t>(rrggbbaa)};
    }
    constexpr uint32_t Literal() const {
        return uint32_t{red} << 24 | uint32_t{green} << 16 | uint32_t{blue} << 8 | alpha;
    }
    // 0xAARRGGBB with 255 opaque, as PictureImage holds pixels.
    static constexpr Color FromArgb(uint32_t argb) {
        return {static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb),
                static_cast<uint8_t>(255 - (argb >> 24))};
    }
    constexpr uint32_t Argb() const {
        return uint32_t{static_cast<uint8_t>(255 - alpha)} << 24 | uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
    }
    bool operator==(const Color&) const = default;
};

// The image formats of the engine's exporters and importers.
enum class PictureFormat { PNG, JPEG, TIFF, BMP };

// Picture.Save's quality: 0 to 100 as the host's Quality constants have it; below 0 the
// default, which is the engine's best.
inline constexpr int32_t kDefaultPictureQuality = -1;

// Every member takes the object it acts on as the language has it: a graphics object from a
// picture's Graphics, an RGBSurface from its RGBSurface, a Picture. Errors are the studio
// refusing: not such an object, a graphics object that belongs to no picture, a value out of
// range. Failures of picture files carry the engine's code (Error::code): -2003 for data of no
// format the engine reads, -109 for none, the importer's or exporter's own otherwise; a file
// that cannot be read or written has code 0.
class Drawing {
public:
    explicit Drawing(Studio& host) : host_(host) {}

    // The graphics state: ForeColor &c000000, PenWidth and PenHeight 1 (0 to 32767; 0 draws
    // nothing with the pen), TextFont "System", TextSize 0 (not negative), Bold False. It stays
    // with the picture: a picture's Graphics made again, once no one holds the last, draws on
    // with the state that one left.
    Result<Color> ForeColor(const Object& graphics) const;
    Result<void> SetForeColor(const Object& graphics, Color color);
    Result<int32_t> PenWidth(const Object& graphics) const;
    Result<void> SetPenWidth(const Object& graphics, int32_t width);
    Result<int32_t> PenHeight(const Object& graphics) const;
    Result<void> SetPenHeight(const Object& graphics, int32_t height);
    Result<std::string> TextFont(const Object& graphics) const;
    Result<void> SetTextFont(const Object& graphics, std::string_view font);
    Result<double> TextSize(const Object& graphics) const;
    Result<void> SetTextSize(const Object& graphics, double size);
    Result<bool> Bold(const Object& graphics) const;
    Result<void> SetBold(const Object& graphics, bool bold);

    Result<void> FillRect(const Object& graphics, int32_t x, int32_t y, int32_t width, int32_t height);
    Result<void> DrawRect(const Object& graphics, int32_t x, int32_t y, int32_t width, int32_t height);
    Result<void> ClearRect(const Object& graphics, int32_t x, int32_t y, int32_t width, int32_t height);
    Result<void> FillOval(const Object& graphics, int32_t x, int32_t y, int32_t width, int32_t height);
    Result<void> DrawOval(const Object& graphics, int32_t x, int32_t y, int32_t width, int32_t height);
    Result<void> DrawLine(const Object& graphics, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // Left out: the picture's own width and height, and the source rectangle the whole picture.
    Result<void> DrawPicture(const Object& graphics, const Object& picture, int32_t x, int32_t y,
                             std::optional<int32_t> width = std::nullopt, std::optional<int32_t> height = std::nullopt,
                             int32_t source_x = 0, int32_t source_y = 0,
                             std::optional<int32_t> source_width = std::nullopt,
                             std::optional<int32_t> source_height = std::nullopt);
    Result<void> DrawString(const Object& graphics, std::string_view text, int32_t x, int32_t y);
    // The advance of the text in pixels, as DrawString would lay it out.
    Result<int32_t> StringWidth(const Object& graphics, std::string_view text);
    // Graphics.Width and Graphics.Height: the picture's size.
    Result<int32_t> Width(const Object& graphics) const;
    Result<int32_t> Height(const Object& graphics) const;

    // Graphics.Pixel and RGBSurface.Pixel: `surface` is either. Outside the picture a pixel
    // reads &c000000 and is not written. Without an alpha channel pixels read opaque and keep
    // no alpha.
    Result<Color> Pixel(const Object& surface, int32_t x, int32_t y) const;
    Result<void> SetPixel(const Object& surface, int32_t x, int32_t y, Color color);

    // Picture.RGBSurface: made on first use, the same object afterwards; it keeps its picture.
    Result<Object> RGBSurface(const Object& picture);

    // Picture.Open: decodes the image through the engine's importers and keeps it as the
    // engine's world (description kind 4), 32 bits, with an alpha channel when any pixel is
    // translucent. Decode does the same from the file's bytes.
    Result<Object> OpenPicture(const std::string& path);
    Result<Object> DecodePicture(std::string_view bytes);
    // Picture.Save: the picture's pixels through the engine's exporter of that format.
    Result<void> SavePicture(const Object& picture, const std::string& path, PictureFormat format,
                             int32_t quality = kDefaultPictureQuality);
    Result<std::string> EncodePicture(const Object& picture, PictureFormat format,
                                      int32_t quality = kDefaultPictureQuality);

private:
    Studio& host_;
};

}  // namespace studio
