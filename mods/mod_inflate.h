// DEFLATE (RFC 1951) decoding for package archives: a bit reader, canonical
// Huffman tables decoded one bit at a time, and the whole-stream decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KorvantelV4 {

// The input cursor: bits are taken least significant first.
struct DeflateBits {
    const uint8_t *next = nullptr;
    const uint8_t *end = nullptr;
    uint64_t bits = 0;
    int32_t count = 0;
};

// One canonical code: counts[n] symbols of length n (counts[0]: symbols
// without a code), symbols ordered by length and then by value.
struct DeflateHuffman {
    std::array<uint16_t, 16> counts{};
    std::vector<uint16_t> symbols;
};

// false for a length above 15, no code at all, or an over-subscribed code;
// an incomplete code builds.
bool build_huffman(const std::vector<uint8_t> &lengths, DeflateHuffman &table);
// false when the input ends or the bits match no code.
bool decode_symbol(DeflateBits &bits, const DeflateHuffman &table, uint16_t &symbol);

// Decodes one raw DEFLATE stream into out (cleared first); true only when it
// ends with a final block having produced exactly expected_size bytes. No
// write ever goes past expected_size.
bool inflate_deflate(const uint8_t *data, uint64_t size, uint64_t expected_size, std::vector<uint8_t> &out);

} // namespace KorvantelV4
