// Frame generation on the OpenGL renderer: the switches (on/off and the
// method), the pauses dynamic resolution asks for, the counters and the
// JSON report of the debug server. Generation state lives here; the render
// thread's planning and drawing read and write it through gl_frame_gen_state.
#pragma once

#include <cstdint>

#include "render/frame_gen.h"

// Switches generation on or off; PSX_FRAME_GEN_FORCE (on for a leading
// "1") is read again each time. Switching off frees the generation
// surfaces; both ways the frame lists start empty.
void gl_renderer_set_frame_generation(int on);
int gl_renderer_frame_generation();
// 1: depth reprojection; anything else: the 2-D replay. Setting the method
// in use changes nothing.
void gl_renderer_set_frame_generation_method(int method);
int gl_renderer_frame_generation_method();
// The report's members (no braces) into buf, cut to size with a closing
// NUL; the result is the length of the whole text.
int gl_renderer_frame_gen_json(char* buf, int size);
// The share (0.35 to 1) of the guest frame period left for the real frame
// when generation takes its planned part: 1 unless generation and the
// render thread are on, this thread's drawing is recorded for it and a
// guest flip spans more than one vblank; then, with the guest period a
// spanning d > 1 display refreshes and a known generated-frame cost e,
// (0.85 a - (e + swap) (d - 1)) / a.
double gl_renderer_frame_gen_real_share();
// Generated and held real frames presented so far (null outputs skipped).
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
// Generated frames, and consistently with each other the measured ones and
// the sum of their measured costs (null outputs skipped).
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* sum_ns);
// Stores the display refresh rate, and the guest rate when above 1;
// returns the previous guest rate when it was stored, else the previous
// refresh rate.
double gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
// Emulation thread, before a triangle: the GTE sources of its three
// vertices (ids, camera-space x, y, z per vertex, projection distances) and
// its screen coordinates, recorded for the render thread.
void gl_renderer_fg_source(const uint32_t* ids, const int32_t* pos, const int32_t* h, const int32_t* xs,
                           const int32_t* ys);

// The state shared with the render thread's side of generation.
struct GlFrameGenState {
    // Frame lists: which may be generated from, the one being recorded, the
    // display buffer it records (-1 none).
    int list_valid[4];
    int cur;
    int cur_buf;
    int have_last, partial, broken;
    // Generation surfaces and the held real frame (GL names, 0 none).
    uint32_t hr_fbo, hr_tex, hr_rb;
    int hr_scale;
    uint32_t w_fbo, w_tex, w_rb;
    int w_scale, w_width;
    uint32_t real_fbo, real_tex;
    int real_w, real_h, real_kept;
    // The last camera fit and its vertex placement.
    FgCamFit fit;
    uint32_t fit_pairs_view0;
    // Planning and timing figures (seconds unless named _ms), each written
    // as one word by the render thread.
    int last_n, last_slots, flip_vb;
    double real_ema, real_gpu_ema, swap_ema, match_ms, gen_cpu_ms, gen_gpu_ms;
    double rp_t_z, rp_t_w;
    uint32_t rp_zn, src_seen, trip_behind;
    const char* hold_why;
    const char* reject_why;
    const char* noplan_why;
};
GlFrameGenState* gl_frame_gen_state();

// Counters and averages written by the render thread.
enum GlFgCounter {
    FGC_GENERATED,
    FGC_REAL,
    FGC_FLIPS,
    FGC_DUPS,
    FGC_FLUSHED,
    FGC_NOT_PLANNED,
    FGC_IGNORED_LATE,
    FGC_IGNORED_BP,
    FGC_REJECTED,
    FGC_REPROJECTED,
    FGC_REPROJECT_FALLBACK,
    FGC_NP_BREAKER,
    FGC_NP_STALE,
    FGC_NP_HELD,
    FGC_NP_ROOM,
    FGC_END_AHEAD,
    FGC_END_BP,
    FGC_END_PHASE,
    FGC_COUNT
};
void gl_frame_gen_count(GlFgCounter which, uint64_t n = 1);
// One measured generated frame: its cost joins the sum under the sequence
// counter that gl_renderer_frame_gen_costs reads.
void gl_frame_gen_measured(uint64_t cost_ns);
// A trip of the breaker and the ceiling ("guest late" or "queue backed
// up") at the render thread's clock, with the frames of the current pair.
void gl_frame_gen_trip(const char* reason, int frames);
// The breaker, remade when the method changed since it was made; the
// ceiling and the cost model, made on first use.
FgBreaker* gl_frame_gen_breaker();
FgCeiling* gl_frame_gen_ceiling();
FgCostModel* gl_frame_gen_cost();
// The hold in force (ns of the render thread's clock) and its reason, taken
// by the next plan.
uint64_t gl_frame_gen_hold_until();
const char* gl_frame_gen_take_hold_reason();
// The rates of the last configuration (refresh 0: unknown) and the forced
// mode of the last switch.
double gl_frame_gen_guest_hz();
double gl_frame_gen_refresh_hz();
int gl_frame_gen_forced();
// Tests only, before a new context: the switches' figures, counters,
// holds, trips, breaker, ceiling, cost model and surfaces as a fresh
// process has them.
void gl_frame_gen_reset_for_tests();
