// The DEFLATE decoder against zlib's raw streams, the canonical code
// builder and symbol decoder, and hand-made broken streams.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mod_test_util.h"
#include "mods/mod_inflate.h"
#include "tests/support/read_file.h"

using namespace KorvantelV4;
namespace fs = std::filesystem;

namespace {

// Bits least significant first; Huffman codes most significant bit first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Starts at 8, as if a full byte had gone before, so the first bit opens the first byte.
    int used = 8;
    void put(uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t(((value >> i) & 1) << used);
            ++used;
        }
    }
    // Sends the highest bit first, one bit at a time, because a decoder reads a Huffman code from
    // its top bit down.
    void code(uint32_t code, int len)
    {
        for (int i = len - 1; i >= 0; --i)
            put((code >> i) & 1, 1);
    }
};

bool inflate(const std::vector<uint8_t> &z, uint64_t expected, std::vector<uint8_t> &out)
{
    return inflate_deflate(z.data(), z.size(), expected, out);
}

} // namespace

TEST(ModInflate, MatchesZlibAtEveryLevelAndStrategy)
{
    modtest::TempDir dir;
    // The script leaves pairs in the directory: a .z stream and a .raw file of the same name with
    // the bytes it must give.
    ASSERT_EQ(modtest::run(std::string(KV_PYTHON) + " " + KV_MAKE_ARCHIVES + " deflate '" + dir.path().string() + "'"),
              0);
    size_t cases = 0;
    for (const auto &e : fs::directory_iterator(dir.path())) {
        if (e.path().extension() != ".z")
            continue;
        const std::vector<uint8_t> z = read_file(e.path().string());
        fs::path raw_path = e.path();
        raw_path.replace_extension(".raw");
        const std::vector<uint8_t> raw = read_file(raw_path.string());
        const std::string name = e.path().stem().string();
        std::vector<uint8_t> out;
        ASSERT_TRUE(inflate(z, raw.size(), out)) << name;
        ASSERT_TRUE(out == raw) << name;
        // A declared size one off either way fails.
        EXPECT_FALSE(inflate(z, raw.size() + 1, out)) << name;
        // For an empty file size() - 1 would wrap round to a huge number, so the smaller size is
        // tried on files with content.
        if (!raw.empty()) {
            EXPECT_FALSE(inflate(z, raw.size() - 1, out)) << name;
        }
        // Truncated streams fail.
        for (size_t cut : {z.size() - 1, z.size() / 2, size_t(0)}) {
            // Drops a cut that would not shorten the stream, including the wrapped size() - 1 of
            // an empty one.
            if (cut >= z.size())
                continue;
            const std::vector<uint8_t> part(z.begin(), z.begin() + long(cut));
            EXPECT_FALSE(inflate(part, raw.size(), out)) << name << " cut at " << cut;
        }
        ++cases;
    }
    // Without a lower bound the test would pass on an empty directory.
    EXPECT_GE(cases, 90u);
}

TEST(ModInflate, CanonicalCodes)
{
    // RFC 1951 3.2.2: lengths 2, 1, 3, 3 give A=10, B=0, C=110, D=111.
    DeflateHuffman t;
    ASSERT_TRUE(build_huffman({2, 1, 3, 3}, t));
    // counts is indexed by code length. symbols lists the symbols by length and, within one
    // length, by value: B, then A, then C and D.
    EXPECT_EQ(t.counts[1], 1);
    EXPECT_EQ(t.counts[2], 1);
    EXPECT_EQ(t.counts[3], 2);
    EXPECT_EQ(t.symbols, (std::vector<uint16_t>{1, 0, 2, 3}));
    // Read from the lowest bit, 0x1A gives 0, then 10, then 110, which is B, A, C. That takes six
    // bits and leaves two zero bits in the reader.
    const uint8_t stream[] = {0x1A};  // bits 0, 1, 0, 1, 1, 0
    DeflateBits bits{stream, stream + 1, 0, 0};
    uint16_t s = 99;
    ASSERT_TRUE(decode_symbol(bits, t, s));
    EXPECT_EQ(s, 1);  // B
    ASSERT_TRUE(decode_symbol(bits, t, s));
    EXPECT_EQ(s, 0);  // A
    ASSERT_TRUE(decode_symbol(bits, t, s));
    EXPECT_EQ(s, 2);  // C
    EXPECT_EQ(bits.count, 2);
    // Out of input: two zero bits decode B twice, then nothing is left.
    ASSERT_TRUE(decode_symbol(bits, t, s));
    ASSERT_TRUE(decode_symbol(bits, t, s));
    EXPECT_FALSE(decode_symbol(bits, t, s));

    // Three codes of one bit need more than the two that exist. The next ones fail because no
    // symbol has a code, and length 16 is above the limit of 15.
    EXPECT_FALSE(build_huffman({1, 1, 1}, t));               // over-subscribed
    EXPECT_FALSE(build_huffman(std::vector<uint8_t>(288, 0), t));
    EXPECT_FALSE(build_huffman({}, t));
    EXPECT_FALSE(build_huffman({3, 16}, t));
    // The single code is "0", and half of the code space stays empty. The table is accepted, so
    // the error has to come from decoding a "1".
    ASSERT_TRUE(build_huffman({0, 1}, t));                    // one symbol: incomplete
    const uint8_t ones[] = {0xFF};
    DeflateBits b1{ones, ones + 1, 0, 0};
    EXPECT_FALSE(decode_symbol(b1, t, s));  // the unused code "1"
    const uint8_t zero[] = {0x00};
    DeflateBits b0{zero, zero + 1, 0, 0};
    ASSERT_TRUE(decode_symbol(b0, t, s));
    EXPECT_EQ(s, 1);

    // The fixed literal/length code: 0000000 is the end of block.
    std::vector<uint8_t> fixed(288);
    // The 7-bit codes belong to symbols 256 to 279 and come first in canonical order, so seven
    // zero bits mean 256.
    for (int i = 0; i < 288; ++i)
        fixed[size_t(i)] = i < 144 ? 8 : (i < 256 ? 9 : (i < 280 ? 7 : 8));
    ASSERT_TRUE(build_huffman(fixed, t));
    BitWriter w;
    w.code(0, 7);
    DeflateBits bf{w.bytes.data(), w.bytes.data() + w.bytes.size(), 0, 0};
    ASSERT_TRUE(decode_symbol(bf, t, s));
    EXPECT_EQ(s, 256);
}

TEST(ModInflate, BrokenStreamsFail)
{
    std::vector<uint8_t> out;
    struct Case {
        const char *what;
        BitWriter w;
    };
    std::vector<Case> cases;
    {
        // A block starts with one bit for the final block and two for its type, which is how the
        // cases below begin.
        Case c{"block type 3", {}};
        c.w.put(1, 1);
        c.w.put(3, 2);
        cases.push_back(c);
    }
    {
        Case c{"stored block with a bad NLEN", {}};
        c.w.put(1, 1);
        c.w.put(0, 2);
        c.w.put(1, 5);  // to the byte boundary
        // LEN is 1, so its complement would have to be 0xFFFE. The one data byte is there, which
        // leaves the complement as the error.
        c.w.put(1, 16);
        c.w.put(0xFFFF, 16);
        c.w.put('x', 8);
        cases.push_back(c);
    }
    {
        Case c{"stored block longer than its input", {}};
        c.w.put(1, 1);
        c.w.put(0, 2);
        c.w.put(0, 5);
        // 0xFFFB is the right complement of 4, so the header is accepted, but one byte follows
        // instead of four.
        c.w.put(4, 16);
        c.w.put(0xFFFB, 16);
        c.w.put('x', 8);
        cases.push_back(c);
    }
    {
        Case c{"over-subscribed code-length code", {}};
        c.w.put(1, 1);
        c.w.put(2, 2);
        c.w.put(0, 5);  // HLIT 257
        c.w.put(0, 5);  // HDIST 1
        c.w.put(0, 4);  // HCLEN 4: symbols 16, 17, 18, 0
        for (int i = 0; i < 4; ++i)
            c.w.put(1, 3);
        cases.push_back(c);
    }
    {
        Case c{"repeat with no previous length", {}};
        c.w.put(1, 1);
        c.w.put(2, 2);
        c.w.put(0, 5);
        c.w.put(0, 5);
        c.w.put(0, 4);
        c.w.put(1, 3);  // 16: code 0
        c.w.put(1, 3);  // 17: code 1
        c.w.put(0, 3);
        c.w.put(0, 3);
        // Symbol 16 repeats the length before it, and as the first symbol it has none to repeat.
        c.w.code(0, 1);  // 16 first
        c.w.put(0, 2);
        cases.push_back(c);
    }
    {
        Case c{"zero repeat past HLIT + HDIST", {}};
        c.w.put(1, 1);
        c.w.put(2, 2);
        c.w.put(0, 5);
        c.w.put(0, 5);
        c.w.put(0, 4);
        c.w.put(0, 3);
        c.w.put(1, 3);  // 17: code 0
        c.w.put(1, 3);  // 18: code 1
        c.w.put(0, 3);
        // There are 257 + 1 = 258 lengths to fill. The first repeat gives 138 zeros and the second
        // would reach 276.
        for (int i = 0; i < 3; ++i) {
            c.w.code(1, 1);  // 18: 11 + 127 zeros
            c.w.put(127, 7);
        }
        cases.push_back(c);
    }
    {
        Case c{"no literal code at all", {}};
        c.w.put(1, 1);
        c.w.put(2, 2);
        c.w.put(0, 5);
        c.w.put(0, 5);
        c.w.put(0, 4);
        c.w.put(0, 3);
        c.w.put(1, 3);  // 17
        c.w.put(1, 3);  // 18
        c.w.put(0, 3);
        c.w.code(1, 1);  // 18: 138 zeros
        c.w.put(127, 7);
        c.w.code(1, 1);  // 18: 120 zeros (258 in all)
        // 11 + 109 = 120, and 138 + 120 = 258 fills the table exactly, so the repeats are valid
        // and the empty literal code is what must fail.
        c.w.put(109, 7);
        cases.push_back(c);
    }
    {
        Case c{"distance before the start", {}};
        c.w.put(1, 1);
        c.w.put(1, 2);
        c.w.code(1, 7);  // length symbol 257 (3)
        c.w.code(0, 5);  // distance 1 with nothing produced
        c.w.code(0, 7);
        cases.push_back(c);
    }
    {
        Case c{"distance symbol 30", {}};
        c.w.put(1, 1);
        c.w.put(1, 2);
        // In the fixed code literals 0 to 143 are eight bits long and start at 0x30, so 'a' is
        // 0x91. It gives the match something to copy, which leaves the distance symbol as the
        // error.
        c.w.code(0x30 + 'a', 8);  // literal a
        c.w.code(1, 7);           // length 3
        c.w.code(30, 5);
        c.w.code(0, 7);
        cases.push_back(c);
    }
    {
        Case c{"length symbol 286", {}};
        c.w.put(1, 1);
        c.w.put(1, 2);
        c.w.code(0x30 + 'a', 8);
        // Symbols 280 to 287 have the eight-bit codes from 0xC0 on. The code for 286 exists, but
        // no length is defined for it.
        c.w.code(0xC6, 8);  // 280 + 6
        c.w.code(0, 7);
        cases.push_back(c);
    }
    {
        Case c{"no final block", {}};
        // The block itself is complete, but its first bit says that another follows, and the input
        // ends.
        c.w.put(0, 1);
        c.w.put(1, 2);
        c.w.code(0, 7);
        cases.push_back(c);
    }
    for (Case &c : cases)
        EXPECT_FALSE(inflate(c.w.bytes, 1, out)) << c.what;

    // A literal past the declared size fails; input after the final block
    // is ignored.
    BitWriter ok;
    ok.put(1, 1);
    ok.put(1, 2);
    ok.code(0x30 + 'a', 8);
    ok.code(0x30 + 'b', 8);
    ok.code(0, 7);
    // The stream is valid and gives two bytes, so a declared size of 1 is the reason it fails
    // here; with size 2 it is accepted below.
    EXPECT_FALSE(inflate(ok.bytes, 1, out));
    std::vector<uint8_t> tail = ok.bytes;
    tail.insert(tail.end(), {0xDE, 0xAD});
    ASSERT_TRUE(inflate(tail, 2, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{'a', 'b'}));
}
