// Precise geometry (PGXP): sub-pixel shadows of guest words that may hold
// screen vertices.
//
// Beside every RAM, scratchpad, CPU and GTE register word sits a shadow
// record with the position the GTE computed before it cut a vertex down to
// whole pixels. The shadows ride along with the data through loads, stores,
// ALU operations and GTE transfers; the GPU then asks for the precise
// position behind a vertex word. A shadow is trusted only when its
// generation is current and the guest word it describes equals the word
// actually present, so a stale shadow can never move a vertex.
//
// Emulation thread only. Every feed starts with one test of g_pgxp_active.
#pragma once

#include <cstdint>

struct CPUState;

struct PGXPValue {
    int32_t x;            // low half, 16.16
    int32_t y;            // high half, 16.16
    uint16_t z;           // depth (SZ3 of the projection), 0 = none
    uint16_t flags;       // PGXP_F_*
    uint32_t raw;         // the guest word described
    uint32_t generation;  // 0 = invalid
    float projection[4];  // projection record (with PGXP_F_PROJ)
};
static_assert(sizeof(PGXPValue) == 36);

enum : uint16_t {
    PGXP_F_X = 1,
    PGXP_F_Y = 2,
    PGXP_F_Z = 4,
    PGXP_F_PROJ = 8,
    PGXP_F_XWIN = 0x10,  // x may exceed its integer by up to two
    PGXP_F_YWIN = 0x20,
};

// Numbers of shadow entries.
enum : uint32_t {
    PGXP_RAM_ENTRIES = 0x440000u,  // main RAM, GPU-DMA arena, mod arena
    PGXP_SCRATCH_ENTRIES = 256u,
    PGXP_STORE_RING_CAP = 262144u,
    PGXP_MISS_RING_CAP = 8192u,
};

// Enabled and not suppressed; g_pgxp_track_interp mirrors it for the
// interpreter's per-instruction test.
extern int g_pgxp_active;
extern int g_pgxp_track_interp;

// ---- Switches ---------------------------------------------------------------
void pgxp_set_enabled(int on);
int pgxp_enabled();
int pgxp_active();
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode();
void pgxp_set_culling(int on);
int pgxp_culling();
void pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection();
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback();
void pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking();
void pgxp_set_tolerance(float t);
float pgxp_tolerance();

// ---- Invalidation, suppression, checkpoints ------------------------------------
void pgxp_invalidate_all();
void pgxp_invalidate_word(uint32_t address);

// One memory word's shadow, captured to be written back inside a checkpoint.
struct PgxpWordShadowRecord {
    uint32_t address;
    uint32_t raw;         // the guest word the capture was asked for
    uint32_t generation;  // the generation at the capture
    int32_t valid;        // the shadow was current and described raw
    int32_t x, y;
    uint16_t z, flags;
    float projection[4];
};
// Capture: 1 and the record for a word-aligned address below 0xC0000000 in
// main RAM, the scratchpad or a mod memory arena that has a shadow; 0
// otherwise. Restore (inside a checkpoint whose generation the record
// carries): writes a valid record describing raw back as a current shadow
// and clears the shadow for an invalid one; the plain form only to the
// record's own address, the relocated form to any address. 1 when the
// shadow was written.
int pgxp_capture_word_shadow(uint32_t address, uint32_t raw, PgxpWordShadowRecord *out);
int pgxp_restore_word_shadow(uint32_t address, uint32_t raw, const PgxpWordShadowRecord *record);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t raw, const PgxpWordShadowRecord *record);
int pgxp_suppress_begin();
int pgxp_suppress_end();
void pgxp_checkpoint_begin();
void pgxp_checkpoint_rollback();

// ---- Mod request -----------------------------------------------------------------
void pgxp_mod_request(int enable, int cpu_mode, int culling);
int pgxp_mod_requested(int *cpu, int *cull);
int pgxp_mod_request_take(int *cpu, int *cull);

// ---- Diagnostics -----------------------------------------------------------------
struct PGXPStoreRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t pc;
    uint32_t address;
    uint32_t value;
    uint8_t opcode;
    uint8_t reg;
    uint8_t src_valid;
    uint8_t pad;
    uint16_t src_flags;
    uint16_t dst_flags;
    int32_t dst_x;
    int32_t dst_y;
};
void pgxp_set_trace_sources(const uint32_t *pc, const uint32_t *frame);
// The ring (null when not allocated), its capacity through *cap; returns the
// sequence number of the next record.
uint64_t pgxp_store_ring(const PGXPStoreRecord **out, uint32_t *cap);
// kind 0: memory address, 1: CPU register 0..33, 2: GTE data register 0..31.
int pgxp_debug_shadow(int kind, uint32_t index, int *valid, uint32_t *raw, uint32_t *flags, int32_t *x, int32_t *y,
                      uint32_t *z);

// ---- Test hooks ----------------------------------------------------------------
uint32_t pgxp_test_generation();
void pgxp_test_set_generation(uint32_t gen);
int pgxp_test_suppress_depth();
int pgxp_test_active();
void pgxp_test_seed_gte_sxy(int index, uint32_t raw, int32_t x, int32_t y, uint16_t z, int valid);
int pgxp_test_get_gte_sxy(int index, uint32_t *raw, int32_t *x, int32_t *y, uint16_t *z, int *valid);
// Full shadow records (copies); 0 when there is none.
int pgxp_test_mem_shadow(uint32_t address, PGXPValue *out);
int pgxp_test_gpr_shadow(uint32_t reg, PGXPValue *out);
// CPU-mode number of a CPU register (1 when current for raw).
int pgxp_test_gpr_value(uint32_t reg, uint32_t raw, double *out);
void pgxp_test_set_gpr_shadow(uint32_t reg, const PGXPValue &v);
void pgxp_test_set_mem_shadow(uint32_t address, const PGXPValue &v);
// Length of the open checkpoint's journal and its capacity.
uint32_t pgxp_test_journal_size(uint32_t *capacity);

// ---- CPU feeds (after each instruction) ------------------------------------------
// For shifts op1 is the shifted value and op2 the shift amount.
void psx_pgxp_alu(CPUState *ctx, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2);
void psx_pgxp_load(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_muldiv(CPUState *ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t op1, uint32_t op2);
void psx_pgxp_cop2(CPUState *ctx, uint32_t insn, uint32_t value, uint32_t address);

// ---- GTE feeds -----------------------------------------------------------------
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_gte_op_end(uint32_t command);
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t z, uint32_t raw);
void pgxp_gte_set_projection(const float *record);
int pgxp_project_precise(int64_t m1, int64_t m2, int64_t m3, int shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int32_t num, int32_t den, int32_t *x, int32_t *y);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t raw);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
// Stores SXY reg's (12..15) shadow moved by stored_value's difference from
// reg_value into a word-aligned address; 1 when stored.
int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t reg_value, uint32_t stored_value);

struct PgxpMvmvaRecord {
    int32_t mx, v, cv, shift;
    int32_t matrix[9];
    int32_t vec[3];
    int64_t trans[3];  // already shifted left by 12
    int32_t mac[3];
    int32_t ir[3];
    uint32_t flag;
};
void pgxp_gte_mvmva(const PgxpMvmvaRecord *rec);

// ---- Lookup ----------------------------------------------------------------------
// 2: precise from a shadow, 1: from the geometry cache, 0: integer position.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t gx, int32_t gy, int32_t *x, int32_t *y,
                            uint32_t *z);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t gx, int32_t gy);
// record: the three words SXY0..SXY2; out: a 32.32 winding value.
int pgxp_gte_nclip_precise(const uint32_t *record, int64_t *out);
int pgxp_get_gte_sxy_checked(int index, uint32_t word, int check, int32_t *x, int32_t *y);
int pgxp_get_gte_sxy(int index, int32_t *x, int32_t *y);
int pgxp_load_projection(uint32_t address, uint32_t word, float *out);
int pgxp_get_gte_projection(int index, uint32_t word, float *out);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint32_t *z);

void pgxp_note_triangle(int n);

// Triangle detail ring: one record per triangle drawn with its vertices'
// integer and precise positions (capacity 65,536; storage taken at the
// first record).
struct PGXPTriVertex {
    uint8_t lookup;  // precise-lookup result, 0: no precise position
    uint8_t index;   // vertex index within the packet
    int16_t x, y;
    uint32_t word;
    int32_t px, py;  // 16.16
    uint16_t pz;
};
struct PGXPTriRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t address;
    uint8_t opcode;
    uint8_t pass;  // set while a render pass draws
    PGXPTriVertex v[3];
};
constexpr uint32_t PGXP_TRI_RING_CAP = 65536;
// Appends the record (its seq is assigned here).
void pgxp_note_triangle_detail(const PGXPTriRecord *record);
// The ring (null before the first record) and its capacity; returns the
// records ever written.
uint64_t pgxp_tri_ring(const PGXPTriRecord **out, uint32_t *cap);
// Test seam: an empty triangle ring.
void pgxp_tri_ring_reset_for_tests();
void pgxp_note_rect_bypass(int taken);
void pgxp_note_nclip(int a, int b);

enum : int { PGXP_STAT_COUNT = 27 };
// Counter indices in pgxp_get_stats.
enum : int {
    PGXP_ST_LOOKUPS, PGXP_ST_PRECISE, PGXP_ST_CACHE, PGXP_ST_INTEGER, PGXP_ST_UNUSABLE, PGXP_ST_WINDOW_REJ,
    PGXP_ST_TOL_REJ, PGXP_ST_TOL_REJ_Z, PGXP_ST_WITH_Z, PGXP_ST_PUSHES, PGXP_ST_GTE_STORES, PGXP_ST_PPP_ACCEPT,
    PGXP_ST_PPP_REJECT, PGXP_ST_TRI_3, PGXP_ST_TRI_PARTIAL, PGXP_ST_TRI_NONE, PGXP_ST_RECT_TAKEN,
    PGXP_ST_RECT_NOT, PGXP_ST_NCLIP, PGXP_ST_NCLIP_NOTE_A, PGXP_ST_NCLIP_NOTE_B, PGXP_ST_WORD_LOOKUPS,
    PGXP_ST_WORD_HITS, PGXP_ST_MISS_STALE, PGXP_ST_MISS_WORD, PGXP_ST_MISS_HALF, PGXP_ST_MISS_Z,
};
void pgxp_get_stats(uint64_t *out);

struct PGXPMissRecord {
    uint64_t seq;
    uint32_t address;
    uint32_t word;
    uint32_t shadow_word;
    uint8_t flags;
    uint8_t current;
    uint8_t reason;  // 1 no current shadow, 2 different word, 3 half not precise, 4 no depth
    uint8_t pad;
};
uint64_t pgxp_word_miss_ring(const PGXPMissRecord **out, uint32_t *cap);
