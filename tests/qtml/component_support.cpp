/*
 * Builds test worlds and handles, and wraps the export and import components in single calls that
 * return the code of a failed step. Components, handles and worlds sit in owning pointers during
 * those calls, so an early return gives them back. Pixels are handled as A, R, G, B bytes:
 * FillArgb writes them into a world, ArgbPixels reads them out of one, and Psnr compares two such
 * buffers.
 */
#include "component_support.h"

#include <cmath>
#include <cstring>
#include <random>

namespace qtml_test {

// Takes the bytes from the highest down, so the text does not depend on the host's byte order:
// 0x00414243 gives ".ABC". A byte of 0x80 or above fails the range test whether char is signed or
// not.
std::string FourCharText(OSType code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(code >> shift);
        text += c >= ' ' && c <= '~' ? c : '.';
    }
    return text;
}

OwnedWorld MakeWorld(OSType format, const Rect& bounds) {
    GWorldPtr world = nullptr;
    const OSErr result = QTNewGWorld(&world, format, &bounds, nullptr, nullptr, 0);
    EXPECT_EQ(result, noErr) << "format " << format;
    if (result != noErr) return nullptr;
    Paint(world, 0xFFFFFF);
    return OwnedWorld(world);
}

OwnedHandle HandleWith(const std::vector<uint8_t>& bytes) {
    Handle handle = NewHandle(static_cast<Size>(bytes.size()));
    // The copy is skipped for a failed allocation, which comes back as nil, and for no bytes,
    // which gives a handle of size zero.
    if (handle && !bytes.empty()) std::memcpy(*handle, bytes.data(), bytes.size());
    return OwnedHandle(handle);
}

std::vector<uint8_t> BytesOf(Handle handle) {
    const Size size = GetHandleSize(handle);
    if (size <= 0) return {};
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(*handle), reinterpret_cast<uint8_t*>(*handle) + size);
}

std::vector<uint8_t> ArgbPixels(GWorldPtr world) {
    std::vector<uint8_t> pixels;
    const Rect bounds = MakeRect(0, 0, Height(world), Width(world));
    GWorldPtr argb = nullptr;
    if (QTNewGWorld(&argb, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0) != noErr) {
        ADD_FAILURE() << "no world to read pixels through";
        return pixels;
    }
    CopyBits(GetPortBitMapForCopyBits(world), GetPortBitMapForCopyBits(argb), &world->portRect, &bounds, srcCopy,
             nullptr);
    PixMapHandle map = GetGWorldPixMap(argb);
    const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(map));
    const int32_t stride = QTGetPixMapHandleRowBytes(map);
    // Appends only the 4 * width pixel bytes of a row and leaves out stride padding. A 37 by 23
    // world gives 3404 bytes, and buffers from worlds with different strides stay comparable.
    for (int32_t y = 0; y < Height(argb); ++y)
        pixels.insert(pixels.end(), base + y * stride, base + y * stride + 4 * Width(argb));
    DisposeGWorld(argb);
    return pixels;
}

void FillArgb(GWorldPtr world, Pattern pattern, uint32_t seed) {
    PixMapHandle map = GetGWorldPixMap(world);
    // A fatal assertion ends only this function, so after a wrong format the caller goes on with
    // the world unfilled.
    ASSERT_EQ((*map)->pixelFormat, k32ARGBPixelFormat);
    auto* base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(map));
    const int32_t stride = QTGetPixMapHandleRowBytes(map);
    const int32_t width = Width(world), height = Height(world);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = base + y * stride;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* pixel = row + 4 * x;
            if (pattern == Pattern::Noise) {
                for (int b = 0; b < 4; ++b) pixel[b] = static_cast<uint8_t>(random());
                continue;
            }
            pixel[0] = 0xFF;
            // Red runs from 0 to 255 across the width: at width 37, x = 18 gives 127 and x = 36
            // gives 255. The max keeps a world one pixel wide from dividing by zero.
            pixel[1] = static_cast<uint8_t>(255 * x / std::max(1, width - 1));
            pixel[2] = static_cast<uint8_t>(255 * y / std::max(1, height - 1));
            // The sine keeps blue between 28 and 228, so the cast to a byte cannot wrap.
            pixel[3] = static_cast<uint8_t>(128 + 100 * std::sin((x + 2 * y) / 9.0));
        }
    }
}

ComponentResult Export(GWorldPtr world, OSType subtype, CodecQ quality, std::vector<uint8_t>* bytes) {
    bytes->clear();
    ComponentInstance instance = nullptr;
    if (const OSErr result = OpenADefaultComponent(GraphicsExporterComponentType, subtype, &instance); result != noErr)
        return result;
    OwnedComponent exporter(instance);
    if (const ComponentResult result = GraphicsExportSetInputGWorld(instance, world); result != noErr) return result;
    GraphicsExportSetCompressionQuality(instance, quality);
    OwnedHandle output(NewHandle(0));
    if (!output) return memFullErr;
    if (const ComponentResult result = GraphicsExportSetOutputHandle(instance, output.get()); result != noErr)
        return result;
    // Starts non-zero so that the check after a failure proves the export set the count to 0
    // itself.
    uint32_t written = 0xDEADBEEF;
    const ComponentResult result = GraphicsExportDoExport(instance, &written);
    if (result != noErr) {
        EXPECT_EQ(written, 0u);
        return result;
    }
    *bytes = BytesOf(output.get());
    EXPECT_EQ(written, bytes->size());
    return noErr;
}

ComponentResult Import(const std::vector<uint8_t>& bytes, OSType subtype, OwnedWorld* world) {
    world->reset();
    ComponentInstance instance = nullptr;
    if (const OSErr result = OpenADefaultComponent(GraphicsImporterComponentType, subtype, &instance); result != noErr)
        return result;
    OwnedComponent importer(instance);
    // Unlike DrawInto, which hands over a zero-size handle for no bytes, this passes nil. The
    // release moves ownership into data.
    OwnedHandle data(bytes.empty() ? nullptr : HandleWith(bytes).release());
    if (const ComponentResult result = GraphicsImportSetDataHandle(instance, data.get()); result != noErr)
        return result;
    Rect bounds{};
    if (const ComponentResult result = GraphicsImportGetBoundsRect(instance, &bounds); result != noErr) return result;
    if (const ComponentResult result = GraphicsImportSetQuality(instance, codecLosslessQuality); result != noErr)
        return result;
    GWorldPtr made = nullptr;
    if (const OSErr result = NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0); result != noErr) return result;
    // Takes the raw pointer over at once, so an early return from the steps below disposes the
    // world.
    OwnedWorld target(made);
    Paint(made, 0xFFFFFF);
    if (const ComponentResult result = GraphicsImportSetGWorld(instance, made, nullptr); result != noErr) return result;
    if (const ComponentResult result = GraphicsImportDraw(instance); result != noErr) return result;
    *world = std::move(target);
    return noErr;
}

ComponentResult DrawInto(const std::vector<uint8_t>& bytes, OSType subtype, GWorldPtr world) {
    ComponentInstance instance = nullptr;
    if (const OSErr result = OpenADefaultComponent(GraphicsImporterComponentType, subtype, &instance); result != noErr)
        return result;
    OwnedComponent importer(instance);
    OwnedHandle data = HandleWith(bytes);
    if (const ComponentResult result = GraphicsImportSetDataHandle(instance, data.get()); result != noErr)
        return result;
    if (const ComponentResult result = GraphicsImportSetGWorld(instance, world, nullptr); result != noErr)
        return result;
    return GraphicsImportDraw(instance);
}

double Psnr(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    // A size mismatch or empty input scores 0, which fails a minimum such as 40 instead of reading
    // past the shorter buffer.
    if (expected.size() != actual.size() || expected.empty()) return 0;
    double squares = 0;
    size_t samples = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (i % 4 == 0) continue;  // alpha
        const double difference = static_cast<double>(expected[i]) - actual[i];
        squares += difference * difference;
        ++samples;
    }
    // Equal colours would divide by zero below. Otherwise a constant error of 2 gives a mean
    // square of 4 and 42.1 dB, and an error of 3 gives 38.6 dB.
    if (squares == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(samples)));
}

}  // namespace qtml_test
