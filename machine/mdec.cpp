// MDEC decoder: command collection, run-length decoding and dequantisation,
// the two-pass integer IDCT, YCbCr -> RGB conversion, the data and status
// ports, DMA entry points, activity queries and the device snapshot.
#include "machine/mdec.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/psx_cycles.h"

namespace {

// The one device state, plain data that is cleared with memset. It owns input and output, two
// realloc'd buffers, so any code that wipes the struct has to put both pointers and both
// capacities back.
struct MdecState {
    uint32_t command;
    // Counted in halfwords, two per data word; zero when no command is collecting parameters.
    uint32_t expected_halfwords;
    uint32_t input_count;
    uint16_t *input;
    uint32_t input_capacity;
    uint8_t *output;
    uint32_t output_size;
    // Never beyond output_size. Bytes from output_pos up to output_size are decoded but unread,
    // and both drop to zero once the last one is read.
    uint32_t output_pos;
    uint32_t output_capacity;
    uint8_t iq_y[64];
    uint8_t iq_uv[64];
    // Held transposed against the order the words arrive in, with the low three bits dropped. The
    // SSE2 path works from a second copy that has to be refreshed after each change here.
    int16_t scale[64];
    uint8_t output_bit15;
    uint8_t output_signed;
    // 0 gives 4-bit and 1 gives 8-bit monochrome, 2 gives 24-bit and 3 gives 15-bit colour.
    uint8_t output_depth;
    uint8_t current_block;
    uint8_t busy;
    uint8_t input_full;
    uint8_t enable_dma_in;
    uint8_t enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks;
    uint32_t decode_blocks;
    // 1 when the input ended on a whole block or macroblock; 3 to 7 when a colour macroblock broke
    // off before its block b, stored as 2 + b.
    uint32_t decode_stop_reason;
    uint32_t decode_input_pos;
    uint32_t decode_input_end;
    uint32_t dma_in_words;
    uint32_t dma_out_words;
    uint32_t dma_read_underflows;
};

// Zig-zag scan position k -> coefficient index 8*column + row (the scan with
// rows and columns exchanged, the order the decoder's IDCT expects).
struct ZigZag {
    uint8_t t[64];
    constexpr ZigZag() : t{} {
        int k = 0;
        for (int s = 0; s < 15; ++s) {
            // Diagonal s holds the cells with column + row = s; past the longest one the row
            // starts at s - 7 so the column stays within 7. For s = 2 the row runs 2, 1, 0 and
            // yields the indices 2, 9, 16 at positions 3 to 5.
            const int lo = s > 7 ? s - 7 : 0, hi = s < 7 ? s : 7;
            if (s % 2 == 0)
                for (int r = hi; r >= lo; --r) t[k++] = uint8_t(8 * (s - r) + r);
            else
                for (int r = lo; r <= hi; ++r) t[k++] = uint8_t(8 * (s - r) + r);
        }
    }
};
constexpr ZigZag kZigZag;
// Index 8 ahead of index 1 proves the exchanged scan, and position 15, the first cell of diagonal
// 5, proves the direction of an odd diagonal.
static_assert(kZigZag.t[0] == 0 && kZigZag.t[1] == 8 && kZigZag.t[2] == 1 && kZigZag.t[3] == 2 &&
                  kZigZag.t[15] == 40 && kZigZag.t[63] == 63,
              "zig-zag table");

// Generator constants for self_test. Its seeds are fixed, so each start-up checks the same data.
constexpr uint32_t kLcgMul = 1664525u, kLcgAdd = 1013904223u;
// A hundredth of a second at the 33,868,800 Hz PlayStation CPU clock.
constexpr uint32_t kCyclesPerHundredth = 338688u;

} // namespace

static MdecState s_mdec;
// Kept outside MdecState, so a device reset, mdec_init and a snapshot restore all leave the count
// running.
static uint32_t g_mdec_decode_count = 0;
// Read by the freeze heartbeat thread through mdec_recently_active.
static std::atomic<int64_t> s_last_color_decode_cycle{-1000};
static MdecTraceRecord *s_trace = nullptr;  // allocated by the first recorder
// Number of the next event. The slot is this number modulo MDEC_TRACE_ENTRIES, so it also tells
// which older events have been overwritten.
static uint64_t s_trace_seq = 0;
extern uint64_t s_frame_count;

// Sign-extends the low ten bits; the shift up discards the six bits above them. 0x3FF gives -1 and
// 0x200 gives -512.
static inline int32_t sx10(uint32_t h) { return static_cast<int32_t>(h << 22) >> 22; }
// Keeps nine bits and sign-extends them, so values wrap instead of saturating: 300 becomes 300 -
// 512 = -212.
static inline int32_t sx9(int32_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x) << 23) >> 23; }
// Divides by 32768 with halves rounded up: 0x3FFF gives 0 and 0x4000 gives 1. The sum comes in
// unsigned so that overflow wraps in a defined way.
static inline int32_t r15(uint32_t sum) { return static_cast<int32_t>(sum + 0x4000u) >> 15; }
static inline int32_t cl8(int32_t x) { return x < -128 ? -128 : (x > 127 ? 127 : x); }
static inline int32_t clamp_coef(int32_t c) { return c < -0x4000 ? -0x4000 : (c > 0x3FFF ? 0x3FFF : c); }

// ---- IDCT ---------------------------------------------------------------------------

// The definition: two passes of 32-bit sums, the intermediate block kept as i16.
void mdec_idct_block_scalar(int16_t block[64], const int16_t scale[64]) {
    // Coefficients arrive as 8 * column + row and pixels leave as 8 * row + column. Row r of the
    // input fills column r of t, so the second pass can again run along rows. A separate t is
    // needed because the block is overwritten in place.
    int16_t t[64];
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            // Eight products of two 16-bit values can pass 32 bits. Summing them unsigned makes
            // the wrap defined and equal to what the SSE2 additions do.
            uint32_t sum = 0;
            for (int u = 0; u < 8; ++u) sum += static_cast<uint32_t>(block[8 * r + u] * scale[8 * k + u]);
            // The cast drops high bits without clamping, and the vector path has to reproduce
            // exactly that.
            t[8 * k + r] = static_cast<int16_t>(r15(sum));
        }
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) {
            uint32_t sum = 0;
            for (int r = 0; r < 8; ++r) sum += static_cast<uint32_t>(t[8 * k + r] * scale[8 * j + r]);
            // The nine-bit wrap comes before the clamp, and the order shows in the result: 300
            // wraps to -212 and ends as -128, where clamping first would give 127.
            block[8 * k + j] = static_cast<int16_t>(cl8(sx9(r15(sum))));
        }
}

// Valid only when block[1] to block[63] are zero. Each sum of the full transform then has a single
// nonzero term, so eight intermediate values are enough, with the same rounding in both steps.
// With dc = 800 and scale entries of 4096, t is 100 and the pixel is 13.
void mdec_idct_block_dc_only(int16_t block[64], const int16_t scale[64]) {
    const int32_t dc = block[0];
    int16_t t[8];
    for (int k = 0; k < 8; ++k) t[k] = static_cast<int16_t>(r15(static_cast<uint32_t>(dc * scale[8 * k])));
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
            block[8 * k + j] = static_cast<int16_t>(cl8(sx9(r15(static_cast<uint32_t>(t[k] * scale[8 * j])))));
}

#if defined(__SSE2__)
namespace {

// The scale table arranged for the row kernel: the transposed table's rows
// interleaved in pairs (2p, 2p+1), low and high halves.
struct IdctPrepared {
    // Each 32-bit lane holds scale[8j + 2p] next to scale[8j + 2p + 1], so one multiply-add covers
    // two inputs for four outputs. lo serves j = 0 to 3 and hi serves j = 4 to 7.
    __m128i lo[4], hi[4];
};

// Three rounds of interleaving, on 16, 32 and 64 bits, join two, then four, then eight rows;
// afterwards a[i] holds element i of each former row.
inline void transpose8x8(__m128i a[8]) {
    const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
    const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
    const __m128i b4 = _mm_unpacklo_epi16(a[4], a[5]), b5 = _mm_unpackhi_epi16(a[4], a[5]);
    const __m128i b6 = _mm_unpacklo_epi16(a[6], a[7]), b7 = _mm_unpackhi_epi16(a[6], a[7]);
    const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
    const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
    const __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
    const __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
    a[0] = _mm_unpacklo_epi64(c0, c4);
    a[1] = _mm_unpackhi_epi64(c0, c4);
    a[2] = _mm_unpacklo_epi64(c1, c5);
    a[3] = _mm_unpackhi_epi64(c1, c5);
    a[4] = _mm_unpacklo_epi64(c2, c6);
    a[5] = _mm_unpackhi_epi64(c2, c6);
    a[6] = _mm_unpacklo_epi64(c3, c7);
    a[7] = _mm_unpackhi_epi64(c3, c7);
}

void idct_prepare(IdctPrepared &p, const int16_t scale[64]) {
    __m128i st[8];
    for (int i = 0; i < 8; ++i) st[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scale + 8 * i));
    transpose8x8(st);  // st[r][j] = scale[8j + r]
    for (int q = 0; q < 4; ++q) {
        p.lo[q] = _mm_unpacklo_epi16(st[2 * q], st[2 * q + 1]);
        p.hi[q] = _mm_unpackhi_epi16(st[2 * q], st[2 * q + 1]);
    }
}

// out[j] = sum over r of in[r] * scale[8j + r], as two vectors of 4 i32.
inline void row_kernel(__m128i in, const IdctPrepared &p, __m128i &lo, __m128i &hi) {
    // The shuffle copies inputs 0 and 1 into all four lanes, so the multiply-add yields in[0] *
    // scale[8j] + in[1] * scale[8j + 1] for each j. The constants 0x55, 0xAA and 0xFF below pick
    // the pairs 2-3, 4-5 and 6-7.
    __m128i c = _mm_shuffle_epi32(in, 0x00);
    lo = _mm_madd_epi16(c, p.lo[0]);
    hi = _mm_madd_epi16(c, p.hi[0]);
    c = _mm_shuffle_epi32(in, 0x55);
    lo = _mm_add_epi32(lo, _mm_madd_epi16(c, p.lo[1]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(c, p.hi[1]));
    c = _mm_shuffle_epi32(in, 0xAA);
    lo = _mm_add_epi32(lo, _mm_madd_epi16(c, p.lo[2]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(c, p.hi[2]));
    c = _mm_shuffle_epi32(in, 0xFF);
    lo = _mm_add_epi32(lo, _mm_madd_epi16(c, p.lo[3]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(c, p.hi[3]));
}

// The mask has one bit per byte, so 0xFFFF means that all eight lanes compared equal to zero.
inline bool row_is_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF; }

// Must match mdec_idct_block_scalar bit for bit, which self_test checks at start-up. The first
// pass reads all eight rows into t before the second stores anything, so the block can be updated
// in place.
void idct_sse2_prepared(int16_t block[64], const IdctPrepared &p) {
    const __m128i round = _mm_set1_epi32(0x4000);
    __m128i t[8];
    // First pass: row r of the coefficients gives column r of t.
    for (int r = 0; r < 8; ++r) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * r));
        // Skipping a zero row changes nothing, since (0 + 0x4000) >> 15 is 0 in every column.
        if (row_is_zero(in)) {
            t[r] = _mm_setzero_si128();
            continue;
        }
        __m128i lo, hi;
        row_kernel(in, p, lo, hi);
        lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 15);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 15);
        // Keep the low 16 bits (the intermediate block is i16), then pack.
        lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
        hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
        // The pack saturates, but each lane already fits 16 bits after the sign extension. A sum
        // of 40000 has become -25536, as the scalar cast makes it, rather than 32767.
        t[r] = _mm_packs_epi32(lo, hi);
    }
    // Puts the eight first-pass results for output row k side by side in t[k], so the same kernel
    // and table serve the second pass.
    transpose8x8(t);
    const __m128i lo8 = _mm_set1_epi16(-128), hi8 = _mm_set1_epi16(127);
    for (int k = 0; k < 8; ++k) {
        __m128i *dst = reinterpret_cast<__m128i *>(block + 8 * k);
        if (row_is_zero(t[k])) {
            _mm_storeu_si128(dst, _mm_setzero_si128());
            continue;
        }
        __m128i lo, hi;
        row_kernel(t[k], p, lo, hi);
        lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 15);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 15);
        // The vector form of sx9. It has to stay ahead of the clip to -128..127, and it leaves
        // -256..255, which the pack below cannot saturate.
        lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
        hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
        __m128i v = _mm_packs_epi32(lo, hi);
        v = _mm_min_epi16(_mm_max_epi16(v, lo8), hi8);
        _mm_storeu_si128(dst, v);
    }
}

IdctPrepared s_idct_prep;  // follows s_mdec.scale

} // namespace

// Rearranges the table on each call because the caller may pass any scale. The decoder goes
// through idct_decoder instead, which reuses the copy made when the scale was last set.
void mdec_idct_block_sse2(int16_t block[64], const int16_t scale[64]) {
    IdctPrepared p;
    idct_prepare(p, scale);
    idct_sse2_prepared(block, p);
}

// Has to follow every change to s_mdec.scale. Otherwise idct_decoder would keep using the old
// table while the DC-only path, which reads s_mdec.scale directly, used the new one.
static void idct_refresh_prepared() { idct_prepare(s_idct_prep, s_mdec.scale); }
static void idct_decoder(int16_t block[64]) { idct_sse2_prepared(block, s_idct_prep); }
#else
void mdec_idct_block_sse2(int16_t block[64], const int16_t scale[64]) { mdec_idct_block_scalar(block, scale); }
// Nothing to refresh without SSE2, as the scalar transform reads s_mdec.scale itself.
static void idct_refresh_prepared() {}
static void idct_decoder(int16_t block[64]) { mdec_idct_block_scalar(block, s_mdec.scale); }
#endif

static bool ac_all_zero(const int16_t block[64]) {
    // Starts at 1 because the DC term may hold any value; a block that is entirely zero qualifies
    // too.
    for (int i = 1; i < 64; ++i)
        if (block[i]) return false;
    return true;
}

// The decoder's choice between the two paths.
static void idct_select(int16_t block[64]) {
    // Both paths give identical pixels, so the test only decides how much work is done.
    if (ac_all_zero(block))
        mdec_idct_block_dc_only(block, s_mdec.scale);
    else
        idct_decoder(block);
}

// ---- Colour conversion ------------------------------------------------------------------

static inline void ycbcr_components(int y, int cr, int cb, int32_t out[3]) {
    // 359, 454, 88 and 183 are the conversion factors times 256, and + 128 rounds. With y = 0 and
    // cr = 100 the red term is 36028 >> 8 = 140, which clips to 127.
    const int32_t r = y + ((359 * cr + 128) >> 8);
    // Each green product loses its low bits on its own, before the sum and the rounding. With cb =
    // 1 and cr = 1 the products -88 and -183 become -96 and -184, and (-280 + 128) >> 8 is -1.
    const int32_t g = y + ((((-88 * cb) & ~0x1F) + ((-183 * cr) & ~0x7) + 128) >> 8);
    const int32_t b = y + ((454 * cb + 128) >> 8);
    out[0] = cl8(sx9(r));
    out[1] = cl8(sx9(g));
    out[2] = cl8(sx9(b));
}

// Writes red, green and blue and returns the position after them. With sign set the bytes are
// two's complement; otherwise -128..127 is moved to 0..255. self_test holds the row converter to
// this result.
uint8_t *mdec_emit_rgb_pixel(uint8_t *out, int y, int cr, int cb, int sign) {
    int32_t v[3];
    ycbcr_components(y, cr, cb, v);
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(sign ? v[i] : v[i] + 128);
    return out + 3;
}

uint16_t mdec_rgb15_pixel(int y, int cr, int cb, int sign, int bit15) {
    int32_t v[3];
    ycbcr_components(y, cr, cb, v);
    uint32_t px = bit15 ? 0x8000u : 0u;
    for (int i = 0; i < 3; ++i) {
        // Rounds to the nearest five-bit step. A component of 255 gives 259 >> 3 = 32, which no
        // longer fits the field, hence the limit of 31.
        uint32_t c = static_cast<uint32_t>(v[i] + 128 + 4) >> 3;
        if (c > 31) c = 31;
        // Flipping the top bit of the field turns the offset value into two's complement: a zero
        // component is 16 here and becomes 0.
        if (sign) c ^= 0x10u;
        px |= c << (5 * i);
    }
    return static_cast<uint16_t>(px);
}

// Converts eight pixels to 24 bytes. Each of the four chroma samples covers two neighbouring
// pixels. sign_xor is 0x80 for unsigned output and 0 for signed.
void mdec_encode_row24_sse2(const int16_t *y8, const int16_t *cr4, const int16_t *cb4, uint8_t sign_xor,
                            uint8_t *out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr4));
    const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb4));
    const __m128i round = _mm_set1_epi32(128);
    // Chroma terms for the 4 chroma samples, as i32.
    __m128i rc = _mm_madd_epi16(_mm_unpacklo_epi16(cr, one), _mm_set1_epi32((128 << 16) | 359));
    // Each lane pairs a sample with 1 and the constant pairs 454 with 128, so the multiply-add
    // returns 454 * cb + 128 with the rounding already in.
    __m128i bc = _mm_madd_epi16(_mm_unpacklo_epi16(cb, one), _mm_set1_epi32((128 << 16) | 454));
    // The green products are formed without the rounding term because their low bits have to be
    // cleared first. The 0xFFFF mask keeps the sign of -88 out of the upper half of the lane.
    __m128i gb = _mm_madd_epi16(_mm_unpacklo_epi16(cb, zero), _mm_set1_epi32(0xFFFF & -88));
    __m128i gr = _mm_madd_epi16(_mm_unpacklo_epi16(cr, zero), _mm_set1_epi32(0xFFFF & -183));
    gb = _mm_and_si128(gb, _mm_set1_epi32(~0x1F));
    gr = _mm_and_si128(gr, _mm_set1_epi32(~0x7));
    __m128i gc = _mm_add_epi32(_mm_add_epi32(gb, gr), round);
    rc = _mm_srai_epi32(rc, 8);
    bc = _mm_srai_epi32(bc, 8);
    gc = _mm_srai_epi32(gc, 8);
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y8));
    // Doubling each value into a 32-bit lane and shifting right by 16 sign-extends it.
    const __m128i ylo = _mm_srai_epi32(_mm_unpacklo_epi16(yv, yv), 16);
    const __m128i yhi = _mm_srai_epi32(_mm_unpackhi_epi16(yv, yv), 16);
    const __m128i lo8 = _mm_set1_epi16(-128), hi8 = _mm_set1_epi16(127);
    const __m128i sx = _mm_set1_epi8(static_cast<char>(sign_xor));
    // Turns one chroma term into eight finished bytes. Unpacking c with itself repeats each term,
    // so terms 0, 0, 1, 1 meet pixels 0 to 3 and terms 2, 2, 3, 3 meet pixels 4 to 7.
    auto component = [&](__m128i c) {
        __m128i a = _mm_add_epi32(ylo, _mm_unpacklo_epi32(c, c));
        __m128i b = _mm_add_epi32(yhi, _mm_unpackhi_epi32(c, c));
        a = _mm_srai_epi32(_mm_slli_epi32(a, 23), 23);
        b = _mm_srai_epi32(_mm_slli_epi32(b, 23), 23);
        __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(a, b), lo8), hi8);
        // On a byte, xor with 0x80 equals adding 128: -128 (0x80) becomes 0 and 127 (0x7F) becomes
        // 255.
        return _mm_xor_si128(_mm_packs_epi16(v, v), sx);
    };
    // Each store writes 16 bytes and needs 16-byte alignment, though only the first eight bytes
    // are used.
    alignas(16) uint8_t r[16], g[16], b[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(r), component(rc));
    _mm_store_si128(reinterpret_cast<__m128i *>(g), component(gc));
    _mm_store_si128(reinterpret_cast<__m128i *>(b), component(bc));
    for (int i = 0; i < 8; ++i) {
        out[3 * i] = r[i];
        out[3 * i + 1] = g[i];
        out[3 * i + 2] = b[i];
    }
#else
    // The per-pixel function takes a sign flag, the reverse of the mask: a mask of 0 means signed
    // output.
    for (int i = 0; i < 8; ++i) out = mdec_emit_rgb_pixel(out, y8[i], cr4[i / 2], cb4[i / 2], sign_xor == 0);
#endif
}

void mdec_encode_row15(const int16_t *y8, const int16_t *cr4, const int16_t *cb4, int sign, int bit15, uint8_t *out) {
    // The unsigned 8-bit components u, then (u + 4) >> 3 limited to 31.
    uint8_t u[24];
    // Always asks for unsigned components, so rounding and the limit of 31 work alike for both
    // output forms; the sign is applied afterwards to the packed pixel.
    mdec_encode_row24_sse2(y8, cr4, cb4, 0x80, u);
    // 0x4210 is bits 4, 9 and 14, the top bit of each five-bit field.
    const uint32_t flip = sign ? 0x4210u : 0u;
    const uint32_t top = bit15 ? 0x8000u : 0u;
    for (int i = 0; i < 8; ++i) {
        uint32_t px = 0;
        for (int c = 0; c < 3; ++c) {
            uint32_t v = (u[3 * i + c] + 4u) >> 3;
            px |= (v > 31 ? 31 : v) << (5 * c);
        }
        px = (px ^ flip) | top;
        out[2 * i] = static_cast<uint8_t>(px);
        out[2 * i + 1] = static_cast<uint8_t>(px >> 8);
    }
}

// ---- Buffers ---------------------------------------------------------------------------

static bool grow_input(uint32_t need) {
    // Capacity counts halfwords, which is why the realloc size is doubled. A need of 300 on an
    // empty buffer goes from 256 to 512 halfwords, or 1024 bytes.
    if (s_mdec.input_capacity >= need) return true;
    uint64_t cap = s_mdec.input_capacity ? s_mdec.input_capacity : 256;
    while (cap < need) cap *= 2;
    void *p = std::realloc(s_mdec.input, static_cast<size_t>(cap) * 2);
    // A failed realloc leaves the old block valid, so pointer and capacity change only after this
    // test.
    if (!p) return false;
    s_mdec.input = static_cast<uint16_t *>(p);
    s_mdec.input_capacity = static_cast<uint32_t>(cap);
    return true;
}

static bool grow_output(uint64_t need) {
    // The request is 64 bits wide so that callers can pass size plus increment without wrapping;
    // sizes are stored in 32 bits, so anything larger is refused.
    if (need > 0xFFFFFFFFull) return false;
    if (s_mdec.output_capacity >= need) return true;
    uint64_t cap = s_mdec.output_capacity ? s_mdec.output_capacity : 4096;
    while (cap < need) cap *= 2;
    // Doubling 0x80000000 leaves the 32-bit range even when the need itself still fits; the exact
    // need is used then.
    if (cap > 0xFFFFFFFFull) cap = need;
    void *p = std::realloc(s_mdec.output, static_cast<size_t>(cap));
    if (!p) return false;
    s_mdec.output = static_cast<uint8_t *>(p);
    s_mdec.output_capacity = static_cast<uint32_t>(cap);
    return true;
}

// ---- Decoding -------------------------------------------------------------------------

static void decode_rle_block(int16_t block[64], const uint8_t table[64], uint32_t &pos, uint32_t end) {
    // The caller must ensure pos < end. At least one halfword is consumed per call, which is what
    // lets the decode loops finish. Clearing comes first because only coded coefficients are
    // written below.
    std::memset(block, 0, 64 * sizeof(int16_t));
    ++s_mdec.decode_blocks;
    const uint16_t *in = s_mdec.input;
    // Halfwords of 0xFE00 in front of a block are padding; the pos < end test keeps the skip
    // inside the input.
    uint32_t h = in[pos++];
    while (h == 0xFE00u && pos < end) h = in[pos++];
    // The top six bits of the first halfword scale every later coefficient of the block, and its
    // low ten bits are the DC level. In the halfwords that follow, the top six bits are a run of
    // zeros instead.
    const uint32_t q_scale = h >> 10;
    int32_t v = sx10(h);
    int32_t dc;
    if (table[0] == 0) {
        dc = v * 32;
    } else {
        // The product is moved 8 towards zero. With table[0] = 2, a level of 3 gives 96 - 8 = 88
        // and a level of -3 gives -88.
        dc = v * table[0] * 16;
        if (v < 0) dc += 8;
        else if (v > 0) dc -= 8;
    }
    block[0] = static_cast<int16_t>(clamp_coef(dc));
    uint32_t k = 0;
    // k is the scan position last filled. Filling position 63 ends the block without an end
    // marker; if a marker follows, the next call skips it as padding.
    while (pos < end && k != 63) {
        h = in[pos++];
        if (h == 0xFE00u) break;
        // A run of 0 moves to the next position. A run that passes 63 ends the block before table
        // or scan is indexed out of range.
        k += (h >> 10) + 1;
        if (k > 63) break;
        const int32_t q = static_cast<int32_t>(table[k] * q_scale);
        v = sx10(h);
        int32_t c;
        if (q == 0) {
            c = v * 32;
        } else {
            // The shift rounds down before the multiplication by 16, so signs are not symmetric:
            // with q = 5, a level of 3 gives 16 - 8 = 8 and a level of -3 gives -32 + 8 = -24.
            c = ((v * q) >> 3) * 16;
            if (v < 0) c += 8;
            else if (v > 0) c -= 8;
        }
        // The quantiser table is indexed by scan position, the block by coefficient index; only
        // the latter goes through the zig-zag table.
        block[kZigZag.t[k]] = static_cast<int16_t>(clamp_coef(c));
    }
    // From here the block holds pixel values in -128..127 rather than coefficients.
    idct_select(block);
}

static void write_macroblock(const int16_t blk[6][64], uint8_t *out) {
    // Expects blk as cr, cb and then four luma blocks: top left, top right, bottom left, bottom
    // right. Each of the 16 lines is written as two runs of eight pixels.
    const uint8_t sign = s_mdec.output_signed;
    if (s_mdec.output_depth == 2) {
        const uint8_t sign_xor = sign ? 0 : 0x80;
        for (int y = 0; y < 16; ++y)
            for (int half = 0; half < 2; ++half) {
                // For y = 9 and half = 1 this picks block 5, row 1.
                const int16_t *yb = blk[2 + (y / 8) * 2 + half] + (y % 8) * 8;
                const int c = (y / 2) * 8 + half * 4;
                mdec_encode_row24_sse2(yb, blk[0] + c, blk[1] + c, sign_xor, out);
                out += 24;
            }
        return;
    }
    for (int y = 0; y < 16; ++y)
        for (int half = 0; half < 2; ++half) {
            const int16_t *yb = blk[2 + (y / 8) * 2 + half] + (y % 8) * 8;
            const int c = (y / 2) * 8 + half * 4;
            mdec_encode_row15(yb, blk[0] + c, blk[1] + c, sign, s_mdec.output_bit15, out);
            out += 16;
        }
}

// Decodes all collected input in one go and replaces any earlier output. Only the output buffer
// can move meanwhile, so reading from input stays valid.
static void execute_decode() {
    ++g_mdec_decode_count;
    MdecState &m = s_mdec;
    m.decode_macroblocks = m.decode_blocks = m.decode_stop_reason = m.decode_input_pos = 0;
    m.output_size = m.output_pos = m.dma_out_words = m.dma_read_underflows = 0;
    m.decode_input_end = m.input_count;
    const uint32_t end = m.input_count;
    uint32_t pos = 0;
    // Monochrome depths have no macroblocks: each block stands alone, uses the luma table and
    // yields 64 or 32 bytes.
    if (m.output_depth < 2) {
        int16_t blk[64];
        while (pos < end) {
            decode_rle_block(blk, m.iq_y, pos, end);
            if (m.output_depth == 1) {
                if (grow_output(static_cast<uint64_t>(m.output_size) + 64)) {
                    for (int i = 0; i < 64; ++i)
                        m.output[m.output_size + i] = static_cast<uint8_t>(m.output_signed ? blk[i] : blk[i] + 128);
                    m.output_size += 64;
                }
            } else if (grow_output(static_cast<uint64_t>(m.output_size) + 32)) {
                // 4 bits: two pixels a byte, the first in the low nibble,
                // each the 8-bit value rounded to its top nibble (unsigned:
                // min(15, (u8 + 8) >> 4); signed: the same on -128..127,
                // at most 7).
                for (int i = 0; i < 32; ++i) {
                    uint32_t q[2];
                    for (int k = 0; k < 2; ++k) {
                        const int p = blk[2 * i + k];
                        // Signed 127 gives 135 >> 4 = 8, limited to 7; signed -128 gives -120 >> 4
                        // = -8, stored as nibble 8.
                        int n = ((m.output_signed ? p : p + 128) + 8) >> 4;
                        n = n > (m.output_signed ? 7 : 15) ? (m.output_signed ? 7 : 15) : n;
                        q[k] = static_cast<uint32_t>(n) & 15u;
                    }
                    m.output[m.output_size + i] = static_cast<uint8_t>(q[0] | (q[1] << 4));
                }
                m.output_size += 32;
            }
            // Counts single blocks here, so in monochrome it rises in step with decode_blocks.
            ++m.decode_macroblocks;
        }
        m.decode_stop_reason = 1;
        m.decode_input_pos = pos;
        return;
    }
    // 16 * 16 pixels at three or two bytes each.
    const uint32_t mb_bytes = m.output_depth == 2 ? 768 : 512;
    int16_t blk[6][64];
    while (pos < end) {
        for (int b = 0; b < 6; ++b) {
            // Input that ends inside a macroblock drops that macroblock, while the whole ones
            // before it stay readable. Running out before block 3 records the reason 5.
            if (b > 0 && pos >= end) {
                m.decode_stop_reason = 2 + b;
                m.decode_input_pos = pos;
                // Only colour decodes set this time. Relaxed order is enough because the reader
                // uses this value alone and no data published along with it.
                s_last_color_decode_cycle.store(static_cast<int64_t>(psx_cycle_count), std::memory_order_relaxed);
                return;
            }
            // The first two blocks are chroma and use their own quantiser table.
            decode_rle_block(blk[b], b < 2 ? m.iq_uv : m.iq_y, pos, end);
        }
        if (grow_output(static_cast<uint64_t>(m.output_size) + mb_bytes)) {
            write_macroblock(blk, m.output + m.output_size);
            m.output_size += mb_bytes;
        }
        ++m.decode_macroblocks;
    }
    if (m.decode_stop_reason == 0) m.decode_stop_reason = 1;
    m.decode_input_pos = pos;
    s_last_color_decode_cycle.store(static_cast<int64_t>(psx_cycle_count), std::memory_order_relaxed);
}

// Returns to idle so that the next data word is read as a command. Decoded output and both buffers
// are left alone.
static void finish_command() {
    s_mdec.expected_halfwords = 0;
    s_mdec.input_count = 0;
    s_mdec.busy = 0;
    s_mdec.input_full = 0;
}

static void execute_command() {
    MdecState &m = s_mdec;
    switch (m.command >> 29) {
    case 1:
        execute_decode();
        break;
    case 2: {
        // Parameters as bytes, low byte of each halfword first.
        uint8_t bytes[128] = {};
        for (uint32_t i = 0; i < 64 && i < m.input_count; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(m.input[i]);
            bytes[2 * i + 1] = static_cast<uint8_t>(m.input[i] >> 8);
        }
        std::memcpy(m.iq_y, bytes, 64);
        // With bit 0 of the command clear only 64 bytes were sent, and both tables get the same
        // ones.
        std::memcpy(m.iq_uv, (m.command & 1u) ? bytes + 64 : bytes, 64);
        break;
    }
    case 3:
        for (uint32_t i = 0; i < 64; ++i) {
            const int16_t h = i < m.input_count ? static_cast<int16_t>(m.input[i]) : 0;
            // Swaps the two indices and divides by 8, rounding down. Parameter 10 lands in entry
            // 17; a value of 23170 becomes 2896 and -23170 becomes -2897.
            m.scale[8 * (i % 8) + i / 8] = static_cast<int16_t>(h >> 3);
        }
        idct_refresh_prepared();
        break;
    default:
        break;
    }
    finish_command();
}

static void write_data(uint32_t word) {
    MdecState &m = s_mdec;
    // The same port carries commands and parameters; a word is a parameter only while a command
    // still lacks some.
    if (m.busy && m.input_count < m.expected_halfwords) {
        m.input[m.input_count++] = static_cast<uint16_t>(word);
        // Commands set up below ask for an even count, but a snapshot may restore an odd one; the
        // upper half is then dropped instead of stored past the end.
        if (m.input_count < m.expected_halfwords) m.input[m.input_count++] = static_cast<uint16_t>(word >> 16);
        if (m.input_count < m.expected_halfwords) return;
        // The command runs inside the write of its last parameter, so its result is ready when
        // that write returns.
        execute_command();
        return;
    }
    m.command = word;
    m.current_block = 4;
    m.busy = 1;
    m.input_full = 0;
    m.input_count = 0;
    // These output settings are taken from every command word, table loads included; a decode uses
    // those of its own word.
    m.output_bit15 = (word >> 25) & 1;
    m.output_signed = (word >> 26) & 1;
    m.output_depth = (word >> 27) & 3;
    switch (word >> 29) {
    // The low 16 bits count words: 0x20 asks for 64 halfwords.
    case 1: m.expected_halfwords = (word & 0xFFFFu) * 2; break;
    case 2: m.expected_halfwords = (word & 1u) ? 64 : 32; break;
    case 3: m.expected_halfwords = 64; break;
    default: m.expected_halfwords = 0; break;
    }
    // Space for all parameters is reserved here, which is why the collecting code above can store
    // without checking capacity. A command with no parameters, or one whose buffer cannot grow,
    // goes straight back to idle and is not executed.
    if (m.expected_halfwords == 0 || !grow_input(m.expected_halfwords)) {
        m.expected_halfwords = 0;
        m.input_count = 0;
        m.busy = 0;
    }
}

// ---- Ports ---------------------------------------------------------------------------------

static inline bool output_pending() { return s_mdec.output_pos < s_mdec.output_size; }

static uint32_t read_status() {
    const MdecState &m = s_mdec;
    uint32_t st;
    // Remaining parameter words minus one: with 64 halfwords expected and 2 received, (62 + 1) >>
    // 1 is 31 and the field reads 30. Nothing outstanding reads as 0xFFFF, which is minus one in
    // 16 bits.
    if (m.busy && m.input_count < m.expected_halfwords)
        st = (((m.expected_halfwords - m.input_count + 1) >> 1) - 1) & 0xFFFFu;
    else
        st = 0xFFFFu;
    // From bit 23 up, the output settings sit two bits below their places in the command word.
    st |= static_cast<uint32_t>(m.current_block & 7u) << 16;
    st |= static_cast<uint32_t>(m.output_bit15 & 1u) << 23;
    st |= static_cast<uint32_t>(m.output_signed & 1u) << 24;
    st |= static_cast<uint32_t>(m.output_depth & 3u) << 25;
    const bool pending = output_pending();
    // Since write_data executes a command as soon as it is complete, this state can be seen only
    // after restoring a snapshot that holds it.
    const bool full = m.busy && m.input_count >= m.expected_halfwords;
    if (!pending) st |= 1u << 31;
    if (pending || full) st |= 1u << 30;
    if (m.busy) st |= 1u << 29;
    if (!pending && m.enable_dma_in && !full) st |= 1u << 28;
    if (pending && m.enable_dma_out) st |= 1u << 27;
    s_mdec.last_status = st;
    return st;
}

static void write_control(uint32_t value) {
    MdecState &m = s_mdec;
    // Bit 31 resets the device, dropping the current command and pending output. The buffers and
    // the three tables are carried across; because the scale does not change, the prepared IDCT
    // copy remains correct.
    if (value & 0x80000000u) {
        MdecState keep = m;
        std::memset(&m, 0, sizeof m);
        m.input = keep.input;
        m.input_capacity = keep.input_capacity;
        m.output = keep.output;
        m.output_capacity = keep.output_capacity;
        std::memcpy(m.iq_y, keep.iq_y, 64);
        std::memcpy(m.iq_uv, keep.iq_uv, 64);
        std::memcpy(m.scale, keep.scale, sizeof m.scale);
        m.output_depth = 3;
        m.current_block = 4;
    }
    // Has to come after the reset, whose memset would otherwise clear the enables carried by the
    // same write.
    m.enable_dma_out = (value >> 29) & 1;
    m.enable_dma_in = (value >> 30) & 1;
}

uint32_t mdec_read(uint32_t phys) {
    // Within each eight bytes, offset 0 is the data port and any other offset the status. A data
    // read here consumes output and is counted just like a DMA read.
    if ((phys & 7u) == 0) return mdec_dma_read_word();
    return read_status();
}

void mdec_write(uint32_t phys, uint32_t value) {
    if ((phys & 7u) == 0)
        write_data(value);
    else
        write_control(value);
}

void mdec_dma_write_word(uint32_t word) { write_data(word); }

uint32_t mdec_dma_write_words(const uint32_t *words, uint32_t count) {
    MdecState &m = s_mdec;
    // Returns how many words were accepted, which may be fewer than offered; the caller has to
    // offer the rest again later.
    if (!words) return 0;
    uint32_t taken = 0;
    while (taken < count) {
        // Stops once a decode has produced output, so the following command cannot replace it
        // before it is read.
        if (output_pending()) break;
        if (!m.busy) {
            // When idle the word is a command. A table load with 32 parameter words uses up 33
            // words, and the 34th comes back here as the next command.
            write_data(words[taken++]);
            continue;
        }
        if (m.input_count >= m.expected_halfwords) break;
        // Rounds up so that an odd last halfword still takes a whole word.
        uint32_t n = (m.expected_halfwords - m.input_count + 1) >> 1;
        if (n > count - taken) n = count - taken;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t w;
            std::memcpy(&w, words + taken + i, 4);
            m.input[m.input_count++] = static_cast<uint16_t>(w);
            if (m.input_count < m.expected_halfwords) m.input[m.input_count++] = static_cast<uint16_t>(w >> 16);
        }
        taken += n;
        if (m.input_count >= m.expected_halfwords) execute_command();
    }
    return taken;
}

// Applies the same tests as mdec_dma_write_words, so a result of 1 means that the next word
// offered there is accepted.
int mdec_dma_write_ready() {
    if (output_pending()) return 0;
    if (!s_mdec.busy) return 1;
    return s_mdec.input_count < s_mdec.expected_halfwords ? 1 : 0;
}

int mdec_dma_read_ready() { return output_pending() ? 1 : 0; }

uint32_t mdec_dma_read_word() {
    MdecState &m = s_mdec;
    // Reading without pending output returns 0 and counts an underflow, yet still counts as a word
    // read.
    if (!output_pending()) {
        ++m.dma_read_underflows;
        ++m.dma_out_words;
        m.output_size = m.output_pos = 0;
        return 0;
    }
    uint32_t n = m.output_size - m.output_pos;
    // Decodes produce multiples of 32 bytes, so fewer than four can remain only after a snapshot
    // brought other sizes; the missing high bytes read as zero.
    if (n > 4) n = 4;
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; ++i) w |= static_cast<uint32_t>(m.output[m.output_pos + i]) << (8 * i);
    m.output_pos += n;
    ++m.dma_out_words;
    // Emptying the buffer lets the DMA write side accept words again.
    if (m.output_pos >= m.output_size) m.output_size = m.output_pos = 0;
    return w;
}

uint32_t mdec_dma_read_words(uint32_t *dst, uint32_t count) {
    // Stops where the output ends, so unlike the single-word read it never records an underflow.
    if (!dst) return 0;
    uint32_t n = 0;
    while (n < count && output_pending()) dst[n++] = mdec_dma_read_word();
    return n;
}

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
// Incoming words are counted here, from the caller's total; outgoing ones are counted in
// mdec_dma_read_word.
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { s_mdec.dma_in_words += words; }
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

// ---- Activity ------------------------------------------------------------------------------

int mdec_recently_active(uint32_t n) {
    // The start value -1000 turns into a huge unsigned number, so having decoded nothing fails the
    // test below, as does a time ahead of the current cycle.
    const uint64_t last = static_cast<uint64_t>(s_last_color_decode_cycle.load(std::memory_order_relaxed));
    const uint64_t now = psx_cycle_count;
    if (last > now) return 0;
    // n is in hundredths of a second with half a unit of slack: n = 2 accepts up to 846720 cycles.
    return now - last <= static_cast<uint64_t>(n) * kCyclesPerHundredth + kCyclesPerHundredth / 2 ? 1 : 0;
}

uint64_t mdec_color_age_cycles() {
    const int64_t last = s_last_color_decode_cycle.load(std::memory_order_relaxed);
    const uint64_t now = psx_cycle_count;
    // All ones stands for no usable time; the snapshot stores that value as it is.
    if (last == -1000 || last < 0 || static_cast<uint64_t>(last) > now) return ~0ull;
    return now - static_cast<uint64_t>(last);
}

uint32_t mdec_get_decode_count() { return g_mdec_decode_count; }

// ---- Diagnostics --------------------------------------------------------------------------

void mdec_debug_get_state(MdecDebugState *out) {
    if (!out) return;
    // The initialiser is positional, so its order has to match the fields of MdecDebugState.
    const MdecState &m = s_mdec;
    *out = MdecDebugState{m.command,          m.expected_halfwords, m.input_count,        m.output_size,
                          m.output_pos,       m.output_depth,       m.output_signed,      m.output_bit15,
                          m.busy,             m.input_full,         m.enable_dma_in,      m.enable_dma_out,
                          m.last_status,      m.decode_macroblocks, m.decode_blocks,      m.decode_stop_reason,
                          m.decode_input_pos, m.decode_input_end,   m.dma_in_words,       m.dma_out_words,
                          m.dma_read_underflows};
}

uint64_t mdec_debug_get_event_total() { return s_trace_seq; }

uint32_t mdec_debug_copy_events(uint64_t first, uint64_t end, MdecTraceRecord *out, uint32_t max) {
    if (!out || max == 0 || !s_trace) return 0;
    const uint64_t total = s_trace_seq;
    // The oldest event still in the ring. With ten events more than the ring holds, this is 10,
    // and an earlier first is raised to it; end is likewise cut to the total.
    uint64_t lo = total > MDEC_TRACE_ENTRIES ? total - MDEC_TRACE_ENTRIES : 0;
    if (first > lo) lo = first;
    const uint64_t hi = end < total ? end : total;
    uint32_t n = 0;
    for (uint64_t s = lo; s < hi && n < max; ++s) out[n++] = s_trace[s % MDEC_TRACE_ENTRIES];
    return n;
}

void mdec_debug_note_event(uint32_t kind, uint32_t value) {
    // Allocated on first use. If that fails the event is lost and its number is not used up.
    if (!s_trace) {
        s_trace = static_cast<MdecTraceRecord *>(std::calloc(MDEC_TRACE_ENTRIES, sizeof(MdecTraceRecord)));
        if (!s_trace) return;
    }
    const MdecState &m = s_mdec;
    const uint32_t f[12] = {static_cast<uint32_t>(s_frame_count), kind, value, m.command, m.input_count,
                            m.expected_halfwords, m.output_size, m.output_pos, m.decode_macroblocks,
                            m.decode_blocks, m.decode_stop_reason, m.dma_read_underflows};
    static_assert(sizeof f == sizeof(MdecTraceRecord::data), "event fields fill the record");
    MdecTraceRecord &r = s_trace[s_trace_seq % MDEC_TRACE_ENTRIES];
    r.seq = s_trace_seq++;
    std::memcpy(r.data, f, sizeof f);
}

void mdec_debug_clear() {
    // Keeps the ring allocated; numbering starts again from 0.
    if (s_trace) std::memset(s_trace, 0, sizeof(MdecTraceRecord) * MDEC_TRACE_ENTRIES);
    s_trace_seq = 0;
}

// ---- Start-up and self-test ---------------------------------------------------------------

static void self_test() {
    // IDCT: the decoder's path selection against the definition.
    int16_t scale[64];
    // Entries run from -1024 to 1024 and differ whenever k and c are exchanged, so a transposed
    // table would show up as a mismatch.
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c) scale[8 * k + c] = static_cast<int16_t>(256 * ((((c - k) % 9) + 9) % 9 - 4));
    // idct_select reads the device's own tables, so the test has to overwrite them. That is why it
    // runs only during initialisation and clears them again afterwards.
    std::memcpy(s_mdec.scale, scale, sizeof scale);
    idct_refresh_prepared();
    uint32_t x = 0x1234ABCDu;
    for (int n = 0; n < 512; ++n) {
        int16_t a[64], b[64];
        for (int i = 0; i < 64; ++i) {
            x = x * kLcgMul + kLcgAdd;
            // Covers the full 16-bit range, wider than clamp_coef lets through, so the wraps are
            // exercised as well.
            a[i] = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 0x8000);
        }
        // The first eight blocks have only a DC term, 0 to 700, to make sure the short path is
        // tested.
        if (n < 8) {
            std::memset(a, 0, sizeof a);
            a[0] = static_cast<int16_t>(100 * n);
        }
        std::memcpy(b, a, sizeof a);
        idct_select(a);
        mdec_idct_block_scalar(b, scale);
        if (std::memcmp(a, b, sizeof a) != 0) std::abort();
    }
    std::memset(s_mdec.scale, 0, sizeof s_mdec.scale);
    idct_refresh_prepared();
    // Colour: the row converter against the per-pixel definition.
    x = 0x0BADF00Du;
    auto next = [&x]() {
        x = x * kLcgMul + kLcgAdd;
        // Gives -128 to 126.
        return static_cast<int16_t>(static_cast<int32_t>(x % 255u) - 128);
    };
    // 256 rows with unsigned output, then 64 with signed.
    for (int row = 0; row < 256 + 64; ++row) {
        const int sign = row >= 256;
        int16_t y8[8], cr4[4], cb4[4];
        for (auto &v : y8) v = next();
        for (auto &v : cr4) v = next();
        for (auto &v : cb4) v = next();
        uint8_t fast[24], ref[24];
        mdec_encode_row24_sse2(y8, cr4, cb4, sign ? 0 : 0x80, fast);
        uint8_t *o = ref;
        for (int i = 0; i < 8; ++i) o = mdec_emit_rgb_pixel(o, y8[i], cr4[i / 2], cb4[i / 2], sign);
        if (std::memcmp(fast, ref, sizeof fast) != 0) std::abort();
    }
}

void mdec_init() {
    MdecState &m = s_mdec;
    // Can be called again at any time; the static state starts zeroed, so on the first call these
    // are null with zero capacity.
    uint16_t *input = m.input;
    uint8_t *output = m.output;
    const uint32_t in_cap = m.input_capacity, out_cap = m.output_capacity;
    std::memset(&m, 0, sizeof m);
    // The buffers only grow; keep what was allocated.
    m.input = input;
    m.input_capacity = in_cap;
    m.output = output;
    m.output_capacity = out_cap;
    mdec_debug_clear();
    m.output_depth = 3;
    m.current_block = 4;
    // Filled with 1 rather than 0, because decode_rle_block handles a zero entry by a different
    // formula.
    std::memset(m.iq_y, 1, 64);
    std::memset(m.iq_uv, 1, 64);
    s_last_color_decode_cycle.store(-1000, std::memory_order_relaxed);
    // Must come after the clearing above, since it writes the scale table; it leaves that table
    // and its prepared copy zeroed.
    self_test();
    m.output_signed = 0;
    m.output_depth = 3;
}

// ---- Snapshot --------------------------------------------------------------------------------

namespace {
constexpr uint32_t kSnapVersion = 2;
// In halfwords, while the output limit is in bytes. Both bound what a restore may allocate.
constexpr uint32_t kMaxSnapInput = 0x400000;
constexpr uint32_t kMaxSnapOutput = 0x800000;
// The most parameter halfwords any command can ask for (a decode of 0xFFFF words).
constexpr uint32_t kMaxExpected = 0xFFFFu * 2;

// Stores the low byte first on any host, so snapshots do not depend on its byte order.
inline void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

uint32_t mdec_snapshot_bytes() {
    // Counts the whole output, bytes already read included, so the stored output_pos stays valid.
    // A total beyond 32 bits is reported as 0, which mdec_snapshot_write treats as nothing to
    // write.
    const uint64_t n = MDEC_SNAPSHOT_HEADER_BYTES + 2ull * s_mdec.input_count + s_mdec.output_size;
    return n > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(n);
}

void mdec_snapshot_write(uint8_t *buf) {
    // buf must have room for this many bytes; the function has no size to check against.
    const uint32_t size = mdec_snapshot_bytes();
    if (!buf || size == 0) return;
    const MdecState &m = s_mdec;
    // Clears the header first so that its unused bytes, such as 52 to 59, do not vary between
    // snapshots.
    std::memset(buf, 0, MDEC_SNAPSHOT_HEADER_BYTES);
    const uint32_t words[] = {kSnapVersion,     m.command,          m.expected_halfwords, m.last_status,
                              m.decode_macroblocks, m.decode_blocks, m.decode_stop_reason, m.decode_input_pos,
                              m.decode_input_end, m.dma_in_words,    m.dma_out_words,      m.dma_read_underflows,
                              m.output_pos};
    for (uint32_t i = 0; i < 13; ++i) put32(buf + 4 * i, words[i]);
    const uint8_t bytes[] = {m.output_bit15, m.output_signed, m.output_depth, m.current_block,
                             m.busy,         m.input_full,    m.enable_dma_in, m.enable_dma_out};
    std::memcpy(buf + 60, bytes, 8);
    std::memcpy(buf + 68, m.iq_y, 64);
    std::memcpy(buf + 132, m.iq_uv, 64);
    for (int i = 0; i < 64; ++i) {
        buf[196 + 2 * i] = static_cast<uint8_t>(m.scale[i]);
        buf[197 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(m.scale[i]) >> 8);
    }
    put32(buf + 324, m.input_count);
    put32(buf + 328, m.output_size);
    // Stored as an age rather than a cycle number, so a restore can place it relative to the
    // counter of that moment.
    const uint64_t age = mdec_color_age_cycles();
    put32(buf + 332, static_cast<uint32_t>(age));
    put32(buf + 336, static_cast<uint32_t>(age >> 32));
    uint8_t *p = buf + MDEC_SNAPSHOT_HEADER_BYTES;
    for (uint32_t i = 0; i < m.input_count; ++i) {
        const uint16_t h = m.input ? m.input[i] : 0;
        *p++ = static_cast<uint8_t>(h);
        *p++ = static_cast<uint8_t>(h >> 8);
    }
    if (m.output_size) std::memcpy(p, m.output, m.output_size);
}

int mdec_snapshot_validate(const uint8_t *buf, uint32_t size) {
    if (!buf || size < MDEC_SNAPSHOT_HEADER_BYTES) return 0;
    const uint32_t version = get32(buf);
    if (version != 1 && version != 2) return 0;
    // These offsets have to agree with mdec_snapshot_write, where output_pos is word 12 and so
    // lies at 48.
    const uint32_t in_count = get32(buf + 324), out_size = get32(buf + 328), out_pos = get32(buf + 48);
    if (in_count > kMaxSnapInput || out_size > kMaxSnapOutput || out_size < out_pos) return 0;
    // Computed in 64 bits so that large counts cannot wrap past the test. Extra bytes at the end
    // are accepted.
    if (static_cast<uint64_t>(size) - MDEC_SNAPSHOT_HEADER_BYTES < 2ull * in_count + out_size) return 0;
    // Values that later index the parameter buffer or the status word.
    if (get32(buf + 8) > kMaxExpected || buf[62] > 3) return 0;
    return 1;
}

int mdec_snapshot_read(const uint8_t *buf, uint32_t size) {
    // Checked before any field is assigned, so a rejected snapshot leaves the device as it was.
    if (!mdec_snapshot_validate(buf, size)) return 0;
    MdecState &m = s_mdec;
    const uint32_t version = get32(buf);
    m.command = get32(buf + 4);
    m.expected_halfwords = get32(buf + 8);
    m.last_status = get32(buf + 12);
    m.decode_macroblocks = get32(buf + 16);
    m.decode_blocks = get32(buf + 20);
    m.decode_stop_reason = get32(buf + 24);
    m.decode_input_pos = get32(buf + 28);
    m.decode_input_end = get32(buf + 32);
    m.dma_in_words = get32(buf + 36);
    m.dma_out_words = get32(buf + 40);
    m.dma_read_underflows = get32(buf + 44);
    m.output_pos = get32(buf + 48);
    m.output_bit15 = buf[60];
    m.output_signed = buf[61];
    m.output_depth = buf[62];
    m.current_block = buf[63];
    m.busy = buf[64];
    m.input_full = buf[65];
    m.enable_dma_in = buf[66];
    m.enable_dma_out = buf[67];
    std::memcpy(m.iq_y, buf + 68, 64);
    std::memcpy(m.iq_uv, buf + 132, 64);
    for (int i = 0; i < 64; ++i) m.scale[i] = static_cast<int16_t>(buf[196 + 2 * i] | (buf[197 + 2 * i] << 8));
    idct_refresh_prepared();
    const uint32_t in_count = get32(buf + 324), out_size = get32(buf + 328);
    if (in_count > kMaxSnapInput || out_size > kMaxSnapOutput || out_size < m.output_pos) return 0;
    // The parameter buffer must hold every halfword the restored command still expects.
    uint32_t in_need = in_count > m.expected_halfwords ? in_count : m.expected_halfwords;
    // write_data stores later parameters without growing the buffer: a command restored with 10 of
    // 64 halfwords needs room for 64 now. The minimum of 1 makes sure a buffer exists.
    if (in_need == 0) in_need = 1;
    if (!grow_input(in_need)) return 0;
    if (!grow_output(out_size ? out_size : 1)) return 0;
    const uint8_t *p = buf + MDEC_SNAPSHOT_HEADER_BYTES;
    for (uint32_t i = 0; i < in_count; ++i) m.input[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    p += 2ull * in_count;
    if (out_size) std::memcpy(m.output, p, out_size);
    m.input_count = in_count;
    m.output_size = out_size;
    const uint64_t age = uint64_t(get32(buf + 332)) | uint64_t(get32(buf + 336)) << 32;
    const uint64_t now = psx_cycle_count;
    int64_t last;
    // Version 1 marked the absence of a decode with an age of 1000. An age beyond the current
    // cycle would give a negative time, so it counts as none too. With now = 5000 and age = 1200
    // the restored time is 3800.
    if (age == ~0ull || (version == 1 && age == 1000) || age > now)
        last = -1000;
    else
        last = static_cast<int64_t>(now - age);
    s_last_color_decode_cycle.store(last, std::memory_order_relaxed);
    return 1;
}
