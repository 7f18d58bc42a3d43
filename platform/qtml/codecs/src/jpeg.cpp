// JPEG through the libjpeg interface of libjpeg-turbo: rows go straight between the caller's
// pixels and the codec (extended A, R, G, B colour space), errors unwind by longjmp, and
// nothing is printed.
#include "internal.h"
#include "jpeg_huffman.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h first: its configuration decides which of jerror.h's codes exist (the arithmetic
// decoder's among them).
#include <jpeglib.h>
#include <jerror.h>

namespace codecs::detail {

namespace {

// Progressive files with thousands of tiny scans are a known way to make decoding take hours.
constexpr int kMaxScans = 500;

// Decoding work is counted in coefficient visits: a scan costs, for every block it covers, the
// coefficients of its spectral band plus a fixed cost for reaching the block at all. A file may
// spend kWorkPasses full passes over all its blocks (libjpeg's standard progressive script takes
// three), or kMinimumWork when that is more, so small images are never refused for it.
constexpr uint64_t kBlockVisit = 8;
constexpr uint64_t kFullPass = 64 + kBlockVisit;
constexpr uint64_t kWorkPasses = 8;
constexpr uint64_t kMinimumWork = uint64_t(1) << 24;
// libjpeg's own row buffers and tables, on top of a whole-image coefficient buffer.
constexpr uint64_t kDecoderOverhead = 4 << 20;

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    Error stopped;  // why a warning or the work limit ended decoding; Ok when neither did
};

Error ErrorFromCode(int code) {
    switch (code) {
    case JERR_INPUT_EOF:
    case JERR_INPUT_EMPTY: return Error::Truncated;
    case JERR_OUT_OF_MEMORY: return Error::OutOfMemory;
    case JERR_BAD_PRECISION:
    case JERR_ARITH_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_SOF_UNSUPPORTED:
    case JERR_NOTIMPL:
    case JERR_BAD_LIB_VERSION: return Error::Unsupported;
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
    case JERR_NO_BACKING_STORE: return Error::TooLarge;
    default: return Error::Corrupt;
    }
}

Error ErrorOf(const ErrorManager& manager) {
    if (manager.stopped != Error::Ok) return manager.stopped;
    return ErrorFromCode(manager.base.msg_code);
}

[[noreturn]] void OnError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    longjmp(manager->jump, 1);
}

[[noreturn]] void Stop(j_common_ptr info, Error why) {
    reinterpret_cast<ErrorManager*>(info->err)->stopped = why;
    OnError(info);
}

// What a warning means for the image: entropy data that ends early, at the end of the file or
// at a marker, would be filled with grey, a truncated image; a code no table has, arithmetic
// data that decodes to nothing valid, a restart marker out of its place or a scan's data left
// undecoded lose the blocks that follow, which are corrupt. Other warnings lose no pixels (bytes
// skipped among the headers or the padding of a scan, an ICC profile we do not read) or are the
// leniency viewers show, and are dropped.
Error WarningError(j_common_ptr info) {
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER: return Error::Truncated;
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC: return Error::Corrupt;
    case JWRN_EXTRANEOUS_DATA: {
        if (!info->is_decompressor) return Error::Ok;
        const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
        // Before the first scan the bytes are among the headers; in arithmetic-coded files they
        // are the zeros ArithmeticSource supplied and the decoder did not want.
        if (decompress->total_iMCU_rows == 0 || decompress->arith_code) return Error::Ok;
        return unsigned(info->err->msg_parm.i[0]) > kJpegScanPadding ? Error::Corrupt : Error::Ok;
    }
    default: return Error::Ok;
    }
}

void OnMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    if (Error error = WarningError(info); error != Error::Ok) Stop(info, error);
}

void NoOutput(j_common_ptr) {}

// Blocks of a component as the decoder stores its coefficients: whole MCUs.
uint64_t CoefficientBlocks(const jpeg_component_info& component) {
    const auto round_up = [](uint64_t count, uint64_t multiple) { return (count + multiple - 1) / multiple * multiple; };
    return round_up(component.width_in_blocks, uint64_t(component.h_samp_factor)) *
           round_up(component.height_in_blocks, uint64_t(component.v_samp_factor));
}

struct Progress {
    jpeg_progress_mgr base;  // first: libjpeg hands back its address
    int scan;                // the last scan counted
    uint64_t work;
    uint64_t limit;
};

uint64_t ScanWork(uint64_t blocks, int first, int last) {
    return blocks * (uint64_t(std::max(last - first, 0)) + 1 + kBlockVisit);
}

uint64_t WorkLimit(uint64_t blocks) { return std::max(kMinimumWork, kWorkPasses * kFullPass * blocks); }

uint64_t ImageBlocks(const jpeg_decompress_struct& info) {
    uint64_t blocks = 0;
    for (int i = 0; i < info.num_components; ++i) blocks += CoefficientBlocks(info.comp_info[i]);
    return blocks;
}

// Called before each scan and each row of decoding: a new scan is charged before it runs.
void OnProgress(j_common_ptr common) {
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    auto* progress = reinterpret_cast<Progress*>(info->progress);
    if (info->input_scan_number == progress->scan) return;
    progress->scan = info->input_scan_number;
    if (progress->scan > kMaxScans) Stop(common, Error::TooComplex);
    uint64_t blocks = 0;
    for (int i = 0; i < info->comps_in_scan; ++i) blocks += CoefficientBlocks(*info->cur_comp_info[i]);
    progress->work += ScanWork(blocks, info->Ss, info->Se);
    if (progress->work > progress->limit) Stop(common, Error::TooComplex);
}

void InstallErrors(jpeg_common_struct* info, ErrorManager& manager) {
    info->err = jpeg_std_error(&manager.base);
    manager.base.error_exit = OnError;
    manager.base.emit_message = OnMessage;
    manager.base.output_message = NoOutput;
    manager.stopped = Error::Ok;
}

// Arithmetic-coded data may end a scan early: an encoder leaves out the zero bytes its code ends
// in, and the decoder supplies zeros once it meets the marker after the scan, as many as it
// wants. An encoder leaves out only zeros at the very end of a scan, from which the image decodes
// as it was written; a scan cut short and closed with a marker would have all the rest decoded
// from zeros, silently. So this source supplies the zeros itself before every marker that ends a
// scan, as many as an encoder may have left out: a scan that wants more while it still has rows
// to go has lost its end. The zeros an encoder leaves out are a few bytes, and more only where
// the end of a scan codes zeros at a fixed cost: a refinement scan spends a bit on every block of
// a flat end (measured: one bit a block for white, at any size). So 64, and two bits a block.
constexpr uint64_t kLeftOutZeros = 64;
constexpr uint64_t kBlocksPerLeftOutZero = 4;

struct ArithmeticSource {
    jpeg_source_mgr base;  // first: libjpeg hands back its address
    const uint8_t* data;
    size_t size;
    size_t end;            // the marker that ends the scan handed out last, or size
    uint64_t zeros;        // still to supply before it
    uint64_t allowance;
    bool supplying;
};

// Where the entropy data from `at` ends: the marker after it, restart markers aside.
size_t EntropyEnd(const uint8_t* data, size_t size, size_t at) {
    for (; at < size; ++at) {
        if (data[at] != 0xFF) continue;
        size_t next = at + 1;
        while (next < size && data[next] == 0xFF) ++next;  // fill bytes
        if (next == size) return size;
        if (data[next] != 0x00 && (data[next] < 0xD0 || data[next] > 0xD7)) return at;
        at = next;
    }
    return size;
}

// From the marker at `at`, past the segments before the next scan, to that scan's header: the
// offset of its length field, or `size` when no scan follows.
size_t NextScanHeader(const uint8_t* data, size_t size, size_t at) {
    while (at < size) {
        while (at < size && data[at] != 0xFF) ++at;  // bytes libjpeg skips as extraneous
        while (at < size && data[at] == 0xFF) ++at;
        if (at == size) return size;
        const uint8_t marker = data[at++];
        if (marker == JPEG_EOI) return size;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (size - at < 2 || Be16(data + at) < 2 || size - at < Be16(data + at)) return size;
        if (marker == 0xDA) return at;  // SOS
        at += Be16(data + at);
    }
    return size;
}

// From the marker at `at` to the end of the next scan's data; `size` when no scan follows.
size_t NextScanEnd(const uint8_t* data, size_t size, size_t at) {
    const size_t header = NextScanHeader(data, size, at);
    return header == size ? size : EntropyEnd(data, size, header + Be16(data + header));
}

boolean FillArithmetic(j_decompress_ptr info) {
    static const JOCTET kZeros[4096] = {};
    static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
    auto* source = reinterpret_cast<ArithmeticSource*>(info->src);
    if (!source->supplying && source->end < source->size) {
        source->supplying = true;
        source->zeros = source->allowance;
    }
    if (!source->supplying) {
        // The end of the file: a fake end marker, as libjpeg's memory source gives.
        WARNMS(info, JWRN_JPEG_EOF);
        source->base.next_input_byte = kEnd;
        source->base.bytes_in_buffer = sizeof kEnd;
        return TRUE;
    }
    if (source->zeros > 0) {
        const size_t count = size_t(std::min<uint64_t>(source->zeros, sizeof kZeros));
        source->zeros -= count;
        source->base.next_input_byte = kZeros;
        source->base.bytes_in_buffer = count;
        return TRUE;
    }
    if (info->input_iMCU_row < info->total_iMCU_rows) Stop(reinterpret_cast<j_common_ptr>(info), Error::Truncated);
    // The scan is done: its marker and all up to the end of the next scan.
    const size_t at = source->end;
    source->supplying = false;
    source->end = NextScanEnd(source->data, source->size, at);
    source->base.next_input_byte = source->data + at;
    source->base.bytes_in_buffer = source->end - at;
    return TRUE;
}

void SkipArithmetic(j_decompress_ptr info, long count) {
    jpeg_source_mgr& source = *info->src;
    if (count <= 0) return;
    while (size_t(count) > source.bytes_in_buffer) {
        count -= long(source.bytes_in_buffer);
        source.bytes_in_buffer = 0;
        FillArithmetic(info);
    }
    source.next_input_byte += count;
    source.bytes_in_buffer -= size_t(count);
}

void NoSourceStep(j_decompress_ptr) {}

// Takes over from the memory source where the header left it: at the first scan's data.
void UseArithmeticSource(j_decompress_ptr info, ArithmeticSource& source, const uint8_t* data, size_t size,
                         uint64_t blocks) {
    const size_t at = size_t(info->src->next_input_byte - data);
    source = ArithmeticSource{};
    source.base.init_source = NoSourceStep;
    source.base.fill_input_buffer = FillArithmetic;
    source.base.skip_input_data = SkipArithmetic;
    source.base.resync_to_restart = jpeg_resync_to_restart;
    source.base.term_source = NoSourceStep;
    source.data = data;
    source.size = size;
    source.end = EntropyEnd(data, size, at);
    source.allowance = kLeftOutZeros + blocks / kBlocksPerLeftOutZero;
    source.base.next_input_byte = data + at;
    source.base.bytes_in_buffer = source.end - at;
    info->src = &source.base;
}

struct Decoder {
    jpeg_decompress_struct info;
    ErrorManager errors;
    Progress progress{};
    ArithmeticSource arithmetic{};
    decltype(jpeg_memory_mgr::alloc_sarray) allocate_rows = nullptr;  // libjpeg's own
    HuffmanScan* huffman = nullptr;  // the scan's entropy decoder, when it is ours
    bool gave_up = false;            // ours found the data not clean
    bool created = false;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

// libjpeg-turbo's SSE2 colour conversion reads whole vectors, past the last column into row
// padding that nothing writes (after the plain upsampling of 4:4:0 files, for one). The pixels
// never depend on it, but a memory checker sees that padding spread into the last columns, and
// from there into everything made of them. So sample rows come zeroed, padding included:
// libjpeg-turbo rounds a row up to 64 bytes, and so do we before asking for it.
JSAMPARRAY ZeroedSampleRows(j_common_ptr info, int pool, JDIMENSION samples_per_row, JDIMENSION rows) {
    auto* decoder = static_cast<Decoder*>(info->client_data);
    constexpr JDIMENSION kRowAlignment = 64;
    if (samples_per_row <= JDIMENSION(-1) - kRowAlignment)
        samples_per_row = (samples_per_row + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    JSAMPARRAY array = decoder->allocate_rows(info, pool, samples_per_row, rows);
    for (JDIMENSION row = 0; row < rows; ++row) std::memset(array[row], 0, samples_per_row);
    return array;
}

bool HasAdobeMarker(const jpeg_decompress_struct& info) { return info.saw_Adobe_marker; }

uint64_t DestinationBytes(const jpeg_decompress_struct& info) { return uint64_t(info.image_width) * info.image_height * 4; }

// For files of several scans, one memory budget for the destination and the whole-image
// coefficient buffer the decoder keeps beside it. (libjpeg takes the struct unqualified even to
// read it.)
Error CheckCoefficients(jpeg_decompress_struct& info, uint64_t destination_bytes) {
    if (!jpeg_has_multiple_scans(&info)) return Error::Ok;
    const uint64_t coefficients = ImageBlocks(info) * sizeof(JBLOCK);
    return destination_bytes + coefficients + kDecoderOverhead > kMaxPixelBytes ? Error::TooLarge : Error::Ok;
}

Error CheckLimits(jpeg_decompress_struct& info) {
    if (Error error = CheckDimensions(info.image_width, info.image_height); error != Error::Ok) return error;
    return CheckCoefficients(info, DestinationBytes(info));
}

// Everything after this runs under the decoder's longjmp target, set by the caller.
Error Begin(Decoder& decoder, const uint8_t* data, size_t size) {
    jpeg_decompress_struct& info = decoder.info;
    jpeg_create_decompress(&info);
    decoder.created = true;
    info.client_data = &decoder;
    decoder.allocate_rows = info.mem->alloc_sarray;
    info.mem->alloc_sarray = ZeroedSampleRows;
    // Without backing store, whole-image buffers beyond this fail instead of growing.
    info.mem->max_memory_to_use = long(kMaxPixelBytes);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (Error error = CheckLimits(info); error != Error::Ok) return error;
    info.mem->max_memory_to_use = long(std::max<uint64_t>(kMaxPixelBytes - DestinationBytes(info), 1));
    const uint64_t blocks = ImageBlocks(info);
    decoder.progress.base.progress_monitor = OnProgress;
    decoder.progress.limit = WorkLimit(blocks);
    info.progress = &decoder.progress.base;
    if (info.arith_code) UseArithmeticSource(&info, decoder.arithmetic, data, size, blocks);
    return Error::Ok;
}

boolean DecodeMcu(j_decompress_ptr info, JBLOCKROW* blocks) {
    static_cast<Decoder*>(info->client_data)->huffman->DecodeMcu(info, blocks);
    return TRUE;
}

[[noreturn]] void GiveUp(j_decompress_ptr info) {
    auto* decoder = static_cast<Decoder*>(info->client_data);
    decoder->gave_up = true;
    longjmp(decoder->errors.jump, 1);
}

enum class Entropy : uint8_t { Ours, Library };

// With Entropy::Ours, `gave_up` says on return that the file must be decoded again with
// libjpeg's decoder alone; what was written into the destination then means nothing.
Error Decode(const uint8_t* data, size_t size, PixelView destination, Entropy entropy, bool& gave_up) {
    Decoder decoder;
    HuffmanScan scan;
    InstallErrors(reinterpret_cast<jpeg_common_struct*>(&decoder.info), decoder.errors);
    if (setjmp(decoder.errors.jump)) {
        gave_up = decoder.gave_up;
        return ErrorOf(decoder.errors);
    }
    if (Error error = Begin(decoder, data, size); error != Error::Ok) return error;
    jpeg_decompress_struct& info = decoder.info;
    if (Error error = CheckDestination(destination,
                                       ImageInfo{Error::Ok, int32_t(info.image_width), int32_t(info.image_height), false});
        error != Error::Ok)
        return error;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_ARGB;
    jpeg_start_decompress(&info);
    if (info.output_components != 4 || info.output_width != info.image_width) return Error::Unsupported;
    if (entropy == Entropy::Ours && scan.Begin(&info, DecodeMcu, GiveUp)) decoder.huffman = &scan;
    JSAMPROW rows[4];
    while (info.output_scanline < info.output_height) {
        JDIMENSION first = info.output_scanline;
        JDIMENSION count = std::min<JDIMENSION>(info.rec_outbuf_height, 4);
        count = std::min(count, info.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = Row(destination, int32_t(first + i));
        JDIMENSION got = jpeg_read_scanlines(&info, rows, count);
        if (got == 0) return Error::Truncated;
        // Adobe writes CMYK inverted; the APP14 marker is what tells.
        if (cmyk)
            for (JDIMENSION i = 0; i < got; ++i)
                CmykToArgb(Row(destination, int32_t(first + i)), destination.width, HasAdobeMarker(info));
    }
    // A file cut after its last scan still lacks its end marker: truncated like any other cut.
    jpeg_finish_decompress(&info);
    return Error::Ok;
}

}  // namespace

ImageInfo JpegReadHeader(const uint8_t* data, size_t size) {
    Decoder decoder;
    InstallErrors(reinterpret_cast<jpeg_common_struct*>(&decoder.info), decoder.errors);
    if (setjmp(decoder.errors.jump)) return Failed(ErrorOf(decoder.errors));
    if (Error error = Begin(decoder, data, size); error != Error::Ok) return Failed(error);
    return ImageInfo{Error::Ok, int32_t(decoder.info.image_width), int32_t(decoder.info.image_height), false};
}

Error JpegDecode(const uint8_t* data, size_t size, PixelView destination) {
    bool gave_up = false;
    const Error error = Decode(data, size, destination, Entropy::Ours, gave_up);
    return gave_up ? Decode(data, size, destination, Entropy::Library, gave_up) : error;
}

Error JpegDecodeWithLibraryEntropy(const uint8_t* data, size_t size, PixelView destination) {
    bool gave_up = false;
    return Decode(data, size, destination, Entropy::Library, gave_up);
}

namespace {

// The blocks of the scan whose header (its length field) is at `header`, and its spectral band.
struct ScanHeader {
    uint64_t blocks = 0;
    int first = 0, last = 0;
};

bool ReadScanHeader(const jpeg_decompress_struct& info, const uint8_t* data, size_t header, ScanHeader& scan) {
    const size_t length = Be16(data + header);
    const int components = length > 2 ? data[header + 2] : 0;
    if (components < 1 || length < size_t(6 + 2 * components)) return false;
    for (int c = 0; c < components; ++c) {
        const int id = data[header + 3 + 2 * c];
        const jpeg_component_info* found = nullptr;
        for (int i = 0; i < info.num_components; ++i)
            if (info.comp_info[i].component_id == id) found = &info.comp_info[i];
        if (!found) return false;
        scan.blocks += CoefficientBlocks(*found);
    }
    scan.first = data[header + 3 + 2 * components];
    scan.last = data[header + 4 + 2 * components];
    return true;
}

}  // namespace

Error ChargeJpegStream(const uint8_t* tables, size_t tables_size, const uint8_t* data, size_t size,
                       uint64_t destination_bytes, JpegWork& total) {
    Decoder decoder;
    InstallErrors(reinterpret_cast<jpeg_common_struct*>(&decoder.info), decoder.errors);
    if (setjmp(decoder.errors.jump)) return ErrorOf(decoder.errors);
    jpeg_decompress_struct& info = decoder.info;
    jpeg_create_decompress(&info);
    decoder.created = true;
    if (tables_size > 0) {
        jpeg_mem_src(&info, tables, static_cast<unsigned long>(tables_size));
        jpeg_read_header(&info, FALSE);
    }
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (Error error = CheckCoefficients(info, destination_bytes); error != Error::Ok) return error;
    total.blocks += ImageBlocks(info);
    uint64_t blocks = 0;
    for (int i = 0; i < info.comps_in_scan; ++i) blocks += CoefficientBlocks(*info.cur_comp_info[i]);
    total.work += ScanWork(blocks, info.Ss, info.Se);
    // The scans after the first, from their headers alone.
    size_t at = size_t(info.src->next_input_byte - data);
    for (int scans = 1;; ++scans) {
        if (scans > kMaxScans) return Error::TooComplex;
        const size_t header = NextScanHeader(data, size, EntropyEnd(data, size, at));
        if (header == size) break;
        ScanHeader scan;
        if (!ReadScanHeader(info, data, header, scan)) return Error::Corrupt;
        total.work += ScanWork(scan.blocks, scan.first, scan.last);
        at = header + Be16(data + header);
    }
    return Error::Ok;
}

Error CheckJpegWork(const JpegWork& total) {
    return total.work > WorkLimit(total.blocks) ? Error::TooComplex : Error::Ok;
}

namespace {

// The compressor writes straight into the output; when the room given is full, all of it is
// the file's and more is reserved (the writer grows geometrically).
struct Destination {
    jpeg_destination_mgr base;
    Writer* out;
    size_t given;
};

void GiveRoom(j_compress_ptr info, size_t count) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    uint8_t* room = destination->out->Reserve(count);
    if (!room) ERREXIT(info, JERR_OUT_OF_MEMORY);
    destination->base.next_output_byte = room;
    destination->base.free_in_buffer = destination->given = count;
}

// A first guess at the size that most photographs fit at high quality.
void InitDestination(j_compress_ptr info) {
    GiveRoom(info, std::max<size_t>(16384, size_t(info->image_width) * info->image_height / 2));
}

boolean GrowDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    destination->out->Commit(destination->given);
    GiveRoom(info, destination->out->size());
    return TRUE;
}

void TermDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    destination->out->Commit(destination->given - destination->base.free_in_buffer);
}

// libjpeg-turbo's SSE2 RGB-to-YCbCr converter, for a row whose width is 2, 6, 10 or 14 past a
// multiple of 16, starts its last group by shifting a vector register it never loaded. Those
// lanes only become columns past the width, which the edge expansion overwrites, so the file is
// the same whatever the register held; but a memory checker sees the register's old contents
// (often a decoder's unwritten row padding) spread into real pixels and from there into the
// file. With the registers cleared first, the lanes the converter ignores are zeros.
void ClearVectorRegisters() {
#if defined(__i386__) && defined(__SSE2__)
    asm volatile("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
                 "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7"
                 ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#endif
}

struct Encoder {
    jpeg_compress_struct info;
    ErrorManager errors;
    std::vector<JSAMPROW> rows;
    bool created = false;
    ~Encoder() {
        if (created) jpeg_destroy_compress(&info);
    }
};

}  // namespace

Error JpegEncode(PixelView source, int32_t quality, Output output) {
    Writer out(output);
    Encoder encoder;
    try {
        encoder.rows.resize(size_t(source.height));
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
    Destination destination{{}, &out, 0};
    destination.base.init_destination = InitDestination;
    destination.base.empty_output_buffer = GrowDestination;
    destination.base.term_destination = TermDestination;
    InstallErrors(reinterpret_cast<jpeg_common_struct*>(&encoder.info), encoder.errors);
    if (setjmp(encoder.errors.jump)) {
        Error error = ErrorFromCode(encoder.errors.base.msg_code);
        return error == Error::OutOfMemory ? error : Error::EncodeFailed;
    }
    jpeg_compress_struct& info = encoder.info;
    jpeg_create_compress(&info);
    encoder.created = true;
    info.dest = &destination.base;
    info.image_width = JDIMENSION(source.width);
    info.image_height = JDIMENSION(source.height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_ARGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::max(1, std::min(100, (quality * 100 + 512) / 1024)), TRUE);
    // Luma sampling factors: 4:4:4 from high quality up, 4:2:2 from normal, else 4:2:0.
    int horizontal = quality >= 768 ? 1 : 2, vertical = quality >= 512 ? 1 : 2;
    info.comp_info[0].h_samp_factor = horizontal;
    info.comp_info[0].v_samp_factor = vertical;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&info, TRUE);
    // Every row in one call, as the TurboJPEG front end does.
    for (JDIMENSION y = 0; y < info.image_height; ++y) encoder.rows[y] = Row(source, int32_t(y));
    while (info.next_scanline < info.image_height) {
        ClearVectorRegisters();
        jpeg_write_scanlines(&info, encoder.rows.data() + info.next_scanline, info.image_height - info.next_scanline);
    }
    jpeg_finish_compress(&info);
    out.Finish();
    return Error::Ok;
}

}  // namespace codecs::detail
