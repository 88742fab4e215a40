/*
 * Keeps side records of the guest's vertex projections in host memory, so that later steps can
 * recover what a packed, clamped screen word has lost. Projected vertices are written into two
 * screen-position grids, and lookups turn an SXY word back into a 16.16 position or a camera-space
 * point. NCLIP results pass through a step that may replace MAC0 and remembers the precise sign of
 * the latest two calls. One generation number ties the cache entries and NCLIP records together,
 * and raising it discards them all at once. Speculative regions, checkpoints and the replay
 * sandbox are begin/end pairs that hold back or undo such writes.
 */
#include "machine/gte_precision.h"

#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/ws_state.h"
#include "machine/gte_projection.h"
#include "machine/memory.h"
#include "machine/pgxp.h"
#include "overlay/overlay_loader.h"
#include "runtime/psx_runtime_deps.h"

namespace Korvantel::GTE {
namespace {

// ---- Geometry correction cache ------------------------------------------------------
struct GeomEntry {
    int32_t x;
    int32_t y;
    // The entry counts only while this equals s_geom_generation. That counter is kept off 0, so
    // zero-filled memory reads as empty.
    uint32_t generation;
    // Set once two different positions land on the same screen word within a generation. The entry
    // then stays unusable until the generation changes.
    uint32_t ambiguous;
};
static_assert(sizeof(GeomEntry) == 16);

constexpr uint32_t GRID_CELLS = 0x400000u;  // 2048 x 2048 screen positions

int32_t s_geom_enabled = 0;
// Allocated on first enable and kept when correction is switched off, so entry pointers held in
// the journal stay valid.
GeomEntry *s_geom_cache = nullptr;
uint32_t s_geom_generation = 1;
int32_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;
int32_t s_speculative_depth = 0;
int32_t s_speculative_timeline_invalidated = 0;

// Checkpoints and their journal.
struct JournalRecord {
    GeomEntry *entry;
    GeomEntry old;
};
// 24 bytes holds only with 8-byte pointers.
static_assert(sizeof(JournalRecord) == 24);
int32_t s_gck_depth = 0;
GeomEntry *s_gck_cache = nullptr;
uint32_t s_gck_generation = 0;
int32_t s_gck_spec_depth = 0, s_gck_spec_invalidated = 0;
JournalRecord *s_gck_log = nullptr;
uint32_t s_gck_n = 0, s_gck_cap = 0;
// One bit per grid cell, set while the cell already has a journal record. All bits must be zero
// when an outermost checkpoint begins.
uint8_t *s_gck_bits = nullptr;
// Set when a change could not be journaled. Rollback then discards the whole cache instead of
// restoring it.
int32_t s_gck_lossy = 0;

int32_t s_gte_replay_sandbox = 0;
uint32_t s_gte_replay_saved_caller_ra = 0;

// ---- NCLIP records --------------------------------------------------------------------
int32_t s_nclip_last_native = 0;
int8_t s_nclip_last_precise_sign = 0;
bool s_nclip_last_precise_valid = false;
bool s_nclip_last_horizontal_saturated = false;
uint32_t s_nclip_last_generation = 0;
int32_t s_nclip_previous_native = 0;
int8_t s_nclip_previous_precise_sign = 0;
bool s_nclip_previous_precise_valid = false;
bool s_nclip_previous_horizontal_saturated = false;
uint32_t s_nclip_previous_generation = 0;

int32_t s_nclip_exact_enabled = 1;
uint64_t s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;
constexpr int NCLIP_SLOTS = 256;
GteNclipStat s_nclip_func[NCLIP_SLOTS];
GteNclipStat s_nclip_site[NCLIP_SLOTS];
int32_t s_nclip_func_dropped = 0, s_nclip_site_dropped = 0;

// ---- Frame-generation sources ------------------------------------------------------
struct FgCell {
    // Both are sequence numbers of ring records, not indices; 0 means none.
    uint32_t primary;
    uint32_t secondary;
    // The frame stored is the frame counter plus one, so that a zero-filled cell does not look as
    // if it was noted in frame 0.
    uint32_t stamp;  // twice the note's frame; bit 0: unusable for that frame
};
static_assert(sizeof(FgCell) == 12);
struct FgRecord {
    uint32_t seq;
    uint32_t hash;
    uint32_t site;
    int32_t vx, vy, vz;
    int32_t h;
};
static_assert(sizeof(FgRecord) == 28);
constexpr uint32_t FG_RING = 0x20000u;
FgCell *s_fgsrc = nullptr;
FgRecord *s_fgsrc_ring = nullptr;
uint32_t s_fgsrc_seq = 0;

// ---- Helpers ----------------------------------------------------------------------------
inline bool quiet() { return s_speculative_depth > 0 || s_gte_replay_sandbox != 0; }

inline int sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Grid index of a screen word, or -1 outside -1024..1023 on either axis.
inline int64_t grid_index(uint32_t sxy, int32_t lo = -1024, int32_t hi = 1023) {
    const int32_t x = int16_t(uint16_t(sxy)), y = int16_t(uint16_t(sxy >> 16));
    if (x < lo || x > hi || y < lo || y > hi) return -1;
    return int64_t(y + 1024) * 2048 + (x + 1024);
}

inline uint32_t frame_now() { return uint32_t(s_frame_count); }

void nclip_records_invalidate() {
    s_nclip_last_precise_valid = false;
    s_nclip_previous_precise_valid = false;
}

// Makes every cache entry stale without touching the 4194304 cells. When the counter wraps to 0,
// entries from long ago could match the reused low numbers, so the cache is cleared and counting
// restarts at 1.
void bump_generation() {
    ++s_geom_generation;
    nclip_records_invalidate();
    if (s_geom_generation == 0) {
        if (s_geom_cache) std::memset(s_geom_cache, 0, sizeof(GeomEntry) * GRID_CELLS);
        s_geom_generation = 1;
    }
}

// Misses are counted by cause: no entry in this generation, or an ambiguous one. Calls refused
// before that point, including words outside the grid, are not counted at all. x and y may be null
// and are left unwritten on a miss.
int geometry_test(uint32_t sxy, int32_t *x, int32_t *y, bool count) {
    if (s_speculative_depth > 0 || !s_geom_enabled || !s_geom_cache) return 0;
    const int64_t i = grid_index(sxy);
    if (i < 0) return 0;
    if (count) ++s_geom_lookups;
    const GeomEntry &e = s_geom_cache[i];
    if (e.generation != s_geom_generation) {
        if (count) ++s_geom_miss_unrec;
        return 0;
    }
    if (e.ambiguous) {
        if (count) ++s_geom_miss_ambig;
        return 0;
    }
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (count) ++s_geom_hits;
    return 1;
}

// Must run before the entry is modified, since it saves the current contents. Only the first
// change to a cell under a checkpoint is recorded, because that one holds the state to return to.
void journal(GeomEntry *e) {
    // A cache allocated after the checkpoint began has no saved state to go back to, nor can a
    // record be kept without the bit map.
    if (e == nullptr || s_geom_cache != s_gck_cache || !s_gck_bits) {
        s_gck_lossy = 1;
        return;
    }
    const uint32_t i = uint32_t(e - s_geom_cache);
    const uint8_t bit = uint8_t(1u << (i & 7));
    if (s_gck_bits[i >> 3] & bit) return;
    if (s_gck_n == s_gck_cap) {
        const uint32_t cap = s_gck_cap ? s_gck_cap * 2 : 16384u;
        void *p = std::realloc(s_gck_log, sizeof(JournalRecord) * cap);
        if (!p) {
            s_gck_lossy = 1;
            return;
        }
        s_gck_log = static_cast<JournalRecord *>(p);
        s_gck_cap = cap;
    }
    s_gck_log[s_gck_n++] = {e, *e};
    s_gck_bits[i >> 3] |= bit;
}

// Open addressing: the top 8 bits of the product choose one of 256 start slots, and probing wraps
// around. Key 0 marks a free slot, so a real key of 0 is counted under 1. Slots are freed only by
// a full reset, which is why the search may stop at the first free one. Returns null when the
// table is full.
GteNclipStat *stat_slot(GteNclipStat *table, int32_t &dropped, uint32_t key) {
    if (key == 0) key = 1;
    const uint32_t start = (key * 0x9E3779B1u) >> 24;
    for (uint32_t k = 0; k < NCLIP_SLOTS; ++k) {
        GteNclipStat &s = table[(start + k) & (NCLIP_SLOTS - 1)];
        if (s.key == key) return &s;
        if (s.key == 0) {
            s.key = key;
            return &s;
        }
    }
    ++dropped;
    return nullptr;
}

int32_t copy_stats(const GteNclipStat *table, GteNclipStat *out, int32_t max) {
    if (max < 1 || !out) return 0;
    int32_t n = 0;
    for (int k = 0; k < NCLIP_SLOTS && n < max; ++k)
        if (table[k].key != 0) out[n++] = table[k];
    return n;
}

// 32-bit FNV-1a over the words, low byte first, with a result of 0 replaced by 1.
uint32_t fnv1a(const uint32_t (&words)[4]) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : words)
        for (int b = 0; b < 4; ++b) {
            h ^= (w >> (8 * b)) & 0xFFu;
            h *= 0x01000193u;
        }
    return h ? h : 1;
}

inline const FgRecord *fg_record(uint32_t seq) {
    if (seq == 0) return nullptr;
    const FgRecord &r = s_fgsrc_ring[seq & (FG_RING - 1)];
    // The slot is reused after 131072 newer notes; the sequence check turns a reference to an
    // overwritten record into null.
    return r.seq == seq ? &r : nullptr;
}

// Within two units on each camera axis counts as the same point. The 64-bit differences cannot
// overflow.
inline bool fg_near(const FgRecord &a, const FgRecord &b) {
    return std::abs(int64_t(a.vx) - b.vx) <= 2 && std::abs(int64_t(a.vy) - b.vy) <= 2 &&
           std::abs(int64_t(a.vz) - b.vz) <= 2;
}

}  // namespace
}  // namespace Korvantel::GTE

using namespace Korvantel::GTE;

// ---- Geometry correction cache ----------------------------------------------------------

void gte_geometry_correction_set(int32_t on) {
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    if (on) {
        s_geom_enabled = 1;
        if (!s_geom_cache) s_geom_cache = static_cast<GeomEntry *>(std::calloc(GRID_CELLS, sizeof(GeomEntry)));
        // If the allocation fails, correction stays off, which callers can see through
        // gte_geometry_correction_enabled.
        if (!s_geom_cache) s_geom_enabled = 0;
    } else {
        s_geom_enabled = 0;
    }
    // Runs for both on and off, so positions recorded before a pause are not found after
    // re-enabling.
    bump_generation();
    gpu_pgxp_rederive_enable();
}

int32_t gte_geometry_correction_enabled() { return s_geom_enabled; }
uint32_t gte_geometry_generation() { return s_geom_generation; }
// 0 is replaced by 1 because at generation 0 every zero-filled entry would look recorded.
void gte_geometry_generation_set_for_tests(uint32_t generation) { s_geom_generation = generation ? generation : 1; }
int32_t gte_geometry_correction_hits() { return s_geom_hits; }

void gte_geometry_correction_stats(int32_t *lookups, int32_t *hits, int32_t *unrecoverable, int32_t *ambiguous) {
    if (lookups) *lookups = s_geom_lookups;
    if (hits) *hits = s_geom_hits;
    if (unrecoverable) *unrecoverable = s_geom_miss_unrec;
    if (ambiguous) *ambiguous = s_geom_miss_ambig;
}

int32_t gte_geometry_correction_lookup(uint32_t sxy, int32_t *x, int32_t *y) { return geometry_test(sxy, x, y, true); }

int32_t gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t *x, int32_t *y) {
    return geometry_test(sxy, x, y, false);
}

void gte_geometry_cache_note(uint32_t sxy2, int64_t x, int64_t y) {
    if (quiet() || !s_geom_enabled || !s_geom_cache || !pgxp_position_fallback()) return;
    // Narrower than the lookup range: coordinates of -1024 and 1023 are where clamped vertices
    // collect, so a word there does not identify one position.
    const int64_t i = grid_index(sxy2, -1023, 1022);
    if (i < 0) return;
    GeomEntry *e = &s_geom_cache[i];
    if (s_gck_depth > 0) journal(e);
    const int32_t nx = int32_t(uint32_t(uint64_t(x))), ny = int32_t(uint32_t(uint64_t(y)));
    // The first note in a generation claims the cell. An identical repeat changes nothing, while a
    // different position marks it ambiguous and keeps the first x and y.
    if (e->generation != s_geom_generation)
        *e = {nx, ny, s_geom_generation, 0};
    else if (e->x != nx || e->y != ny)
        e->ambiguous = 1;
}

// ---- Precision timeline ---------------------------------------------------------------

void gte_precision_timeline_invalidate() {
    pgxp_invalidate_all();
    // Inside a speculative region the generation bump is postponed to the outermost end. Cache
    // lookups already fail there, so the delay does not expose old entries.
    if (s_speculative_depth > 0)
        s_speculative_timeline_invalidated = 1;
    else
        bump_generation();
}

void gte_precision_speculative_begin() {
    if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = 0;
    pgxp_suppress_begin();
}

void gte_precision_speculative_end() {
    // An end without a begin returns before pgxp_suppress_end, which keeps the suppress calls
    // paired.
    if (s_speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        bump_generation();
        s_speculative_timeline_invalidated = 0;
    }
}

void gte_precision_tracking_set(int32_t on) { pgxp_set_enabled(on); }

void gte_precision_store_word(uint32_t address, uint8_t gte_register) {
    // Registers 12 to 15 are SXY0, SXY1, SXY2 and SXYP; stores of other registers carry no screen
    // position.
    if (s_gte_replay_sandbox || gte_register < 12 || gte_register > 15) return;
    pgxp_store_gte_reg(address, gte_register);
}

void gte_precision_invalidate_word() {}

int32_t gte_precision_load_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint32_t *z) {
    if (s_speculative_depth > 0) return 0;
    return pgxp_load_precise_word(address, word, x, y, z);
}

void gte_precision_checkpoint_begin() {
    pgxp_checkpoint_begin();
    // Nested checkpoints only count depth here; the journal and saved counters belong to the
    // outermost one.
    if (s_gck_depth++ != 0) return;
    if (s_geom_cache && !s_gck_bits) s_gck_bits = static_cast<uint8_t *>(std::calloc(GRID_CELLS / 8, 1));
    s_gck_cache = s_geom_cache;
    s_gck_generation = s_geom_generation;
    s_gck_n = 0;
    s_gck_spec_depth = s_speculative_depth;
    s_gck_spec_invalidated = s_speculative_timeline_invalidated;
}

// Restores the journaled cells when the outermost checkpoint closes, then settles the generation.
// Inner calls only lower the depth, though each call is still passed on to pgxp.
void gte_precision_checkpoint_rollback() {
    if (s_gck_depth > 0 && --s_gck_depth == 0) {
        for (uint32_t k = s_gck_n; k-- > 0;) {
            const JournalRecord &r = s_gck_log[k];
            *r.entry = r.old;
            const uint32_t i = uint32_t(r.entry - s_gck_cache);
            // Clearing just the bits that were set leaves the map all zero for the next checkpoint
            // without wiping its 512 KiB.
            if (s_gck_bits) s_gck_bits[i >> 3] &= uint8_t(~(1u << (i & 7)));
        }
        s_gck_n = 0;
        s_speculative_depth = s_gck_spec_depth;
        s_speculative_timeline_invalidated = s_gck_spec_invalidated;
        if (s_gck_lossy || s_geom_cache != s_gck_cache) {
            bump_generation();
            s_gck_lossy = 0;
        } else if (s_geom_generation >= s_gck_generation) {
            // Going back to the old number revives entries the pass did not touch. If the
            // checkpoint began at 7 and the pass bumped to 8, cells written at 8 have been
            // restored from the journal, and those stamped 7 become valid again.
            s_geom_generation = s_gck_generation;
        } else {
            // A counter below the saved one means it wrapped or was set lower during the pass, so
            // the old number cannot be resumed and a new one is taken.
            s_geom_generation = s_geom_generation + 1;
            nclip_records_invalidate();
        }
    }
    pgxp_checkpoint_rollback();
}

// Sandboxes do not nest. A caller that gets 0 must not call the matching end, since that would
// close the sandbox someone else opened. The caller return address is saved here and put back at
// the end.
int32_t gte_replay_side_effects_begin() {
    if (s_gte_replay_sandbox) return 0;
    s_gte_replay_sandbox = 1;
    s_gte_replay_saved_caller_ra = gte_get_caller_ra();
    pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end() {
    if (!s_gte_replay_sandbox) return;
    pgxp_suppress_end();
    gte_set_caller_ra(s_gte_replay_saved_caller_ra);
    s_gte_replay_sandbox = 0;
}

int32_t gte_replay_sandbox_active() { return s_gte_replay_sandbox; }

int32_t gte_get_exec_count() { return 0; }
int32_t gte_rtp_ring_total() { return 0; }
int32_t gte_latch_total() { return 0; }
int32_t gte_intpl_ring_total() { return 0; }
static int32_t empty_json(char *buf, int32_t size) {
    if (buf && size != 0) buf[0] = '\0';
    return 0;
}
int32_t gte_rtp_ring_dump_json(char *buf, int32_t size) { return empty_json(buf, size); }
int32_t gte_latch_dump_json(char *buf, int32_t size) { return empty_json(buf, size); }
int32_t gte_intpl_ring_dump_json(char *buf, int32_t size) { return empty_json(buf, size); }
int32_t gte_fstat_dump_json(char *buf, int32_t size) { return empty_json(buf, size); }

// ---- Exact NCLIP signs -------------------------------------------------------------------

int32_t gte_nclip_exact_process(const uint32_t sxy[3], const uint16_t sz[3], uint32_t h, int32_t mac0) {
    const bool q = quiet();
    // 1. Culling replacement from the precise cross product.
    if (s_geom_enabled && !q && !psx_overlay_shadow_diff_active()) {
        int64_t p = 0;
        if (pgxp_gte_nclip_precise(sxy, &p)) {
            const int sp = sign_of(p);
            const int culling = pgxp_culling();
            // Counts a sign difference even when culling is off and MAC0 is left alone.
            if (sp != 0 && sp != sign_of(mac0)) pgxp_note_nclip(1, culling);
            if (culling) {
                const uint64_t mag = p < 0 ? uint64_t(0) - uint64_t(p) : uint64_t(p);
                // Treats p as 32.32 and rounds to whole units: 2.5 becomes 3, and -2.0 gives
                // magnitude 2 and MAC0 -2. A magnitude of 0.25 would round to 0 and lose its sign,
                // so it is raised to 1. An exact zero still gives 0, because sp is 0.
                uint64_t m = (mag + (uint64_t(1) << 31)) >> 32;
                if (m < 1) m = 1;
                if (m > 0x7FFFFFFFu) m = 0x7FFFFFFFu;
                mac0 = int32_t(sp * int64_t(m));
            }
        }
    }
    // 2. Record shift.
    s_nclip_previous_native = s_nclip_last_native;
    s_nclip_previous_precise_sign = s_nclip_last_precise_sign;
    // A quiet call also drops the previous record, so afterwards neither record is valid.
    s_nclip_previous_precise_valid = s_nclip_last_precise_valid && !q;
    s_nclip_previous_horizontal_saturated = s_nclip_last_horizontal_saturated;
    s_nclip_previous_generation = s_nclip_last_generation;
    s_nclip_last_native = mac0;
    // Stays false on the early returns below, so an old sign cannot be paired with the new native
    // value.
    s_nclip_last_precise_valid = false;
    s_nclip_last_horizontal_saturated = false;
    // 3. Precise sign for the widescreen NCLIP hooks.
    if (q || !gpu_ws_precise_nclip_enabled()) return mac0;
    int32_t px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        if (!pgxp_get_gte_sxy_checked(i, sxy[i], 1, &px[i], &py[i])) {
            ++s_nclip_fallbacks;
            return mac0;
        }
    }
    ++s_nclip_precise_hits;
    // Twice the signed area of the triangle, from the unclamped 16.16 positions.
    const int64_t p = (int64_t(px[1]) - px[0]) * (int64_t(py[2]) - py[0]) -
                      (int64_t(py[1]) - py[0]) * (int64_t(px[2]) - px[0]);
    s_nclip_last_precise_sign = int8_t(sign_of(p));
    s_nclip_last_precise_valid = true;
    s_nclip_last_generation = s_geom_generation;
    bool all_consistent = true, any_saturated = false, any_edge = false;
    for (int i = 0; i < 3; ++i) {
        const int32_t sx = int16_t(uint16_t(sxy[i])), sy = int16_t(uint16_t(sxy[i] >> 16));
        const int32_t x = px[i] >> 16, y = py[i] >> 16;
        const uint32_t z = sz[i];
        // The screen x sits on its limit while the precise x lies beyond it, for example 1023
        // against 1500.
        const bool sat = (sx == 0x3FF && x > 0x3FF) || (sx == -0x400 && x < -0x400);
        // Checks that the precise position belongs to this vertex: y must match and x must match
        // unless clamped. A depth of 0 or below h / 2 is rejected because the projection divide
        // overflows there.
        const bool consistent = sy == y && x >= -4095 && x <= 4095 && z != 0 && z >= h / 2 && (sat || sx == x);
        all_consistent = all_consistent && consistent;
        any_saturated = any_saturated || sat;
        any_edge = any_edge || sx == -0x400 || sx == 0x3FF || sy == -0x400 || sy == 0x3FF;
    }
    // One vertex that fails the check rules out the wide sign for the whole triangle.
    s_nclip_last_horizontal_saturated = all_consistent && any_saturated;
    // A precise area of 0 is not counted as a disagreement, but a native 0 against a nonzero
    // precise area is.
    const bool disagree = (p > 0 && mac0 <= 0) || (p < 0 && mac0 >= 0);
    if (disagree) ++s_nclip_disagreements;
    if (GteNclipStat *s = stat_slot(s_nclip_func, s_nclip_func_dropped, g_debug_last_store_pc)) {
        ++s->count;
        if (disagree) ++s->disagreements;
        if (any_edge) ++s->extra;
        s->last_frame = frame_now();
    }
    return mac0;
}

void gte_nclip_exact_set_enabled(int32_t on) { s_nclip_exact_enabled = on != 0; }
int32_t gte_nclip_exact_enabled() { return s_nclip_exact_enabled; }

// The precise sign is used only if value equals the last recorded MAC0; otherwise the plain sign
// of value is returned. Quiet calls get an answer but leave the statistics alone.
int32_t gte_nclip_exact_sign(int32_t value, uint32_t site) {
    const bool used = s_nclip_exact_enabled && s_nclip_last_precise_valid && value == s_nclip_last_native;
    const int32_t native = sign_of(value);
    const int32_t r = used ? s_nclip_last_precise_sign : native;
    if (!quiet()) {
        if (GteNclipStat *s = stat_slot(s_nclip_site, s_nclip_site_dropped, site)) {
            ++s->count;
            if (used && r != native) ++s->disagreements;
            if (!used) ++s->extra;
            s->last_frame = frame_now();
        }
    }
    return r;
}

// Stricter than gte_nclip_exact_sign: the record must also have a horizontally clamped vertex and
// belong to the current generation. On 0, sign is not written.
int32_t gte_nclip_native_wide_sign(int32_t value, int32_t *sign) {
    if (!s_nclip_last_precise_valid || !s_nclip_last_horizontal_saturated || value != s_nclip_last_native ||
        s_nclip_last_generation != s_geom_generation || quiet())
        return 0;
    if (sign) *sign = s_nclip_last_precise_sign;
    return 1;
}

// The same test against the NCLIP before the latest, for a value computed one NCLIP earlier.
int32_t gte_nclip_native_wide_previous_sign(int32_t value, int32_t *sign) {
    if (!s_nclip_previous_precise_valid || !s_nclip_previous_horizontal_saturated ||
        value != s_nclip_previous_native || s_nclip_previous_generation != s_geom_generation || quiet())
        return 0;
    if (sign) *sign = s_nclip_previous_precise_sign;
    return 1;
}

void gte_nclip_precise_stats(uint64_t *hits, uint64_t *fallbacks, uint64_t *disagreements) {
    if (hits) *hits = s_nclip_precise_hits;
    if (fallbacks) *fallbacks = s_nclip_fallbacks;
    if (disagreements) *disagreements = s_nclip_disagreements;
}

int32_t gte_nclip_func_stats(GteNclipStat *out, int32_t max) { return copy_stats(s_nclip_func, out, max); }
int32_t gte_nclip_site_stats(GteNclipStat *out, int32_t max) { return copy_stats(s_nclip_site, out, max); }

void gte_nclip_stats_reset() {
    std::memset(s_nclip_func, 0, sizeof s_nclip_func);
    std::memset(s_nclip_site, 0, sizeof s_nclip_site);
    s_nclip_func_dropped = s_nclip_site_dropped = 0;
    s_nclip_precise_hits = s_nclip_fallbacks = s_nclip_disagreements = 0;
}

// ---- Frame-generation sources -------------------------------------------------------------

void gte_fg_source_set(int32_t on) {
    if (on) {
        // Enabling twice keeps the sources gathered so far.
        if (s_fgsrc) return;
        s_fgsrc = static_cast<FgCell *>(std::calloc(GRID_CELLS, sizeof(FgCell)));
        s_fgsrc_ring = static_cast<FgRecord *>(std::calloc(FG_RING, sizeof(FgRecord)));
        if (s_fgsrc && s_fgsrc_ring) return;
    }
    // Reached when switching off and when either allocation failed. Freeing both means a non-null
    // s_fgsrc implies that the ring exists too.
    std::free(s_fgsrc);
    std::free(s_fgsrc_ring);
    s_fgsrc = nullptr;
    s_fgsrc_ring = nullptr;
}

int32_t gte_fg_source_enabled() { return s_fgsrc != nullptr; }

void gte_fg_source_note(uint32_t sxy, uint32_t site, const int16_t v[3], const int16_t rt[9], const int32_t tr[3],
                        uint32_t h) {
    if (!s_fgsrc) return;
    const int64_t i = grid_index(sxy);
    if (i < 0) return;
    // 0 is skipped on wrap because it stands for no record.
    if (++s_fgsrc_seq == 0) s_fgsrc_seq = 1;
    const uint32_t s = s_fgsrc_seq;
    FgRecord &r = s_fgsrc_ring[s & (FG_RING - 1)];
    r.seq = s;
    r.hash = fnv1a({site, uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2])});
    r.site = site;
    int32_t *view[3] = {&r.vx, &r.vy, &r.vz};
    for (int k = 0; k < 3; ++k) {
        // The matrix has 12 fraction bits, so the translation is scaled by 4096 to match. With a
        // factor of 4096, a coordinate of 100 and a translation of 50, the sum is 614400, and
        // shifting by 12 gives 150.
        const int64_t sum = int64_t(tr[k]) * 4096 + int64_t(rt[3 * k]) * v[0] + int64_t(rt[3 * k + 1]) * v[1] +
                            int64_t(rt[3 * k + 2]) * v[2];
        *view[k] = int32_t(sum >> 12);
    }
    r.h = int32_t(h);

    FgCell &c = s_fgsrc[i];
    const uint32_t f = (frame_now() + 1) & 0x7FFFFFFFu;
    if ((c.stamp >> 1) != f) {
        // The first note of a new frame replaces the cell, including the unusable mark and both
        // old references.
        c = {s, 0, 2 * f};
        return;
    }
    if (const FgRecord *p = fg_record(c.primary); p && fg_near(*p, r)) {
        // Among nearly equal points the lower hash is kept, so the choice depends less on the
        // order in which they were projected.
        if (r.hash < p->hash) c.primary = s;
        return;
    }
    if (c.secondary == 0) {
        c.secondary = s;
        return;
    }
    if (const FgRecord *q = fg_record(c.secondary); q && fg_near(*q, r)) {
        if (r.hash < q->hash) c.secondary = s;
        return;
    }
    // A third distinct point on the same pixel makes the cell unusable until a note in another
    // frame replaces it.
    c.stamp |= 1;
}

int32_t gte_fg_source_lookup(uint32_t sxy, GteFgSource out[2]) {
    if (!s_fgsrc || !out) return 0;
    const int64_t i = grid_index(sxy);
    if (i < 0) return 0;
    const FgCell &c = s_fgsrc[i];
    // A note in frame 10 is stored as 11. A lookup in frame 14 computes 14 - 11 + 1 = 4 and
    // accepts it; frame 15 gives 5 and is refused. The mask keeps this working across counter
    // wrap.
    if (c.primary == 0 || (c.stamp & 1) || ((frame_now() - (c.stamp >> 1) + 1) & 0x7FFFFFFFu) > 4) return 0;
    int32_t n = 0;
    for (uint32_t seq : {c.primary, c.secondary}) {
        // References whose ring record was overwritten are skipped, so a secondary point can end
        // up in out[0].
        if (const FgRecord *r = fg_record(seq)) out[n++] = {r->hash, r->site, r->vx, r->vy, r->vz, r->h};
    }
    return n;
}
