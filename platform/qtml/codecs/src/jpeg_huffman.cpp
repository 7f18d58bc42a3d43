#include "jpeg_huffman.h"

#include <algorithm>
#include <cstring>
#include <new>

// After jpeglib.h: the entropy decoder and the marker reader, whose state the scan takes over.
#include <jpegint.h>

namespace codecs::detail {

namespace {

// Zigzag order to the block's natural order. A run past the last coefficient lands on it, as
// in libjpeg's table, which decodes such data without a word.
constexpr int kNaturalOrder[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Zeros after the copied bytes, so reads past the end need no test: more than an MCU of ten
// blocks can take at the longest (16-bit codes and 15 magnitude bits for all 64 coefficients)
// beyond the end, where a segment's end is checked before every MCU.
constexpr size_t kPadding = 4096;
// Bit positions stay far from overflowing.
constexpr size_t kMaxScanBytes = size_t(1) << 28;

constexpr int kRst0 = 0xD0;

constexpr bool IsRestart(int code) { return code >= kRst0 && code <= kRst0 + 7; }

inline uint32_t Load32(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return __builtin_bswap32(word);
}

// The magnitude category's bits as the coefficient they stand for.
inline int32_t Extend(uint32_t bits, int size) {
    return bits < (1u << (size - 1)) ? int32_t(bits) - (1 << size) + 1 : int32_t(bits);
}

// The canonical code of libjpeg's table (which libjpeg checked when the scan began).
bool BuildTable(const JHUFF_TBL& source, bool ac, HuffmanScan::Table& table) {
    std::memset(&table, 0, sizeof table);
    constexpr int kFast = HuffmanScan::kFastBits;
    uint32_t code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = source.bits[length];
        table.offset[length] = index - int32_t(code);
        for (int i = 0; i < count; ++i, ++code, ++index) {
            if (index > 255) return false;
            const uint8_t symbol = source.huffval[index];
            table.symbols[index] = symbol;
            if (length > kFast) continue;
            const uint32_t first = code << (kFast - length), last = (code + 1) << (kFast - length);
            for (uint32_t at = first; at < last; ++at) {
                table.fast[at] = uint16_t(length << 8 | symbol);
                const int run = symbol >> 4, size = symbol & 15;
                if (!ac || size == 0 || length + size > kFast) continue;
                const uint32_t bits = (at >> (kFast - length - size)) & ((1u << size) - 1);
                table.fast_coefficient[at] = Extend(bits, size) * 65536 + run * 256 + length + size;
            }
        }
        // The all-ones code of a length is no code (libjpeg refuses tables that use it).
        if (code >= (1u << length)) return false;
        table.maxcode[length] = code << (16 - length);
        code <<= 1;
    }
    table.maxcode[17] = UINT32_MAX;
    return true;
}

}  // namespace

bool HuffmanScan::Copy(const uint8_t* data, size_t size, size_t max_segments) {
    segments_.reserve(std::min<size_t>(max_segments, 64));
    bytes_.reset(new (std::nothrow) uint8_t[size + kPadding]);
    if (!bytes_) return false;
    uint8_t* out = bytes_.get();
    size_t at = 0;
    while (at < size) {
        const auto* found = static_cast<const uint8_t*>(std::memchr(data + at, 0xFF, size - at));
        const size_t run = found ? size_t(found - data) - at : size - at;
        std::memcpy(out, data + at, run);
        out += run;
        at += run;
        if (!found) return false;  // no marker after the data
        // As libjpeg reads them: fill bytes, then a zero for a data byte 0xFF, or a marker.
        size_t next = at + 1;
        while (next < size && data[next] == 0xFF) ++next;
        if (next == size) return false;
        if (data[next] == 0) {
            *out++ = 0xFF;
            at = next + 1;
            continue;
        }
        const int code = data[next];
        const bool restart = IsRestart(code);
        // More segments than the restart interval makes are not data this decoder takes.
        if (restart && segments_.size() + 1 >= max_segments) return false;
        segments_.push_back(Segment{size_t(out - bytes_.get()), at, code});
        if (!restart) break;
        at = next + 1;
    }
    // The data must end in a marker that is not a restart's.
    if (segments_.empty() || IsRestart(segments_.back().code)) return false;
    std::memset(out, 0, kPadding);
    return true;
}

bool HuffmanScan::Begin(j_decompress_ptr info, boolean (*decode_mcu)(j_decompress_ptr, JBLOCKROW*),
                        void (*give_up)(j_decompress_ptr)) {
    if (info->progressive_mode || info->arith_code || info->data_precision != 8 || jpeg_has_multiple_scans(info))
        return false;
    if (info->Ss != 0 || info->Se != DCTSIZE2 - 1 || info->Ah != 0 || info->Al != 0 || info->unread_marker != 0)
        return false;
    if (info->comps_in_scan < 1 || info->comps_in_scan > MAX_COMPS_IN_SCAN || info->blocks_in_MCU < 1 ||
        info->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU)
        return false;
    for (int i = 0; i < info->comps_in_scan; ++i)
        if (!info->cur_comp_info[i]->component_needed) return false;
    const uint64_t mcus = uint64_t(info->MCUs_per_row) * info->MCU_rows_in_scan;
    // The copy of the scan is at most half the size of the image it decodes to (photographs'
    // scans are a tenth or less): a file larger than that is left to libjpeg, so the copy never
    // raises an import's peak by more than half its world.
    const uint64_t half_image = uint64_t(info->image_width) * info->image_height * 2;
    const uint64_t scan_bytes = info->src->bytes_in_buffer;
    if (mcus == 0 || scan_bytes > kMaxScanBytes || scan_bytes > std::max<uint64_t>(half_image, kPadding)) return false;

    tables_.reset(new (std::nothrow) Table[2 * NUM_HUFF_TBLS]);
    if (!tables_) return false;
    bool built[2 * NUM_HUFF_TBLS] = {};
    for (int block = 0; block < info->blocks_in_MCU; ++block) {
        const int component = info->MCU_membership[block];
        const jpeg_component_info& compptr = *info->cur_comp_info[component];
        const int dc = compptr.dc_tbl_no, ac = NUM_HUFF_TBLS + compptr.ac_tbl_no;
        if (compptr.dc_tbl_no < 0 || compptr.dc_tbl_no >= NUM_HUFF_TBLS || compptr.ac_tbl_no < 0 ||
            compptr.ac_tbl_no >= NUM_HUFF_TBLS)
            return false;
        const JHUFF_TBL* dc_source = info->dc_huff_tbl_ptrs[compptr.dc_tbl_no];
        const JHUFF_TBL* ac_source = info->ac_huff_tbl_ptrs[compptr.ac_tbl_no];
        if (!dc_source || !ac_source) return false;
        if (!built[dc] && !BuildTable(*dc_source, false, tables_[dc])) return false;
        if (!built[ac] && !BuildTable(*ac_source, true, tables_[ac])) return false;
        built[dc] = built[ac] = true;
        component_[block] = component;
        dc_[block] = &tables_[dc];
        ac_[block] = &tables_[ac];
    }

    file_ = info->src->next_input_byte;
    file_size_ = info->src->bytes_in_buffer;
    const size_t max_segments = info->restart_interval ? size_t(mcus / info->restart_interval + 2) : 1;
    try {
        if (!Copy(file_, file_size_, max_segments)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    give_up_ = give_up;
    reader_ = Reader{0, 0, bytes_.get()};
    mcus_left_ = mcus;
    restarts_to_go_ = info->restart_interval;
    next_restart_ = info->marker->next_restart_num;
    info->entropy->decode_mcu = decode_mcu;
    return true;
}

void HuffmanScan::DecodeMcu(j_decompress_ptr info, JBLOCKROW* blocks) {
    if (info->restart_interval) {
        if (restarts_to_go_ == 0) {
            // The segment must end here, at the restart marker libjpeg expects.
            const Segment& ended = segments_[segment_];
            // (The last segment ends in a marker that is not a restart's, so another follows.)
            if (!EndsExactly(ended) || ended.code != kRst0 + next_restart_) give_up_(info);
            next_restart_ = (next_restart_ + 1) & 7;
            reader_ = Reader{0, 0, bytes_.get() + ended.end};
            ++segment_;
            for (int32_t& dc : last_dc_) dc = 0;
            restarts_to_go_ = info->restart_interval;
        }
        --restarts_to_go_;
    }
    if (Position() > segments_[segment_].end * 8) give_up_(info);

    // The bits from the reader's on, first bit highest: `count` of them are the data's and the
    // rest zero or the data's too, and the next byte not in them is at `next`. Refilling ORs in
    // the word at `next`, which the last refill already knew, so the load is never waited for.
    uint32_t buffer = reader_.buffer, count = reader_.count;
    const uint8_t* next = reader_.next;
    const auto refill = [&] {
        buffer |= Load32(next) >> count;
        next += (31 - count) >> 3;
        count |= 24;
    };
    const auto take = [&](uint32_t bits) {
        buffer <<= bits;
        count -= bits;
    };
    // A symbol by its table, with at least 16 bits in the buffer: codes of up to kFastBits bits
    // from one look, longer ones by their length.
    const auto decode = [&](const Table& table) -> int {
        if (const uint32_t fast = table.fast[buffer >> (32 - kFastBits)]) {
            take(fast >> 8);
            return int(fast & 0xFF);
        }
        const uint32_t top = buffer >> 16;
        int length = kFastBits + 1;
        while (top >= table.maxcode[length]) ++length;
        if (length > 16) give_up_(info);
        const int symbol = table.symbols[(int32_t(buffer >> (32 - length)) + table.offset[length]) & 0xFF];
        take(uint32_t(length));
        return symbol;
    };
    // The magnitude bits of a category of up to 15, with at least that many in the buffer.
    const auto magnitude = [&](int size) {
        const int32_t value = Extend(buffer >> (32 - size), size);
        take(uint32_t(size));
        return value;
    };
    for (int b = 0; b < info->blocks_in_MCU; ++b) {
        JCOEF* block = blocks[b][0];
        refill();
        const int size = decode(*dc_[b]);
        int32_t difference = 0;
        if (size) {
            refill();
            difference = magnitude(size);
        }
        // libjpeg's sum may wrap in a crafted file; so does this one, and keeps the low 16 bits.
        int32_t& dc = last_dc_[component_[b]];
        dc = int32_t(uint32_t(dc) + uint32_t(difference));
        block[0] = JCOEF(dc);

        // Through the addresses of the coefficients in zigzag order. libjpeg hands the same
        // blocks for every MCU, so the addresses are worked out once.
        if (block != blocks_[b]) {
            blocks_[b] = block;
            for (int k = 0; k < DCTSIZE2 + 16; ++k) targets_[b][k] = block + kNaturalOrder[k];
        }
        const Table& ac = *ac_[b];
        JCOEF* const* const end = targets_[b] + DCTSIZE2;
        // A coefficient with its run from one look at kFastBits bits, or nothing.
        const auto fast = [&](JCOEF* const*& at) {
            const int32_t both = ac.fast_coefficient[buffer >> (32 - kFastBits)];
            if (!both) return false;
            at += (both >> 8) & 15;
            take(uint32_t(both & 0xFF));
            **at++ = JCOEF(both >> 16);
            return true;
        };
        for (JCOEF* const* at = targets_[b] + 1; at < end;) {
            refill();
            // Two from one refill: the first takes at most kFastBits of its 24 or more bits.
            static_assert(24 - kFastBits >= kFastBits);
            if (fast(at)) {
                if (at >= end || fast(at)) continue;
                refill();
            }
            const int symbol = decode(ac);
            const int run = symbol >> 4, bits = symbol & 15;
            if (bits == 0) {
                if (run != 15) break;  // end of block
                at += 16;
                continue;
            }
            at += run;
            refill();
            **at++ = JCOEF(magnitude(bits));
        }
    }
    reader_ = Reader{buffer, count, next};
    if (--mcus_left_ == 0) Finish(info);
}

// The scan's data must end where its last MCU does, at the marker after it: libjpeg's marker
// reader goes on from there as after its own decoder.
void HuffmanScan::Finish(j_decompress_ptr info) {
    const Segment& last = segments_[segment_];
    if (segment_ + 1 != segments_.size() || !EndsExactly(last)) give_up_(info);
    info->src->next_input_byte = file_ + last.marker;
    info->src->bytes_in_buffer = file_size_ - last.marker;
    info->marker->next_restart_num = next_restart_;
    bytes_.reset();
}

}  // namespace codecs::detail
