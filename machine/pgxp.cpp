/*
 * Shadows the values that the guest CPU and GTE move around with more exact ones. Memory words and
 * registers each have a PGXPValue: x and y in 16.16 for the low and high halves, plus optional
 * depth and projection. The CPU and GTE feeds create shadows and carry them through loads, stores
 * and arithmetic, and the lookups return them while the guest word still matches. A shadow counts
 * only while its generation equals s_gen, so one increment drops them all. CPU mode adds doubles
 * for registers. Suppression pauses the feeds' recording, and checkpoints journal memory shadows
 * so that a rollback can restore them.
 */
#include "machine/pgxp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "machine/memory.h"
#include "machine/mod_arena.h"
#include "runtime/psx_cpu_state.h"
#include "machine/gte_precision.h"

// Cached result of the enabled switch and the suppression depth, so a feed can leave after one
// test. update_active must run after either input changes, or the feeds keep acting on the old
// state.
int g_pgxp_active = 0;
int g_pgxp_track_interp = 0;

namespace {

// A register's value as a double, for results whose fraction or size does not suit a 16.16 half.
// It describes the register only while gen equals s_gen and raw equals the guest value being read,
// so readers test both.
struct PGXPNum {
    double v;
    uint32_t raw;
    uint32_t gen;
};

// One memory shadow as it was before its first change inside a checkpoint. bit is its position in
// s_cp_bitmap, which lets the rollback clear just the bits that were set.
struct JournalEntry {
    PGXPValue *entry;
    uint32_t bit;
    PGXPValue saved;
};

// ---- State ---------------------------------------------------------------------
int s_enabled = 0;
// Turns on tracking through arithmetic, HI/LO and GTE control registers, and the double shadows.
// With it off, whole-word moves, halfword loads and stores, bitwise operations and GTE data
// register transfers still carry shadows.
int s_cpu_mode = 0;
int s_projection_tracking = 0;
int s_preserve_projection = 0;
int s_culling = 0;
// Largest accepted distance, in pixels, between a precise coordinate and its integer. A negative
// value switches the test off.
float s_tolerance = 0.5f;
int s_position_fallback = 1;
// Current generation. It is kept nonzero, because 0 in an entry marks it as stale and is also what
// freshly zeroed tables contain.
uint32_t s_gen = 1;
int s_suppress = 0;
// Set when an invalidation is asked for under suppression. pgxp_suppress_end carries it out when
// the depth returns to 0, and several requests merge into one.
int s_deferred_invalidate = 0;
int s_mod_request = 0, s_mod_request_cpu = 0, s_mod_request_cull = 0;

PGXPValue *s_ram = nullptr;  // PGXP_RAM_ENTRIES, allocated on first enable
PGXPValue s_scratch[PGXP_SCRATCH_ENTRIES];
// Entries 32 and 33 stand for HI and LO. Entry 0 is not written by the feeds and so stays stale,
// which makes register zero read as having no shadow.
PGXPValue s_gpr[34];
PGXPValue s_gte[32];
PGXPValue s_gtc[32];
PGXPNum s_gpr_s[34];
PGXPNum s_gte_s[32];
PGXPNum s_gtc_s[32];

// Checkpoint.
int s_cp_depth = 0;
// Set when the journal can no longer describe every change since the checkpoint began. The
// rollback then drops the memory shadows by invalidating instead of trusting the journal.
bool s_cp_lossy = false;
uint8_t *s_cp_bitmap = nullptr;  // one bit per RAM entry, then per scratchpad entry
// The static_assert pins the table sizes: 0x200000 RAM words, 0x200000 GPU-DMA arena words,
// 0x40000 mod-arena words and 256 scratchpad words make 4456704 bits, or 557088 bytes. A change to
// a region in mem_ref must change this too.
constexpr uint32_t kBitmapBytes = (PGXP_RAM_ENTRIES + PGXP_SCRATCH_ENTRIES) / 8;
static_assert(kBitmapBytes == 557088);
PGXPValue *s_cp_ram = nullptr;
JournalEntry *s_journal = nullptr;
uint32_t s_journal_n = 0, s_journal_cap = 0;
PGXPValue s_cp_gpr[34], s_cp_gte[32], s_cp_gtc[32];
PGXPNum s_cp_gpr_s[34], s_cp_gte_s[32], s_cp_gtc_s[32];
uint32_t s_cp_gen = 0;
int s_cp_suppress = 0, s_cp_deferred = 0;

// Diagnostics.
PGXPStoreRecord *s_store_ring = nullptr;
uint64_t s_store_seq = 0;
// Borrowed pointers that are read again for each stored record, so whoever sets them must keep
// them valid. Null gives 0 in the records.
const uint32_t *s_trace_pc = nullptr;
const uint32_t *s_trace_frame = nullptr;
uint64_t s_stats[PGXP_STAT_COUNT];
PGXPMissRecord s_miss_ring[PGXP_MISS_RING_CAP];
uint64_t s_miss_seq = 0;

// ---- Small helpers ------------------------------------------------------------------
inline void update_active()
{
    g_pgxp_active = (s_enabled && s_suppress == 0) ? 1 : 0;
    g_pgxp_track_interp = g_pgxp_active;
}

inline bool cur(const PGXPValue &s) { return s.generation == s_gen; }
inline bool cur(const PGXPNum &n) { return n.gen == s_gen; }
inline int32_t lo16s(uint32_t v) { return int32_t(int16_t(uint16_t(v))); }
inline int32_t hi16s(uint32_t v) { return int32_t(int16_t(uint16_t(v >> 16))); }
// The 16.16 form of a half without extra precision. For v = 0x0005FFFE, exact_x gives -2.0 as
// 0xFFFE0000 and exact_y gives 5.0 as 0x00050000.
inline int32_t exact_x(uint32_t v) { return int32_t(uint32_t(lo16s(v)) << 16); }
inline int32_t exact_y(uint32_t v) { return int32_t(v & 0xFFFF0000u); }
inline bool fits_s16(uint32_t v) { return int32_t(v) >= -32768 && int32_t(v) <= 32767; }

// A current shadow with no flags: it records that the guest value is known but that neither half
// is precise. Writing it replaces an older shadow that could otherwise match again by raw value.
inline PGXPValue imprecise(uint32_t v)
{
    PGXPValue r{};
    r.raw = v;
    r.generation = s_gen;
    return r;
}

inline void num_set(PGXPNum &n, double v, uint32_t raw) { n = PGXPNum{v, raw, s_gen}; }
inline void num_clear(PGXPNum &n) { n.gen = 0; }

// The raw mismatch rule: a shadow used for a guest value other than its raw
// keeps only the halves that still describe the value.
inline void apply_raw(PGXPValue &s, uint32_t v)
{
    if (s.raw == v)
        return;
    s.flags &= uint16_t(~PGXP_F_PROJ);
    if ((s.flags & PGXP_F_X) && uint16_t(s.raw) != uint16_t(v))
        s.flags &= uint16_t(~(PGXP_F_X | PGXP_F_Z | PGXP_F_PROJ | PGXP_F_XWIN));
    if ((s.flags & PGXP_F_Y) && (s.raw >> 16) != (v >> 16))
        s.flags &= uint16_t(~(PGXP_F_Y | PGXP_F_Z | PGXP_F_YWIN));
    s.raw = v;
}

inline bool usable_x(const PGXPValue &s, uint32_t v)
{
    return cur(s) && (s.flags & PGXP_F_X) && uint16_t(s.raw) == uint16_t(v);
}
inline bool usable_y(const PGXPValue &s, uint32_t v)
{
    return cur(s) && (s.flags & PGXP_F_Y) && (s.raw >> 16) == (v >> 16);
}
inline bool has_depth(const PGXPValue &s) { return cur(s) && (s.flags & PGXP_F_Z) && s.z != 0; }

// Half validity window: p (16.16) against its integer n.
inline bool window_ok(int32_t p, int32_t n, bool wide, bool pp_range)
{
    const int64_t d = int64_t(p) - int64_t(n) * 65536;
    if (wide)
        return d >= -0xFFFF && d <= 0x1FFFF;
    if (s_preserve_projection && pp_range)
        return d >= -0x3FFFF && d <= 0x4FFFF;
    return (p >> 16) == n;
}

// For a wide half the distance is measured from the interval n to n + 1, not from n. With a
// tolerance of 0.5, a value of n + 1.25 passes when wide (0.25 away), while n + 0.75 fails when
// not wide.
inline bool tolerance_ok(int32_t p, int32_t n, bool wide)
{
    const float t = s_tolerance;
    if (t < 0)
        return true;
    const double f = (double(p) - double(n) * 65536.0) / 65536.0;
    if (!wide)
        return std::fabs(f) <= t;
    if (f < 0)
        return -f <= t;
    if (f > 1)
        return f - 1 <= t;
    return true;
}

// A half of 16 bits whose low 11 bits read as a signed value lie in
// -1023..1022 with bits 11 and 12 agreeing with the sign (the GPU reads the
// same coordinate).
inline bool pp_half_range(uint32_t half)
{
    const int32_t s = int32_t(half << 21) >> 21;
    if (s < -1023 || s > 1022)
        return false;
    const uint32_t b = (half >> 11) & 3u;
    return s < 0 ? b == 3u : b == 0u;
}

// ---- Memory shadows -----------------------------------------------------------------
struct MemRef {
    PGXPValue *v;
    uint32_t bit;
};

// Maps a guest address to its word's shadow and its checkpoint bit. The segment bits are removed
// first, so cached and uncached addresses share one entry. v is null for an address without a
// shadow, and outside the scratchpad also until the RAM table exists; callers must test it.
inline MemRef mem_ref(uint32_t address)
{
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys < 0x1F800400u) {
        const uint32_t i = (phys >> 2) & 0xFFu;
        return {&s_scratch[i], PGXP_RAM_ENTRIES + i};
    }
    if (!s_ram)
        return {nullptr, 0};
    // The table holds three regions in a row: RAM, folded by the mask so that mirrors share
    // entries, then the GPU-DMA arena, then the mod arena. Address 0x80800010 becomes physical
    // 0x00800010 and lands at 0x200000 + 4.
    uint32_t i;
    if (phys < 0x00800000u)
        i = ((phys & g_psx_ram_mask) >> 2) & 0x1FFFFFu;
    else if (phys < 0x01000000u)
        i = 0x200000u + ((phys - 0x00800000u) >> 2);
    else if (phys >= 0x1F000000u && phys < 0x1F100000u)
        i = 0x400000u + ((phys - 0x1F000000u) >> 2);
    else
        return {nullptr, 0};
    return {&s_ram[i], i};
}

// Saves a memory shadow before its first change inside a checkpoint; later changes to the same
// word find the bit set and cost nothing more. It must run before the write, because the saved
// copy is taken from the live entry.
void journal_note(const MemRef &m)
{
    if (s_cp_depth <= 0 || s_cp_lossy)
        return;
    // A RAM table that appeared after the checkpoint began makes the saved pointers and the
    // current table disagree, so the journal gives up.
    if (!s_cp_bitmap || s_cp_ram != s_ram) {
        s_cp_lossy = true;
        return;
    }
    uint8_t &byte = s_cp_bitmap[m.bit >> 3];
    const uint8_t mask = uint8_t(1u << (m.bit & 7));
    if (byte & mask)
        return;
    if (s_journal_n == s_journal_cap) {
        // The journal starts at 65536 entries and doubles. The comparison on the next line catches
        // a doubling that wraps to a smaller number, which then counts as a failed allocation.
        const uint32_t cap = s_journal_cap ? s_journal_cap * 2 : 65536u;
        void *p = cap > s_journal_cap ? std::realloc(s_journal, size_t(cap) * sizeof(JournalEntry)) : nullptr;
        if (!p) {
            s_cp_lossy = true;
            return;
        }
        s_journal = static_cast<JournalEntry *>(p);
        s_journal_cap = cap;
    }
    s_journal[s_journal_n++] = JournalEntry{m.v, m.bit, *m.v};
    // The bit is set only once the entry is stored. The rollback relies on this: it clears bits by
    // walking the journal, so a bit without an entry would stay set into the next checkpoint.
    byte |= mask;
}

// Call this before every write to a memory shadow, including changes made by apply_raw and setting
// the generation to 0. A write that skips it survives a rollback.
inline void mem_touch(const MemRef &m)
{
    if (s_cp_depth > 0)
        journal_note(m);
}

void clear_all_stores()
{
    if (s_ram)
        std::memset(static_cast<void *>(s_ram), 0, size_t(PGXP_RAM_ENTRIES) * sizeof(PGXPValue));
    std::memset(static_cast<void *>(s_scratch), 0, sizeof s_scratch);
    std::memset(static_cast<void *>(s_gpr), 0, sizeof s_gpr);
    std::memset(static_cast<void *>(s_gte), 0, sizeof s_gte);
    std::memset(static_cast<void *>(s_gtc), 0, sizeof s_gtc);
    std::memset(static_cast<void *>(s_gpr_s), 0, sizeof s_gpr_s);
    std::memset(static_cast<void *>(s_gte_s), 0, sizeof s_gte_s);
    std::memset(static_cast<void *>(s_gtc_s), 0, sizeof s_gtc_s);
}

// Normally this is one increment. When the counter wraps to 0, very old entries could match a
// reused number, so the tables are zeroed and counting restarts at 1. The zeroing goes around the
// journal, hence the lossy mark.
void invalidate_now()
{
    if (++s_gen == 0) {
        clear_all_stores();
        if (s_cp_depth > 0)
            s_cp_lossy = true;
        s_gen = 1;
    }
}

void invalidate_or_defer()
{
    if (s_suppress > 0)
        s_deferred_invalidate = 1;
    else
        invalidate_now();
}

// Writes one record into a ring where the slot is the sequence number modulo the capacity, so the
// oldest record is overwritten. Pass dst after the store has updated it, as the record shows the
// resulting flags and coordinates.
void store_ring_note(uint32_t address, uint32_t value, uint32_t opcode, uint32_t reg, const PGXPValue *src,
                     const PGXPValue &dst)
{
    if (!s_store_ring)
        return;
    PGXPStoreRecord &r = s_store_ring[s_store_seq % PGXP_STORE_RING_CAP];
    r = PGXPStoreRecord{};
    r.seq = s_store_seq++;
    r.frame = s_trace_frame ? *s_trace_frame : 0;
    r.pc = s_trace_pc ? *s_trace_pc : 0;
    r.address = address;
    r.value = value;
    r.opcode = uint8_t(opcode);
    r.reg = uint8_t(reg);
    r.src_valid = src && cur(*src) ? 1 : 0;
    r.src_flags = src ? src->flags : 0;
    r.dst_flags = dst.flags;
    r.dst_x = dst.x;
    r.dst_y = dst.y;
}

// ---- CPU-mode numbers --------------------------------------------------------------
bool number_of(const PGXPValue &s, const PGXPNum &n, uint32_t v, double *out)
{
    if (cur(n) && n.raw == v) {
        *out = n.v;
        return true;
    }
    if (cur(s) && s.raw == v && (s.flags & (PGXP_F_X | PGXP_F_Y)) == (PGXP_F_X | PGXP_F_Y) &&
        int32_t(v) >= -32768 && int32_t(v) <= 65535 && s.y == exact_y(v)) {
        double d = double(s.x) / 65536.0;
        // x is stored against the signed low half, so unsigned values from 0x8000 up need the wrap
        // undone. For v = 0xFFF0, x is about -16.0, and adding 65536 gives about 65520.
        if (v >= 0x8000u && v <= 0xFFFFu)
            d += 65536.0;
        *out = d;
        return true;
    }
    return false;
}

inline bool gpr_number(uint32_t r, uint32_t v, double *out)
{
    if (r == 0)
        return false;
    return number_of(s_gpr[r], s_gpr_s[r], v, out);
}

// Bitwise combine of operand a with operand b (b may have no shadow).
PGXPValue bitwise_combine(const PGXPValue *a, uint32_t av, const PGXPValue *b, uint32_t bv, uint32_t result)
{
    PGXPValue r = imprecise(result);
    struct Op {
        const PGXPValue *s;
        uint32_t v;
    };
    Op ops[2] = {{a, av}, {b, bv}};
    const bool a_depth = a && has_depth(*a);
    const bool b_depth = b && has_depth(*b);
    // The operand with depth is tried first, so that it supplies both halves where both operands
    // could, and its depth can be kept.
    if (b_depth && !a_depth)
        std::swap(ops[0], ops[1]);

    auto supplies_x = [&](const Op &o) {
        if (!o.s || !usable_x(*o.s, o.v))
            return false;
        const uint32_t half = o.v & 0xFFFFu;
        if (!window_ok(o.s->x, lo16s(o.v), o.s->flags & PGXP_F_XWIN, pp_half_range(half)))
            return false;
        return ((result ^ o.v) & 0x7FFu) == 0;
    };
    auto supplies_y = [&](const Op &o) {
        if (!o.s || !usable_y(*o.s, o.v))
            return false;
        const uint32_t half = o.v >> 16;
        if (!window_ok(o.s->y, hi16s(o.v), o.s->flags & PGXP_F_YWIN, pp_half_range(half)))
            return false;
        return ((result ^ o.v) & 0x07FF0000u) == 0;
    };
    const Op *xs = nullptr, *ys = nullptr;
    for (const Op &o : ops)
        if (!xs && supplies_x(o))
            xs = &o;
    for (const Op &o : ops)
        if (!ys && supplies_y(o))
            ys = &o;
    if (xs) {
        // Moves the coordinate by the change in the integer half and keeps the fraction. If ORI
        // 0x0800 turns the low half 0x0020 into 0x0820, x goes from 32.5 to 2080.5. A result half
        // of 0 without a supplier is exact and gets its flag as well.
        r.x = int32_t(int64_t(xs->s->x) + int64_t(lo16s(result) - lo16s(xs->v)) * 65536);
        r.flags |= PGXP_F_X | (xs->s->flags & PGXP_F_XWIN);
    } else if ((result & 0xFFFFu) == 0) {
        r.x = 0;
        r.flags |= PGXP_F_X;
    }
    if (ys) {
        r.y = int32_t(int64_t(ys->s->y) + int64_t(hi16s(result) - hi16s(ys->v)) * 65536);
        r.flags |= PGXP_F_Y | (ys->s->flags & PGXP_F_YWIN);
    } else if ((result >> 16) == 0) {
        r.y = 0;
        r.flags |= PGXP_F_Y;
    }
    // Depth survives only when one operand supplied both halves and the other has no depth of its
    // own; otherwise it would be unclear which vertex the depth describes.
    if (xs && xs == ys && has_depth(*xs->s)) {
        const Op &other = (xs == &ops[0]) ? ops[1] : ops[0];
        if (!(other.s && has_depth(*other.s))) {
            r.z = xs->s->z;
            r.flags |= PGXP_F_Z;
        }
    }
    return r;
}

// Copy of a source shadow for a destination that takes the same value.
inline PGXPValue copy_for(const PGXPValue &src, uint32_t result)
{
    if (!cur(src))
        return imprecise(result);
    PGXPValue r = src;
    apply_raw(r, result);
    return r;
}

inline void set_gpr(uint32_t d, const PGXPValue &v)
{
    if (d != 0 && d < 34)
        s_gpr[d] = v;
}

// ---- Precise-vertex checks ---------------------------------------------------------
enum : int { CHECK_OK = 0, CHECK_WINDOW = 1, CHECK_TOL = 2 };

// The window is tested before the tolerance because the caller treats the results differently: a
// window failure discards the depth, while a tolerance failure keeps it with integer coordinates.
int vertex_checks(int32_t x, int32_t y, uint16_t flags, uint32_t word, int32_t gx, int32_t gy)
{
    const bool xw = flags & PGXP_F_XWIN, yw = flags & PGXP_F_YWIN;
    const bool xpp = gx >= -1023 && gx <= 1022 && (((word >> 11) & 3u) == (gx < 0 ? 3u : 0u));
    const bool ypp = gy >= -1023 && gy <= 1022 && (((word >> 27) & 3u) == (gy < 0 ? 3u : 0u));
    if (!window_ok(x, gx, xw, xpp) || !window_ok(y, gy, yw, ypp))
        return CHECK_WINDOW;
    if (!tolerance_ok(x, gx, xw) || !tolerance_ok(y, gy, yw))
        return CHECK_TOL;
    return CHECK_OK;
}

// The GPU reads vertex coordinates as 11-bit signed values: a word whose
// upper bits disagree with bit 10 lands elsewhere than its 16-bit half says.
inline void wrap_adjust(uint32_t word, int32_t gx, int32_t gy, int32_t &x, int32_t &y)
{
    // u is the 11-bit signed reading of the Y half. If the caller's gy is that reading, the
    // precise y moves by the same distance. For a half of 0x0900, the 16-bit reading is 2304 and
    // the 11-bit reading is 256, so y moves by -2048 pixels. X is handled the same way below.
    const int32_t u = int32_t(word << 5) >> 21;
    const uint32_t top = word >> 27;
    if (gy == u && top != 0 && top != 0x1Fu && gy != hi16s(word))
        y = int32_t(int64_t(y) + int64_t(u - hi16s(word)) * 65536);
    const int32_t v = int32_t(word << 21) >> 21;
    const uint32_t mid = (word >> 11) & 0x1Fu;
    if (gx == v && mid != 0 && mid != 0x1Fu && gx != lo16s(word))
        x = int32_t(int64_t(x) + int64_t(v - lo16s(word)) * 65536);
}

// Steps 1 to 6 of the lookup; count is false for the probe.
int vertex_lookup(uint32_t address, uint32_t word, int32_t gx, int32_t gy, int32_t *ox, int32_t *oy, uint32_t *oz,
                  bool count)
{
    int32_t x = 0, y = 0;
    uint32_t z = 0;
    uint16_t win = 0;
    int verdict = 0;
    if (count)
        ++s_stats[PGXP_ST_LOOKUPS];
    if (s_enabled && address != 0xFFFFFFFFu) {
        const MemRef m = mem_ref(address);
        // A shadow that is current but has another raw word or just one precise half is counted as
        // unusable. The lookup then goes on to the position cache, if that is allowed.
        if (m.v && cur(*m.v) && (m.v->flags & (PGXP_F_X | PGXP_F_Y))) {
            if (m.v->raw == word && (m.v->flags & (PGXP_F_X | PGXP_F_Y)) == (PGXP_F_X | PGXP_F_Y)) {
                x = m.v->x;
                y = m.v->y;
                z = (m.v->flags & PGXP_F_Z) ? m.v->z : 0;
                win = m.v->flags & (PGXP_F_XWIN | PGXP_F_YWIN);
                verdict = 2;
            } else if (count) {
                ++s_stats[PGXP_ST_UNUSABLE];
            }
        }
    }
    if (verdict == 0 && s_position_fallback) {
        if (count) {
            if (gte_geometry_correction_lookup(word, &x, &y))
                verdict = 1;
        } else if (gte_geometry_correction_lookup_probe(word, &x, &y)) {
            verdict = 1;
        }
    }
    auto integer = [&](uint32_t zz) {
        if (ox) {
            *ox = int32_t(uint32_t(gx) << 16);
            *oy = int32_t(uint32_t(gy) << 16);
            *oz = zz;
        }
        return 0;
    };
    if (verdict == 0) {
        if (count)
            ++s_stats[PGXP_ST_INTEGER];
        return integer(0);
    }
    // This has to come before the checks: without the shift, a coordinate that the GPU wraps would
    // be far from gx or gy and fail the window.
    wrap_adjust(word, gx, gy, x, y);
    const int chk = vertex_checks(x, y, win, word, gx, gy);
    if (chk == CHECK_WINDOW) {
        if (count) {
            ++s_stats[PGXP_ST_WINDOW_REJ];
            ++s_stats[PGXP_ST_INTEGER];
        }
        return integer(0);
    }
    if (chk == CHECK_TOL) {
        if (count) {
            ++s_stats[PGXP_ST_TOL_REJ];
            if (z != 0)
                ++s_stats[PGXP_ST_TOL_REJ_Z];
            ++s_stats[PGXP_ST_INTEGER];
        }
        // The depth from memory stays valid here, since the word matched and only the distance was
        // too large. The position cache supplies no depth.
        return integer(verdict == 2 ? z : 0);
    }
    if (count) {
        ++s_stats[verdict == 2 ? PGXP_ST_PRECISE : PGXP_ST_CACHE];
        if (z != 0)
            ++s_stats[PGXP_ST_WITH_Z];
    }
    if (ox) {
        *ox = x;
        *oy = y;
        *oz = z;
    }
    return verdict;
}

void miss_note(uint32_t address, uint32_t word, const PGXPValue *s, uint8_t reason, int counter)
{
    ++s_stats[counter];
    PGXPMissRecord &r = s_miss_ring[s_miss_seq % PGXP_MISS_RING_CAP];
    r = PGXPMissRecord{};
    r.seq = s_miss_seq++;
    r.address = address;
    r.word = word;
    r.shadow_word = s ? s->raw : 0;
    r.flags = s ? uint8_t(s->flags) : 0;
    r.current = s && cur(*s) ? 1 : 0;
    r.reason = reason;
}

// These commands leave the doubles in IR and MAC1 to MAC3 standing in pgxp_gte_op_end. For 0x12
// (MVMVA) this lets the numbers written by pgxp_gte_mvmva live on after the command.
inline bool gte_op_keeps_values(uint32_t op) { return op == 0x06 || op == 0x12 || op == 0x2D || op == 0x2E; }

}  // namespace

// ---- Switches ----------------------------------------------------------------------
void pgxp_set_enabled(int on)
{
    on = on ? 1 : 0;
    if (!on) {
        if (!s_enabled)
            return;
        s_enabled = 0;
        update_active();
        return;
    }
    if (s_enabled && s_ram)
        return;
    if (!s_store_ring)
        s_store_ring = static_cast<PGXPStoreRecord *>(std::calloc(PGXP_STORE_RING_CAP, sizeof(PGXPStoreRecord)));
    if (!s_ram) {
        s_ram = static_cast<PGXPValue *>(std::calloc(PGXP_RAM_ENTRIES, sizeof(PGXPValue)));
        if (!s_ram)
            return;  // PGXP stays off
    }
    s_enabled = 1;
    invalidate_or_defer();
    update_active();
}

int pgxp_enabled() { return s_enabled; }
int pgxp_active() { return g_pgxp_active; }
void pgxp_set_cpu_mode(int on) { s_cpu_mode = on ? 1 : 0; }
int pgxp_cpu_mode() { return s_cpu_mode; }
void pgxp_set_culling(int on) { s_culling = on ? 1 : 0; }
int pgxp_culling() { return s_culling; }
void pgxp_set_preserve_projection(int on) { s_preserve_projection = on ? 1 : 0; }
int pgxp_preserve_projection() { return s_preserve_projection; }
void pgxp_set_position_fallback(int on) { s_position_fallback = on ? 1 : 0; }
int pgxp_position_fallback() { return s_position_fallback; }
// A real change drops the shadows, so that entries made with and without projection records do not
// mix. Setting the same value again leaves them alone.
void pgxp_set_projection_tracking(int on)
{
    on = on ? 1 : 0;
    if (on != s_projection_tracking) {
        s_projection_tracking = on;
        invalidate_or_defer();
    }
}
int pgxp_projection_tracking() { return s_projection_tracking; }
void pgxp_set_tolerance(float t) { s_tolerance = t; }
float pgxp_tolerance() { return s_tolerance; }

// ---- Invalidation, suppression, checkpoints ---------------------------------------
void pgxp_invalidate_all() { invalidate_or_defer(); }

// Makes a single word stale, for memory changed in a way the store feed does not see.
void pgxp_invalidate_word(uint32_t address)
{
    if (!g_pgxp_active)
        return;
    const MemRef m = mem_ref(address);
    if (!m.v)
        return;
    mem_touch(m);
    m.v->generation = 0;
}

// Calls nest, and recording resumes when the depth is back at 0. Each begin needs its own
// pgxp_suppress_end.
int pgxp_suppress_begin()
{
    ++s_suppress;
    update_active();
    return s_suppress;
}

int pgxp_suppress_end()
{
    if (s_suppress <= 0)
        return 0;
    if (--s_suppress == 0) {
        // The held-back invalidation runs before update_active, so no feed becomes active while
        // the old shadows still count.
        if (s_deferred_invalidate) {
            s_deferred_invalidate = 0;
            invalidate_now();
        }
    }
    update_active();
    return s_suppress;
}

// Only the outermost call saves anything. Registers are few and are copied whole; memory shadows
// are saved one by one when first changed, which avoids copying more than four million entries.
void pgxp_checkpoint_begin()
{
    if (s_cp_depth++ > 0)
        return;
    s_cp_lossy = false;
    if (!s_cp_bitmap) {
        s_cp_bitmap = static_cast<uint8_t *>(std::calloc(kBitmapBytes, 1));
        if (!s_cp_bitmap)
            s_cp_lossy = true;
    }
    s_cp_ram = s_ram;
    std::memcpy(s_cp_gpr, s_gpr, sizeof s_gpr);
    std::memcpy(s_cp_gte, s_gte, sizeof s_gte);
    std::memcpy(s_cp_gtc, s_gtc, sizeof s_gtc);
    std::memcpy(s_cp_gpr_s, s_gpr_s, sizeof s_gpr_s);
    std::memcpy(s_cp_gte_s, s_gte_s, sizeof s_gte_s);
    std::memcpy(s_cp_gtc_s, s_gtc_s, sizeof s_gtc_s);
    s_cp_gen = s_gen;
    s_cp_suppress = s_suppress;
    s_cp_deferred = s_deferred_invalidate;
    s_journal_n = 0;
}

// An inner call only lowers the depth; the state returns at the outermost one. Besides the shadows
// this restores the generation, the suppression depth and the deferred request, so invalidations
// made since the checkpoint are undone too.
void pgxp_checkpoint_rollback()
{
    if (s_cp_depth <= 0)
        return;
    if (--s_cp_depth > 0)
        return;
    const bool reallocated = s_cp_ram != s_ram;
    for (uint32_t i = s_journal_n; i-- > 0;) {
        const JournalEntry &j = s_journal[i];
        // The saved pointers are used only if the RAM table is the one the checkpoint started
        // with. The bitmap bits are cleared either way, because the next checkpoint expects an
        // empty bitmap.
        if (!reallocated)
            *j.entry = j.saved;
        if (s_cp_bitmap)
            s_cp_bitmap[j.bit >> 3] &= uint8_t(~(1u << (j.bit & 7)));
    }
    s_journal_n = 0;
    std::memcpy(s_gpr, s_cp_gpr, sizeof s_gpr);
    std::memcpy(s_gte, s_cp_gte, sizeof s_gte);
    std::memcpy(s_gtc, s_cp_gtc, sizeof s_gtc);
    std::memcpy(s_gpr_s, s_cp_gpr_s, sizeof s_gpr_s);
    std::memcpy(s_gte_s, s_cp_gte_s, sizeof s_gte_s);
    std::memcpy(s_gtc_s, s_cp_gtc_s, sizeof s_gtc_s);
    s_deferred_invalidate = s_cp_deferred;
    s_gen = s_cp_gen;
    s_suppress = s_cp_suppress;
    update_active();
    // This comes after the suppression depth is restored, so that the invalidation is run or
    // deferred according to the depth in force at the checkpoint.
    if (s_cp_lossy || reallocated) {
        s_cp_lossy = false;
        invalidate_or_defer();
    }
}

// ---- Single-word capture and restore --------------------------------------------------
namespace {
// The shadow of a word the capture and restore functions accept, or none.
MemRef word_ref(uint32_t address)
{
    if ((address & 3u) || address >= 0xC0000000u)
        return {nullptr, 0};
    const uint32_t phys = address & 0x1FFFFFFFu;
    const bool ram = phys < 0x00800000u, scratch = phys >= 0x1F800000u && phys < 0x1F800400u;
    if (!ram && !scratch && !psx_mod_gpu_dma_memory_contains(address, 4))
        return {nullptr, 0};
    return mem_ref(address);
}

int restore_word(uint32_t address, uint32_t raw, const PgxpWordShadowRecord *r)
{
    // A record is accepted only inside a checkpoint and only if it was captured in the generation
    // that the checkpoint began with. Records from before an earlier invalidation are refused in
    // this way.
    if (!r || s_cp_depth <= 0 || r->generation != s_cp_gen)
        return 0;
    const MemRef m = word_ref(address);
    if (!m.v)
        return 0;
    mem_touch(m);
    // Returning 1 means the word was dealt with, not that it is precise: if the record was not
    // valid or the memory now holds another value, the shadow is made stale.
    if (!r->valid || r->raw != raw) {
        m.v->generation = 0;
        return 1;
    }
    PGXPValue v{};
    v.x = r->x;
    v.y = r->y;
    v.z = r->z;
    v.flags = r->flags;
    v.raw = r->raw;
    // The entry gets the present generation, not the record's, so it counts even if an
    // invalidation happened after the checkpoint began.
    v.generation = s_gen;
    std::memcpy(v.projection, r->projection, sizeof v.projection);
    *m.v = v;
    return 1;
}
}  // namespace

// Succeeds for any accepted address, even when the word has no matching shadow; valid is then 0,
// and a later restore makes the target stale. The record is a plain copy and holds no pointer into
// the tables.
int pgxp_capture_word_shadow(uint32_t address, uint32_t raw, PgxpWordShadowRecord *out)
{
    const MemRef m = word_ref(address);
    if (!out || !m.v)
        return 0;
    const PGXPValue &v = *m.v;
    PgxpWordShadowRecord r{};
    r.address = address;
    r.raw = raw;
    r.generation = s_gen;
    r.valid = cur(v) && v.raw == raw ? 1 : 0;
    r.x = v.x;
    r.y = v.y;
    r.z = v.z;
    r.flags = v.flags;
    std::memcpy(r.projection, v.projection, sizeof r.projection);
    *out = r;
    return 1;
}

int pgxp_restore_word_shadow(uint32_t address, uint32_t raw, const PgxpWordShadowRecord *record)
{
    if (!record || record->address != address)
        return 0;
    return restore_word(address, raw, record);
}

// Leaves out the address comparison, so a record can follow its word to a new place. The raw value
// must still match.
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t raw, const PgxpWordShadowRecord *record)
{
    return restore_word(address, raw, record);
}

// ---- Mod request ---------------------------------------------------------------------
void pgxp_mod_request(int enable, int cpu_mode, int culling)
{
    s_mod_request = enable ? 1 : 0;
    s_mod_request_cpu = enable && cpu_mode ? 1 : 0;
    s_mod_request_cull = enable && culling ? 1 : 0;
}

int pgxp_mod_requested(int *cpu, int *cull)
{
    if (cpu)
        *cpu = s_mod_request_cpu;
    if (cull)
        *cull = s_mod_request_cull;
    return s_mod_request;
}

// Reads and clears the request together, so that it is acted on once.
int pgxp_mod_request_take(int *cpu, int *cull)
{
    const int r = pgxp_mod_requested(cpu, cull);
    s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
    return r;
}

// ---- Diagnostics ---------------------------------------------------------------------
void pgxp_set_trace_sources(const uint32_t *pc, const uint32_t *frame)
{
    s_trace_pc = pc;
    s_trace_frame = frame;
}

// Returns the number of records written so far, which may exceed the capacity. With a total of n
// above 0, the newest record is at (n - 1) modulo the capacity. The capacity reads 0 while no ring
// exists.
uint64_t pgxp_store_ring(const PGXPStoreRecord **out, uint32_t *cap)
{
    if (out)
        *out = s_store_ring;
    if (cap)
        *cap = s_store_ring ? uint32_t(PGXP_STORE_RING_CAP) : 0u;
    return s_store_seq;
}

// kind 0 takes a guest address, 1 a CPU register with 32 and 33 for HI and LO, and 2 a GTE data
// register. The contents are reported even when stale, so read valid first.
int pgxp_debug_shadow(int kind, uint32_t index, int *valid, uint32_t *raw, uint32_t *flags, int32_t *x, int32_t *y,
                      uint32_t *z)
{
    const PGXPValue *s = nullptr;
    if (kind == 0)
        s = mem_ref(index).v;
    else if (kind == 1 && index < 34)
        s = &s_gpr[index];
    else if (kind == 2 && index < 32)
        s = &s_gte[index];
    if (!s)
        return 0;
    if (valid)
        *valid = cur(*s) ? 1 : 0;
    if (raw)
        *raw = s->raw;
    if (flags)
        *flags = s->flags;
    if (x)
        *x = s->x;
    if (y)
        *y = s->y;
    if (z)
        *z = s->z;
    return 1;
}

// ---- Test hooks --------------------------------------------------------------------
uint32_t pgxp_test_generation() { return s_gen; }
// Zero is replaced by 1, because generation 0 would make empty entries count as current.
void pgxp_test_set_generation(uint32_t gen) { s_gen = gen ? gen : 1; }
int pgxp_test_suppress_depth() { return s_suppress; }
int pgxp_test_active() { return g_pgxp_active; }

// index 0 to 3 maps to GTE registers 12 to 15. Register 15 is not kept equal to 14 here, so a test
// has to seed both if it needs that.
void pgxp_test_seed_gte_sxy(int index, uint32_t raw, int32_t x, int32_t y, uint16_t z, int valid)
{
    if (index < 0 || index > 3)
        return;
    PGXPValue &s = s_gte[12 + index];
    s.x = x;
    s.y = y;
    s.z = z;
    s.flags = z ? 7 : 3;
    s.raw = raw;
    s.generation = valid ? s_gen : 0;
}

int pgxp_test_get_gte_sxy(int index, uint32_t *raw, int32_t *x, int32_t *y, uint16_t *z, int *valid)
{
    if (index < 0 || index > 3)
        return 0;
    const PGXPValue &s = s_gte[12 + index];
    if (raw)
        *raw = s.raw;
    if (x)
        *x = s.x;
    if (y)
        *y = s.y;
    if (z)
        *z = s.z;
    if (valid)
        *valid = cur(s) ? 1 : 0;
    return 1;
}

int pgxp_test_mem_shadow(uint32_t address, PGXPValue *out)
{
    const MemRef m = mem_ref(address);
    if (!m.v)
        return 0;
    *out = *m.v;
    return 1;
}

int pgxp_test_gpr_shadow(uint32_t reg, PGXPValue *out)
{
    if (reg >= 34)
        return 0;
    *out = s_gpr[reg];
    return 1;
}

int pgxp_test_gpr_value(uint32_t reg, uint32_t raw, double *out)
{
    if (reg >= 34 || !cur(s_gpr_s[reg]) || s_gpr_s[reg].raw != raw)
        return 0;
    *out = s_gpr_s[reg].v;
    return 1;
}

void pgxp_test_set_gpr_shadow(uint32_t reg, const PGXPValue &v)
{
    if (reg > 0 && reg < 34)
        s_gpr[reg] = v;
}

void pgxp_test_set_mem_shadow(uint32_t address, const PGXPValue &v)
{
    const MemRef m = mem_ref(address);
    if (!m.v)
        return;
    mem_touch(m);
    *m.v = v;
}

uint32_t pgxp_test_journal_size(uint32_t *capacity)
{
    if (capacity)
        *capacity = s_journal_cap;
    return s_journal_n;
}

// ---- CPU feeds -------------------------------------------------------------------------
void psx_pgxp_load(CPUState *, uint32_t insn, uint32_t address, uint32_t value)
{
    if (!g_pgxp_active)
        return;
    const uint32_t op = insn >> 26, rt = (insn >> 16) & 31;
    if (rt == 0)
        return;
    num_clear(s_gpr_s[rt]);
    // LW, or LWL and LWR at the alignments where they replace the full register: LWL at offset 3
    // and LWR at offset 0. Other partial loads fall through to an imprecise result.
    const bool whole = op == 0x23 || (op == 0x22 && (address & 3) == 3) || (op == 0x26 && (address & 3) == 0);
    if (whole) {
        const MemRef m = mem_ref(address);
        if (m.v && cur(*m.v)) {
            mem_touch(m);
            // The memory shadow itself is corrected to the value actually read, which removes
            // halves that went out of date through writes not seen here. That is a change to
            // memory state, so it is journalled first.
            apply_raw(*m.v, value);
            s_gpr[rt] = *m.v;
        } else {
            s_gpr[rt] = imprecise(value);
        }
        return;
    }
    if (op == 0x21 || op == 0x25) {
        // LH and LHU place the loaded half in x, while y is the exact upper half of the extended
        // value. If the upper half of memory is 0x000C with y = 12.5, a load from offset 2 gives x
        // = 12.5 and y = 0, and the wide mark moves along with it.
        PGXPValue r = imprecise(value);
        r.y = exact_y(value);
        r.flags = PGXP_F_Y;
        const MemRef m = mem_ref(address);
        if (m.v && cur(*m.v)) {
            const bool high = address & 2;
            const uint16_t need = high ? PGXP_F_Y : PGXP_F_X;
            const uint16_t half = uint16_t(high ? m.v->raw >> 16 : m.v->raw);
            if ((m.v->flags & need) && half == uint16_t(value)) {
                r.x = high ? m.v->y : m.v->x;
                r.flags = PGXP_F_X | PGXP_F_Y;
                if (m.v->flags & (high ? PGXP_F_YWIN : PGXP_F_XWIN))
                    r.flags |= PGXP_F_XWIN;
            }
        }
        s_gpr[rt] = r;
        return;
    }
    s_gpr[rt] = imprecise(value);
}

void psx_pgxp_store(CPUState *, uint32_t insn, uint32_t address, uint32_t value)
{
    if (!g_pgxp_active)
        return;
    const uint32_t op = insn >> 26, rt = (insn >> 16) & 31;
    const MemRef m = mem_ref(address);
    if (!m.v)
        return;
    const bool high = address & 2;
    const uint16_t half_clear =
        high ? uint16_t(PGXP_F_Y | PGXP_F_Z | PGXP_F_PROJ | PGXP_F_YWIN) : uint16_t(PGXP_F_X | PGXP_F_Z | PGXP_F_PROJ | PGXP_F_XWIN);
    PGXPValue &mv = *m.v;
    switch (op) {
    // A byte store spoils the half it touches and leaves the other precise. A stale shadow is left
    // as it is, as it has nothing to lose.
    case 0x28: {  // SB
        if (!cur(mv))
            return;
        mem_touch(m);
        const uint32_t sh = (address & 3) * 8;
        mv.raw = (mv.raw & ~(0xFFu << sh)) | ((value & 0xFFu) << sh);
        mv.z = 0;
        mv.flags &= uint16_t(~half_clear);
        return;
    }
    case 0x29: {  // SH
        mem_touch(m);
        const uint32_t h = value & 0xFFFFu;
        // On a stale word, the half not being written reads 0 in raw and carries no flag. A second
        // SH to that half completes the word, which is how two halfword stores build up a vertex
        // with X and Y but no depth.
        if (!cur(mv)) {
            mv = imprecise(high ? h << 16 : h);
        } else {
            mv.raw = high ? (mv.raw & 0xFFFFu) | (h << 16) : (mv.raw & 0xFFFF0000u) | h;
            mv.flags &= uint16_t(~half_clear);
        }
        mv.z = 0;
        const PGXPValue &src = s_gpr[rt];
        const PGXPNum &num = s_gpr_s[rt];
        const int32_t hs = lo16s(h);
        bool done = false;
        if (s_cpu_mode && rt != 0 && cur(num) && uint16_t(num.raw) == h) {
            const double diff = num.v - hs;
            // The double may differ from the stored integer by rounding, so it is accepted between
            // 1 below and 2 above, both excluded. If its floor is not the integer, the wide mark
            // records it: 8.5 stored as 7 passes with a difference of 1.5 and is marked.
            if (diff > -1.0 && diff < 2.0) {
                const double fl = std::floor(num.v);
                const int32_t p = int32_t(std::floor(num.v * 65536.0));
                (high ? mv.y : mv.x) = p;
                mv.flags |= high ? PGXP_F_Y : PGXP_F_X;
                if (double(hs) != fl)
                    mv.flags |= high ? PGXP_F_YWIN : PGXP_F_XWIN;
                done = true;
            }
        }
        // Used when no double was taken. The comparison is with the low half of the register,
        // which is the part SH writes.
        if (!done && usable_x(src, h)) {
            (high ? mv.y : mv.x) = src.x;
            mv.flags |= high ? PGXP_F_Y : PGXP_F_X;
            if (src.flags & PGXP_F_XWIN)
                mv.flags |= high ? PGXP_F_YWIN : PGXP_F_XWIN;
        }
        store_ring_note(address, h, op, rt, &src, mv);
        return;
    }
    case 0x2B:
    case 0x2A:
    case 0x2E: {
        const bool whole = op == 0x2B || (op == 0x2A && (address & 3) == 3) || (op == 0x2E && (address & 3) == 0);
        mem_touch(m);
        // A partial SWL or SWR makes the whole word stale, since the mix of old and new bytes is
        // not followed.
        if (!whole) {
            mv.generation = 0;
            return;
        }
        if (rt != 0 && cur(s_gpr[rt])) {
            apply_raw(s_gpr[rt], value);
            mv = s_gpr[rt];
        } else {
            mv = imprecise(value);
        }
        const PGXPNum &num = s_gpr_s[rt];
        // In CPU mode a small value that has a double replaces the copied shadow, because the
        // double may hold a fraction the shadow lost. The replacement has no depth or projection.
        if (s_cpu_mode && rt != 0 && cur(num) && num.raw == value && fits_s16(value)) {
            const double diff = num.v - double(int32_t(value));
            if (diff > -1.0 && diff < 2.0) {
                const double fl = std::floor(num.v);
                PGXPValue r = imprecise(value);
                r.x = int32_t(std::floor(num.v * 65536.0));
                r.y = exact_y(value);
                r.flags = PGXP_F_X | PGXP_F_Y;
                if (double(int32_t(value)) != fl)
                    r.flags |= PGXP_F_XWIN;
                mv = r;
            }
        }
        store_ring_note(address, value, 0x2B, rt, &s_gpr[rt], mv);
        return;
    }
    default:
        return;
    }
}

// Works out the destination's shadow and double from the operands before writing either, since the
// destination may also be a source. What has no rule here becomes imprecise.
void psx_pgxp_alu(CPUState *, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2)
{
    if (!g_pgxp_active)
        return;
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const bool cpu = s_cpu_mode;
    PGXPValue r = imprecise(result);
    bool has_num = false;
    double num = 0;
    uint32_t d;

    if (op == 0) {
        const uint32_t fn = insn & 63;
        d = rd;
        switch (fn) {
        // For shifts, op1 is the value of rt and op2 the shift amount.
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {
            const uint32_t n = op2 & 31;
            const PGXPValue &t = s_gpr[rt];
            const bool left = fn == 0x00 || fn == 0x04;
            // A shift by 16 moves one coordinate into the other half. With x = 12.5 for
            // 0x0000000C, a left shift gives 0x000C0000 with y = 12.5 and x exactly 0. Right
            // shifts take x from the old y, and the new upper half is exact.
            if (cpu && n == 16 && cur(t)) {
                if (!left) {
                    if (usable_y(t, op1)) {
                        r.x = t.y;
                        r.flags |= PGXP_F_X | ((t.flags & PGXP_F_YWIN) ? PGXP_F_XWIN : 0);
                    }
                    r.flags |= PGXP_F_Y;
                    r.y = exact_y(result);
                } else {
                    if (usable_x(t, op1)) {
                        r.y = t.x;
                        r.flags |= PGXP_F_Y | ((t.flags & PGXP_F_XWIN) ? PGXP_F_YWIN : 0);
                    }
                    r.flags |= PGXP_F_X;
                    r.x = 0;
                }
            }
            double a;
            if (cpu && gpr_number(rt, op1, &a)) {
                if (left) {
                    if ((op1 << n) == result) {
                        num = std::ldexp(a, int(n));
                        has_num = true;
                    }
                } else if (!(fn != 0x03 && fn != 0x07 && int32_t(op1) < 0)) {
                    num = std::ldexp(a, -int(n));
                    has_num = true;
                }
            }
            break;
        }
        case 0x10: case 0x12: {  // MFHI, MFLO
            PGXPValue &src = s_gpr[fn == 0x10 ? 32 : 33];
            const PGXPNum &sn = s_gpr_s[fn == 0x10 ? 32 : 33];
            if (cpu && cur(src)) {
                apply_raw(src, result);
                r = src;
            }
            if (cpu && cur(sn) && sn.raw == result) {
                num = sn.v;
                has_num = true;
            }
            break;
        }
        // Writes HI or LO and returns here, as there is no general register to update at the end.
        case 0x11: case 0x13: {  // MTHI, MTLO
            const uint32_t dst = fn == 0x11 ? 32 : 33;
            if (cpu && rs != 0 && cur(s_gpr[rs])) {
                apply_raw(s_gpr[rs], result);
                s_gpr[dst] = s_gpr[rs];
            } else {
                s_gpr[dst] = imprecise(result);
            }
            double a;
            if (cpu && gpr_number(rs, op1, &a))
                num_set(s_gpr_s[dst], a, result);
            else
                num_clear(s_gpr_s[dst]);
            return;
        }
        case 0x20: case 0x21: case 0x22: case 0x23: {
            const bool add = fn < 0x22;
            // Adding register zero, or subtracting it, is a move and keeps the full shadow even
            // outside CPU mode.
            if ((add && (rs == 0 || rt == 0)) || (!add && rt == 0)) {
                r = copy_for(s_gpr[rs == 0 && add ? rt : rs], result);
            } else if (cpu) {
                const PGXPValue &a = s_gpr[rs], &b = s_gpr[rt];
                const uint32_t la = op1 & 0xFFFFu, lb = op2 & 0xFFFFu;
                const int32_t lsum = add ? int32_t(la + lb) : int32_t(la) - int32_t(lb);
                const bool ax = usable_x(a, op1), ay = usable_y(a, op1);
                const bool bx = usable_x(b, op2), by = usable_y(b, op2);
                // The halves can be added separately only if the low halves neither carry nor
                // borrow. 0x0001FFFF + 1 gives a low sum of 0x10000 and is refused, because the
                // upper half would change by a carry that y does not know about.
                if (lsum >= 0 && lsum <= 0xFFFF && (ax || ay || bx || by)) {
                    const int64_t xa = ax ? a.x : exact_x(op1), xb = bx ? b.x : exact_x(op2);
                    const int64_t ya = ay ? a.y : exact_y(op1), yb = by ? b.y : exact_y(op2);
                    r.x = int32_t(add ? xa + xb : xa - xb);
                    r.y = int32_t(add ? ya + yb : ya - yb);
                    r.flags = PGXP_F_X | PGXP_F_Y;
                    if ((ax && (a.flags & PGXP_F_XWIN)) || (bx && (b.flags & PGXP_F_XWIN)))
                        r.flags |= PGXP_F_XWIN;
                    if ((ay && (a.flags & PGXP_F_YWIN)) || (by && (b.flags & PGXP_F_YWIN)))
                        r.flags |= PGXP_F_YWIN;
                    auto depth_src = [](const PGXPValue &s, uint32_t v) {
                        return cur(s) && (s.flags & 7) == 7 && s.raw == v && s.z != 0;
                    };
                    // A sum takes the depth of the one operand that has it, as when an offset is
                    // added to a vertex. A difference can only keep the depth of the first
                    // operand. If both have depth, none is kept.
                    const bool da = depth_src(a, op1), db = depth_src(b, op2);
                    if (da && !has_depth(b)) {
                        r.z = a.z;
                        r.flags |= PGXP_F_Z;
                    } else if (add && db && !has_depth(a)) {
                        r.z = b.z;
                        r.flags |= PGXP_F_Z;
                    }
                }
            }
            if (cpu) {
                double a = 0, b = 0;
                const bool na = gpr_number(rs, op1, &a), nb = gpr_number(rt, op2, &b);
                if (na || nb) {
                    // One known number is enough; the other operand then counts as its signed
                    // integer value.
                    if (!na)
                        a = double(int32_t(op1));
                    if (!nb)
                        b = double(int32_t(op2));
                    const int64_t ir = add ? int64_t(int32_t(op1)) + int32_t(op2) : int64_t(int32_t(op1)) - int32_t(op2);
                    if (uint32_t(ir) == result) {
                        num = add ? a + b : a - b;
                        has_num = true;
                    }
                }
            }
            break;
        }
        case 0x24: case 0x25: case 0x26: case 0x27: {
            // OR with register zero is the usual move, so it copies the shadow and, in CPU mode,
            // the double too.
            if (fn == 0x25 && (rs == 0 || rt == 0)) {
                const uint32_t o = rs == 0 ? rt : rs;
                r = copy_for(s_gpr[o], result);
                if (cpu && (rs == 0) != (rt == 0)) {
                    double a;
                    if (gpr_number(o, o == rs ? op1 : op2, &a)) {
                        num = a;
                        has_num = true;
                    }
                }
            } else {
                r = bitwise_combine(&s_gpr[rs], op1, &s_gpr[rt], op2, result);
            }
            break;
        }
        default:
            break;  // SLT, SLTU and the rest: imprecise
        }
    } else {
        d = rt;
        const uint32_t imm = insn & 0xFFFFu;
        switch (op) {
        case 0x08: case 0x09: {  // ADDI, ADDIU
            const int32_t s = lo16s(imm);
            const PGXPValue &a = s_gpr[rs];
            if (s == 0) {
                r = copy_for(a, result);
            } else if (cpu && cur(a)) {
                // The immediate is sign-extended and applied to the low half, again without carry
                // or borrow. For 0x00050003 plus -4 the low half would be -1, so the result is
                // imprecise.
                const int32_t l = int32_t(op1 & 0xFFFFu) + s;
                const bool ax = usable_x(a, op1), ay = usable_y(a, op1);
                if (l >= 0 && l <= 0xFFFF && (ax || ay)) {
                    if (ax) {
                        r.x = int32_t(int64_t(a.x) + int64_t(s) * 65536);
                        r.y = ay ? a.y : exact_y(op1);
                    } else {
                        r.x = int32_t(int64_t(s) * 65536 + exact_x(op1));
                        r.y = a.y;
                    }
                    r.flags = PGXP_F_X | PGXP_F_Y;
                    if (ax && (a.flags & PGXP_F_X) && (a.flags & PGXP_F_XWIN))
                        r.flags |= PGXP_F_XWIN;
                    if (ay && (a.flags & PGXP_F_Y) && (a.flags & PGXP_F_YWIN))
                        r.flags |= PGXP_F_YWIN;
                    if ((a.flags & 7) == 7 && a.raw == op1 && a.z != 0) {
                        r.z = a.z;
                        r.flags |= PGXP_F_Z;
                    }
                }
            }
            double v;
            if (cpu && gpr_number(rs, op1, &v)) {
                num = v + s;
                has_num = true;
            }
            break;
        }
        case 0x0C: case 0x0D: case 0x0E:  // ANDI, ORI, XORI
            r = bitwise_combine(&s_gpr[rs], op1, nullptr, imm, result);
            // Completes a constant built by LUI and ORI. After LUI 0x0010 and ORI 0x0020, y comes
            // from the LUI shadow at 16.0, and x is set here to 32.0.
            if (op == 0x0D && !(r.flags & PGXP_F_X) && (op1 & 0xFFFFu) == 0) {
                r.x = int32_t(imm << 16);
                r.flags |= PGXP_F_X;
            }
            break;
        case 0x0F:  // LUI
            r.y = int32_t(imm << 16);
            r.flags = PGXP_F_X | PGXP_F_Y;
            break;
        default:
            break;  // SLTI, SLTIU, MFC0: imprecise
        }
    }
    if (d == 0)
        return;
    // The double is set or cleared along with the shadow. One left over from an earlier value
    // would be believed again if the register later held the same raw number.
    set_gpr(d, r);
    if (has_num)
        num_set(s_gpr_s[d], num, result);
    else
        num_clear(s_gpr_s[d]);
}

// HI and LO become imprecise first, so an early return leaves no old shadow behind. In CPU mode LO
// may then receive a double, while HI gets none.
void psx_pgxp_muldiv(CPUState *, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t op1, uint32_t op2)
{
    if (!g_pgxp_active)
        return;
    s_gpr[32] = imprecise(hi);
    s_gpr[33] = imprecise(lo);
    num_clear(s_gpr_s[32]);
    num_clear(s_gpr_s[33]);
    if (!s_cpu_mode)
        return;
    const uint32_t fn = insn & 63, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const bool unsig = fn == 0x19 || fn == 0x1B;
    // The doubles treat operands as signed, so unsigned operations with a top bit set are skipped.
    if (unsig && (int32_t(op1) < 0 || int32_t(op2) < 0))
        return;
    double a = 0, b = 0;
    const bool na = gpr_number(rs, op1, &a), nb = gpr_number(rt, op2, &b);
    if (!na && !nb)
        return;
    if (!na)
        a = double(int32_t(op1));
    if (!nb)
        b = double(int32_t(op2));
    if (fn == 0x18 || fn == 0x19) {
        const int64_t p = int64_t(int32_t(op1)) * int32_t(op2);
        // The product must fit LO alone. An operand 3 with the number 3.5, multiplied by 4, gives
        // 12 in LO and 14.0 as the double. A later SH would refuse that, since the difference must
        // be below 2.
        if (p == int64_t(int32_t(lo)))
            num_set(s_gpr_s[33], a * b, lo);
    } else if (fn == 0x1A || fn == 0x1B) {
        // Keeps the fraction of the quotient: 7 divided by 2 leaves 3 in LO and 3.5 as the double.
        // Zero divisors and the one overflowing signed quotient get no number.
        if (op2 != 0 && b != 0.0 && !(op1 == 0x80000000u && op2 == 0xFFFFFFFFu))
            num_set(s_gpr_s[33], a / b, lo);
    }
}

void psx_pgxp_cop2(CPUState *, uint32_t insn, uint32_t value, uint32_t address)
{
    if (!g_pgxp_active)
        return;
    const uint32_t op = insn >> 26, rt = (insn >> 16) & 31;
    if (op == 0x32) {  // LWC2 into data register rt
        const MemRef m = mem_ref(address);
        if (m.v && cur(*m.v)) {
            mem_touch(m);
            apply_raw(*m.v, value);
            s_gte[rt] = *m.v;
        } else {
            s_gte[rt] = imprecise(value);
        }
        num_clear(s_gte_s[rt]);
        // Registers 14 and 15 both name the newest screen coordinate, so their shadows are kept
        // equal whichever of them is written.
        if (rt == 14)
            s_gte[15] = s_gte[14];
        else if (rt == 15)
            s_gte[14] = s_gte[15];
        return;
    }
    if (op == 0x3A) {  // SWC2 from data register rt
        const MemRef m = mem_ref(address);
        if (!m.v)
            return;
        mem_touch(m);
        // The register shadow goes to memory with its depth and projection, which is the usual
        // path of a projected vertex into a GPU packet. A stale register still overwrites the
        // word's shadow with an imprecise one.
        if (cur(s_gte[rt])) {
            apply_raw(s_gte[rt], value);
            *m.v = s_gte[rt];
        } else {
            *m.v = imprecise(value);
        }
        store_ring_note(address, value, 0x3A, rt, &s_gte[rt], *m.v);
        return;
    }
    if (op != 0x12)
        return;
    const uint32_t rs = (insn >> 21) & 31, rd = (insn >> 11) & 31;
    const bool cpu = s_cpu_mode;
    switch (rs) {
    case 0:    // MFC2
    case 2: {  // CFC2
        if (rt == 0)
            return;
        PGXPValue &src = rs == 0 ? s_gte[rd] : s_gtc[rd];
        const PGXPNum &sn = rs == 0 ? s_gte_s[rd] : s_gtc_s[rd];
        // Data registers pass on their shadows in every mode, control registers only in CPU mode.
        if ((rs == 0 || cpu) && cur(src)) {
            apply_raw(src, value);
            s_gpr[rt] = src;
        } else {
            s_gpr[rt] = imprecise(value);
        }
        if (cpu && cur(sn) && sn.raw == value)
            s_gpr_s[rt] = sn;
        else
            num_clear(s_gpr_s[rt]);
        return;
    }
    case 4: {  // MTC2
        if (rt != 0 && cur(s_gpr[rt])) {
            apply_raw(s_gpr[rt], value);
            s_gte[rd] = s_gpr[rt];
        } else {
            s_gte[rd] = imprecise(value);
        }
        num_clear(s_gte_s[rd]);
        // Doubles enter only the IR registers, 8 to 11, and only if the value fits 16 signed bits,
        // where the register holds it unchanged.
        if (cpu && rd >= 8 && rd <= 11 && rt != 0 && cur(s_gpr_s[rt]) && s_gpr_s[rt].raw == value && fits_s16(value))
            s_gte_s[rd] = s_gpr_s[rt];
        if (rd == 14)
            s_gte[15] = s_gte[14];
        else if (rd == 15)
            s_gte[14] = s_gte[15];
        return;
    }
    case 6: {  // CTC2
        if (cpu && rt != 0) {
            if (cur(s_gpr[rt])) {
                apply_raw(s_gpr[rt], value);
                s_gtc[rd] = s_gpr[rt];
            } else {
                s_gtc[rd] = imprecise(value);
            }
            if (cur(s_gpr_s[rt]) && s_gpr_s[rt].raw == value)
                s_gtc_s[rd] = s_gpr_s[rt];
            else
                num_clear(s_gtc_s[rd]);
        } else {
            s_gtc[rd] = imprecise(value);
            num_clear(s_gtc_s[rd]);
        }
        return;
    }
    default:
        return;
    }
}

// ---- GTE feeds ------------------------------------------------------------------------
void pgxp_gte_reg_written(uint32_t reg, uint32_t value)
{
    if (s_suppress > 0 || reg > 31)
        return;
    if (reg == 15) {
        s_gte[12] = s_gte[13];
        s_gte[13] = s_gte[14];
        PGXPValue r = imprecise(value);
        std::memcpy(r.projection, s_gte[14].projection, sizeof r.projection);
        s_gte[14] = r;
        s_gte[15] = r;
        return;
    }
    s_gte[reg] = imprecise(value);
    if (reg == 14)
        s_gte[15] = s_gte[14];
}

// Drops the doubles that the finished command may have overwritten. MAC0 loses its number every
// time; the rest depend on the command.
void pgxp_gte_op_end(uint32_t command)
{
    const uint32_t op = command & 0x3Fu;
    num_clear(s_gte_s[24]);
    if (!gte_op_keeps_values(op)) {
        for (int r = 8; r <= 11; ++r)
            num_clear(s_gte_s[r]);
        for (int r = 25; r <= 27; ++r)
            num_clear(s_gte_s[r]);
    }
}

// Adds a projected vertex to the shadow queue in registers 12 to 14 and mirrors it in 15. Depth is
// limited to 0xFFFF, and a depth of 0 means none, so the Z flag is left out. The new flags also
// remove the projection mark of the previous entry.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t z, uint32_t raw)
{
    if (!g_pgxp_active)
        return;
    ++s_stats[PGXP_ST_PUSHES];
    s_gte[12] = s_gte[13];
    s_gte[13] = s_gte[14];
    PGXPValue &r = s_gte[14];
    r.x = x;
    r.y = y;
    r.z = uint16_t(z > 0xFFFFu ? 0xFFFFu : z);
    r.flags = r.z ? 7 : 3;
    r.raw = raw;
    r.generation = s_gen;
    s_gte[15] = r;
}

// Applies to the newest vertex, so it has to follow pgxp_gte_push_sxy, which resets the flags.
void pgxp_gte_set_projection(const float *record)
{
    if (!g_pgxp_active || !s_projection_tracking || !record)
        return;
    std::memcpy(s_gte[14].projection, record, sizeof s_gte[14].projection);
    s_gte[14].flags |= PGXP_F_PROJ;
    s_gte[15] = s_gte[14];
}

int pgxp_project_precise(int64_t m1, int64_t m2, int64_t m3, int shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int32_t num, int32_t den, int32_t *x, int32_t *y)
{
    // Leaves the vertex to the integer result if IR1, IR2 or SZ3 do not equal the shifted sums,
    // which happens when they were limited, or if h is at least twice sz3, where the GTE's
    // division overflows. The lower bound on m3 also rules out a division by zero.
    if (shift != 12 || den <= 0 || (m1 >> 12) != ir1 || (m2 >> 12) != ir2 || m3 < 4096 || m3 > 0x0FFFFFFF ||
        int64_t(sz3) != (m3 >> 12) || !(uint64_t(h) < 2 * uint64_t(sz3)))
        return 0;
    // Divides by the depth before its 12 fraction bits are cut. For m1 = 40960 (10.0), m3 = 409600
    // (100.0) and h = 150, k is 24 and x becomes 983040, which is 15.0 in 16.16, before the
    // offset. num / den scales x alone.
    const double k = double(h) * 65536.0 / double(m3);
    auto clampv = [](double v) -> int32_t {
        if (v < -268435456.0)
            return -0x10000000;
        return int32_t(std::floor(v < 268435455.0 ? v : 268435455.0));
    };
    *x = clampv(double(m1) * k * double(num) / double(den) + double(ofx));
    *y = clampv(double(m2) * k + double(ofy));
    return 1;
}

// Decides whether a projected position is close enough to the packed integer result. The normal
// rule is an equal floor; with projection preserved, on-screen values may differ by just under 4
// below or 5 above.
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t raw)
{
    const int32_t sx = lo16s(raw), sy = hi16s(raw);
    auto ok = [](int32_t p, int32_t s) {
        if (s_preserve_projection && s >= -1023 && s <= 1022) {
            const int64_t d = int64_t(p) - int64_t(s) * 65536;
            return d >= -0x3FFFF && d <= 0x4FFFF;
        }
        return (p >> 16) == s;
    };
    const bool a = ok(x, sx) && ok(y, sy);
    ++s_stats[a ? PGXP_ST_PPP_ACCEPT : PGXP_ST_PPP_REJECT];
    return a ? 1 : 0;
}

// Copies a current register shadow to memory as it is, without comparing raw values; the lookups
// do that later. A stale register leaves the memory shadow untouched, unlike SWC2.
void pgxp_store_gte_reg(uint32_t address, uint32_t reg)
{
    if (!g_pgxp_active || reg > 31)
        return;
    const MemRef m = mem_ref(address);
    if (!m.v || !cur(s_gte[reg]))
        return;
    mem_touch(m);
    *m.v = s_gte[reg];
    ++s_stats[PGXP_ST_GTE_STORES];
}

// For code that puts flag bits above the 11 coordinate bits before storing a vertex. Those 11 bits
// must be the same in both words, and the register must have depth. If 0x00100020 is stored as
// 0x08100020, y = 16.25 becomes 2064.25. Results outside 32 bits are refused.
int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t reg_value, uint32_t stored_value)
{
    if (!g_pgxp_active || reg < 12 || reg > 15 || (address & 3u))
        return 0;
    if ((reg_value ^ stored_value) & 0x07FF07FFu)
        return 0;
    const PGXPValue &s = s_gte[reg];
    constexpr uint16_t kXyz = PGXP_F_X | PGXP_F_Y | PGXP_F_Z;
    if (!cur(s) || s.raw != reg_value || s.z == 0 || (s.flags & kXyz) != kXyz)
        return 0;
    const int64_t x = int64_t(s.x) + int64_t(lo16s(stored_value) - lo16s(reg_value)) * 65536;
    const int64_t y = int64_t(s.y) + int64_t(hi16s(stored_value) - hi16s(reg_value)) * 65536;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return 0;
    const MemRef m = mem_ref(address);
    if (!m.v)
        return 0;
    PGXPValue v = s;
    v.x = int32_t(x);
    v.y = int32_t(y);
    if (stored_value != reg_value)
        v.flags = uint16_t(v.flags & ~PGXP_F_PROJ);
    v.raw = stored_value;
    mem_touch(m);
    *m.v = v;
    return 1;
}

// Repeats the matrix-vector step in doubles, using precise inputs where they exist and the
// integers elsewhere. The results become the doubles of MAC1 to MAC3 and IR1 to IR3, after their
// old shadows are replaced by imprecise ones.
void pgxp_gte_mvmva(const PgxpMvmvaRecord *rec)
{
    if (!g_pgxp_active || !rec)
        return;
    auto reset = [&]() {
        for (int i = 0; i < 3; ++i) {
            s_gte[25 + i] = imprecise(uint32_t(rec->mac[i]));
            s_gte[9 + i] = imprecise(uint32_t(rec->ir[i]));
            num_clear(s_gte_s[25 + i]);
            num_clear(s_gte_s[9 + i]);
        }
    };
    if (!s_cpu_mode || rec->mx > 2 || rec->mx < 0 || rec->cv == 2) {
        reset();
        return;
    }
    bool any = false;
    // A half of a register shadow that is precise for the element e.
    auto half_precise = [](const PGXPValue &s, bool high, int32_t e, double *out) {
        if (!cur(s))
            return false;
        const uint16_t need = high ? PGXP_F_Y : PGXP_F_X;
        const uint16_t rawh = uint16_t(high ? s.raw >> 16 : s.raw);
        if (!(s.flags & need) || int16_t(rawh) != e)
            return false;
        const int32_t p = high ? s.y : s.x;
        const bool wide = s.flags & (high ? PGXP_F_YWIN : PGXP_F_XWIN);
        const double d = double(p) / 65536.0 - e;
        if (wide ? !(d > -1.0 && d < 2.0) : (p >> 16) != e)
            return false;
        *out = double(p) / 65536.0;
        return true;
    };
    double mat[9];
    const int base = rec->mx * 8;
    // Nine 16-bit elements fill five control registers, two to a register with the even one in the
    // low half; the last has a register to itself. Matrix mx starts at control register 8 * mx.
    for (int k = 0; k < 9; ++k) {
        mat[k] = rec->matrix[k];
        double v;
        if (half_precise(s_gtc[base + k / 2], k & 1, rec->matrix[k], &v)) {
            mat[k] = v;
            any = true;
        }
    }
    double vec[3];
    for (int i = 0; i < 3; ++i) {
        vec[i] = rec->vec[i];
        const uint32_t c = uint32_t(rec->vec[i]);
        double v;
        // Vector 3 is IR1 to IR3, which may have doubles. The others are packed with X and Y in
        // one data register and Z in the low half of the next.
        if (rec->v == 3) {
            const PGXPValue &s = s_gte[9 + i];
            const PGXPNum &n = s_gte_s[9 + i];
            if (cur(n) && n.raw == c) {
                vec[i] = n.v;
                any = true;
            } else if (cur(s) && (s.flags & 3) == 3 && s.raw == c && s.y == exact_y(c)) {
                vec[i] = double(s.x) / 65536.0;
                any = true;
            }
        } else {
            const int reg = 2 * rec->v + (i == 2 ? 1 : 0);
            if (half_precise(s_gte[reg], i == 1, rec->vec[i], &v)) {
                vec[i] = v;
                any = true;
            }
        }
    }
    double tr[3];
    for (int i = 0; i < 3; ++i) {
        tr[i] = double(rec->trans[i]);
        if (rec->cv == 3)
            continue;
        const int reg = (rec->cv == 0 ? 5 : 13) + i;
        // The record holds the translation already shifted left by 12, so it is shifted back to
        // compare with the register, and a precise value is multiplied by 4096 to match the other
        // terms.
        const uint32_t t = uint32_t(rec->trans[i] >> 12);
        const PGXPValue &s = s_gtc[reg];
        const PGXPNum &n = s_gtc_s[reg];
        if (cur(n) && n.raw == t) {
            tr[i] = n.v * 4096.0;
            any = true;
        } else if (cur(s) && (s.flags & 3) == 3 && s.raw == t && int32_t(t) >= -32768 && int32_t(t) <= 65535 &&
                   s.y == exact_y(t)) {
            double d = double(s.x) / 65536.0 * 4096.0;
            // Bit 27 is bit 15 of the register value. For 0x8000 to 0xFFFF, x was stored as a
            // negative half, so 65536 is added back in the scaled form.
            if ((rec->trans[i] & (int64_t(1) << 27)) && t <= 0xFFFFu)
                d += 65536.0 * 4096.0;
            tr[i] = d;
            any = true;
        }
    }
    // Must come after the inputs are read: with vector 3 the sources are the same IR shadows that
    // are cleared here.
    reset();
    if (!any)
        return;
    static const uint32_t kOverflow[3] = {0x48000000u, 0x24000000u, 0x12000000u};
    static const uint32_t kSat[3] = {1u << 24, 1u << 23, 1u << 22};
    for (int i = 0; i < 3; ++i) {
        if (rec->flag & kOverflow[i])
            continue;
        const int64_t isum = rec->trans[i] + int64_t(rec->matrix[3 * i]) * rec->vec[0] +
                             int64_t(rec->matrix[3 * i + 1]) * rec->vec[1] + int64_t(rec->matrix[3 * i + 2]) * rec->vec[2];
        // The integer sum is worked out again from the record and must give the reported MAC. If
        // it does not, the inputs do not explain the result, and the double would describe
        // something else.
        if (int32_t(isum >> rec->shift) != rec->mac[i])
            continue;
        double v = tr[i] + mat[3 * i] * vec[0] + mat[3 * i + 1] * vec[1] + mat[3 * i + 2] * vec[2];
        if (rec->shift == 12)
            v *= 1.0 / 4096.0;
        num_set(s_gte_s[25 + i], v, uint32_t(rec->mac[i]));
        // IR gets the number only if it was not limited and equals MAC; after limiting, the
        // unlimited double would be wrong for it.
        if (!(rec->flag & kSat[i]) && rec->ir[i] == rec->mac[i])
            num_set(s_gte_s[9 + i], v, uint32_t(rec->ir[i]));
    }
}

// ---- Lookup ---------------------------------------------------------------------------
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t gx, int32_t gy, int32_t *x, int32_t *y,
                            uint32_t *z)
{
    int32_t tx, ty;
    uint32_t tz;
    const int v = vertex_lookup(address, word, gx, gy, &tx, &ty, &tz, true);
    if (x)
        *x = tx;
    if (y)
        *y = ty;
    if (z)
        *z = tz;
    return v;
}

// Tells which source a lookup would use without changing the counters kept here, so checking a
// vertex does not disturb the statistics.
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t gx, int32_t gy)
{
    return vertex_lookup(address, word, gx, gy, nullptr, nullptr, nullptr, false);
}

// Needs all three vertices to be current, to match the recorded words and to pass window and
// tolerance. One failure refuses the whole triangle, because mixing precise and integer corners
// could turn its sign.
int pgxp_gte_nclip_precise(const uint32_t *record, int64_t *out)
{
    if (!g_pgxp_active || !record)
        return 0;
    int64_t px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        const PGXPValue &s = s_gte[12 + i];
        if (!cur(s) || (s.flags & 3) != 3 || s.raw != record[i])
            return 0;
        const int32_t sx = lo16s(s.raw), sy = hi16s(s.raw);
        if (!window_ok(s.x, sx, s.flags & PGXP_F_XWIN, sx >= -1023 && sx <= 1022) ||
            !window_ok(s.y, sy, s.flags & PGXP_F_YWIN, sy >= -1023 && sy <= 1022))
            return 0;
        if (!tolerance_ok(s.x, sx, s.flags & PGXP_F_XWIN) || !tolerance_ok(s.y, sy, s.flags & PGXP_F_YWIN))
            return 0;
        px[i] = s.x;
        py[i] = s.y;
    }
    // Twice the signed area, from 16.16 factors, so the result has 32 fraction bits: corners
    // (0,0), (1,0) and (0,1) give 65536 * 65536, or 2^32.
    if (out)
        *out = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
    ++s_stats[PGXP_ST_NCLIP];
    return 1;
}

// With check at 0, word is ignored and any current vertex with both halves is returned.
int pgxp_get_gte_sxy_checked(int index, uint32_t word, int check, int32_t *x, int32_t *y)
{
    if (index < 0 || index > 3)
        return 0;
    const PGXPValue &s = s_gte[12 + index];
    if (!cur(s) || (s.flags & 3) != 3 || (check && s.raw != word))
        return 0;
    if (x)
        *x = s.x;
    if (y)
        *y = s.y;
    return 1;
}

int pgxp_get_gte_sxy(int index, int32_t *x, int32_t *y) { return pgxp_get_gte_sxy_checked(index, 0, 0, x, y); }

int pgxp_load_projection(uint32_t address, uint32_t word, float *out)
{
    if (!s_enabled || !s_projection_tracking)
        return 0;
    const MemRef m = mem_ref(address);
    // The mask asks for both halves and the projection flag together, since the record describes
    // the complete vertex.
    if (!m.v || !cur(*m.v) || m.v->raw != word || (m.v->flags & 0xB) != 0xB)
        return 0;
    if (out)
        std::memcpy(out, m.v->projection, sizeof m.v->projection);
    return 1;
}

int pgxp_get_gte_projection(int index, uint32_t word, float *out)
{
    if (!s_enabled || !s_projection_tracking || index < 0 || index > 3)
        return 0;
    const PGXPValue &s = s_gte[12 + index];
    if (!cur(s) || s.raw != word || (s.flags & 0xB) != 0xB)
        return 0;
    if (out)
        std::memcpy(out, s.projection, sizeof s.projection);
    return 1;
}

// Stricter than the vertex lookup: success needs the exact word, both halves and a depth. Reasons
// 1 to 4 in the miss ring name the first condition that failed: stale, other word, missing half,
// missing depth.
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint32_t *z)
{
    if (!s_enabled)
        return 0;
    ++s_stats[PGXP_ST_WORD_LOOKUPS];
    const MemRef m = mem_ref(address);
    if (!m.v || !cur(*m.v)) {
        miss_note(address, word, m.v, 1, PGXP_ST_MISS_STALE);
        return 0;
    }
    const PGXPValue &s = *m.v;
    if (s.raw != word) {
        miss_note(address, word, &s, 2, PGXP_ST_MISS_WORD);
        return 0;
    }
    if ((s.flags & 3) != 3) {
        miss_note(address, word, &s, 3, PGXP_ST_MISS_HALF);
        return 0;
    }
    // The outputs are filled before the depth test, so a return of 0 for missing depth still
    // delivers x and y, with z as 0.
    if (x)
        *x = s.x;
    if (y)
        *y = s.y;
    if (z)
        *z = (s.flags & PGXP_F_Z) ? s.z : 0;
    if (!(s.flags & PGXP_F_Z) || s.z == 0) {
        miss_note(address, word, &s, 4, PGXP_ST_MISS_Z);
        return 0;
    }
    ++s_stats[PGXP_ST_WORD_HITS];
    return 1;
}

namespace {
PGXPTriRecord *s_tri_ring = nullptr;
uint64_t s_tri_seq = 0;
}  // namespace

// The ring is allocated on first use, and without memory the record is dropped. The caller's seq
// is replaced by the running number.
void pgxp_note_triangle_detail(const PGXPTriRecord *record)
{
    if (!record)
        return;
    if (!s_tri_ring)
        s_tri_ring = static_cast<PGXPTriRecord *>(std::calloc(PGXP_TRI_RING_CAP, sizeof(PGXPTriRecord)));
    if (!s_tri_ring)
        return;
    PGXPTriRecord &r = s_tri_ring[s_tri_seq % PGXP_TRI_RING_CAP];
    r = *record;
    r.seq = s_tri_seq++;
}

void pgxp_tri_ring_reset_for_tests()
{
    std::free(s_tri_ring);
    s_tri_ring = nullptr;
    s_tri_seq = 0;
}

uint64_t pgxp_tri_ring(const PGXPTriRecord **out, uint32_t *cap)
{
    if (out)
        *out = s_tri_ring;
    // The capacity is reported even before the first record, when the ring pointer is still null,
    // so test the pointer before reading.
    if (cap)
        *cap = PGXP_TRI_RING_CAP;
    return s_tri_seq;
}

// n is the number of precise corners: 3 or more, none, or something in between.
void pgxp_note_triangle(int n)
{
    ++s_stats[n >= 3 ? PGXP_ST_TRI_3 : n <= 0 ? PGXP_ST_TRI_NONE : PGXP_ST_TRI_PARTIAL];
}

void pgxp_note_rect_bypass(int taken) { ++s_stats[taken ? PGXP_ST_RECT_TAKEN : PGXP_ST_RECT_NOT]; }

void pgxp_note_nclip(int a, int b)
{
    if (a)
        ++s_stats[PGXP_ST_NCLIP_NOTE_A];
    if (b)
        ++s_stats[PGXP_ST_NCLIP_NOTE_B];
}

// Copies the whole table, so out must have room for PGXP_STAT_COUNT counters.
void pgxp_get_stats(uint64_t *out)
{
    if (out)
        std::memcpy(out, s_stats, sizeof s_stats);
}

uint64_t pgxp_word_miss_ring(const PGXPMissRecord **out, uint32_t *cap)
{
    if (out)
        *out = s_miss_ring;
    if (cap)
        *cap = PGXP_MISS_RING_CAP;
    return s_miss_seq;
}
