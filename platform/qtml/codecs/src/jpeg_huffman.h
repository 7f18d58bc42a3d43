// The entropy decoding of a sequential Huffman-coded JPEG scan, faster than libjpeg's own on
// 32-bit processors: the scan's bytes are first copied without their stuffed zeros, so the bit
// buffer refills with one load at an address known a refill ahead, and short codes come with
// their magnitude bits from one table. It takes over libjpeg's decode_mcu for a scan whose data
// is clean, for which it gives the coefficients libjpeg's decoder gives. Data that is not (a code
// no table has, a segment that ends early or late, a restart marker out of place, no marker
// after the data) makes it give up, and the caller decodes the file again with libjpeg's decoder
// alone, so what libjpeg makes of such data, warnings included, stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>  // before jpeglib.h, which needs FILE
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace codecs::detail {

class HuffmanScan {
public:
    static constexpr int kFastBits = 10;

    struct Table {
        // By the next kFastBits bits: the code's length << 8 | its symbol, or 0 for longer codes.
        uint16_t fast[1 << kFastBits];
        // By the same bits, for AC codes whose magnitude bits fit in them too: the coefficient
        // * 65536 + the zero run << 8 + the bits taken; 0 where they do not fit.
        int32_t fast_coefficient[1 << kFastBits];
        // Codes of length l lie below maxcode[l] (their top 16 bits); maxcode[17] is past all.
        uint32_t maxcode[18];
        int32_t offset[17];  // a code of length l plus offset[l] is its symbol's index
        uint8_t symbols[256];
    };

    // After jpeg_start_decompress: true when the scan is of the kind and its data was copied,
    // and libjpeg's decode_mcu is then `decode_mcu`, which is to call DecodeMcu (libjpeg hands it
    // only its own struct). `give_up` is called when the data turns out not to be clean, and
    // must not return.
    bool Begin(j_decompress_ptr info, boolean (*decode_mcu)(j_decompress_ptr, JBLOCKROW*),
               void (*give_up)(j_decompress_ptr));

    // Decodes the next MCU into `blocks`, as libjpeg's decode_mcu does.
    void DecodeMcu(j_decompress_ptr info, JBLOCKROW* blocks);

private:
    struct Segment {
        size_t end;      // in the copied bytes
        size_t marker;   // in the file's bytes: where the marker that ends it starts
        int code;        // that marker's code
    };

    struct Reader {
        uint32_t buffer;       // bits from the position on, first bit highest
        uint32_t count;        // how many of them are the data's
        const uint8_t* next;   // the first byte not in them
    };

    bool Copy(const uint8_t* data, size_t size, size_t max_segments);
    // In bits, from the start of the copied bytes.
    size_t Position() const { return size_t(reader_.next - bytes_.get()) * 8 - reader_.count; }
    bool EndsExactly(const Segment& segment) const { return (Position() + 7) / 8 == segment.end; }
    void Finish(j_decompress_ptr info);

    void (*give_up_)(j_decompress_ptr) = nullptr;
    std::unique_ptr<uint8_t[]> bytes_;
    std::vector<Segment> segments_;
    size_t segment_ = 0;
    Reader reader_{};
    const uint8_t* file_ = nullptr;
    size_t file_size_ = 0;
    uint64_t mcus_left_ = 0;
    unsigned restarts_to_go_ = 0;
    int next_restart_ = 0;
    int32_t last_dc_[MAX_COMPS_IN_SCAN] = {};
    // Per block of the MCU: its component's place in the scan and its tables.
    int component_[D_MAX_BLOCKS_IN_MCU] = {};
    const Table* dc_[D_MAX_BLOCKS_IN_MCU] = {};
    const Table* ac_[D_MAX_BLOCKS_IN_MCU] = {};
    std::unique_ptr<Table[]> tables_;  // DC tables first, then AC, by table number
    // Per block of the MCU: where its coefficients lie, in zigzag order, a run past the last
    // landing on it as in libjpeg's decoder; for the block at blocks_.
    JCOEF* blocks_[D_MAX_BLOCKS_IN_MCU] = {};
    JCOEF* targets_[D_MAX_BLOCKS_IN_MCU][DCTSIZE2 + 16] = {};
};

}  // namespace codecs::detail
