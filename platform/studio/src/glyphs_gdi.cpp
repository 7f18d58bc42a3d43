// Text through the system's GDI: TextOut, anti-aliased, white on black into a canvas the size
// of the text, whose brightness is the coverage. Fonts are the system's, by the name asked for;
// "System" is the system's interface face.
#include <wqz_win32_drawing.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "canvas.h"
#include "glyphs.h"
#include "text.h"

namespace studio {

namespace {

using Text16 = std::basic_string<WCHAR>;

Text16 Utf16(std::string_view utf8) {
    Text16 out;
    for (char32_t code : DecodeUtf8(utf8)) {
        if (code < 0x10000) {
            out.push_back(static_cast<WCHAR>(code));
        } else {
            out.push_back(static_cast<WCHAR>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<WCHAR>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

int Count(const Text16& text) { return static_cast<int>(std::min<size_t>(text.size(), INT_MAX)); }

// A memory context with the style's font selected.
class FontContext {
public:
    explicit FontContext(const TextStyle& style, HDC dc = nullptr) : own_(!dc) {
        dc_ = dc ? dc : CreateCompatibleDC(nullptr);
        const bool system = style.font.empty() || EqualNoCase(style.font, "System") || EqualNoCase(style.font, "SmallSystem");
        Text16 face = Utf16(system ? std::string_view("Tahoma") : std::string_view(style.font));
        face.resize(std::min<size_t>(face.size(), 31));  // a face name holds 31 characters
        const double size = style.size > 0 ? style.size : kDefaultTextSize;
        font_ = CreateFontW(-static_cast<int>(std::lround(size)), 0, 0, 0, style.bold ? FW_BOLD : FW_NORMAL, 0, 0, 0,
                            DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH,
                            face.c_str());
        if (dc_ && font_) old_ = SelectObject(dc_, font_);
    }
    ~FontContext() {
        if (old_) SelectObject(dc_, old_);
        if (font_) DeleteObject(font_);
        if (own_ && dc_) DeleteDC(dc_);
    }
    FontContext(const FontContext&) = delete;
    FontContext& operator=(const FontContext&) = delete;

    HDC dc() const { return old_ ? dc_ : nullptr; }

private:
    bool own_;
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

}  // namespace

Result<TextMask> RenderText(Studio::State&, const TextStyle& style, std::string_view utf8, int32_t x, int32_t y,
                            Extent picture) {
    const Text16 text = Utf16(utf8);
    TextMask mask;
    if (text.empty()) return mask;
    SIZE extent{};
    TEXTMETRICW metrics{};
    {
        FontContext measure(style);
        if (!measure.dc() || !GetTextExtentPoint32W(measure.dc(), text.c_str(), Count(text), &extent) ||
            !GetTextMetricsW(measure.dc(), &metrics))
            return Fail("the system has no font for this text");
    }
    // Room for glyphs that reach past their advance.
    const int64_t pad = metrics.tmMaxCharWidth / 2 + 2;
    mask.box = ClipRect(picture, int64_t{x} - pad, int64_t{y} - metrics.tmAscent - pad, extent.cx + 2 * pad,
                        int64_t{metrics.tmAscent} + metrics.tmDescent + 2 * pad);
    if (mask.box.empty()) return mask;
    const int32_t width = mask.box.right - mask.box.left, height = mask.box.bottom - mask.box.top;
    Canvas canvas(width, height);
    if (!canvas.ready()) return Fail("no canvas for the text");
    FontContext drawing(style, canvas.dc());
    if (!drawing.dc()) return Fail("the system has no font for this text");
    // Drawing coordinates are the picture's.
    SetWindowOrgEx(canvas.dc(), mask.box.left, mask.box.top, nullptr);
    SetTextColor(canvas.dc(), 0xFFFFFF);
    SetBkMode(canvas.dc(), TRANSPARENT);
    SetTextAlign(canvas.dc(), TA_BASELINE);
    TextOutW(canvas.dc(), x, y, text.c_str(), Count(text));
    GdiFlush();
    mask.coverage.resize(static_cast<size_t>(width) * height);
    const uint32_t* pixels = canvas.pixels();
    for (size_t i = 0; i < mask.coverage.size(); ++i) {
        const uint32_t pixel = pixels[i];
        mask.coverage[i] = static_cast<uint8_t>(std::max({pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF}));
    }
    return mask;
}

Result<int32_t> MeasureText(Studio::State&, const TextStyle& style, std::string_view utf8) {
    const Text16 text = Utf16(utf8);
    if (text.empty()) return 0;
    FontContext measure(style);
    SIZE extent{};
    if (!measure.dc() || !GetTextExtentPoint32W(measure.dc(), text.c_str(), Count(text), &extent))
        return Fail("the system has no font for this text");
    return static_cast<int32_t>(extent.cx);
}

}  // namespace studio
