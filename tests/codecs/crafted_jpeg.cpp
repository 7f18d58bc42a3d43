#include "crafted_jpeg.h"

#include <algorithm>

namespace codecs_test {
namespace {

class Bits {
public:
    explicit Bits(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = uint8_t(byte_ << 1 | ((value >> i) & 1));
            if (++used_ == 8) Flush();
        }
    }
    // Pads with one bits, as the format asks.
    void End() {
        while (used_ != 0) Put(1, 1);
    }

private:
    void Flush() {
        out_.push_back(byte_);
        if (byte_ == 0xFF) out_.push_back(0);  // stuffed, so it does not read as a marker
        byte_ = 0;
        used_ = 0;
    }
    std::vector<uint8_t>& out_;
    uint8_t byte_ = 0;
    int used_ = 0;
};

void Marker(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
    out.insert(out.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
    out.insert(out.end(), body.begin(), body.end());
}

struct Component {
    int id, horizontal, vertical;
};

// DC table 0: category 0 only, code '0'. AC table 0: the fifteen end-of-band runs EOB0..EOB14
// (symbols 0x00..0xE0), four-bit codes 0000..1110.
void HuffmanTables(std::vector<uint8_t>& out) {
    std::vector<uint8_t> body{0x00, 1};  // class and id, then the count of codes of each length
    body.resize(body.size() + 15, 0);
    body.push_back(0x00);
    body.push_back(0x10);
    std::vector<uint8_t> counts(16, 0);
    counts[3] = 15;
    body.insert(body.end(), counts.begin(), counts.end());
    for (int run = 0; run < 15; ++run) body.push_back(uint8_t(run << 4));
    Marker(out, 0xC4, body);
}

// Blocks a scan of one component covers: its own size in blocks, not whole MCUs.
int64_t Blocks(const CraftedJpeg& file, const Component& component, const Component& largest) {
    const int64_t width = (int64_t(file.width) * component.horizontal + largest.horizontal - 1) / largest.horizontal;
    const int64_t height = (int64_t(file.height) * component.vertical + largest.vertical - 1) / largest.vertical;
    return ((width + 7) / 8) * ((height + 7) / 8);
}

void EndOfBandRuns(Bits& bits, int64_t blocks) {
    while (blocks > 0) {
        const int64_t run = std::min<int64_t>(blocks, 32767);
        int order = 0;
        while ((int64_t(1) << (order + 1)) <= run) ++order;
        bits.Put(uint32_t(order), 4);
        bits.Put(uint32_t(run - (int64_t(1) << order)), order);
        blocks -= run;
    }
}

}  // namespace

std::vector<CraftedScan> SpectralScans(int components) {
    std::vector<CraftedScan> scans{{-1, 0, 0, 0, 0}};
    for (int c = 0; c < components; ++c) scans.push_back({c, 1, 63, 0, 0});
    return scans;
}

std::vector<uint8_t> BuildJpeg(const CraftedJpeg& file) {
    const std::vector<Component> components =
        file.subsampled ? std::vector<Component>{{1, file.luma_horizontal, file.luma_vertical}, {2, 1, 1}, {3, 1, 1}}
                        : std::vector<Component>{{1, 1, 1}};
    const Component largest = components.front();
    std::vector<uint8_t> out{0xFF, 0xD8};
    std::vector<uint8_t> table{0x00};  // table 0, 8-bit entries, all one
    table.resize(65, 1);
    Marker(out, 0xDB, table);
    std::vector<uint8_t> frame{8, uint8_t(file.height >> 8), uint8_t(file.height), uint8_t(file.width >> 8),
                               uint8_t(file.width), uint8_t(components.size())};
    for (const Component& c : components) frame.insert(frame.end(), {uint8_t(c.id), uint8_t(c.horizontal << 4 | c.vertical), 0});
    Marker(out, file.progressive ? 0xC2 : 0xC0, frame);
    HuffmanTables(out);
    for (const CraftedScan& scan : file.scans) {
        std::vector<uint8_t> header;
        std::vector<Component> in_scan;
        if (scan.component < 0)
            in_scan = components;
        else
            in_scan = {components[size_t(scan.component)]};
        header.push_back(uint8_t(in_scan.size()));
        for (const Component& c : in_scan) header.insert(header.end(), {uint8_t(c.id), 0x00});
        header.insert(header.end(), {uint8_t(scan.first), uint8_t(scan.last), uint8_t(scan.high << 4 | scan.low)});
        Marker(out, 0xDA, header);
        if (!file.entropy_data) continue;
        Bits bits(out);
        if (scan.first == 0) {
            // One zero difference per block, MCU by MCU when interleaved.
            int64_t blocks = 0;
            if (in_scan.size() == 1) {
                blocks = Blocks(file, in_scan[0], largest);
            } else {
                const int64_t mcus = ((file.width + 8 * largest.horizontal - 1) / (8 * largest.horizontal)) *
                                     ((file.height + 8 * largest.vertical - 1) / (8 * largest.vertical));
                for (const Component& c : in_scan) blocks += mcus * c.horizontal * c.vertical;
            }
            // A zero DC difference is '0' (a DC refinement bit is one bit too); a sequential
            // scan ends each block with EOB0, '0000'.
            const int per_block = scan.last > 0 ? 5 : 1;
            for (int64_t b = 0; b < blocks; ++b) bits.Put(0, per_block);
        } else {
            EndOfBandRuns(bits, Blocks(file, in_scan[0], largest));
        }
        bits.End();
    }
    if (file.end_marker) out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace codecs_test
