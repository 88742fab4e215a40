// Render passes: checkpointed re-runs of the game's own drawing code. A mod
// asks for one (an in-between frame, one eye of a stereo pair, a local
// view); the transaction snapshots the guest, runs the mod's callback under
// a guest-cycle watchdog with device access restricted, lets the renderer
// back up and capture its surfaces, and rolls everything back.
//
// Only the main (emulation) thread runs transactions and the gates.
#pragma once

#include <cstdint>

struct CPUState;

// Non-zero while a pass re-executes guest code (set by the guest-time
// freeze). The bus then sends every store through render_pass_store and
// gates every I/O read with render_pass_mmio_read_allowed.
extern int g_psx_render_pass_active;

// ---- Device gates -----------------------------------------------------------

// What the bus hands the store filter for one store.
struct RenderPassStoreContext {
    uint8_t *ram;
    uint32_t ram_size;  // a power of two
    uint8_t *scratchpad;
    uint32_t scratchpad_size;
    int32_t isolated;  // the bus already stored into the isolated cache
    void (*mmio_write)(uint32_t addr, uint32_t value, uint32_t size);
};

// Refusal classes of dropped stores (index into g_render_pass_dropped_writes).
enum RenderPassDropClass : int32_t {
    RENDER_PASS_DROP_SPU = 0,
    RENDER_PASS_DROP_CD = 1,
    RENDER_PASS_DROP_TIMER = 2,
    RENDER_PASS_DROP_DMA = 3,
    RENDER_PASS_DROP_GPU = 4,
    RENDER_PASS_DROP_OTHER = 5,
};

// 1 when the I/O read may proceed. A refused read answers 0 when no abort
// point is armed; otherwise it leaves through the running transaction's
// abort point and does not return.
int render_pass_mmio_read_allowed(uint32_t addr, uint32_t width);
// -1 when the store was made (or absorbed by the isolated cache), else the
// refusal class. size 1, 2 or 4; value holds the bytes in its low end.
int render_pass_store_to(const RenderPassStoreContext *ctx, uint32_t addr, uint32_t value, uint32_t size);
// The filter's verdict for an I/O address alone.
int render_pass_mmio_class(uint32_t addr, uint32_t value, uint32_t size);

// ---- Transactions -----------------------------------------------------------

// The request a mod hands in (part of the mod interface: little-endian,
// 16 bytes).
struct RenderPassRequest {
    uint32_t size;  // as the caller knows the record; must exceed 15
    uint32_t arg;   // handed to the callback; a pass's phase (16.16, 1..65535)
    uint16_t x, y;  // pass rectangle in VRAM pixels
    uint16_t w, h;  // both non-zero
};
static_assert(sizeof(RenderPassRequest) == 16, "render pass request is 16 bytes");

// Transaction kinds of render_transaction.
constexpr int32_t RENDER_PASS_KIND_PASS = -1;
constexpr int32_t RENDER_PASS_KIND_LOCAL_VIEW = -2;
// 0 and 1: the left and right eye of a stereo pair.

// A non-zero result asks to keep the picture.
using RenderPassDrawFn = int32_t (*)(CPUState *cpu, void *user, uint32_t arg);

// The renderer's begin diagnostics, copied into a refused attempt.
struct GlPassBeginDiag {
    const char *reason;  // null when none
    int32_t status;
    int32_t ready;
    int32_t backend;
    int32_t pass_active;
    uint32_t surface_w, surface_h;  // the capture size this begin asks for
    const char *resource;           // the surface being allocated; null when none
    uint32_t fbo_status, gl_error_before, gl_error;
    int32_t open_gen;    // the generation argument
    int32_t generation;  // the slot chosen for writing, its valid and shown flags
    int32_t valid, promoted;
    int32_t hr_scale, out_scale, source_path, wide;
    int32_t capture_w, capture_h;  // temporal blending's capture size
    int32_t generation_rect[4];
};

struct RenderPassAttempt {
    const char *reason;  // null when the attempt succeeded
    uint64_t attempt;
    uint64_t plan;
    uint64_t guest_cycle;
    uint32_t status;
    uint32_t alpha_q16;
    uint32_t struct_size;
    uint16_t rect[4];
    GlPassBeginDiag gl;
};

struct RenderPassStats {
    uint64_t plans, planned, wanted, refused;
    uint64_t pass_attempts;
    uint64_t argument_refused, status_refused, begin_refused, checkpoint_refused;
    RenderPassAttempt last_failure;
    uint64_t passes, local_views, local_attempts;
    uint64_t aborted, discarded, watchdog, vram_leaks, device_reads;
    uint32_t last_device_read, last_device_read_width;
    uint64_t nesting_repairs;
    char last_abort_detail[192];
    uint64_t verify_checks, verify_mismatch;
    uint64_t spans, span_failures;
    uint64_t dropped[6];  // spu, cd, timer, dma, gpu, other
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    int32_t disabled;
    int32_t watchdog_flag;
};

// The stereo pair loop's record; a transaction fills an eye's entries.
struct RenderStereoStats {
    uint64_t attempts, pairs, refused, failed, shed;
    uint64_t last_pair_id, last_guest_cycle;
    uint64_t eye_cycles[2];
    uint64_t eye_hashes[2];
    int32_t eye_view[2][3];
    double last_pair_ms, avg_pair_ms;
    int32_t last_eye;  // -1 while idle
    const char *last_failure;
    uint64_t last_failed_attempt, retained_pair_id;
    int32_t last_failed_eye;
    const char *last_failed_reason;
};

// 1 when the callback's picture was kept. Every outcome leaves the guest
// state as it was at entry.
int32_t render_transaction(CPUState *cpu, const RenderPassRequest *req, RenderPassDrawFn draw, void *user,
                           int32_t kind);
// 0 ready; 1, 2 or 6 refused by the renderer; 3 disabled; 4 not during
// netplay, rewind or replay; 5 fast-forward; 6 busy. kind: 0 pass, 1 eye,
// 2 local view.
int32_t transaction_status(int32_t kind);
void note_fault(const char *reason);
void watchdog_overrun();
// Digest of the guest state (verification only).
uint64_t state_hash(const CPUState *cpu);
void render_pass_get_stats(RenderPassStats *out);
void render_stereo_get_stats(RenderStereoStats *out);
void render_pass_reset_session();
int32_t psx_mod_set_render_pass_netplay(int32_t allow);
int32_t render_pass_netplay_enabled();
// The renderer's half of a transaction (the OpenGL renderer's operations,
// gpu/gl/gl_render_pass.h). Tests and benches install their own; null puts
// the OpenGL renderer back.
struct RenderPassBackend {
    int32_t (*pass_unavailable)();
    int32_t (*stereo_unavailable)();
    int32_t (*local_view_unavailable)();
    int32_t (*pass_begin)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t generation, int32_t period,
                          int32_t reuse);
    int32_t (*stereo_begin)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t reuse);
    int32_t (*local_view_begin)(int32_t x, int32_t y, int32_t w, int32_t h);
    void (*pass_end)(uint32_t phase, int32_t keep);
    int32_t (*local_view_end)(int32_t keep);
    int32_t (*stereo_end)(int32_t eye, int32_t keep);
    void (*stereo_reset)();
    void (*stereo_stage_reset)();
    int32_t (*stereo_publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
    int32_t (*stereo_set_presentation)(uint32_t mode);
    void (*pass_set_flip_shown)(int32_t flip);
    void (*pass_begin_diag)(GlPassBeginDiag *out);
    uint64_t (*pass_leaks)();
    int32_t (*pass_verify_vram)();
    void (*pass_note_cost)(uint64_t ticks);
    void (*pass_service_presents)();
    uint32_t (*pass_plan)(uint32_t period, uint32_t lead, int32_t *phases, uint32_t max, uint32_t *wanted);
};
void render_pass_set_backend(const RenderPassBackend *backend);
// Re-reads PSX_RENDER_PASS_VERIFY and PSX_RENDER_PASS_WATCHDOG (tests).
void render_pass_reset_env_cache();

// ---- Mod interface -----------------------------------------------------------

struct GteRenderPose;
int32_t psx_mod_render_pass(CPUState *cpu, const RenderPassRequest *req, RenderPassDrawFn draw, void *user);
int32_t psx_mod_render_pass_status();
// The request's arg is ignored (0 is handed to the callback).
int32_t psx_mod_render_local_view(CPUState *cpu, const RenderPassRequest *req, RenderPassDrawFn draw, void *user);
int32_t psx_mod_render_local_view_status();
// 1 while a local view's callback runs.
int32_t psx_mod_local_view_scope();
int32_t psx_mod_render_stereo_status();
// A stereo pair: both eyes from one checkpoint, published together. The
// request's arg is the pair's time allowance in guest frames (1..8).
using RenderStereoEyeFn = int32_t (*)(CPUState *cpu, void *user, int32_t eye);
int32_t psx_mod_render_stereo(CPUState *cpu, const RenderPassRequest *req, RenderStereoEyeFn draw_eye, void *user);
int32_t psx_mod_set_stereo_presentation(uint32_t mode);

// A planned frame of passes (little-endian, 20 bytes).
struct RenderPassFrameRequest {
    uint32_t size;    // at least 20
    uint32_t period;  // guest frame length in presenter source frames (1..8)
    uint32_t lead;    // start after the presenter's schedule anchor (0..8)
    uint16_t x, y, w, h;
};
static_assert(sizeof(RenderPassFrameRequest) == 20, "render pass frame request is 20 bytes");
// Number of phases planned; the next pass opens a new generation.
int32_t psx_mod_render_pass_plan(uint32_t period, uint32_t lead, int32_t *phases, uint32_t max);
// Plans and runs the passes of one guest frame; the number kept.
int32_t psx_mod_render_pass_frame(CPUState *cpu, const RenderPassFrameRequest *req, RenderPassDrawFn draw,
                                  void *user);
int32_t psx_mod_set_render_pass_flip(uint32_t flip);
// Pass-rendered frames at the rate of a mod option (1 when every setting
// was accepted).
int32_t psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option,
                                          uint32_t flip);
// Alternate camera and view offset of the running pass (0 outside one).
int32_t psx_mod_render_view(const GteRenderPose *pose);
int32_t psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);
// Interprets guest code from start while the pc stays in [start, stop),
// at most 1,000,000 instructions; only while a pass runs.
int32_t psx_mod_run_guest_span(CPUState *cpu, uint32_t start, uint32_t stop);
