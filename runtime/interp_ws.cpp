// The interpreter's widescreen-site caches and the backdrop-site analysis.
#include "runtime/interp_ws.h"

#include <cstring>

#include "machine/memory.h"
#include "runtime/dirty_ram.h"
#include "runtime/psx_cpu_state.h"
#include "widescreen/ws_sites.h"

// Matches the machine code around a pc against known widescreen patterns and, for a backdrop
// column, puts the adjusted value into the guest registers. A query folds pc to a RAM offset,
// tries a direct-mapped cache, and on a miss copies the surrounding words into a static buffer and
// scans them there. The backdrop scan finds a MULT by the division constant, traces both operands
// backwards, then follows the quotient forwards to two uses, which become the sites. Its helpers
// share s_bd_buf and s_bd_n, so psx_ws_backdrop_kind_at must fill them before a trace means
// anything.
int g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;

namespace {

constexpr uint32_t kCacheSlots = 8192;
constexpr uint32_t kWindowBytes = 512;
// The widest window, 512 bytes on either side plus one extra word, comes to 257 words and so fits.
constexpr uint32_t kMaxWords = 258;
constexpr uint32_t kCameraXHalf = 0x1F800176u;  // scratchpad halfword holding the camera x
constexpr uint32_t kCameraWord = 0x1F800174u;   // the word whose upper half it is
constexpr uint32_t kDiv80Magic = 0x66666667u;   // multiplier of x / 80 (with >> 5 of the high word)

// word covers the instruction at pc alone; a change to its neighbours, on which the verdict also
// depends, shows only through gen. valid keeps a zeroed entry from matching pc 0.
struct FlagEntry {
    uint32_t pc, gen, word;
    uint8_t valid, result;
};

struct KindEntry {
    uint32_t pc, gen, word;
    uint8_t valid, kind;
    int16_t param;
};

FlagEntry s_cull_cache[kCacheSlots];
FlagEntry s_bltz_cache[kCacheSlots];
KindEntry s_bd_cache[kCacheSlots];

// Scan buffers: one per analysis.
uint32_t s_cull_buf[kMaxWords];
uint32_t s_bltz_buf[kMaxWords];
uint32_t s_bd_buf[kMaxWords];
int s_bd_n = 0;

// Backdrop sites found by the last analysis (by word index in the buffer).
struct BdSite {
    uint32_t addr;
    int kind;
    int32_t param;
};
BdSite s_bd_sites[32];
int s_bd_site_n = 0;

// Folds RAM mirrors, so with a 2 MiB mask 0x80200010 becomes 0x10. Addresses outside the RAM
// region keep their physical value, which the queries then reject against g_psx_ram_size.
inline uint32_t ram_off(uint32_t addr)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    return (addr & 0x1F800000u) ? p : (p & g_psx_ram_mask);
}

inline uint32_t word_at(uint32_t off)
{
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (off & g_psx_ram_mask & ~3u), 4);
    return w;
}

// Reads the window around RAM offset o (extra: bytes past o + 512 allowed);
// returns the word count and the window start.
int read_window(uint32_t o, uint32_t extra, uint32_t max_words, uint32_t *buf, uint32_t *start)
{
    // Clamped so that the subtraction cannot wrap. For o = 0x100 the window is 0 to 0x300, 192
    // words, and o is word 64 instead of the usual 128, which is why callers need the start back.
    const uint32_t lo = (o < kWindowBytes ? kWindowBytes : o) - kWindowBytes;
    uint32_t hi = o + kWindowBytes + extra;
    if (hi > g_psx_ram_size)
        hi = g_psx_ram_size;
    *start = lo;
    if (hi <= lo)
        return 0;
    uint32_t n = (hi - lo) / 4;
    if (n > max_words)
        n = max_words;
    for (uint32_t k = 0; k < n; ++k)
        buf[k] = word_at(lo + 4 * k);
    return (int)n;
}

// Addresses 32 KiB apart share a slot, as do segment aliases of one address; the full pc in the
// entry tells them apart, and the later one evicts the earlier.
inline uint32_t slot_of(uint32_t pc) { return (pc >> 2) & (kCacheSlots - 1); }

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline int32_t simm_of(uint32_t w) { return (int32_t)(int16_t)(w & 0xFFFF); }

inline bool is_cond_branch(uint32_t w)
{
    const uint32_t op = op_of(w);
    return op == 1 || (op >= 4 && op <= 7);
}

// The register word w writes, or -1.
int written_reg(uint32_t w)
{
    const uint32_t op = op_of(w);
    if (op == 0) {
        const uint32_t fn = fn_of(w);
        if (fn <= 0x07 || fn == 0x09 || fn == 0x10 || fn == 0x12 || (fn >= 0x20 && fn <= 0x2B))
            return (int)rd_of(w);
        return -1;
    }
    if (op == 0x10 || op == 0x12) {  // MFC0 / CFC0, MFC2 / CFC2
        const uint32_t rs = rs_of(w);
        return (rs == 0 || rs == 2) ? (int)rt_of(w) : -1;
    }
    if ((op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26))
        return (int)rt_of(w);
    // JAL ends up here although it writes r31; find_def deals with calls before it asks.
    return -1;
}

// The index of the word that last wrote reg on the way to index, scanning
// back no lower than lo; -1 when the scan fails or finds none.
int find_def(int index, int lo, int reg)
{
    int cur = index;
    int hops = 0;
    while (cur > lo) {
        // The word before cur is the delay slot of a J: cur is reached only
        // by a branch; go on from the unique one that targets it.
        if (cur - 2 >= lo && op_of(s_bd_buf[cur - 2]) == 0x02) {
            int from = -1, found = 0;
            for (int b = 0; b < s_bd_n; ++b) {
                if (!is_cond_branch(s_bd_buf[b]))
                    continue;
                if (b + 1 + simm_of(s_bd_buf[b]) == cur) {
                    from = b;
                    ++found;
                }
            }
            // No branch means no known way in, and several mean several possible histories, so
            // both fail. The hop limit ends chains of branches that would circle.
            if (found != 1 || ++hops > 8)
                return -1;
            cur = from + 2;  // the branch's delay slot runs before cur
            // The branch's slot lies at or past the starting word, so following it would not lead
            // backwards.
            if (cur > index)
                return -1;
        }
        const int k = cur - 1;
        const uint32_t w = s_bd_buf[k];
        const uint32_t op = op_of(w);
        if (op == 0x03 || (op == 0 && fn_of(w) == 0x09)) {
            // By the MIPS calling convention a callee preserves r16 to r23 (s0 to s7); any other
            // register may hold something new after the call, so the trace stops.
            if (reg < 16 || reg > 23)
                return -1;
            if (op == 0 && (int)rd_of(w) == reg)
                return k;
            cur = k;
            continue;
        }
        if (written_reg(w) == reg)
            return k;
        cur = k;
    }
    return -1;
}

}  // namespace

// Each step continues from the defining word d, not from index, so ADDIU r2,r2,imm looks up the
// older r2. For LUI r2,0x6666 then ORI r2,r2,0x6667, the ORI is found first, its base resolves to
// 0x66660000, and the result is 0x66666667. On failure *value is left untouched.
int psx_ws_bd_constant(int index, int lo, int reg, int depth, int32_t *value)
{
    if (reg == 0) {
        *value = 0;
        return 1;
    }
    if (depth <= 0)
        return 0;
    const int d = find_def(index, lo, reg);
    if (d < 0)
        return 0;
    const uint32_t w = s_bd_buf[d];
    const uint32_t op = op_of(w);
    int32_t base;
    switch (op) {
    case 0x0F:  // LUI
        *value = (int32_t)((w & 0xFFFFu) << 16);
        return 1;
    case 0x0D:  // ORI
        if (!psx_ws_bd_constant(d, lo, (int)rs_of(w), depth - 1, &base))
            return 0;
        *value = (int32_t)((uint32_t)base | (w & 0xFFFFu));
        return 1;
    case 0x09:  // ADDIU
        if (!psx_ws_bd_constant(d, lo, (int)rs_of(w), depth - 1, &base))
            return 0;
        *value = (int32_t)((uint32_t)base + (uint32_t)simm_of(w));
        return 1;
    case 0x00:
        if ((fn_of(w) == 0x21 || fn_of(w) == 0x25) && (rs_of(w) == 0 || rt_of(w) == 0))
            return psx_ws_bd_constant(d, lo, (int)(rs_of(w) ? rs_of(w) : rt_of(w)), depth - 1, value);
        return 0;
    default:
        return 0;
    }
}

int psx_ws_bd_camera(int index, int lo, int reg, int depth)
{
    if (reg == 0 || depth <= 0)
        return 0;
    const int d = find_def(index, lo, reg);
    if (d < 0)
        return 0;
    const uint32_t w = s_bd_buf[d];
    const uint32_t op = op_of(w);
    if (op == 0x21 || op == 0x25) {  // LH, LHU
        int32_t c;
        // The base register must resolve to a constant: LUI 0x1F80 gives 0x1F800000, and a load
        // offset of 0x176 then hits the camera halfword.
        if (!psx_ws_bd_constant(d, lo, (int)rs_of(w), 3, &c))
            return 0;
        return (uint32_t)c + (uint32_t)simm_of(w) == kCameraXHalf ? 1 : 0;
    }
    if (op == 0x08 || op == 0x09)
        return rs_of(w) ? psx_ws_bd_camera(d, lo, (int)rs_of(w), depth - 1) : 0;
    if (op == 0) {
        const uint32_t fn = fn_of(w);
        if (fn == 0x25 && rs_of(w) && rt_of(w))
            return 0;  // OR of two registers is no move
        // Either side of the sum may carry the camera; the other is not examined, so camera plus
        // some offset still counts.
        if (fn == 0x21 || fn == 0x25)
            return psx_ws_bd_camera(d, lo, (int)rs_of(w), depth - 1) ||
                   psx_ws_bd_camera(d, lo, (int)rt_of(w), depth - 1);
        // Only the minuend is followed: camera minus offset is accepted, offset minus camera is
        // not.
        if (fn == 0x23)
            return psx_ws_bd_camera(d, lo, (int)rs_of(w), depth - 1);
    }
    return 0;
}

namespace {

// The constant operand of the MULT at k is the division magic: defined by
// ORI or ADDIU over a traced constant base, or moved from a constant register.
bool magic_operand(int k, int lo, int reg)
{
    const int d = find_def(k, lo, reg);
    if (d < 0)
        return false;
    const uint32_t w = s_bd_buf[d];
    const uint32_t op = op_of(w);
    int32_t v;
    if (op == 0x0D || op == 0x09) {
        // Sixteen bits alone cannot form 0x66666667, so the upper half has to come from a traced
        // base.
        if (rs_of(w) == 0)
            return false;  // an immediate from r0
        if (!psx_ws_bd_constant(d, lo, (int)rs_of(w), 3, &v))
            return false;
        const uint32_t r = op == 0x0D ? ((uint32_t)v | (w & 0xFFFFu)) : (uint32_t)v + (uint32_t)simm_of(w);
        return r == kDiv80Magic;
    }
    if (op == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25) && (rs_of(w) == 0) != (rt_of(w) == 0)) {
        if (!psx_ws_bd_constant(d, lo, (int)(rs_of(w) ? rs_of(w) : rt_of(w)), 3, &v))
            return false;
        return (uint32_t)v == kDiv80Magic;
    }
    return false;
}

void add_site(uint32_t addr, int kind, int32_t param)
{
    // Scans from two MULTs can reach the same word; the first finding stands. Once 32 sites are
    // held, further ones are dropped.
    for (int k = 0; k < s_bd_site_n; ++k)
        if (s_bd_sites[k].addr == addr)
            return;
    if (s_bd_site_n < 32)
        s_bd_sites[s_bd_site_n++] = BdSite{addr, kind, param};
}

// The clamp that may follow the move of M into z at index j:
// SLL M,M,16; BGEZ M,+3; ADDIU M,z,imm; ADDU z,r0,r0; the same ADDIU.
bool clamp_follows(int j, int m, int z)
{
    if (j + 5 >= s_bd_n)
        return false;
    // The BGEZ is at j + 2, so its offset of 3 lands on j + 6, just past the pattern, with the
    // first ADDIU in its delay slot. When the low half of z is non-negative, M = z + imm;
    // otherwise z is cleared and the second ADDIU gives M = imm. With imm = 4, z = 7 yields 11 and
    // z = -3 yields 4.
    const uint32_t *w = &s_bd_buf[j + 1];
    const uint32_t sll = ((uint32_t)m << 16) | ((uint32_t)m << 11) | (16u << 6);
    const uint32_t bgez = (1u << 26) | ((uint32_t)m << 21) | (1u << 16) | 3u;
    const uint32_t addu = ((uint32_t)z << 11) | 0x21u;
    const bool addiu = op_of(w[2]) == 0x09 && rs_of(w[2]) == (uint32_t)z && rt_of(w[2]) == (uint32_t)m;
    return w[0] == sll && w[1] == bgez && addiu && w[3] == addu && w[4] == w[2];
}

// Steps 4 to 6 for the MULT at k.
void quotient_uses(int k)
{
    // Looks at words k + 2 to k + 17; the word directly after the MULT is not examined.
    const int end4 = s_bd_n < k + 18 ? s_bd_n : k + 18;
    int hi_reg = -1, m = -1, j = k + 2;
    for (; j < end4; ++j) {
        const uint32_t w = s_bd_buf[j];
        const uint32_t op = op_of(w);
        if (op == 0 && fn_of(w) == 0x10) {
            hi_reg = (int)rd_of(w);
            continue;
        }
        // Until HI has been read, a branch or jump ends the search, since the words after it need
        // not belong to this product.
        if (hi_reg < 0 && ((op >= 1 && op <= 7) || (op == 0 && (fn_of(w) == 0x08 || fn_of(w) == 0x09))))
            return;
        // An SRA by 5 of the MFHI result completes the division. For x = 800 the high word is 320,
        // and 320 >> 5 = 10 = 800 / 80.
        if (hi_reg >= 0 && op == 0 && fn_of(w) == 0x03 && (w & 0x7C0u) == 0x140u && (int)rt_of(w) == hi_reg) {
            m = (int)rd_of(w);
            break;
        }
    }
    if (m <= 0)
        return;
    // 5. The uses of M.
    int end = j + 1 + 8;
    int nuse = 0;
    int use_idx[2] = {0, 0};
    int32_t use_val[2] = {0, 0};
    int first_result = -1;
    for (int i = j + 1; i < end && i < s_bd_n && nuse < 2; ++i) {
        const uint32_t w = s_bd_buf[i];
        const uint32_t op = op_of(w);
        if (op == 0x02) {  // J: the scan ends after its delay slot
            // Only the delay slot still runs after the J, so the window shrinks to it and never
            // grows here.
            if (i + 2 < end)
                end = i + 2;
            continue;
        }
        if ((op >= 1 && op <= 7) || op == 0x03)
            return;
        if (op == 0 && (fn_of(w) == 0x08 || fn_of(w) == 0x09))
            return;
        if ((op == 0x08 || op == 0x09) && (int)rs_of(w) == m) {
            use_idx[nuse] = i;
            use_val[nuse] = simm_of(w);
            if (nuse == 0)
                first_result = (int)rt_of(w);
            ++nuse;
            continue;
        }
        if (op == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25)) {
            const int a = (int)rs_of(w), b = (int)rt_of(w), d = (int)rd_of(w);
            if ((a == m && b == 0) || (a == 0 && b == m)) {
                // The clamp leaves its result in M again, so the scan resumes behind its five
                // words with the same register, and the window is widened to make up for them.
                if (d != 0 && clamp_follows(i, m, d)) {
                    i += 5;
                    end = j + 1 + 14;
                    continue;
                }
                use_idx[nuse] = i;
                use_val[nuse] = 0;
                if (nuse == 0)
                    first_result = d;
                ++nuse;
                continue;
            }
            // Before the first use, a sum that includes M takes over as the quotient to follow.
            if (fn_of(w) == 0x21 && nuse == 0 && (a == m || b == m) && d != 0) {
                m = d;
                continue;
            }
        }
        // Covers the sign correction of a signed division, which subtracts the dividend's sign:
        // for x = -800 the shift leaves -11, and -11 - (-1) = -10. The difference is the new M.
        if (op == 0 && fn_of(w) == 0x23 && nuse == 0 && (rs_of(w) == (uint32_t)m || rt_of(w) == (uint32_t)m) &&
            rd_of(w) != 0) {
            m = (int)rd_of(w);
            continue;
        }
        if ((op >= 0x08 && op <= 0x0F) || op == 0) {
            const int wr = written_reg(w);
            // Once M or the first column's result is overwritten, the two uses no longer form a
            // pair, and no site is recorded.
            if (wr >= 0 && (wr == m || (first_result >= 0 && wr == first_result)))
                return;
        }
    }
    // Two equal offsets would give a distance of 0 and no lower or upper column.
    if (nuse < 2 || use_val[0] == use_val[1])
        return;
    const int32_t q = use_val[0], r = use_val[1];
    const int32_t diff = r - q;
    const int32_t param = diff < 0 ? -diff : diff;
    // Kind 1 marks the use with the smaller offset, kind 2 the one with the larger. Offsets -2
    // then 5 give diff 7: the first use is kind 1, the second kind 2, both with param 7. In the
    // order 5 then -2 the kinds swap and param stays 7.
    const int first_kind = diff >= 1 ? 1 : 2;
    add_site((uint32_t)use_idx[0], first_kind, param);
    add_site((uint32_t)use_idx[1], 3 - first_kind, param);
}

}  // namespace

int psx_ws_backdrop_kind_at(uint32_t count, uint32_t base, uint32_t pc, int32_t *param)
{
    if (param)
        *param = 0;
    if (count > kMaxWords)
        count = kMaxWords;
    s_bd_n = (int)count;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t a = base + 4 * k;
        // Words beyond RAM read as 0, a no-op, so they neither define a register nor match a
        // pattern.
        s_bd_buf[k] = a < g_psx_ram_size ? word_at(a) : 0;
    }
    s_bd_site_n = 0;
    for (int k = 0; k < s_bd_n; ++k) {
        const uint32_t w = s_bd_buf[k];
        // With the same register on both sides, one operand cannot be the constant and the other
        // the camera.
        if (!(op_of(w) == 0 && fn_of(w) == 0x18) || rs_of(w) == rt_of(w))
            continue;
        // Operands are traced back over at most 48 words.
        const int lo = k > 48 ? k - 48 : 0;
        const int rs = (int)rs_of(w), rt = (int)rt_of(w);
        // (constant, camera) pairs: (rs, rt), then (rt, rs); with rs = r0 only the second.
        const int pairs[2][2] = {{rs, rt}, {rt, rs}};
        for (int p = rs == 0 ? 1 : 0; p < 2; ++p) {
            if (!magic_operand(k, lo, pairs[p][0]))
                continue;
            if (!psx_ws_bd_camera(k, lo, pairs[p][1], 8))
                continue;
            quotient_uses(k);
            break;
        }
    }
    // Site entries hold word indexes; the answer is by address.
    const uint32_t o = pc & 0x1FFFFFFFu;
    // base must be physical: pc has lost its segment bits, so a base that kept them would match no
    // site.
    for (int k = 0; k < s_bd_site_n; ++k)
        if (base + 4 * s_bd_sites[k].addr == o) {
            if (param)
                *param = s_bd_sites[k].param;
            return s_bd_sites[k].kind;
        }
    return 0;
}

int ws_cull_site(uint32_t pc)
{
    const uint32_t o = ram_off(pc);
    // Code outside RAM, such as the ROM, is answered without touching the cache.
    if (o >= g_psx_ram_size)
        return 0;
    const uint32_t word = word_at(o);
    FlagEntry &e = s_cull_cache[slot_of(pc)];
    if (e.valid && e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word)
        return e.result;
    uint32_t start;
    const int n = read_window(o, 0, 257, s_cull_buf, &start);
    const int r = psx_ws_func_has_screen_cull(s_cull_buf, n) ? 1 : 0;
    e = FlagEntry{pc, g_dirty_ram_code_gen, word, 1, (uint8_t)r};
    return r;
}

int ws_auto_bltz_site(uint32_t pc)
{
    const uint32_t o = ram_off(pc);
    if (o >= g_psx_ram_size)
        return 0;
    const uint32_t word = word_at(o);
    FlagEntry &e = s_bltz_cache[slot_of(pc)];
    if (e.valid && e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word)
        return e.result;
    uint32_t start;
    const int n = read_window(o, 0, 257, s_bltz_buf, &start);
    // Position of pc's own word in the buffer: 128 normally, o / 4 when the window was cut off at
    // address 0.
    const int idx = (int)((o - start) / 4);
    const int r = (psx_ws_func_has_screen_cull(s_bltz_buf, n) && psx_ws_cull_bltz_at(s_bltz_buf, n, idx)) ? 1 : 0;
    e = FlagEntry{pc, g_dirty_ram_code_gen, word, 1, (uint8_t)r};
    return r;
}

int ws_backdrop_kind(uint32_t pc, int32_t *param)
{
    *param = 0;
    const uint32_t o = ram_off(pc);
    if (o >= g_psx_ram_size)
        return 0;
    const uint32_t word = word_at(o);
    KindEntry &e = s_bd_cache[slot_of(pc)];
    if (!(e.valid && e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word)) {
        // The bounds of read_window with four extra bytes. Only the range is worked out here,
        // because the analysis copies the words itself.
        const uint32_t start = (o < kWindowBytes ? kWindowBytes : o) - kWindowBytes;
        uint32_t hi = o + kWindowBytes + 4;
        if (hi > g_psx_ram_size)
            hi = g_psx_ram_size;
        uint32_t count = (hi - start) / 4;
        if (count > kMaxWords)
            count = kMaxWords;
        int32_t p = 0;
        // Passes o and not pc, so that it is in the same folded form as start; a mirrored pc would
        // match no site.
        const int kind = psx_ws_backdrop_kind_at(count, start, o, &p);
        e = KindEntry{pc, g_dirty_ram_code_gen, word, 1, (uint8_t)kind, (int16_t)p};
    }
    *param = e.param;
    return e.kind;
}

int ws_backdrop_preload(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t *result_out)
{
    if (!psx_ws_backdrop_preload())
        return 0;
    int32_t param;
    const int kind = ws_backdrop_kind(pc, &param);
    if (kind == 0)
        return 0;
    uint32_t *r = ctx->gpr;
    const uint32_t rs = rs_of(insn), rt = rt_of(insn);
    uint32_t source, dest;
    // A register-form site is a move with r0 as one operand, so the other operand is the value.
    // The immediate form takes the ordinary sum.
    if (op_of(insn) == 0) {
        source = rt ? r[rt] : r[rs];
        dest = rd_of(insn);
    } else {
        source = r[rs] + (uint32_t)simm_of(insn);
        dest = rt;
    }
    g_ws_bd_from_interp = 1;
    const uint32_t result = psx_ws_backdrop_value(source, kind == 2, param);
    // Written before the reads below, so if dest is r16, r20 or r23 they see the new value.
    r[dest] = result;
    r[0] = 0;
    *result_out = result;
    const uint32_t cam_word = ctx->mem.mem_read32(kCameraWord);
    // The camera is the signed upper half of the word: 0xFF380000 gives -200.
    const int32_t camera_x = (int32_t)(int16_t)(cam_word >> 16);
    const uint32_t byte = ctx->mem.mem_read8(r[16] + 3) & 0xFFu;
    const int32_t r23 = (int32_t)(int16_t)(r[23] & 0xFFFFu);
    psx_ws_backdrop_ring_note(pc, kind, param, source, result, r23, camera_x, byte, r[20], r[16]);
    // r23 serves as a word index into the data at r20. With r20 = 0x80100000, r23 = 2 and 0x4000
    // stored at 0x80100008, the range ends at 0x80104400. For an index outside 1 to 256 nothing is
    // read and the previous range stays.
    if (r23 >= 1 && r23 <= 256) {
        g_ws_backdrop_lo = r[20];
        g_ws_backdrop_hi = r[20] + 1024 + ctx->mem.mem_read32(r[20] + 4 * (uint32_t)r23);
    }
    return 1;
}

void interp_ws_reset()
{
    // Zeroing clears every valid flag, so the next query at any pc runs its analysis again.
    std::memset(s_cull_cache, 0, sizeof s_cull_cache);
    std::memset(s_bltz_cache, 0, sizeof s_bltz_cache);
    std::memset(s_bd_cache, 0, sizeof s_bd_cache);
    s_bd_n = 0;
    s_bd_site_n = 0;
    g_ws_bd_from_interp = 0;
    g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
}
