// Drawing on pictures as programs do it: a picture's Graphics and RGBSurface, the members of a
// Color, and pictures opened from and saved to files. Each member is one call of the studio's
// drawing engine (studio::Drawing), which lays what it draws into the picture's own storage.
#include <algorithm>
#include <cstdlib>

#include "colors.h"
#include "members.h"
#include "runtime.h"
#include "studio/drawing.h"

namespace studio::language {

namespace {

// The cast is unchecked, so this serves only members called on a host object. The reference points
// into that object and is good for the length of the call.
const studio::Object& HostOf(const Call& call) { return static_cast<const HostObjectData*>(call.Self())->object; }

// A new Drawing is made for each member, so nothing can be kept in it from one call to the next: a
// pen width set by one member is read back through another Drawing.
studio::Drawing DrawingOf(const Call& call) { return studio::Drawing(call.runtime.host()); }

// What the engine refused, raised.
void Check(const Call& call, const Result<void>& done, std::string_view exception = "RuntimeException") {
    // The engine's own message becomes the exception's, so the checks on a value stay in the
    // engine and are not repeated in the members here.
    if (!done) call.Raise(exception, done.error());
}

// A value outside the range the engine takes.
void CheckRange(const Call& call, const Result<void>& done) { Check(call, done, "OutOfBoundsException"); }

template <typename T>
T Checked(const Call& call, Result<T> result) {
    // Raise has to leave by throwing, since the next line takes the value out without another
    // test.
    if (!result) call.Raise("RuntimeException", result.error());
    return std::move(*result);
}

// The graphics state.

void ForeColorGet(Call& call) { call.ReturnInteger(FromStudioColor(Checked(call, DrawingOf(call).ForeColor(HostOf(call))))); }
void ForeColorSet(Call& call) { Check(call, DrawingOf(call).SetForeColor(HostOf(call), StudioColor(call.Integer(0)))); }
void PenWidthGet(Call& call) { call.ReturnInteger(Checked(call, DrawingOf(call).PenWidth(HostOf(call)))); }
// Pen sizes and the text size go through CheckRange, so a refused value raises
// OutOfBoundsException, where the colour, font and Bold setters raise RuntimeException.
void PenWidthSet(Call& call) { CheckRange(call, DrawingOf(call).SetPenWidth(HostOf(call), call.Integer(0))); }
void PenHeightGet(Call& call) { call.ReturnInteger(Checked(call, DrawingOf(call).PenHeight(HostOf(call)))); }
void PenHeightSet(Call& call) { CheckRange(call, DrawingOf(call).SetPenHeight(HostOf(call), call.Integer(0))); }
void TextFontGet(Call& call) { call.ReturnText(Checked(call, DrawingOf(call).TextFont(HostOf(call)))); }
void TextFontSet(Call& call) { Check(call, DrawingOf(call).SetTextFont(HostOf(call), PrintableText(call.Text(0)))); }
void TextSizeGet(Call& call) { call.ReturnNumber(Checked(call, DrawingOf(call).TextSize(HostOf(call)))); }
void TextSizeSet(Call& call) { CheckRange(call, DrawingOf(call).SetTextSize(HostOf(call), call.Number(0))); }
void BoldGet(Call& call) { call.ReturnBoolean(Checked(call, DrawingOf(call).Bold(HostOf(call)))); }
void BoldSet(Call& call) { Check(call, DrawingOf(call).SetBold(HostOf(call), call.Boolean(0))); }
void WidthGet(Call& call) { call.ReturnInteger(Checked(call, DrawingOf(call).Width(HostOf(call)))); }
void HeightGet(Call& call) { call.ReturnInteger(Checked(call, DrawingOf(call).Height(HostOf(call)))); }

// The pixels of a rectangle within the picture.
int64_t PixelsWithin(const Call& call, const studio::Drawing& drawing, int64_t x, int64_t y, int64_t width, int64_t height) {
    // The far edges are found before x and y are cut to 0: x -5 with width 10 reaches 5, which
    // leaves 5 pixels, while cutting first would count 10. The sums are in 64 bits, so a width of
    // INT32_MAX does not overflow.
    const int64_t right = std::min<int64_t>(x + width, Checked(call, drawing.Width(HostOf(call))));
    const int64_t bottom = std::min<int64_t>(y + height, Checked(call, drawing.Height(HostOf(call))));
    x = std::max<int64_t>(x, 0);
    y = std::max<int64_t>(y, 0);
    // A rectangle outside the picture, or one with a zero or negative side, counts 0. ChargePixels
    // relies on that, as a negative count would become enormous in its unsigned cast.
    return right > x && bottom > y ? (right - x) * (bottom - y) : 0;
}

// Drawing goes through the pixels it covers, counted against the step limit as their bytes.
void ChargePixels(const Call& call, int64_t pixels) { call.runtime.ChargeBytes(static_cast<uint64_t>(pixels) * 4, call.site.at); }

// Shapes, each (x, y, width, height).

using Shape = Result<void> (studio::Drawing::*)(const studio::Object&, int32_t, int32_t, int32_t, int32_t);

// One body for every shape with these four arguments, the engine's method being the template
// argument. Outlines and ovals are charged for their whole rectangle, like a filled one.
template <Shape shape>
void Draw(Call& call) {
    studio::Drawing drawing = DrawingOf(call);
    // Charged before the engine is called, so that a program at its step limit stops before the
    // drawing is done, not after it.
    ChargePixels(call, PixelsWithin(call, drawing, call.Integer(0), call.Integer(1), call.Integer(2), call.Integer(3)));
    Check(call, (drawing.*shape)(HostOf(call), call.Integer(0), call.Integer(1), call.Integer(2), call.Integer(3)));
}

// A line: as many pen-sized steps as it is long, at most the pixels of the box around it
// within the picture.
void DrawLine(Call& call) {
    studio::Drawing drawing = DrawingOf(call);
    // Held in 64 bits because the difference of two 32-bit coordinates may not fit in 32.
    const int64_t x1 = call.Integer(0), y1 = call.Integer(1), x2 = call.Integer(2), y2 = call.Integer(3);
    const int64_t pen_width = Checked(call, drawing.PenWidth(HostOf(call))), pen_height = Checked(call, drawing.PenHeight(HostOf(call)));
    // The longer side decides the number of steps, with one added for the first point: from (0, 0)
    // to (9, 4) is 10 steps.
    const int64_t length = std::max(std::abs(x2 - x1), std::abs(y2 - y1)) + 1;
    // The box starts at the smaller coordinates, as a line may run in any direction, and is
    // widened by the pen so that even a level line has some height.
    const int64_t box = PixelsWithin(call, drawing, std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + pen_width,
                                     std::abs(y2 - y1) + pen_height);
    // With a pen of 1 by 1 the line from (0, 0) to (9, 4) is charged 10 pixels, not the 50 of its
    // box. A line far longer than a 100 by 100 picture is charged at most 10000.
    ChargePixels(call, std::min(length * pen_width * pen_height, box));
    Check(call, drawing.DrawLine(HostOf(call), call.Integer(0), call.Integer(1), call.Integer(2), call.Integer(3)));
}

const studio::Object& PictureArgument(const Call& call, size_t argument) {
    const Managed* picture = call.Object(argument);
    // Nil is refused before the cast and the dereference below, and the error is placed at the
    // argument, not at the call.
    if (!picture) call.runtime.RaiseNil("the picture is Nil", call.Place(argument));
    return static_cast<const HostObjectData*>(picture)->object;
}

// DrawPicture(p, x, y [, width, height [, sourceX, sourceY, sourceWidth, sourceHeight]]).
void DrawPicture(Call& call) {
    const studio::Object& picture = PictureArgument(call, 0);
    // Sizes that the call leaves out stay empty instead of 0, so the engine can tell a size not
    // given from a size of zero.
    std::optional<int32_t> width, height, source_width, source_height;
    int32_t source_x = 0, source_y = 0;
    // The three forms in kGraphicsRows have 3, 5 or 9 arguments, and the count alone tells them
    // apart. Reading argument 3 or 5 without these tests would go past the end of the shorter
    // forms.
    if (call.size() >= 5) width = call.Integer(3), height = call.Integer(4);
    if (call.size() >= 9) {
        source_x = call.Integer(5);
        source_y = call.Integer(6);
        source_width = call.Integer(7);
        source_height = call.Integer(8);
    }
    studio::Drawing drawing = DrawingOf(call);
    // Without a size the charge is for all of the picture right of and below the point: at (10,
    // 20) in one of 100 by 100 that is 90 * 80 = 7200 pixels, however small the image drawn.
    ChargePixels(call, PixelsWithin(call, drawing, call.Integer(1), call.Integer(2), width.value_or(INT32_MAX), height.value_or(INT32_MAX)));
    Check(call, drawing.DrawPicture(HostOf(call), picture, call.Integer(1), call.Integer(2), width, height, source_x, source_y,
                                    source_width, source_height));
}

void DrawString(Call& call) {
    TextView text = call.Text(0);
    // Text is charged by its length in bytes, not by the pixels it covers, and before the text is
    // converted and drawn.
    call.runtime.ChargeBytes(text.bytes.size(), call.site.at);
    Check(call, DrawingOf(call).DrawString(HostOf(call), PrintableText(text), call.Integer(1), call.Integer(2)));
}

void StringWidth(Call& call) {
    call.ReturnNumber(Checked(call, DrawingOf(call).StringWidth(HostOf(call), PrintableText(call.Text(0)))));
}

// Pixels, of a graphics object and of an RGBSurface alike; the value is the last argument.
void PixelGet(Call& call) {
    // Whatever the engine refuses here comes out as RuntimeException, through Checked; PixelSet
    // raises the same through Check.
    call.ReturnInteger(FromStudioColor(Checked(call, DrawingOf(call).Pixel(HostOf(call), call.Integer(0), call.Integer(1)))));
}
void PixelSet(Call& call) {
    Check(call, DrawingOf(call).SetPixel(HostOf(call), call.Integer(0), call.Integer(1), StudioColor(call.Integer(2))));
}

// A Color's parts; the colour is the first argument, as a value has no object to call on.
void Red(Call& call) { call.ReturnInteger(ColorPart(call.Integer(0), 16)); }
// The second argument is the bit where the part begins: red 16, green 8, blue 0, alpha 24. In
// &hFF8040 the green part is the &h80 at bit 8.
void Green(Call& call) { call.ReturnInteger(ColorPart(call.Integer(0), 8)); }
void Blue(Call& call) { call.ReturnInteger(ColorPart(call.Integer(0), 0)); }
void Alpha(Call& call) { call.ReturnInteger(ColorPart(call.Integer(0), 24)); }

using What = MemberRow::What;

// A row joins a signature to the functions that read its arguments by position, so the order and
// types in the text must match the Integer, Number and Text calls in the function. A second
// function is the setter; for Pixel it receives the colour after x and y.
constexpr MemberRow kGraphicsRows[] = {
    {What::Property, "ForeColor As Color", ForeColorGet, ForeColorSet},
    {What::Property, "PenWidth As Integer", PenWidthGet, PenWidthSet},
    {What::Property, "PenHeight As Integer", PenHeightGet, PenHeightSet},
    {What::Property, "TextFont As String", TextFontGet, TextFontSet},
    {What::Property, "TextSize As Double", TextSizeGet, TextSizeSet},
    {What::Property, "Bold As Boolean", BoldGet, BoldSet},
    {What::ReadOnly, "Width As Integer", WidthGet},
    {What::ReadOnly, "Height As Integer", HeightGet},
    {What::Method, "FillRect(x As Integer, y As Integer, width As Integer, height As Integer)", Draw<&studio::Drawing::FillRect>},
    {What::Method, "DrawRect(x As Integer, y As Integer, width As Integer, height As Integer)", Draw<&studio::Drawing::DrawRect>},
    {What::Method, "ClearRect(x As Integer, y As Integer, width As Integer, height As Integer)", Draw<&studio::Drawing::ClearRect>},
    {What::Method, "FillOval(x As Integer, y As Integer, width As Integer, height As Integer)", Draw<&studio::Drawing::FillOval>},
    {What::Method, "DrawOval(x As Integer, y As Integer, width As Integer, height As Integer)", Draw<&studio::Drawing::DrawOval>},
    {What::Method, "DrawLine(x1 As Integer, y1 As Integer, x2 As Integer, y2 As Integer)", DrawLine},
    {What::Method, "Pixel(x As Integer, y As Integer) As Color", PixelGet, PixelSet},
    {What::Method, "DrawPicture(image As Picture, x As Integer, y As Integer)", DrawPicture},
    {What::Method, "DrawPicture(image As Picture, x As Integer, y As Integer, width As Integer, height As Integer)", DrawPicture},
    {What::Method,
     "DrawPicture(image As Picture, x As Integer, y As Integer, width As Integer, height As Integer, sourceX As Integer, "
     "sourceY As Integer, sourceWidth As Integer, sourceHeight As Integer)",
     DrawPicture},
    {What::Method, "DrawString(text As String, x As Integer, y As Integer)", DrawString},
    {What::Method, "StringWidth(text As String) As Double", StringWidth},
};

// The same pixel functions serve here because they reach their object only through HostOf, which
// does not ask which class it is.
constexpr MemberRow kSurfaceRows[] = {
    {What::Method, "Pixel(x As Integer, y As Integer) As Color", PixelGet, PixelSet},
};

constexpr MemberRow kColorRows[] = {
    {What::ReadOnly, "Red As Integer", Red},
    {What::ReadOnly, "Green As Integer", Green},
    {What::ReadOnly, "Blue As Integer", Blue},
    {What::ReadOnly, "Alpha As Integer", Alpha},
};

// Picture.Save's formats, as the host names them.
struct SaveFormat {
    // Compared byte for byte by PictureSave, so upper and lower case count.
    const char* name;
    PictureFormat format;
};
constexpr SaveFormat kSaveFormats[] = {
    {"public.png", PictureFormat::PNG},
    {"public.jpeg", PictureFormat::JPEG},
    {"public.tiff", PictureFormat::TIFF},
    {"com.microsoft.bmp", PictureFormat::BMP},
};

// Encoding and decoding go through every pixel of the picture.
void ChargePicture(const Call& call, const studio::Object& picture) {
    Studio& host = call.runtime.host();
    // The size is asked of the host by property name. If either answer fails nothing is charged
    // and nothing is raised. A picture of 640 by 480 costs 1228800 bytes.
    Result<Outcome> width = host.Get(picture, "Width"), height = host.Get(picture, "Height");
    if (width && height)
        call.runtime.ChargeBytes(static_cast<uint64_t>(width->value.AsInteger()) * static_cast<uint64_t>(height->value.AsInteger()) * 4,
                                 call.site.at);
}

// Picture.Open and FolderItem.OpenAsPicture: the picture, or why there is none.
Result<studio::Object> Open(const Call& call, const std::string& path) { return DrawingOf(call).OpenPicture(path); }

}  // namespace

// The spans point at constant tables that last as long as the program. A kind without drawing
// members gets an empty span, not an error.
std::span<const MemberRow> DrawingRows(ClassKind kind) {
    switch (kind) {
    case ClassKind::Graphics: return kGraphicsRows;
    case ClassKind::RGBSurface: return kSurfaceRows;
    case ClassKind::Color: return kColorRows;
    default: return {};
    }
}

void PictureOpen(Call& call) {
    std::string path = FolderItemPath(call, 0);
    Result<studio::Object> picture = Open(call, path);
    // The engine's error code goes along with its message, so the program's exception carries
    // both.
    if (!picture) call.runtime.Raise("IOException", picture.error(), call.site.at, picture.code());
    // Charged only after opening, since the size is not known until the file has been decoded;
    // PictureSave can charge first.
    ChargePicture(call, *picture);
    call.ReturnManaged(call.runtime.Wrap(std::move(*picture)));
}

// The host's older form: Nil when the file holds no picture the engine reads.
void FolderItemOpenAsPicture(Call& call) {
    // Here the file is the object the member is called on, where PictureOpen takes it from its
    // first argument.
    Result<studio::Object> picture = Open(call, FolderItemPath(call.Self()));
    if (picture) ChargePicture(call, *picture);
    // Every failure of Open ends as Nil, without its message or code, so a program using this form
    // has to test the result. Only a picture that opened has been charged.
    call.ReturnManaged(picture ? call.runtime.Wrap(std::move(*picture)) : nullptr);
}

void PictureSave(Call& call) {
    std::string path = FolderItemPath(call, 0);
    std::string_view name = call.Text(1).bytes;
    // The name must match a table entry exactly, and an unknown one is refused before the charge
    // and before the engine is asked to write.
    const SaveFormat* format = std::find_if(std::begin(kSaveFormats), std::end(kSaveFormats),
                                            [&](const SaveFormat& known) { return name == known.name; });
    if (format == std::end(kSaveFormats))
        call.RaiseAt(1, "UnsupportedFormatException",
                     "Picture.Save writes Picture.SaveAsPNG, SaveAsJPEG, SaveAsTIFF or SaveAsBMP, not '" + std::string(name) + "'");
    // Only the upper end is limited: 250 becomes 100, while a value below 0 goes to the engine as
    // it is.
    int32_t quality = std::min(call.Integer(2), 100);
    ChargePicture(call, HostOf(call));
    Result<void> saved = DrawingOf(call).SavePicture(HostOf(call), path, format->format, quality);
    // A failed write raises IOException with the engine's code, as PictureOpen does, and the
    // prefix tells which member failed.
    if (!saved) call.runtime.Raise("IOException", "Picture.Save: " + saved.error(), call.site.at, saved.code());
}

}  // namespace studio::language
