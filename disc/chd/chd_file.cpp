/*
 * Opens version 5 CHD disc images and returns their hunks decoded and checked. Opening parses the
 * header, expands the map into one fixed-size entry per hunk, indexes the metadata chain and
 * prepares the decompressors. A read then follows the hunk's map entry to its bytes, unpacks the
 * sector and subcode streams and interleaves them into frames. The file handle, scratch buffers
 * and decompressor states belong to the chd_file and are reused from read to read, so two calls on
 * one chd_file must not overlap. Subtractions and buffer sizes in the later stages rely on limits
 * checked during opening, so those checks have to come first.
 */
#include "disc/chd/chd_file.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// File layout (all numbers big-endian):
//   header (124 bytes): "MComprHD", length, version, four codec tags,
//     logical bytes, map offset, metadata offset, hunk bytes, unit bytes,
//     raw SHA-1, overall SHA-1, parent SHA-1.
//   map: 4 bytes per hunk (hunk offset / hunk bytes, 0 = absent) when no
//     codec is set; otherwise a 16-byte map header followed by a bit stream
//     holding, per hunk, a Huffman-coded compression type (with run-length
//     escapes) and then per-hunk lengths, self references and CRC-16s.
//   metadata: a chain of records {tag, flags:8 | length:24, next offset, data}.

namespace {

constexpr uint32_t kHeaderBytes = 124;
// The cap of 8,388,608 bytes also keeps an uncompressed hunk's length within the 24-bit length
// field of a map entry (at most 16,777,215).
constexpr uint32_t kMaxHunkBytes = 8u << 20;
// With 12 bytes per entry, 4,194,304 hunks bound the expanded map to 50,331,648 bytes whatever the
// header claims.
constexpr uint32_t kMaxHunks = 1u << 22;
// The chain carries no record count, so this limit bounds the index that load_metadata builds in
// memory.
constexpr uint32_t kMaxMetadataRecords = 4096;
constexpr uint32_t kMapEntryBytes = 12;
constexpr uint8_t kMetaFlagChecksum = 0x01;

// Compression types of the v5 map.
enum : uint8_t {
    // Types 0 to 3 double as the index into the header's codec list: chd_read picks the codec with
    // the type value itself, so these numbers cannot be rearranged.
    kCompType0 = 0,  // codec 0..3 of the header
    kCompType1 = 1,
    kCompType2 = 2,
    kCompType3 = 3,
    kCompNone = 4,
    kCompSelf = 5,
    kCompParent = 6,
    // The two run-length escapes and the five shorthand references that follow occur only in the
    // bit stream. load_compressed_map rewrites them, so chd_read sees just types 0 to 6 and
    // kCompZero.
    kCompRleSmall = 7,
    kCompRleLarge = 8,
    kCompSelf0 = 9,
    kCompSelf1 = 10,
    kCompParentSelf = 11,
    kCompParent0 = 12,
    kCompParent1 = 13,
    // Decoded map symbols lie between 0 and 15, so this value cannot collide with one.
    kCompZero = 0xFF,  // internal: absent hunk of an uncompressed map
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t be64(const uint8_t* p) {
    return (uint64_t{be32(p)} << 32) | be32(p + 4);
}
// Each leading byte is widened to 64 bits before its shift, because shifting a 32-bit value by 32
// or 40 is undefined. Map entries keep their offsets in this 6-byte form.
uint64_t be48(const uint8_t* p) {
    return (uint64_t{p[0]} << 40) | (uint64_t{p[1]} << 32) | be32(p + 2);
}

bool is_cd_codec(uint32_t tag) {
    return tag == CHD_CODEC_CD_ZLIB || tag == CHD_CODEC_CD_LZMA || tag == CHD_CODEC_CD_FLAC ||
           tag == CHD_CODEC_CD_ZSTD;
}

// --- SHA-1 -----------------------------------------------------------------

struct Sha1 {
    // An object serves for one hash: the chaining state starts from these constants and final
    // leaves it spent, so chd_verify makes a fresh Sha1 for each digest.
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint8_t block[64] = {};
    uint32_t used = 0;
    uint64_t total = 0;

    // n must be between 1 and 31; with 0 the right shift would be by 32, which is undefined.
    static uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

    void compress(const uint8_t* b) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) w[i] = be32(b + 4 * i);
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (bb & c) | (~bb & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = bb ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (bb & c) | (bb & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = bb ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rol(bb, 30);
            bb = a;
            a = t;
        }
        h[0] += a;
        h[1] += bb;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }

    // Input may arrive in pieces of any size. Bytes collect in block, which is compressed as soon
    // as it holds 64, so used is below 64 between calls: 100 bytes into a fresh object give one
    // compression and leave used at 36.
    void update(const uint8_t* p, size_t n) {
        total += n;
        while (n > 0) {
            const size_t take = std::min<size_t>(n, 64 - used);
            std::memcpy(block + used, p, take);
            used += static_cast<uint32_t>(take);
            p += take;
            n -= take;
            if (used == 64) {
                compress(block);
                used = 0;
            }
        }
    }

    void final(uint8_t out[20]) {
        // The bit count has to be taken before padding, since the padding goes through update and
        // raises total. A 3-byte message gives bits = 24; the 0x80 byte brings used to 4, 52 zeros
        // bring it to 56, and the 8 length bytes complete the block. If used is already past 56
        // after the 0x80 byte, the zeros run through a block boundary and fill a second block up
        // to 56.
        const uint64_t bits = total * 8;
        const uint8_t pad = 0x80;
        update(&pad, 1);
        const uint8_t zero = 0;
        while (used != 56) update(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        update(len, 8);
        for (int i = 0; i < 5; ++i) {
            out[4 * i] = static_cast<uint8_t>(h[i] >> 24);
            out[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
            out[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
            out[4 * i + 3] = static_cast<uint8_t>(h[i]);
        }
    }
};

// --- Bit stream and Huffman decoder of the compressed map --------------------

struct BitReader {
    // Borrowed, not owned: the buffer must outlive the reader.
    const uint8_t* data;
    uint64_t bits_total;
    uint64_t pos = 0;
    bool overrun = false;

    BitReader(const uint8_t* d, uint32_t len) : data(d), bits_total(uint64_t{len} * 8) {}

    // Bits come out most significant first: over the byte 0xA5, peek(4) gives 1010, or 10.
    // Positions past the end read as zero instead of touching memory, which MapHuffman::decode
    // needs because it looks at 8 bits even when a shorter code ends the stream. The result holds
    // at most 32 bits.
    uint32_t peek(int n) const {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint64_t p = pos + static_cast<uint64_t>(i);
            const uint32_t bit = p < bits_total ? (data[p >> 3] >> (7 - (p & 7))) & 1u : 0u;
            v = (v << 1) | bit;
        }
        return v;
    }
    void skip(int n) {
        pos += static_cast<uint64_t>(n);
        // Ending exactly on the last bit is not an overrun. The flag stays set once raised, so
        // callers may decode a whole run and test it once afterwards.
        if (pos > bits_total) overrun = true;
    }
    uint32_t read(int n) {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
};

// Canonical Huffman code over 16 symbols of at most 8 bits, as the map
// stores it: code lengths in 4-bit fields with a repeat escape.
struct MapHuffman {
    static constexpr int kCodes = 16;
    static constexpr int kMaxBits = 8;
    uint8_t len[kCodes] = {};
    // Indexed by the next 8 bits of the stream. A short code fills each slot that begins with it,
    // so one access yields both symbol and length. A valid entry has a nonzero length, which keeps
    // symbol 0 distinct from an invalid slot.
    uint16_t lookup[1 << kMaxBits] = {};  // symbol << 8 | length; 0 = invalid

    // Reads the 16 code lengths, then builds the lookup table from them. Returns false when the
    // lengths are cut short, exceed 8 bits or do not form a usable code; the table may then be
    // partly filled and must not be used.
    bool import(BitReader& br) {
        int node = 0;
        while (node < kCodes) {
            // The value 1 is the escape, so a real length of 1 is written as 1, 1. An escape
            // followed by another value carries a repeat count less 3: the fields 1, 5, 2 mean the
            // length 5 five times over.
            uint32_t bits = br.read(4);
            if (bits != 1) {
                len[node++] = static_cast<uint8_t>(bits);
                continue;
            }
            bits = br.read(4);
            if (bits == 1) {
                len[node++] = 1;
                continue;
            }
            uint32_t rep = br.read(4) + 3;
            // Checked before the copy so that a long run cannot write past len[15].
            if (node + static_cast<int>(rep) > kCodes) return false;
            while (rep-- > 0) len[node++] = static_cast<uint8_t>(bits);
        }
        if (br.overrun) return false;

        // Canonical assignment: the longest codes take the lowest values.
        uint32_t histo[33] = {};
        for (int i = 0; i < kCodes; ++i) {
            // A 4-bit field can hold up to 15, but the shift below and the table size work only
            // for lengths up to 8.
            if (len[i] > kMaxBits) return false;
            histo[len[i]]++;
        }
        uint32_t start = 0;
        // Walks from long to short, turning each count into the first code of that length. Two
        // codes of length n share one prefix of length n - 1, hence the halving, and an odd sum
        // would leave a prefix half used. For lengths 1, 2, 2: at l = 2 the codes start at 0 and
        // next is 1; at l = 1 they start at 1. The codes are therefore 1, 00 and 01. Length 1 is
        // exempt from the parity test, which admits a code with a single symbol.
        for (int l = 32; l > 0; --l) {
            const uint32_t next = (start + histo[l]) >> 1;
            if (l != 1 && next * 2 != start + histo[l]) return false;
            histo[l] = start;
            start = next;
        }
        for (int i = 0; i < kCodes; ++i) {
            // Length 0 marks a symbol that does not occur and gets no slots.
            if (len[i] == 0) continue;
            const uint32_t code = histo[len[i]]++;
            const int shift = kMaxBits - len[i];
            // The code is moved to the top of the 8-bit index and claims every value of the bits
            // below it. In the example above, code 1 of length 1 has shift 7 and takes slots 128
            // to 255, while 01 of length 2 has shift 6 and takes 64 to 127.
            const uint32_t first = code << shift;
            const uint32_t last = ((code + 1) << shift) - 1;
            // Too many short codes would run off the table: a third code of length 1 would end at
            // slot 383.
            if (last >= (1u << kMaxBits)) return false;
            for (uint32_t e = first; e <= last; ++e) lookup[e] = static_cast<uint16_t>((i << 8) | len[i]);
        }
        return true;
    }

    // -1 on an invalid code.
    int decode(BitReader& br) const {
        // Only the real code length is consumed, although 8 bits were examined. On an invalid code
        // nothing is consumed.
        const uint16_t e = lookup[br.peek(kMaxBits)];
        if (e == 0) return -1;
        br.skip(e & 0xFF);
        return e >> 8;
    }
};

// --- ECC (ECMA-130 annex A) --------------------------------------------------

struct EccTables {
    // f multiplies by 2 in the Galois field with polynomial 0x11D; b undoes multiplication by 3,
    // since i ^ j is i plus twice i. For i = 0x80, j is 0x1D, so f[0x80] = 0x1D and b[0x9D] =
    // 0x80. Multiplying by 3 is one-to-one, so the loop fills all 256 entries of b.
    uint8_t f[256];
    uint8_t b[256];
    EccTables() {
        for (int i = 0; i < 256; ++i) {
            const int j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            f[i] = static_cast<uint8_t>(j);
            b[i ^ j] = static_cast<uint8_t>(i);
        }
    }
};
const EccTables s_ecc;

// Computes two parity bytes for each of major_count interleaved codewords of minor_count bytes.
// The first parity bytes go to dest[0..major_count-1] and the second ones directly after them, so
// dest needs 2 * major_count bytes.
void ecc_block(const uint8_t* src, uint32_t major_count, uint32_t minor_count, uint32_t major_mult,
               uint32_t minor_inc, uint8_t* dest) {
    const uint32_t size = major_count * minor_count;
    for (uint32_t major = 0; major < major_count; ++major) {
        // Codewords come in pairs, for the even and odd bytes of 16-bit words. With the Q
        // parameters (multiplier 86, step 88), codeword 3 starts at 1 * 86 + 1 = 87 and goes on at
        // 175, 263 and so forth, wrapping at 2,236. One subtraction is enough to wrap because the
        // step is smaller than size.
        uint32_t index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minor_count; ++minor) {
            const uint8_t t = src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a ^= t;
            b ^= t;
            a = s_ecc.f[a];
        }
        // b is the plain sum of the codeword and a its sum weighted by powers of 2. Solving for
        // the two parity bytes takes one more doubling and a division by 3, which the tables
        // provide; the second byte then follows from the first because together they must sum to
        // b.
        a = s_ecc.b[s_ecc.f[a] ^ b];
        dest[major] = a;
        dest[major + major_count] = a ^ b;
    }
}

const uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Index entry for one metadata record. The payload stays in the file at data_offset and is read on
// demand; open has already checked that it lies within the file.
struct MetaEntry {
    uint32_t tag;
    uint8_t flags;
    uint32_t length;
    uint64_t data_offset;
};

}  // namespace

// ---------------------------------------------------------------------------

struct chd_file {
    std::FILE* fp = nullptr;
    uint64_t file_size = 0;
    chd_header header;
    // Whether the header's first codec slot is set. It selects the map format at open and decides
    // whether chd_read has CRCs to compare.
    bool compressed = false;
    std::vector<uint8_t> map;  // kMapEntryBytes per hunk: type, length:24, offset:48, crc:16
    std::vector<MetaEntry> meta;

    // Decoder scratch, sized at open so reads do not allocate.
    std::vector<uint8_t> comp;     // compressed hunk
    // The decoders fill these two buffers separately because the image compresses sector data and
    // subcode as separate streams; decode_cd_hunk then interleaves them.
    std::vector<uint8_t> sectors;  // frames * 2352
    std::vector<uint8_t> subcode;  // frames * 96
    // Frames per hunk; it stays 0 when the header names no codec.
    uint32_t frames = 0;

    z_stream inflater{};
    // Tells free_file whether inflateEnd is due and inflate_raw whether the stream may be used.
    bool inflater_ready = false;
    // The static initialiser matters even if no LZMA hunk is ever read, as free_file calls
    // lzma_end unconditionally.
    lzma_stream lzma = LZMA_STREAM_INIT;
    lzma_options_lzma lzma_opts{};
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;

    // FLAC stream state for one hunk.
    std::array<uint8_t, 42> flac_header{};
    // flac_decode sets these fields afresh for each hunk, and the callbacks reach them through the
    // client pointer. flac_src and flac_out are borrowed and mean nothing once the hunk is done.
    const uint8_t* flac_src = nullptr;
    uint32_t flac_len = 0;
    uint64_t flac_pos = 0;  // position in header + data
    uint8_t* flac_out = nullptr;
    uint32_t flac_out_cap = 0;
    uint32_t flac_out_used = 0;
    bool flac_error = false;
};

namespace {

// Reads exactly len bytes or fails. The range test subtracts instead of adding, so a huge offset
// or length from the image cannot wrap around: with a file of 1,000 bytes, offset 990 and len 20
// fail because only 10 remain.
bool read_at(chd_file* f, uint64_t offset, void* out, uint64_t len) {
    if (offset > f->file_size || len > f->file_size - offset) return false;
    if (fseeko(f->fp, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, static_cast<size_t>(len), f->fp) == len;
}

// --- codecs -----------------------------------------------------------------

bool inflate_raw(chd_file* f, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t need) {
    if (!f->inflater_ready) return false;
    // One inflate state serves all streams; the reset drops whatever the previous stream, finished
    // or not, left behind.
    if (inflateReset(&f->inflater) != Z_OK) return false;
    f->inflater.next_in = const_cast<Bytef*>(src);
    f->inflater.avail_in = len;
    f->inflater.next_out = dst;
    f->inflater.avail_out = need;
    const int r = inflate(&f->inflater, Z_FINISH);
    // Success is judged by output, not by the end marker: zlib reports Z_BUF_ERROR when the buffer
    // fills before it has seen the end of the stream. A stream that produces fewer than need bytes
    // fails in the next line.
    if (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) return false;
    return f->inflater.avail_out == 0;
}

bool lzma_raw(chd_file* f, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t need) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &f->lzma_opts}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Raw LZMA has no header, so the properties come from lzma_opts, set up at open. Initialising
    // again on the same lzma_stream starts a new stream without a matching lzma_end in between.
    if (lzma_raw_decoder(&f->lzma, filters) != LZMA_OK) return false;
    f->lzma.next_in = src;
    f->lzma.avail_in = len;
    f->lzma.next_out = dst;
    f->lzma.avail_out = need;
    // The stream carries no end marker: it ends when the hunk is full.
    for (int round = 0; round < 4 && f->lzma.avail_out > 0; ++round) {
        const size_t before_in = f->lzma.avail_in, before_out = f->lzma.avail_out;
        const lzma_ret r = lzma_code(&f->lzma, LZMA_RUN);
        if (r != LZMA_OK && r != LZMA_STREAM_END) return false;
        if (r == LZMA_STREAM_END) break;
        // A round that neither consumes nor produces anything will not progress later either, so
        // the loop gives up and the output test decides.
        if (f->lzma.avail_in == before_in && f->lzma.avail_out == before_out) break;
    }
    return f->lzma.avail_out == 0;
}

bool zstd_raw(chd_file* f, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t need) {
    if (f->zstd == nullptr) return false;
    const size_t r = ZSTD_decompressDCtx(f->zstd, dst, need, src, len);
    return !ZSTD_isError(r) && r == need;
}

bool has_zstd_magic(const uint8_t* p, uint32_t len) {
    return len >= 4 && p[0] == 0x28 && p[1] == 0xB5 && p[2] == 0x2F && p[3] == 0xFD;
}

// Presents flac_header and the hunk's data to libFLAC as one continuous stream. A single call may
// cross the boundary: the header goes out byte by byte, then the rest of the request is copied
// from flac_src. End of stream is reported only when no byte is left to deliver.
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                        void* client) {
    chd_file* f = static_cast<chd_file*>(client);
    const uint64_t total = f->flac_header.size() + uint64_t{f->flac_len};
    size_t n = 0;
    while (n < *bytes && f->flac_pos < total) {
        if (f->flac_pos < f->flac_header.size()) {
            buffer[n++] = f->flac_header[static_cast<size_t>(f->flac_pos++)];
        } else {
            const uint64_t off = f->flac_pos - f->flac_header.size();
            const size_t take = static_cast<size_t>(std::min<uint64_t>(*bytes - n, f->flac_len - off));
            std::memcpy(buffer + n, f->flac_src + off, take);
            n += take;
            f->flac_pos += take;
        }
    }
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC needs this callback to work out its decode position: it subtracts the bytes it has
// buffered but not used from the value returned here. flac_decode depends on that to find the end
// of the audio.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* pos, void* client) {
    *pos = static_cast<chd_file*>(client)->flac_pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* client) {
    chd_file* f = static_cast<chd_file*>(client);
    const uint32_t n = frame->header.blocksize;
    // A block is written whole or not at all; one that would run past the sector buffer aborts
    // decoding. n is widened before the multiplication, and flac_out_used never exceeds
    // flac_out_cap, so the subtraction cannot wrap.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        uint64_t{n} * 4 > f->flac_out_cap - f->flac_out_used) {
        f->flac_error = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // CD audio frames are stored big-endian; the samples come back the same way.
    uint8_t* out = f->flac_out + f->flac_out_used;
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t l = static_cast<uint16_t>(buffer[0][i]);
        const uint16_t r = static_cast<uint16_t>(buffer[1][i]);
        out[0] = static_cast<uint8_t>(l >> 8);
        out[1] = static_cast<uint8_t>(l);
        out[2] = static_cast<uint8_t>(r >> 8);
        out[3] = static_cast<uint8_t>(r);
        out += 4;
    }
    f->flac_out_used += n * 4;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    static_cast<chd_file*>(client)->flac_error = true;
}

// Block size the CD FLAC coder uses: a quarter of the bytes (stereo 16-bit
// samples), halved until it fits one sector's worth of samples.
uint32_t cd_flac_block_size(uint32_t bytes) {
    // For a hunk of 8 frames, bytes is 8 * 2,352 = 18,816, which gives 4,704 samples per channel;
    // one halving brings that to 2,352.
    uint32_t bs = bytes / 4;
    while (bs > CHD_CD_SECTOR_BYTES) bs /= 2;
    return bs;
}

// Decodes the FLAC part of a cdfl hunk; consumed receives its length so the
// subcode stream that follows can be found.
bool flac_decode(chd_file* f, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t need, uint32_t* consumed) {
    if (f->flac == nullptr) return false;
    // A STREAMINFO block stands in for the header the hunk does not carry:
    // 44,100 Hz, 2 channels, 16 bits, fixed block size.
    const uint32_t bs = cd_flac_block_size(need);
    // The 42 bytes are the 4-byte marker, a 4-byte block header and 34 bytes of STREAMINFO. Fields
    // left at zero, such as frame sizes, total samples and MD5, mean unknown in FLAC. 44,100 is
    // 0x0AC44 in 20 bits, so its last digit shares byte 20 with the channel count.
    auto& h = f->flac_header;
    h.fill(0);
    h[0] = 'f';
    h[1] = 'L';
    h[2] = 'a';
    h[3] = 'C';
    h[4] = 0x80;  // last metadata block, STREAMINFO
    h[7] = 0x22;  // 34 bytes
    h[8] = static_cast<uint8_t>(bs >> 8);
    h[9] = static_cast<uint8_t>(bs);
    h[10] = static_cast<uint8_t>(bs >> 8);
    h[11] = static_cast<uint8_t>(bs);
    h[18] = 0x0A;  // 44100 Hz (20 bits), channels-1 = 1, bits-1 = 15
    h[19] = 0xC4;
    h[20] = 0x42;
    h[21] = 0xF0;
    f->flac_src = src;
    f->flac_len = len;
    f->flac_pos = 0;
    f->flac_out = dst;
    f->flac_out_cap = need;
    f->flac_out_used = 0;
    f->flac_error = false;

    if (FLAC__stream_decoder_init_stream(f->flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                         nullptr, flac_error_cb, f) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return false;
    }
    bool ok = FLAC__stream_decoder_process_until_end_of_metadata(f->flac) != 0;
    // Stops as soon as the sectors are full: the subcode stream follows directly, and decoding on
    // would take its bytes for audio frames.
    while (ok && !f->flac_error && f->flac_out_used < need) {
        if (!FLAC__stream_decoder_process_single(f->flac)) ok = false;
        const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(f->flac);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
    }
    // The position must be read before finish, which resets the decoder. Finish is reached on
    // failure too, since the decoder cannot be initialised for the next hunk without it.
    FLAC__uint64 pos = 0;
    if (ok && !FLAC__stream_decoder_get_decode_position(f->flac, &pos)) ok = false;
    FLAC__stream_decoder_finish(f->flac);
    if (!ok || f->flac_error || f->flac_out_used != need) return false;
    // pos counts the made-up header as well: 10,042 means that 10,000 bytes of the hunk were
    // audio. The lower bound keeps the subtraction from wrapping, the upper one keeps the caller's
    // len - used valid.
    if (pos < h.size() || pos - h.size() > len) return false;
    *consumed = static_cast<uint32_t>(pos - h.size());
    return true;
}

// Unpacks one compressed hunk into dest, which must hold frames * 2,448 bytes. Both streams are
// decoded completely into scratch before dest is touched, so a decompression error leaves dest as
// it was.
chd_error decode_cd_hunk(chd_file* f, uint32_t codec, const uint8_t* src, uint32_t len, uint8_t* dest) {
    const uint32_t frames = f->frames;
    const uint32_t sector_bytes = frames * CHD_CD_SECTOR_BYTES;
    const uint32_t sub_bytes = frames * CHD_CD_SUBCODE_BYTES;
    uint8_t* sectors = f->sectors.data();
    uint8_t* sub = f->subcode.data();
    const uint8_t* ecc_bits = nullptr;

    if (codec == CHD_CODEC_CD_FLAC) {
        // A FLAC hunk has no ECC bitmap and no stored stream length: the subcode starts where the
        // audio decoder stopped, and ecc_bits stays null.
        uint32_t used = 0;
        if (!flac_decode(f, src, len, sectors, sector_bytes, &used)) return CHDERR_DECOMPRESSION_ERROR;
        if (!inflate_raw(f, src + used, len - used, sub, sub_bytes)) return CHDERR_DECOMPRESSION_ERROR;
    } else {
        // ECC bitmap (one bit per frame), the length of the sector stream, the
        // sector stream, then the subcode stream.
        const uint32_t ecc_bytes = (frames + 7) / 8;
        // The width of the length field follows the hunk size. For 8 frames (19,584 bytes) it is 2
        // bytes, and with 1 byte of bitmap head is 3. For 32 frames (78,336 bytes) it is 3 bytes,
        // and with 4 bytes of bitmap head is 7.
        const uint32_t len_bytes = f->header.hunkbytes < 65536 ? 2 : 3;
        const uint32_t head = ecc_bytes + len_bytes;
        if (len < head) return CHDERR_DECOMPRESSION_ERROR;
        uint32_t base = (uint32_t{src[ecc_bytes]} << 8) | src[ecc_bytes + 1];
        if (len_bytes == 3) base = (base << 8) | src[ecc_bytes + 2];
        // Also guarantees that sub_len below does not wrap.
        if (base > len - head) return CHDERR_DECOMPRESSION_ERROR;
        const uint8_t* base_src = src + head;
        const uint8_t* sub_src = base_src + base;
        const uint32_t sub_len = len - head - base;
        bool ok;
        if (codec == CHD_CODEC_CD_ZLIB) {
            ok = inflate_raw(f, base_src, base, sectors, sector_bytes) &&
                 inflate_raw(f, sub_src, sub_len, sub, sub_bytes);
        } else if (codec == CHD_CODEC_CD_LZMA) {
            ok = lzma_raw(f, base_src, base, sectors, sector_bytes) &&
                 inflate_raw(f, sub_src, sub_len, sub, sub_bytes);
        } else {
            ok = zstd_raw(f, base_src, base, sectors, sector_bytes);
            if (ok) {
                // With the Zstandard codec the subcode may be in either format, so its first four
                // bytes decide which decoder runs.
                ok = has_zstd_magic(sub_src, sub_len) ? zstd_raw(f, sub_src, sub_len, sub, sub_bytes)
                                                      : inflate_raw(f, sub_src, sub_len, sub, sub_bytes);
            }
        }
        if (!ok) return CHDERR_DECOMPRESSION_ERROR;
        ecc_bits = src;
    }

    for (uint32_t i = 0; i < frames; ++i) {
        uint8_t* frame = dest + size_t{i} * CHD_CD_FRAME_BYTES;
        std::memcpy(frame, sectors + size_t{i} * CHD_CD_SECTOR_BYTES, CHD_CD_SECTOR_BYTES);
        std::memcpy(frame + CHD_CD_SECTOR_BYTES, sub + size_t{i} * CHD_CD_SUBCODE_BYTES, CHD_CD_SUBCODE_BYTES);
        // A set bit means that sync and ECC were left out and must be rebuilt, lowest bit first:
        // frame 10 is bit 2 of byte 1. This has to happen before chd_read compares the CRC, which
        // covers the restored hunk.
        if (ecc_bits != nullptr && (ecc_bits[i / 8] & (1u << (i % 8)))) chd_cd_ecc_generate(frame);
    }
    return CHDERR_NONE;
}

// --- map --------------------------------------------------------------------

void put_entry(uint8_t* e, uint8_t type, uint32_t length, uint64_t offset, uint16_t crc) {
    e[0] = type;
    e[1] = static_cast<uint8_t>(length >> 16);
    e[2] = static_cast<uint8_t>(length >> 8);
    e[3] = static_cast<uint8_t>(length);
    for (int i = 0; i < 6; ++i) e[4 + i] = static_cast<uint8_t>(offset >> (40 - 8 * i));
    e[10] = static_cast<uint8_t>(crc >> 8);
    e[11] = static_cast<uint8_t>(crc);
}

chd_error load_uncompressed_map(chd_file* f) {
    const uint32_t hunks = f->header.totalhunks;
    // mapoffset was checked against the file size at open, so the subtraction cannot wrap. Testing
    // before the allocation keeps a short file from claiming a large map.
    if (uint64_t{hunks} * 4 > f->file_size - f->header.mapoffset) return CHDERR_INVALID_FILE;
    std::vector<uint8_t> raw(size_t{hunks} * 4);
    if (!read_at(f, f->header.mapoffset, raw.data(), raw.size())) return CHDERR_READ_ERROR;
    f->map.assign(size_t{hunks} * kMapEntryBytes, 0);
    for (uint32_t h = 0; h < hunks; ++h) {
        const uint32_t v = be32(&raw[size_t{h} * 4]);
        uint8_t* e = &f->map[size_t{h} * kMapEntryBytes];
        // An absent hunk needs its own type, as chd_read answers it with zeros and never touches
        // the file.
        if (v == 0) {
            put_entry(e, kCompZero, 0, 0, 0);
        } else {
            // Offsets are stored in units of a hunk: with 19,584-byte hunks, a value of 3 means
            // byte 58,752.
            const uint64_t off = uint64_t{v} * f->header.hunkbytes;
            if (off > f->file_size || f->file_size - off < f->header.hunkbytes) return CHDERR_INVALID_FILE;
            put_entry(e, kCompNone, f->header.hunkbytes, off, 0);
        }
    }
    return CHDERR_NONE;
}

// Expands the bit stream in two passes over one reader: first the types of all hunks, then the
// lengths, references and CRCs. The second pass starts at the bit where the first one stopped, so
// neither may read more or less than its share.
chd_error load_compressed_map(chd_file* f) {
    uint8_t mh[16];
    if (!read_at(f, f->header.mapoffset, mh, sizeof mh)) return CHDERR_READ_ERROR;
    const uint32_t map_bytes = be32(mh);
    const uint64_t first_offset = be48(mh + 4);
    const uint16_t map_crc = static_cast<uint16_t>((mh[10] << 8) | mh[11]);
    const int length_bits = mh[12];
    const int self_bits = mh[13];
    const int parent_bits = mh[14];
    // BitReader returns at most 32 bits, which limits the field widths.
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return CHDERR_INVALID_FILE;
    if (uint64_t{map_bytes} > f->file_size - (f->header.mapoffset + 16)) return CHDERR_INVALID_FILE;
    const uint32_t hunks = f->header.totalhunks;
    // Even with run-length escapes every 274 hunks cost at least a few bits.
    if (uint64_t{hunks} > (uint64_t{map_bytes} * 8 + 8) * 92 + 300) return CHDERR_INVALID_FILE;

    std::vector<uint8_t> bits(map_bytes);
    if (!read_at(f, f->header.mapoffset + 16, bits.data(), map_bytes)) return CHDERR_READ_ERROR;
    BitReader br(bits.data(), map_bytes);
    MapHuffman huff;
    if (!huff.import(br)) return CHDERR_DECOMPRESSION_ERROR;

    f->map.assign(size_t{hunks} * kMapEntryBytes, 0);
    // An escape that comes before any type repeats type 0.
    uint8_t last = 0;
    uint32_t repeat = 0;
    for (uint32_t h = 0; h < hunks; ++h) {
        uint8_t* e = &f->map[size_t{h} * kMapEntryBytes];
        if (repeat > 0) {
            e[0] = last;
            --repeat;
            continue;
        }
        const int v = huff.decode(br);
        if (v < 0) return CHDERR_DECOMPRESSION_ERROR;
        // The current hunk takes the last type as well, so the run is one longer than repeat: n =
        // 0 covers 3 hunks in all.
        if (v == kCompRleSmall) {
            e[0] = last;
            const int n = huff.decode(br);
            if (n < 0) return CHDERR_DECOMPRESSION_ERROR;
            repeat = 2 + static_cast<uint32_t>(n);
        } else if (v == kCompRleLarge) {
            e[0] = last;
            const int hi = huff.decode(br);
            const int lo = huff.decode(br);
            if (hi < 0 || lo < 0) return CHDERR_DECOMPRESSION_ERROR;
            // Two symbols form an 8-bit count that goes on where the small escape ends. hi = 1 and
            // lo = 2 give 2 + 16 + 16 + 2 = 36 further hunks, 37 with the current one; the longest
            // run is 274. Whatever extends past the last hunk is dropped.
            repeat = 2 + 16 + (static_cast<uint32_t>(hi) << 4) + static_cast<uint32_t>(lo);
        } else {
            e[0] = last = static_cast<uint8_t>(v);
        }
    }

    // Stored hunks lie one after another, so only their lengths are in the stream. With
    // first_offset 1,000 and lengths 300 and 200, the offsets are 1,000 and 1,300. References
    // store no data and leave cur alone.
    uint64_t cur = first_offset;
    uint64_t last_self = 0, last_parent = 0;
    const uint64_t units_per_hunk = f->header.hunkbytes / f->header.unitbytes;
    for (uint32_t h = 0; h < hunks; ++h) {
        uint8_t* e = &f->map[size_t{h} * kMapEntryBytes];
        uint8_t type = e[0];
        uint64_t offset = cur;
        uint32_t length = 0;
        uint16_t crc = 0;
        switch (type) {
            case kCompType0:
            case kCompType1:
            case kCompType2:
            case kCompType3:
                length = br.read(length_bits);
                cur += length;
                crc = static_cast<uint16_t>(br.read(16));
                break;
            case kCompNone:
                length = f->header.hunkbytes;
                cur += length;
                crc = static_cast<uint16_t>(br.read(16));
                break;
            case kCompSelf:
                // For a self reference, offset holds a hunk number, not a file position.
                last_self = offset = br.read(self_bits);
                break;
            case kCompParent:
                offset = br.read(parent_bits);
                last_parent = offset;
                break;
            case kCompSelf1:
                // Shorthands for runs of references: kCompSelf0 repeats the last target,
                // kCompSelf1 moves to the next one. After a reference to hunk 5, two kCompSelf1
                // entries mean hunks 6 and 7.
                last_self++;
                [[fallthrough]];
            case kCompSelf0:
                type = kCompSelf;
                offset = last_self;
                break;
            case kCompParentSelf:
                type = kCompParent;
                // Parent references count in units, not hunks. This one means the same place in
                // the parent: hunk 10 with 8 units per hunk gives 80.
                last_parent = offset = uint64_t{h} * units_per_hunk;
                break;
            case kCompParent1:
                last_parent += units_per_hunk;
                [[fallthrough]];
            case kCompParent0:
                type = kCompParent;
                offset = last_parent;
                break;
            default:
                // Reached by symbols 14 and 15, which the first pass stores unchecked.
                return CHDERR_DECOMPRESSION_ERROR;
        }
        // length_bits may be up to 32, yet the entry has room for 24; put_entry would silently cut
        // off the rest.
        if (length > 0xFFFFFF || offset >> 48) return CHDERR_DECOMPRESSION_ERROR;
        put_entry(e, type, length, offset, crc);
    }
    // Reads past the end gave zeros, so a truncated stream gets this far and is refused here.
    if (br.overrun) return CHDERR_DECOMPRESSION_ERROR;
    // The CRC covers the expanded entries, with shorthands already rewritten to kCompSelf and
    // kCompParent, not the bytes of the stream.
    if (chd_crc16(f->map.data(), static_cast<uint32_t>(f->map.size())) != map_crc) return CHDERR_DECOMPRESSION_ERROR;
    return CHDERR_NONE;
}

// Indexes the record headers without loading the payloads. A metaoffset of 0 means no metadata and
// leaves the index empty.
chd_error load_metadata(chd_file* f) {
    uint64_t offset = f->header.metaoffset;
    while (offset != 0) {
        if (f->meta.size() >= kMaxMetadataRecords) return CHDERR_INVALID_METADATA;
        uint8_t raw[16];
        if (!read_at(f, offset, raw, sizeof raw)) return CHDERR_INVALID_METADATA;
        MetaEntry m;
        m.tag = be32(raw);
        m.flags = raw[4];
        // Flags and length share one 32-bit word, so the mask removes the flags byte.
        m.length = be32(raw + 4) & 0xFFFFFF;
        m.data_offset = offset + 16;
        if (m.data_offset > f->file_size || m.length > f->file_size - m.data_offset) return CHDERR_INVALID_METADATA;
        f->meta.push_back(m);
        const uint64_t next = be64(raw + 8);
        // Records follow each other forward in a well-formed chain; anything
        // else is a loop or garbage.
        if (next != 0 && next <= offset) return CHDERR_INVALID_METADATA;
        offset = next;
    }
    return CHDERR_NONE;
}

// Works on a file at any stage of opening, because each resource is released only if it was set up
// or is harmless to release unset. chd_open relies on this after a failure.
void free_file(chd_file* f) {
    if (f == nullptr) return;
    if (f->fp != nullptr) std::fclose(f->fp);
    if (f->inflater_ready) inflateEnd(&f->inflater);
    lzma_end(&f->lzma);
    if (f->zstd != nullptr) ZSTD_freeDCtx(f->zstd);
    if (f->flac != nullptr) FLAC__stream_decoder_delete(f->flac);
    delete f;
}

// Fills f from the image. On an error it returns at once and leaves whatever it has set up in f;
// chd_open releases that through free_file.
chd_error open_file(chd_file* f, const char* filename) {
    // Only regular files: a FIFO or a device would block or never end.
    // Opening without blocking first, then checking the open descriptor,
    // leaves no window in which the path could change kind.
    const int fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return CHDERR_FILE_NOT_FOUND;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return CHDERR_INVALID_FILE;
    }
    // From here on the stream owns the descriptor, and closing it is left to free_file.
    f->fp = ::fdopen(fd, "rb");
    if (f->fp == nullptr) {
        ::close(fd);
        return CHDERR_FILE_NOT_FOUND;
    }
    if (fseeko(f->fp, 0, SEEK_END) != 0) return CHDERR_READ_ERROR;
    const off_t end = ftello(f->fp);
    if (end < 0) return CHDERR_READ_ERROR;
    f->file_size = static_cast<uint64_t>(end);

    uint8_t raw[kHeaderBytes];
    // The first 16 bytes are read alone so that an image of another version, whose header length
    // may differ, is reported as unsupported rather than invalid.
    if (f->file_size < 16 || !read_at(f, 0, raw, 16)) return CHDERR_INVALID_FILE;
    if (std::memcmp(raw, "MComprHD", 8) != 0) return CHDERR_INVALID_FILE;
    chd_header& h = f->header;
    h.length = be32(raw + 8);
    h.version = be32(raw + 12);
    if (h.version != 5) return CHDERR_UNSUPPORTED_VERSION;
    if (h.length != kHeaderBytes || !read_at(f, 0, raw, kHeaderBytes)) return CHDERR_INVALID_FILE;
    for (int i = 0; i < 4; ++i) h.compression[i] = be32(raw + 16 + 4 * i);
    h.logicalbytes = be64(raw + 32);
    h.mapoffset = be64(raw + 40);
    h.metaoffset = be64(raw + 48);
    h.hunkbytes = be32(raw + 56);
    h.unitbytes = be32(raw + 60);
    std::memcpy(h.rawsha1, raw + 64, 20);
    std::memcpy(h.sha1, raw + 84, 20);
    std::memcpy(h.parentsha1, raw + 104, 20);

    static const uint8_t zero_sha[20] = {};
    if (std::memcmp(h.parentsha1, zero_sha, 20) != 0) return CHDERR_REQUIRES_PARENT;
    // Zero sizes are refused before the divisions below. Whole units per hunk are needed for the
    // parent references in the map.
    if (h.hunkbytes == 0 || h.hunkbytes > kMaxHunkBytes || h.unitbytes == 0 || h.unitbytes > h.hunkbytes ||
        h.hunkbytes % h.unitbytes != 0) {
        return CHDERR_INVALID_FILE;
    }
    const uint64_t hunks = (h.logicalbytes + h.hunkbytes - 1) / h.hunkbytes;
    if (hunks > kMaxHunks) return CHDERR_INVALID_FILE;
    h.totalhunks = static_cast<uint32_t>(hunks);
    h.unitcount = (h.logicalbytes + h.unitbytes - 1) / h.unitbytes;
    // The map loaders subtract mapoffset from the file size without testing it again.
    if (h.mapoffset < kHeaderBytes || h.mapoffset > f->file_size) return CHDERR_INVALID_FILE;
    if (h.metaoffset != 0 && (h.metaoffset < kHeaderBytes || h.metaoffset > f->file_size)) return CHDERR_INVALID_FILE;

    bool any_cd = false;
    // Every slot is examined, not just the first, so an unsupported codec fails the open instead
    // of some later read.
    for (int i = 0; i < 4; ++i) {
        const uint32_t c = h.compression[i];
        if (c == CHD_CODEC_NONE) continue;
        if (!is_cd_codec(c)) return CHDERR_UNSUPPORTED_FORMAT;
        any_cd = true;
    }
    f->compressed = h.compression[0] != CHD_CODEC_NONE;

    chd_error err = f->compressed ? load_compressed_map(f) : load_uncompressed_map(f);
    if (err != CHDERR_NONE) return err;
    err = load_metadata(f);
    if (err != CHDERR_NONE) return err;

    try {
        f->comp.resize(h.hunkbytes);
        if (any_cd) {
            if (h.hunkbytes % CHD_CD_FRAME_BYTES != 0) return CHDERR_UNSUPPORTED_FORMAT;
            f->frames = h.hunkbytes / CHD_CD_FRAME_BYTES;
            f->sectors.resize(size_t{f->frames} * CHD_CD_SECTOR_BYTES);
            f->subcode.resize(size_t{f->frames} * CHD_CD_SUBCODE_BYTES);
        }
    } catch (const std::bad_alloc&) {
        return CHDERR_OUT_OF_MEMORY;
    }
    if (any_cd) {
        // Negative window bits select raw deflate, without zlib header or checksum; the streams
        // inside a hunk are stored that way.
        if (inflateInit2(&f->inflater, -MAX_WBITS) != Z_OK) return CHDERR_CODEC_ERROR;
        f->inflater_ready = true;
        // LZMA properties of the CD coder: lc 3, lp 0, pb 2, a dictionary
        // at least as large as a hunk.
        if (lzma_lzma_preset(&f->lzma_opts, 6)) return CHDERR_CODEC_ERROR;
        f->lzma_opts.lc = 3;
        f->lzma_opts.lp = 0;
        f->lzma_opts.pb = 2;
        // Doubles from 4,096 until a hunk fits: 19,584 bytes need 32,768.
        uint32_t dict = 1u << 12;
        while (dict < h.hunkbytes) dict <<= 1;
        f->lzma_opts.dict_size = dict;
        f->zstd = ZSTD_createDCtx();
        f->flac = FLAC__stream_decoder_new();
        if (f->zstd == nullptr || f->flac == nullptr) return CHDERR_OUT_OF_MEMORY;
        // The made-up STREAMINFO holds no MD5 to compare with.
        FLAC__stream_decoder_set_md5_checking(f->flac, false);
    }
    return CHDERR_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------

uint16_t chd_crc16(const uint8_t* data, uint32_t len) {
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < len; ++i) crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

// Rebuilds sync, P and Q in place in a 2,352-byte sector. The mode byte at offset 15 must already
// be right, as it decides how the header is treated.
void chd_cd_ecc_generate(uint8_t* sector) {
    std::memcpy(sector, kCdSync, sizeof kCdSync);
    uint8_t saved[4] = {};
    const bool mode2 = sector[15] == 2;
    // Mode 2 parity is defined over a header of zeros, so the real address and mode are set aside
    // and put back afterwards.
    if (mode2) {
        std::memcpy(saved, sector + 12, 4);
        std::memset(sector + 12, 0, 4);
    }
    // P must come first: Q runs over 52 * 43 = 2,236 bytes, which are the 2,064 bytes that P
    // protects plus the 172 bytes of P itself.
    ecc_block(sector + 0xC, 86, 24, 2, 86, sector + 0x81C);  // P
    ecc_block(sector + 0xC, 52, 43, 86, 88, sector + 0x8C8);  // Q
    if (mode2) std::memcpy(sector + 12, saved, 4);
}

// On success the caller owns the file and must pass it to chd_close; on failure the output pointer
// is null, provided chd itself was not. Only reading without a parent is supported.
chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** chd) {
    if (chd == nullptr) return CHDERR_INVALID_PARAMETER;
    *chd = nullptr;
    if (filename == nullptr || mode != CHD_OPEN_READ || parent != nullptr) return CHDERR_INVALID_PARAMETER;
    chd_file* f = new (std::nothrow) chd_file;
    if (f == nullptr) return CHDERR_OUT_OF_MEMORY;
    chd_error err;
    // Loading the map and the metadata grows vectors that may throw; catching here lets the
    // half-opened file be released and keeps the exception from the caller.
    try {
        err = open_file(f, filename);
    } catch (const std::bad_alloc&) {
        err = CHDERR_OUT_OF_MEMORY;
    }
    if (err != CHDERR_NONE) {
        free_file(f);
        return err;
    }
    *chd = f;
    return CHDERR_NONE;
}

void chd_close(chd_file* chd) {
    free_file(chd);
}

// The pointer refers into the chd_file and is valid until chd_close.
const chd_header* chd_get_header(const chd_file* chd) {
    return chd == nullptr ? nullptr : &chd->header;
}

// Finds the record numbered searchindex, from 0, among those that match searchtag; tag 0 matches
// every record. Text is copied as stored, with no terminator added.
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                           uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags) {
    if (chd == nullptr) return CHDERR_INVALID_PARAMETER;
    for (const MetaEntry& m : chd->meta) {
        if (searchtag != 0 && m.tag != searchtag) continue;
        // Only matching records count down. In a chain A, B, A, tag A with index 1 passes the
        // first A, skips B and returns the third record.
        if (searchindex-- != 0) continue;
        const uint32_t n = std::min(outputlen, m.length);
        if (n > 0) {
            if (output == nullptr) return CHDERR_INVALID_PARAMETER;
            if (!read_at(chd, m.data_offset, output, n)) return CHDERR_READ_ERROR;
        }
        // Reports the full length even if output received less, so a caller can detect truncation,
        // or ask for the size with outputlen 0.
        if (resultlen != nullptr) *resultlen = m.length;
        if (resulttag != nullptr) *resulttag = m.tag;
        if (resultflags != nullptr) *resultflags = m.flags;
        return CHDERR_NONE;
    }
    return CHDERR_METADATA_NOT_FOUND;
}

// Decodes one hunk into buffer, which must hold hunkbytes bytes. After an error the buffer may
// contain partial or wrong data, since the CRC is compared only once it has been filled.
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer) {
    if (chd == nullptr || buffer == nullptr) return CHDERR_INVALID_PARAMETER;
    if (hunknum >= chd->header.totalhunks) return CHDERR_HUNK_OUT_OF_RANGE;
    uint8_t* dest = static_cast<uint8_t*>(buffer);
    const uint32_t hunkbytes = chd->header.hunkbytes;

    // Self references point back at an earlier hunk with the same data.
    const uint8_t* e = &chd->map[size_t{hunknum} * kMapEntryBytes];
    while (e[0] == kCompSelf) {
        const uint64_t target = be48(e + 4);
        // Each target must be lower than the hunk that refers to it, so the loop ends and cannot
        // run in circles.
        if (target >= hunknum) return CHDERR_INVALID_DATA;
        hunknum = static_cast<uint32_t>(target);
        e = &chd->map[size_t{hunknum} * kMapEntryBytes];
    }
    const uint8_t type = e[0];
    const uint32_t length = (uint32_t{e[1]} << 16) | (uint32_t{e[2]} << 8) | e[3];
    const uint64_t offset = be48(e + 4);
    const uint16_t crc = static_cast<uint16_t>((e[10] << 8) | e[11]);

    switch (type) {
        case kCompZero:
            std::memset(dest, 0, hunkbytes);
            return CHDERR_NONE;
        case kCompNone:
            if (!read_at(chd, offset, dest, hunkbytes)) return CHDERR_READ_ERROR;
            break;
        case kCompType0:
        case kCompType1:
        case kCompType2:
        case kCompType3: {
            const uint32_t codec = chd->header.compression[type];
            if (codec == CHD_CODEC_NONE) return CHDERR_INVALID_DATA;
            // comp is as large as one hunk, so a longer compressed length is refused before the
            // read.
            if (length > chd->comp.size()) return CHDERR_DECOMPRESSION_ERROR;
            if (!read_at(chd, offset, chd->comp.data(), length)) return CHDERR_READ_ERROR;
            const chd_error err = decode_cd_hunk(chd, codec, chd->comp.data(), length, dest);
            if (err != CHDERR_NONE) return err;
            break;
        }
        case kCompParent:
            return CHDERR_REQUIRES_PARENT;
        default:
            return CHDERR_INVALID_DATA;
    }
    // Uncompressed maps carry no CRC and their entries hold 0, so the comparison applies only to
    // compressed files.
    if (chd->compressed && chd_crc16(dest, hunkbytes) != crc) return CHDERR_DECOMPRESSION_ERROR;
    return CHDERR_NONE;
}

// Decodes the whole image, which tests each hunk on the way, and then compares the data hash and
// the overall hash. It goes through chd_read and so uses the same scratch buffers.
chd_error chd_verify(chd_file* chd) {
    if (chd == nullptr) return CHDERR_INVALID_PARAMETER;
    const chd_header& h = chd->header;
    std::vector<uint8_t> hunk(h.hunkbytes);
    Sha1 raw;
    uint64_t left = h.logicalbytes;
    for (uint32_t i = 0; i < h.totalhunks; ++i) {
        const chd_error err = chd_read(chd, i, hunk.data());
        if (err != CHDERR_NONE) return err;
        // Only logical bytes are hashed, not the padding of the last hunk: 50,000 bytes in hunks
        // of 19,584 are hashed as 19,584, 19,584 and 10,832.
        const uint64_t n = std::min<uint64_t>(left, h.hunkbytes);
        raw.update(hunk.data(), static_cast<size_t>(n));
        left -= n;
    }
    uint8_t raw_sha[20];
    raw.final(raw_sha);
    // A writer that recorded no hashes leaves them zero: nothing to compare.
    static const uint8_t zero_sha[20] = {};
    if (std::memcmp(h.rawsha1, zero_sha, 20) == 0 && std::memcmp(h.sha1, zero_sha, 20) == 0) return CHDERR_NONE;
    if (std::memcmp(raw_sha, h.rawsha1, 20) != 0) return CHDERR_DECOMPRESSION_ERROR;

    // Overall hash: the data hash followed by {tag, SHA-1 of the data} of
    // every checksummed metadata record, those records in byte order.
    std::vector<std::array<uint8_t, 24>> items;
    std::vector<uint8_t> data;
    for (const MetaEntry& m : chd->meta) {
        if (!(m.flags & kMetaFlagChecksum)) continue;
        data.resize(m.length);
        if (m.length > 0 && !read_at(chd, m.data_offset, data.data(), m.length)) return CHDERR_READ_ERROR;
        // 4 bytes of big-endian tag and 20 of SHA-1. Written this way, comparing the arrays byte
        // by byte orders them by tag and then by hash.
        std::array<uint8_t, 24> it{};
        it[0] = static_cast<uint8_t>(m.tag >> 24);
        it[1] = static_cast<uint8_t>(m.tag >> 16);
        it[2] = static_cast<uint8_t>(m.tag >> 8);
        it[3] = static_cast<uint8_t>(m.tag);
        Sha1 s;
        s.update(data.data(), data.size());
        s.final(it.data() + 4);
        items.push_back(it);
    }
    // Sorting makes the overall hash independent of the order of the records in the file.
    std::sort(items.begin(), items.end());
    Sha1 overall;
    overall.update(raw_sha, 20);
    for (const auto& it : items) overall.update(it.data(), it.size());
    uint8_t all[20];
    overall.final(all);
    if (std::memcmp(all, h.sha1, 20) != 0) return CHDERR_DECOMPRESSION_ERROR;
    return CHDERR_NONE;
}
