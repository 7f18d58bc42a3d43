// Codec export and import of a 4096x4096 photo-like image, each beside its peer: TurboJPEG,
// libpng (level 6), libspng, libdeflate inflate alone, libtiff and memcpy. Prints the ratios,
// the PNG sizes and the peak memory of each import at the end.
#include <codecs/codecs.h>

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/output.h"
#include "common/peers.h"
#include "common/photo.h"

namespace {

// Side of the square test image in pixels. Buffers here are sized from it at 4 bytes per pixel, so
// a row takes 16384 bytes and the image 67,108,864 bytes, or 64 MiB.
constexpr int32_t kSize = 4096;
constexpr int32_t kJpegQuality90 = 922;  // maps onto libjpeg quality 90, 4:4:4

// The source picture shared by the benchmarks, filled on the first call and kept until exit.
// Callers get a reference to the same pixels, so nothing may write to them.
const std::vector<uint8_t>& Photo() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t(kSize) * kSize * 4);
        bench::FillPhoto(p.data(), kSize * 4, kSize, kSize, bench::Alpha::Opaque);
        return p;
    }();
    return pixels;
}

// Wraps a full-size pixel vector without copying. The const is cast away only because the view
// holds a mutable pointer, so pass the result to encoders, which should just read it. The stride
// and size are fixed, so the vector must hold kSize x kSize x 4 bytes and outlive the view.
codecs::PixelView View(const std::vector<uint8_t>& pixels) {
    return {const_cast<uint8_t*>(pixels.data()), kSize * 4, kSize, kSize};
}

// Makes an input file for the import runs with our own encoder. A failure aborts the program,
// since there would be nothing to decode. The result is not cached, so each call encodes again.
std::vector<uint8_t> Encoded(codecs::Format format, int32_t quality = codecs::kDefaultQuality) {
    std::vector<uint8_t> out;
    if (codecs::Encode(format, View(Photo()), quality, out) != codecs::Error::Ok) std::abort();
    return out;
}

// The yardstick for the TIFF and BMP goals, which are bounds on the time of one 64 MiB copy. The
// target vector is zeroed when built, so its pages are already mapped before timing starts.
void Memcpy(benchmark::State& state) {
    const std::vector<uint8_t>& source = Photo();
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
}

// Times our encoder writing into storage that is already there. Its size goes out as the "bytes"
// counter, which main reads back for the PNG size goal.
void OursEncode(benchmark::State& state, codecs::Format format, int32_t quality) {
    bench::WarmOutput out;
    // This untimed call grows the warm buffer to the size it needs, so the loop below pays for
    // neither allocation nor first-touch page faults. An error reported here also keeps the loop
    // from running.
    if (codecs::Encode(format, View(Photo()), quality, out.output()) != codecs::Error::Ok) state.SkipWithError("encode");
    for (auto _ : state) {
        if (codecs::Encode(format, View(Photo()), quality, out.output()) != codecs::Error::Ok)
            state.SkipWithError("encode");
    }
    state.counters["bytes"] = double(out.size());
}

// Times our import of whatever file `make` returns. The file and the zeroed destination are
// prepared before the loop, so only decoding is measured.
void OursDecode(benchmark::State& state, codecs::Format format, std::vector<uint8_t> (*make)()) {
    std::vector<uint8_t> data = make();
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    codecs::PixelView view{pixels.data(), kSize * 4, kSize, kSize};
    for (auto _ : state) {
        // The header is parsed inside the timed loop because the TurboJPEG and libpng runs parse
        // theirs there too. Timing Decode alone would flatter our side.
        codecs::ImageInfo info = codecs::ReadHeader(format, data.data(), data.size());
        if (info.error != codecs::Error::Ok || codecs::Decode(format, data.data(), data.size(), view) != codecs::Error::Ok)
            state.SkipWithError("decode");
    }
}

std::vector<uint8_t> JpegFile() { return Encoded(codecs::Format::JPEG, kJpegQuality90); }

// Only the memory table at the end uses this file. It is made with TurboJPEG directly, at quality
// 90 with 4:2:0 chroma, to cover a kind of JPEG the baseline file does not.
std::vector<uint8_t> ProgressiveJpegFile() {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With `out` null, TurboJPEG allocates the output itself. The bytes are therefore copied into
    // a vector and the buffer is given back with tjFree, not free.
    tjCompress2(handle, Photo().data(), kSize, kSize * 4, kSize, TJPF_ARGB, &out, &size, TJSAMP_420, 90, TJFLAG_PROGRESSIVE);
    std::vector<uint8_t> file(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return file;
}
std::vector<uint8_t> TiffFile() { return Encoded(codecs::Format::TIFF); }
std::vector<uint8_t> BmpFile() { return Encoded(codecs::Format::BMP); }

// Peer of our JPEG export with the same pixels, quality 90 and 4:4:4 sampling. Changing one side's
// settings without the other's makes the ratio in main meaningless.
void TurboEncode(benchmark::State& state) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    auto compress = [&] {
        return tjCompress2(handle, Photo().data(), kSize, kSize * 4, kSize, TJPF_ARGB, &out, &size, TJSAMP_444, 90, 0);
    };
    // The first compression makes TurboJPEG allocate the buffer. Later calls get the same `out`
    // and `size` and can reuse it, which matches the warmed output on our side.
    if (compress() != 0) state.SkipWithError("tjCompress2");
    for (auto _ : state) {
        if (compress() != 0)
            state.SkipWithError("tjCompress2");
    }
    state.counters["bytes"] = double(size);
    tjFree(out);
    tjDestroy(handle);
}

// Decodes the very file our own JPEG import reads, to the same ARGB layout, so the two times
// differ only by decoder.
void TurboDecode(benchmark::State& state) {
    std::vector<uint8_t> data = JpegFile();
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    tjhandle handle = tjInitDecompress();
    for (auto _ : state) {
        int width, height, subsampling, colourspace;
        // The dimensions come from the header, but `pixels` is sized for kSize x kSize. That holds
        // because JpegFile encodes an image of exactly that size.
        tjDecompressHeader3(handle, data.data(), data.size(), &width, &height, &subsampling, &colourspace);
        if (tjDecompress2(handle, data.data(), data.size(), pixels.data(), width, width * 4, height, TJPF_ARGB, 0) != 0)
            state.SkipWithError("tjDecompress2");
    }
    tjDestroy(handle);
}

// Write callback for libpng: the io pointer is the vector given to png_set_write_fn, and each
// block is appended to it, so the whole PNG builds up in memory.
void WriteToVector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// libpng at its defaults (level 6, adaptive filters), RGB from the ARGB rows.
std::vector<uint8_t> LibpngEncode() {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The default libpng error handler jumps back here instead of returning, so a failure in the
    // calls below ends the program.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(png, &out, WriteToVector, nullptr);
    png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The header goes out as RGB before the filler is set. The filler then tells libpng that the
    // rows passed in have 4 bytes per pixel, of which it writes 3.
    png_write_info(png, info);
    png_set_filler(png, 0, PNG_FILLER_BEFORE);  // drop the leading alpha byte
    for (int32_t y = 0; y < kSize; ++y) png_write_row(png, Photo().data() + size_t(y) * kSize * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Caches the libpng file, because encoding it is slow and it is asked for by several import
// benchmarks and by the memory table. Callers receive their own copy.
std::vector<uint8_t> PngFile() {
    static const std::vector<uint8_t> file = LibpngEncode();
    return file;
}

// Calls LibpngEncode rather than PngFile, since the cached version would time nothing but a vector
// copy. The last size is kept for the size goal.
void LibpngWrite(benchmark::State& state) {
    size_t size = 0;
    for (auto _ : state) size = LibpngEncode().size();
    state.counters["bytes"] = double(size);
}

// Our own export: one IDAT chunk. libpng's file above has many.
std::vector<uint8_t> OwnPngFile() {
    static const std::vector<uint8_t> file = Encoded(codecs::Format::PNG);
    return file;
}

// Reads through libpng's simplified API, asking for ARGB as our decoder produces.
void LibpngRead(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    std::vector<uint8_t> data = make();
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    for (auto _ : state) {
        // A png_image serves one read and is released by png_image_finish_read, so it is set up
        // anew in each iteration, with the version filled in before the first call.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, data.data(), data.size());
        // Set after the header is read, because that call stores the file's own format here.
        // Overwriting it requests conversion to ARGB.
        image.format = PNG_FORMAT_ARGB;
        if (!png_image_finish_read(&image, nullptr, pixels.data(), kSize * 4, nullptr)) state.SkipWithError("libpng");
    }
}

// Decodes to RGBA rather than ARGB. Both take 4 bytes per pixel, so the buffer size is the same. A
// context decodes a single image, hence a new one per iteration.
void SpngRead(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    std::vector<uint8_t> data = make();
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    for (auto _ : state) {
        spng_ctx* context = spng_ctx_new(0);
        spng_set_png_buffer(context, data.data(), data.size());
        if (spng_decode_image(context, pixels.data(), pixels.size(), SPNG_FMT_RGBA8, 0) != 0) state.SkipWithError("spng");
        spng_ctx_free(context);
    }
}

// The floor under any PNG decoder: inflating the IDAT data alone.
void InflateAlone(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    std::vector<uint8_t> data = make();
    std::vector<uint8_t> zlib;
    // Walks the chunks after the 8-byte signature. Each has a 4-byte big-endian length, a 4-byte
    // type, the data and a 4-byte CRC, so 12 bytes surround the data. For example, IHDR at 8 with
    // length 13 puts the next chunk at 8 + 12 + 13 = 33.
    for (size_t at = 8; at + 12 <= data.size();) {
        uint32_t length = uint32_t(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
        // The IDAT chunks together form one zlib stream, so their data is joined before timing.
        // This lets a many-chunk file and a one-chunk file be inflated the same way.
        if (std::memcmp(&data[at + 4], "IDAT", 4) == 0) zlib.insert(zlib.end(), &data[at + 8], &data[at + 8 + length]);
        at += 12 + length;
    }
    // Room for the filtered rows of an 8-bit RGB image: 12288 bytes of samples plus one filter
    // byte, times 4096 rows, or 50,335,744 bytes. A stream that inflates to more makes libdeflate
    // report an error.
    std::vector<uint8_t> out(size_t(kSize) * (kSize * 3 + 1));
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        size_t got = 0;
        if (libdeflate_zlib_decompress(decompressor, zlib.data(), zlib.size(), out.data(), out.size(), &got) != 0)
            state.SkipWithError("inflate");
    }
    libdeflate_free_decompressor(decompressor);
}

// libtiff straight, uncompressed RGB scanlines to and from a file in /dev/shm.
void LibtiffWrite(benchmark::State& state) {
    std::vector<uint8_t> row(size_t(kSize) * 3);
    for (auto _ : state) {
        TIFF* tiff = TIFFOpen("/dev/shm/bench_codecs.tif", "w");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSize);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSize);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Sixteen rows per strip gives 256 strips of 196,608 bytes each.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
        for (int32_t y = 0; y < kSize; ++y) {
            const uint8_t* source = Photo().data() + size_t(y) * kSize * 4;
            // Packs ARGB into RGB: the + 1 skips the alpha byte, so pixel x is copied from bytes
            // 4x + 1 to 4x + 3 into 3x to 3x + 2.
            for (int32_t x = 0; x < kSize; ++x) std::memcpy(&row[3 * size_t(x)], source + 4 * size_t(x) + 1, 3);
            TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0);
        }
        // Closing writes out the remaining data and the directory, so it belongs inside the timed
        // loop.
        TIFFClose(tiff);
    }
}

// Reads the TIFF our own encoder made. Rows land in one reused RGB buffer and are not expanded to
// ARGB, so this peer does less work than our import.
void LibtiffRead(benchmark::State& state) {
    std::vector<uint8_t> data = TiffFile();
    FILE* file = std::fopen("/dev/shm/bench_codecs_read.tif", "wb");
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
    std::vector<uint8_t> row(size_t(kSize) * 3);
    for (auto _ : state) {
        TIFF* tiff = TIFFOpen("/dev/shm/bench_codecs_read.tif", "r");
        for (int32_t y = 0; y < kSize; ++y) TIFFReadScanline(tiff, row.data(), uint32_t(y), 0);
        TIFFClose(tiff);
    }
}

// One LZW strip for the whole image: the worst case for strip buffers.
std::vector<uint8_t> SingleStripLzwTiff() {
    const char* path = "/dev/shm/bench_codecs_lzw.tif";
    TIFF* tiff = TIFFOpen(path, "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSize);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSize);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // With as many rows per strip as the image has, everything lands in one strip that unpacks to
    // 50,331,648 bytes, or 48 MiB. A decoder that buffers whole strips shows up clearly in the
    // memory table.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kSize);
    std::vector<uint8_t> row(size_t(kSize) * 3);
    for (int32_t y = 0; y < kSize; ++y) {
        const uint8_t* source = Photo().data() + size_t(y) * kSize * 4;
        for (int32_t x = 0; x < kSize; ++x) std::memcpy(&row[3 * size_t(x)], source + 4 * size_t(x) + 1, 3);
        TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0);
    }
    TIFFClose(tiff);
    FILE* file = std::fopen(path, "rb");
    std::vector<uint8_t> data;
    // Must be an int: in a uint8_t, the end-of-file value could not be told from a data byte of
    // 255.
    int c;
    while ((c = std::fgetc(file)) != EOF) data.push_back(uint8_t(c));
    std::fclose(file);
    return data;
}

// Peak memory of one import beyond the destination and the encoded data, in a child process.
double ImportOverhead(codecs::Format format, const std::vector<uint8_t>& data) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        // Filled with ones so that the destination pages are resident before the baseline is taken
        // and do not count as import overhead.
        std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4, 1);
        // Current resident size in KiB, from the second field of statm, which counts pages. The
        // unit matches ru_maxrss, which Linux reports in KiB.
        auto resident = [] {
            long pages = 0, resident_pages = 0;
            FILE* statm = std::fopen("/proc/self/statm", "r");
            if (statm && std::fscanf(statm, "%ld %ld", &pages, &resident_pages) != 2) resident_pages = 0;
            if (statm) std::fclose(statm);
            return double(resident_pages) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
        };
        double before = resident();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        double peak_before = double(usage.ru_maxrss);
        codecs::PixelView view{pixels.data(), kSize * 4, kSize, kSize};
        (void)codecs::ReadHeader(format, data.data(), data.size());
        (void)codecs::Decode(format, data.data(), data.size(), view);
        getrusage(RUSAGE_SELF, &usage);
        // The baseline is the higher of the current size and the peak so far, so memory used
        // before the import is not charged to it. If the import stays below that baseline, the
        // result is 0.
        double extra_kib = double(usage.ru_maxrss) - std::max(before, peak_before);
        if (extra_kib < 0) extra_kib = 0;
        ssize_t written = write(pipe_ends[1], &extra_kib, sizeof extra_kib);
        // _exit skips the exit handlers and stdio flushing inherited from the parent, which would
        // otherwise print buffered output a second time.
        _exit(written == sizeof extra_kib ? 0 : 1);
    }
    double extra_kib = -1;
    if (read(pipe_ends[0], &extra_kib, sizeof extra_kib) != sizeof extra_kib) extra_kib = -1;
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    waitpid(child, nullptr, 0);
    return extra_kib * 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    using codecs::Format;
    // The names registered from here on are the keys used in the goals and ratios below. A name
    // that differs in one place reads as NaN, and its goal is reported as missed.
    benchmark::RegisterBenchmark("memcpy", Memcpy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg/export/ours_q90_444", OursEncode, Format::JPEG, kJpegQuality90)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg/export/turbojpeg_q90_444", TurboEncode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg/import/ours", OursDecode, Format::JPEG, JpegFile)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg/import/turbojpeg", TurboDecode)->Unit(benchmark::kMillisecond);
    // Fixed iteration counts keep the slow PNG exports short. The reporter strips the iteration
    // suffix from the name, so lookups still use the plain one.
    benchmark::RegisterBenchmark("png/export/ours", OursEncode, Format::PNG, codecs::kDefaultQuality)
        ->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("png/export/libpng_level6", LibpngWrite)->Unit(benchmark::kMillisecond)->Iterations(1);
    using MakeFile = std::vector<uint8_t> (*)();
    // Each PNG reader runs on both files, since a single IDAT chunk and many of them may cost a
    // decoder differently.
    const std::pair<const char*, MakeFile> png_files[] = {{"own", OwnPngFile}, {"libpng", PngFile}};
    for (auto [file, make] : png_files) {
        const std::string prefix = std::string("png/import_") + file + "/";
        benchmark::RegisterBenchmark((prefix + "ours").c_str(), OursDecode, Format::PNG, make)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "libpng").c_str(), LibpngRead, make)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "libspng").c_str(), SpngRead, make)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "inflate_alone").c_str(), InflateAlone, make)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("tiff/export/ours", OursEncode, Format::TIFF, codecs::kDefaultQuality)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tiff/export/libtiff_scanlines", LibtiffWrite)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tiff/import/ours", OursDecode, Format::TIFF, TiffFile)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tiff/import/libtiff_scanlines", LibtiffRead)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bmp/export/ours", OursEncode, Format::BMP, codecs::kDefaultQuality)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bmp/import/ours", OursDecode, Format::BMP, BmpFile)->Unit(benchmark::kMillisecond);
    // Takes the library's own flags out of argv and leaves `--goals=` for GoalsFile further down.
    benchmark::Initialize(&argc, argv);
    Photo();  // made once, outside every timed loop
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    bench::Goals goals("bench_codecs");
    // Adds a goal on two median times, met when ours / peer is at most the bound. With a bound of
    // 1.1, 10.5 ms against 10 ms gives 1.05 and is met.
    auto add = [&](const char* label, const std::string& ours, const std::string& peer, double bound) {
        goals.Add(label, reporter.Time(ours), reporter.Time(peer), bench::Goal::AtMost, bound);
    };
    add("JPEG export 4096 / TurboJPEG (q90 4:4:4)", "jpeg/export/ours_q90_444", "jpeg/export/turbojpeg_q90_444", 1.1);
    add("JPEG import 4096 / TurboJPEG", "jpeg/import/ours", "jpeg/import/turbojpeg", 1.1);
    // Here the ratio is turned round: peer / ours must be at least 5, so 1000 ms for libpng allows
    // us at most 200 ms.
    goals.Add("PNG export 4096 faster than libpng level 6", reporter.Time("png/export/ours"),
              reporter.Time("png/export/libpng_level6"), bench::Goal::TimesFaster, 5);
    // Compares file sizes, not times, so that speed is not bought with poor compression: our PNG
    // may be at most 3% larger than libpng's.
    goals.Add("PNG export 4096 size / libpng level 6", reporter.Counter("png/export/ours", "bytes") / 1e6,
              reporter.Counter("png/export/libpng_level6", "bytes") / 1e6, bench::Goal::AtMost, 1.03, "MB");
    // Takes the lower time of the two libraries for the same file, so our import is held against
    // the stronger peer.
    auto fastest_png_peer = [&](const char* file) {
        const std::string prefix = std::string("png/import_") + file + "/";
        return std::min(reporter.Time(prefix + "libpng"), reporter.Time(prefix + "libspng"));
    };
    goals.Add("PNG import 4096 of our export / faster of libpng, libspng", reporter.Time("png/import_own/ours"),
              fastest_png_peer("own"), bench::Goal::AtMost, 0.75);
    goals.Add("PNG import 4096 of libpng's many chunks / faster of the two", reporter.Time("png/import_libpng/ours"),
              fastest_png_peer("libpng"), bench::Goal::AtMost, 1.0);
    add("TIFF export 4096 / memcpy", "tiff/export/ours", "memcpy", 1.5);
    add("TIFF import 4096 / memcpy", "tiff/import/ours", "memcpy", 1.5);
    add("BMP export 4096 / memcpy", "bmp/export/ours", "memcpy", 1.5);
    add("BMP import 4096 / memcpy", "bmp/import/ours", "memcpy", 1.5);
    goals.Print();
    if (const std::string file = bench::GoalsFile(argc, argv); !file.empty()) goals.Append(file);
    // These ratios are printed for information only. They are not added to the goals and have no
    // verdict.
    std::printf("PNG import / inflate alone: %.2f (ours), %.2f (libpng's); TIFF export / libtiff scanlines: %.2f, "
                "import: %.2f\n",
                reporter.Time("png/import_own/ours") / reporter.Time("png/import_own/inflate_alone"),
                reporter.Time("png/import_libpng/ours") / reporter.Time("png/import_libpng/inflate_alone"),
                reporter.Time("tiff/export/ours") / reporter.Time("tiff/export/libtiff_scanlines"),
                reporter.Time("tiff/import/ours") / reporter.Time("tiff/import/libtiff_scanlines"));
    std::printf("\nPeak memory of an import beyond the 64 MiB image and the encoded data (goal at most 10%% of both):\n");
    const double image_bytes = double(kSize) * kSize * 4;
    struct Import {
        const char* name;
        Format format;
        std::vector<uint8_t> data;
    };
    // The files are built before the first fork, so each child inherits its encoded data instead
    // of having to make it, and the encoders' memory use stays out of the child's import.
    Import imports[] = {{"JPEG baseline", Format::JPEG, JpegFile()},
                        {"JPEG progressive", Format::JPEG, ProgressiveJpegFile()},
                        {"PNG", Format::PNG, PngFile()},
                        {"PNG (ours)", Format::PNG, OwnPngFile()},
                        {"TIFF", Format::TIFF, TiffFile()},
                        {"TIFF LZW 1 strip", Format::TIFF, SingleStripLzwTiff()},
                        {"BMP", Format::BMP, BmpFile()}};
    for (const Import& import : imports) {
        double extra = ImportOverhead(import.format, import.data);
        // A tenth of the decoded image plus the file. A 10,000,000-byte file gives 0.1 x
        // (67,108,864 + 10,000,000) = 7,710,886 bytes, shown as 7.35 MiB.
        double allowed = 0.1 * (image_bytes + double(import.data.size()));
        std::printf("  %-17s %8.2f MiB extra (allowed %.2f MiB) %s\n", import.name, extra / 1048576, allowed / 1048576,
                    extra <= allowed ? "met" : "MISSED");
    }
    // The exit status is 0 even when goals are missed, so a script has to read the printed
    // verdicts or the goals file.
    return 0;
}
