// DEFLATE decoding for package archives, written for plainness rather than
// speed: one bit per step, canonical codes walked length by length, every
// write bounded by the size the archive declares.
#include "mods/mod_inflate.h"

namespace KorvantelV4 {

namespace {

// Hands out the stream's bits one at a time. A byte is loaded only once the previous one is used
// up, so at most 7 bits are left over after a call and next stands right behind the byte they came
// from; stored() relies on that to find its byte boundary. At the end of the input it returns
// false and leaves bit untouched.
bool next_bit(DeflateBits &b, uint32_t &bit)
{
    if (b.count == 0) {
        if (b.next == b.end)
            return false;
        b.bits = *b.next++;
        b.count = 8;
    }
    bit = uint32_t(b.bits & 1);
    b.bits >>= 1;
    --b.count;
    return true;
}

// n bits (at most 16), the first one in bit 0.
bool take_bits(DeflateBits &b, int n, uint32_t &value)
{
    // With n of 0 nothing is read and value is 0, which codes() needs for symbols that carry no
    // extra bits.
    value = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t bit = 0;
        if (!next_bit(b, bit))
            return false;
        value |= bit << i;
    }
    return true;
}

// Code length lengths arrive in this order, so a stream can leave out the tail; dynamic() keeps
// the ones not sent at 0.
constexpr uint8_t k_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Indexed by symbol - 257: symbol 266 has base 13 and one extra bit, so it means length 13 or 14.
constexpr uint16_t k_length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t k_length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol: symbol 4 has base 5 and one extra bit, so it means distance 5 or 6.
constexpr uint16_t k_distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                          193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t k_distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The block methods share the cursor and the output, and false from any of them ends the decode.
// out.size() never exceeds limit, so limit - out.size() cannot wrap. As out keeps everything
// produced so far, a copy can reach back into earlier blocks.
struct Inflater {
    DeflateBits in;
    uint64_t limit;
    std::vector<uint8_t> &out;

    bool stored()
    {
        in.bits = 0;
        in.count = 0;  // the rest of the current byte is dropped
        uint32_t len = 0, nlen = 0;
        if (!take_bits(in, 16, len) || !take_bits(in, 16, nlen) || nlen != (len ^ 0xFFFF))
            return false;
        // Both bounds are checked before the bulk copy, against the input left and the room left
        // in out.
        if (uint64_t(in.end - in.next) < len || limit - out.size() < len)
            return false;
        out.insert(out.end(), in.next, in.next + len);
        in.next += len;
        return true;
    }

    // Decodes literals and copies until the end-of-block symbol 256, the only way to return true.
    bool codes(const DeflateHuffman &lit, const DeflateHuffman &dist)
    {
        for (;;) {
            uint16_t sym = 0;
            if (!decode_symbol(in, lit, sym))
                return false;
            if (sym < 256) {
                if (out.size() >= limit)
                    return false;
                out.push_back(uint8_t(sym));
                continue;
            }
            if (sym == 256)
                return true;
            // Symbols 286 and 287 can be coded but have no entry in the length tables.
            if (sym > 285)
                return false;
            uint32_t extra = 0;
            if (!take_bits(in, k_length_extra[sym - 257], extra))
                return false;
            const uint64_t length = k_length_base[sym - 257] + extra;
            uint16_t dsym = 0;
            if (!decode_symbol(in, dist, dsym) || dsym > 29)
                return false;
            if (!take_bits(in, k_distance_extra[dsym], extra))
                return false;
            const uint64_t distance = k_distance_base[dsym] + extra;
            if (distance > out.size() || limit - out.size() < length)
                return false;
            // An index, not a pointer, walks the source, which may run into bytes this same copy
            // appends: distance 1 and length 5 after "a" appends "aaaaa".
            size_t from = out.size() - size_t(distance);
            for (uint64_t i = 0; i < length; ++i)
                out.push_back(out[from++]);  // overlapping copies repeat bytes
        }
    }

    bool fixed()
    {
        // Built once, on first use, then shared by every later decode.
        static const auto tables = [] {
            std::vector<uint8_t> lengths(288);
            for (int i = 0; i < 288; ++i)
                lengths[size_t(i)] = i < 144 ? 8 : (i < 256 ? 9 : (i < 280 ? 7 : 8));
            std::pair<DeflateHuffman, DeflateHuffman> t;
            build_huffman(lengths, t.first);
            build_huffman(std::vector<uint8_t>(32, 5), t.second);
            return t;
        }();
        return codes(tables.first, tables.second);
    }

    bool dynamic()
    {
        uint32_t hlit = 0, hdist = 0, hclen = 0;
        if (!take_bits(in, 5, hlit) || !take_bits(in, 5, hdist) || !take_bits(in, 4, hclen))
            return false;
        hlit += 257;
        hdist += 1;
        hclen += 4;
        // hclen is now 4 to 19, so k_order is never read past its end.
        std::vector<uint8_t> cl_lengths(19, 0);
        for (uint32_t i = 0; i < hclen; ++i) {
            uint32_t v = 0;
            if (!take_bits(in, 3, v))
                return false;
            cl_lengths[k_order[i]] = uint8_t(v);
        }
        DeflateHuffman cl;
        if (!build_huffman(cl_lengths, cl))
            return false;
        // Both alphabets' lengths form one run, so a repeat may start in the literal lengths and
        // end in the distance lengths; they are split at hlit only afterwards.
        const uint32_t total = hlit + hdist;
        std::vector<uint8_t> lengths;
        lengths.reserve(total);
        while (lengths.size() < total) {
            uint16_t sym = 0;
            if (!decode_symbol(in, cl, sym))
                return false;
            if (sym < 16) {
                lengths.push_back(uint8_t(sym));
                continue;
            }
            uint32_t repeat = 0;
            uint8_t value = 0;
            // 16 repeats the previous length 3 to 6 times, so it cannot come first; 17 gives 3 to
            // 10 zeros and 18 gives 11 to 138.
            if (sym == 16) {
                if (lengths.empty() || !take_bits(in, 2, repeat))
                    return false;
                value = lengths.back();
                repeat += 3;
            } else if (sym == 17) {
                if (!take_bits(in, 3, repeat))
                    return false;
                repeat += 3;
            } else {
                if (!take_bits(in, 7, repeat))
                    return false;
                repeat += 11;
            }
            if (lengths.size() + repeat > total)
                return false;
            lengths.insert(lengths.end(), repeat, value);
        }
        DeflateHuffman lit, dist;
        if (!build_huffman(std::vector<uint8_t>(lengths.begin(), lengths.begin() + hlit), lit) ||
            !build_huffman(std::vector<uint8_t>(lengths.begin() + hlit, lengths.end()), dist))
            return false;
        return codes(lit, dist);
    }

    bool run()
    {
        for (;;) {
            uint32_t final_block = 0, type = 0;
            if (!take_bits(in, 1, final_block) || !take_bits(in, 2, type))
                return false;
            bool ok = false;
            switch (type) {
            case 0:
                ok = stored();
                break;
            case 1:
                ok = fixed();
                break;
            case 2:
                ok = dynamic();
                break;
            default:
                return false;
            }
            if (!ok)
                return false;
            // Input left after the final block is not looked at; only the output size decides.
            if (final_block)
                return out.size() == limit;
        }
    }
};

} // namespace

bool build_huffman(const std::vector<uint8_t> &lengths, DeflateHuffman &table)
{
    table.counts.fill(0);
    table.symbols.clear();
    for (const uint8_t len : lengths) {
        if (len > 15)
            return false;
        ++table.counts[len];
    }
    if (table.counts[0] == lengths.size())
        return false;  // no code at all (also an empty list)
    // left counts the codes still free at each length: it doubles with each added bit and drops by
    // the codes used. Three codes of length 1 give 2 - 3 = -1 and are refused.
    int64_t left = 1;
    for (int n = 1; n <= 15; ++n) {
        left = left * 2 - table.counts[size_t(n)];
        if (left < 0)
            return false;  // over-subscribed
    }
    // offsets[n] is where the symbols of length n start. Lengths {2, 1, 3, 3} give offsets 0, 1
    // and 2 for lengths 1 to 3, and symbols {1, 0, 2, 3}.
    uint16_t offsets[16] = {};
    for (int n = 1; n < 15; ++n)
        offsets[n + 1] = uint16_t(offsets[n] + table.counts[size_t(n)]);
    table.symbols.resize(lengths.size() - table.counts[0]);
    for (size_t sym = 0; sym < lengths.size(); ++sym)
        if (lengths[sym])
            table.symbols[offsets[lengths[sym]]++] = uint16_t(sym);
    return true;
}

bool decode_symbol(DeflateBits &bits, const DeflateHuffman &table, uint16_t &symbol)
{
    // Codes arrive highest bit first, unlike the numbers take_bits reads. first is the lowest code
    // of the current length and index the position of its symbol. With the fixed table, code
    // 01110001 (113) passes length 7, since 56 is not below 24; at length 8 first is 48 and index
    // 24, so position 24 + 113 - 48 = 89 holds symbol 65.
    int32_t code = 0, first = 0, index = 0;
    for (int n = 1; n <= 15; ++n) {
        uint32_t bit = 0;
        if (!next_bit(bits, bit))
            return false;
        code |= int32_t(bit);
        const int32_t count = table.counts[size_t(n)];
        if (code - first < count) {
            const int64_t at = int64_t(index) + code - first;
            if (at < 0 || at >= int64_t(table.symbols.size()))
                return false;
            symbol = table.symbols[size_t(at)];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return false;
}

bool inflate_deflate(const uint8_t *data, uint64_t size, uint64_t expected_size, std::vector<uint8_t> &out)
{
    out.clear();
    // A declared size that cannot be allocated becomes a plain false. After a later failure out
    // may still hold partial output.
    try {
        out.reserve(size_t(expected_size));
    } catch (const std::exception &) {
        return false;
    }
    Inflater inf{DeflateBits{data, data + size, 0, 0}, expected_size, out};
    return inf.run();
}

} // namespace KorvantelV4
