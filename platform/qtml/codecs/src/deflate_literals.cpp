/*
 * Compresses bytes into a zlib stream that uses Huffman-coded literals alone, with no matches. The
 * input is cut into blocks, and for each one a histogram yields code lengths, a run-length coded
 * header and canonical codes, which a bit writer then emits. The size estimate takes the same path
 * up to the header and adds up bits instead of writing them, so the two must change together. The
 * compressor does not check its output space: the caller must supply at least the size given by
 * the bound function.
 */
#include "deflate_literals.h"

#include <algorithm>
#include <cstring>
#include <queue>

#include <libdeflate.h>

namespace codecs::detail {

namespace {

// Each block of 256 KiB gets its own codes, so they follow changes in the data at the cost of one
// header per block.
constexpr size_t kBlock = size_t(1) << 18;
constexpr int kEndOfBlock = 256;

// Code lengths for `count` symbols by frequency, none longer than `limit`. Symbols of zero
// frequency get length 0. At least two symbols have a code, as inflaters expect.
void CodeLengths(const uint32_t* frequency, int count, int limit, uint8_t* lengths) {
    struct Node {
        uint64_t weight;
        int left, right;
    };
    std::vector<Node> nodes;
    nodes.reserve(size_t(2 * count));
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    std::memset(lengths, 0, size_t(count));
    for (int s = 0; s < count; ++s)
        if (frequency[s]) {
            // A leaf is marked by left = -1 and keeps its symbol in right; merged nodes hold child
            // indices in both.
            nodes.push_back({frequency[s], -1, s});
            queue.push({frequency[s], int(nodes.size() - 1)});
        }
    if (queue.size() < 2) {
        // One used symbol (or none): give two symbols one bit each.
        int used = queue.empty() ? 0 : nodes[0].right;
        // With one used symbol the second code goes to symbol 0, or to symbol 1 if 0 is the used
        // one. An empty block uses only symbol 256, so 256 and 0 get one bit each.
        lengths[used] = 1;
        lengths[used == 0 ? 1 : 0] = 1;
        return;
    }
    // Huffman's method: the two lightest trees are joined until one remains. Equal weights are
    // ordered by node index, so the result is repeatable.
    while (queue.size() > 1) {
        Item a = queue.top();
        queue.pop();
        Item b = queue.top();
        queue.pop();
        nodes.push_back({a.first + b.first, a.second, b.second});
        queue.push({a.first + b.first, int(nodes.size() - 1)});
    }
    // Depths by walking the tree.
    std::vector<std::pair<int, int>> stack{{queue.top().second, 0}};
    std::vector<int> count_at(64, 0);
    std::vector<std::pair<uint32_t, int>> leaves;  // (frequency, symbol)
    while (!stack.empty()) {
        auto [index, depth] = stack.back();
        stack.pop_back();
        const Node& node = nodes[size_t(index)];
        if (node.left < 0) {
            ++count_at[size_t(std::min(depth, 63))];
            leaves.push_back({uint32_t(node.weight), node.right});
        } else {
            stack.push_back({node.left, depth + 1});
            stack.push_back({node.right, depth + 1});
        }
    }
    // Too-long codes are folded back in, keeping the code complete (as JPEG's Annex K does).
    for (int i = 63; i > limit; --i)
        while (count_at[size_t(i)] > 0) {
            // Each step keeps the number of codes and their total share of the code space. With a
            // limit of 7, two codes of length 8 and one of length 6 become three of length 7:
            // 2/256 + 1/64 equals 3/128.
            int j = i - 2;
            while (count_at[size_t(j)] == 0) --j;
            count_at[size_t(i)] -= 2;
            count_at[size_t(i - 1)] += 1;
            count_at[size_t(j + 1)] += 2;
            count_at[size_t(j)] -= 1;
        }
    // The most frequent symbols take the shortest codes.
    std::sort(leaves.begin(), leaves.end(), [](auto a, auto b) { return a.first > b.first; });
    size_t next = 0;
    for (int length = 1; length <= limit; ++length)
        for (int k = 0; k < count_at[size_t(length)]; ++k) lengths[leaves[next++].second] = uint8_t(length);
}

// Canonical codes, bit-reversed for the LSB-first stream.
void Codes(const uint8_t* lengths, int count, uint16_t* codes) {
    // Lengths 1, 2, 2 give the codes 0, 10 and 11, so a decoder can rebuild them from the lengths
    // alone. Deflate sends a code's top bit first, so 10 is stored reversed as 01. Entries for
    // unused symbols are left untouched.
    uint16_t length_count[16] = {}, next[16] = {};
    for (int s = 0; s < count; ++s) ++length_count[lengths[s]];
    length_count[0] = 0;
    uint16_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = uint16_t((code + length_count[bits - 1]) << 1);
        next[bits] = code;
    }
    for (int s = 0; s < count; ++s) {
        int length = lengths[s];
        if (!length) continue;
        uint16_t value = next[length]++, reversed = 0;
        for (int b = 0; b < length; ++b) reversed = uint16_t(reversed << 1 | ((value >> b) & 1));
        codes[s] = reversed;
    }
}

class BitWriter {
  public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    // Fewer than 32 bits are pending between calls, so the 64-bit buffer has room for the next
    // value. Bits above `count` must be zero or they would corrupt what follows.
    void Put(uint32_t bits, int count) {
        buffer_ |= uint64_t(bits) << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            uint32_t word = uint32_t(buffer_);
            std::memcpy(out_, &word, 4);  // little-endian host
            out_ += 4;
            buffer_ >>= 32;
            filled_ -= 32;
        }
    }
    // Writes the pending bits and pads the last byte with zeros. The count can drop below zero in
    // the loop, hence the reset.
    uint8_t* Finish() {
        while (filled_ > 0) {
            *out_++ = uint8_t(buffer_);
            buffer_ >>= 8;
            filled_ -= 8;
        }
        filled_ = 0;
        return out_;
    }

  private:
    uint8_t* out_;
    uint64_t buffer_ = 0;
    int filled_ = 0;
};

// The order in which deflate sends the lengths of the code-length codes. Lengths seldom used come
// last, so trailing zeros can be left out.
constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Header {
    uint8_t literal_lengths[258];  // 257 literal/length codes, then the one distance code (unused)
    uint8_t symbols[258];          // run-length coded code lengths
    uint8_t extra[258];
    int symbol_count = 0;
    uint32_t code_frequency[19] = {};
    uint8_t code_lengths[19];
    uint16_t code_codes[19] = {};
    int hclen = 19;
};

void MakeHeader(const uint32_t* frequency, Header& header) {
    CodeLengths(frequency, 257, 15, header.literal_lengths);
    header.literal_lengths[257] = 0;  // a single zero-length distance code: literals only
    const uint8_t* lengths = header.literal_lengths;
    // Literal and distance lengths form one sequence in deflate, so a run may cross from one into
    // the other.
    for (int i = 0; i < 258;) {
        int run = 1;
        while (i + run < 258 && lengths[i + run] == lengths[i]) ++run;
        if (lengths[i] == 0 && run >= 3) {
            // Symbol 17 covers 3 to 10 zeros and 18 covers 11 to 138. A run of 200 zeros becomes
            // 18 with extra 127, then 18 with extra 51 for the other 62.
            int take = std::min(run, 138);
            header.symbols[header.symbol_count] = take >= 11 ? 18 : 17;
            header.extra[header.symbol_count++] = uint8_t(take >= 11 ? take - 11 : take - 3);
            i += take;
        } else {
            header.symbols[header.symbol_count] = lengths[i];
            header.extra[header.symbol_count++] = 0;
            ++i;
            // Symbol 16 repeats the previous length 3 to 6 times, so the length itself is sent
            // first. For nine equal lengths that is the length, one repeat of 6, and two left over
            // that the outer loop sends singly.
            int repeat = run - 1;
            while (repeat >= 3) {
                int take = std::min(repeat, 6);
                header.symbols[header.symbol_count] = 16;
                header.extra[header.symbol_count++] = uint8_t(take - 3);
                i += take;
                repeat -= take;
            }
        }
    }
    for (int k = 0; k < header.symbol_count; ++k) ++header.code_frequency[header.symbols[k]];
    // The limit is 7 because these lengths are sent in 3 bits each.
    CodeLengths(header.code_frequency, 19, 7, header.code_lengths);
    Codes(header.code_lengths, 19, header.code_codes);
    while (header.hclen > 4 && header.code_lengths[kLengthOrder[header.hclen - 1]] == 0) --header.hclen;
}

size_t HeaderBits(const Header& header) {
    // The block's 3 opening bits and its three count fields, then 3 bits for each length sent. The
    // sum has to match what LiteralZlibCompress puts before the data.
    size_t bits = 3 + 5 + 5 + 4 + 3 * size_t(header.hclen);
    for (int k = 0; k < header.symbol_count; ++k) {
        int s = header.symbols[k];
        bits += header.code_lengths[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
    }
    return bits;
}

void Histogram(const uint8_t* data, size_t size, uint32_t* frequency) {
    // Four tables so that runs of one byte value do not serialise on one counter.
    uint32_t tables[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++tables[0][data[i]];
        ++tables[1][data[i + 1]];
        ++tables[2][data[i + 2]];
        ++tables[3][data[i + 3]];
    }
    for (; i < size; ++i) ++tables[0][data[i]];
    for (int s = 0; s < 256; ++s) frequency[s] = tables[0][s] + tables[1][s] + tables[2][s] + tables[3][s];
    // The end marker appears once per block and must have a code even when the block is empty.
    frequency[kEndOfBlock] = 1;
}

}  // namespace

size_t LiteralZlibBound(size_t size) {
    // Literals never take more than 15 bits; each block adds at most about 300 bytes of header.
    return 2 + size * 15 / 8 + (size / kBlock + 1) * 320 + 4 + 16;
}

size_t LiteralBlockEstimate(const uint8_t* data, size_t size) {
    size_t bits = 0;
    for (size_t at = 0; at < size; at += kBlock) {
        size_t length = std::min(kBlock, size - at);
        uint32_t frequency[257];
        Histogram(data + at, length, frequency);
        Header header;
        MakeHeader(frequency, header);
        bits += HeaderBits(header);
        for (int s = 0; s < 257; ++s) bits += size_t(frequency[s]) * header.literal_lengths[s];
    }
    // Adds the 2-byte zlib header and the 4-byte checksum. The division rounds down, so this
    // serves for comparing sizes, not for sizing a buffer.
    return bits / 8 + 6;
}

size_t LiteralZlibCompress(const uint8_t* data, size_t size, uint8_t* out) {
    out[0] = 0x78;  // deflate, 32 KiB window
    out[1] = 0x01;  // fastest; no dictionary; (0x7801 % 31 == 0)
    BitWriter writer(out + 2);
    // The second condition lets empty input through once, producing a final block that holds only
    // the end marker.
    for (size_t at = 0; at < size || at == 0; at += kBlock) {
        size_t length = std::min(kBlock, size - at);
        uint32_t frequency[257];
        Histogram(data + at, length, frequency);
        Header header;
        MakeHeader(frequency, header);
        uint16_t codes[257] = {};
        Codes(header.literal_lengths, 257, codes);
        // For 300000 bytes the first block covers 262144 and is not last; the second covers the
        // remaining 37856 and is.
        bool last = at + length >= size;
        writer.Put(last ? 1 : 0, 1);
        writer.Put(2, 2);                // dynamic Huffman codes
        // The count fields hold the excess over the smallest legal value, so 257 and 1 are both
        // sent as 0, and hclen is sent less 4.
        writer.Put(257 - 257, 5);        // HLIT: 257 literal/length codes
        writer.Put(1 - 1, 5);            // HDIST: one distance code
        writer.Put(uint32_t(header.hclen - 4), 4);
        for (int k = 0; k < header.hclen; ++k) writer.Put(header.code_lengths[kLengthOrder[k]], 3);
        for (int k = 0; k < header.symbol_count; ++k) {
            int s = header.symbols[k];
            writer.Put(header.code_codes[s], header.code_lengths[s]);
            if (s == 16) writer.Put(header.extra[k], 2);
            else if (s == 17) writer.Put(header.extra[k], 3);
            else if (s == 18) writer.Put(header.extra[k], 7);
        }
        const uint8_t* block = data + at;
        for (size_t i = 0; i < length; ++i) writer.Put(codes[block[i]], header.literal_lengths[block[i]]);
        writer.Put(codes[kEndOfBlock], header.literal_lengths[kEndOfBlock]);
        if (size == 0) break;
    }
    // The checksum starts on a byte boundary, so the bits are flushed first. It covers the
    // uncompressed data and is stored high byte first, unlike the fields inside the blocks.
    uint8_t* end = writer.Finish();
    uint32_t adler = libdeflate_adler32(1, data, size);
    for (int i = 0; i < 4; ++i) end[i] = uint8_t(adler >> (24 - 8 * i));
    return size_t(end + 4 - out);
}

}  // namespace codecs::detail
